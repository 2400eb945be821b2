#pragma once
// The zones of the machine's zone database (tzdata), and what one of them calls itself at an
// instant: for tests that read texts written in every zone there is. The zone is switched
// through TZ, so callers run single-threaded while they use it and put TZ back with
// ZoneSwitch's destructor.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kvtest {

// The names of the zones (not the links) of the zone database; empty when it is not there.
inline std::vector<std::string> ZoneDatabaseZones() {
  std::vector<std::string> zones;
  std::ifstream in("/usr/share/zoneinfo/tzdata.zi");
  std::string line;
  while (std::getline(in, line))
    if (line.size() > 2 && line.compare(0, 2, "Z ") == 0)
      zones.push_back(line.substr(2, line.find(' ', 2) - 2));
  return zones;
}

// Switches TZ for the life of the object, and back.
class ZoneSwitch {
 public:
  ZoneSwitch() {
    if (const char* tz = std::getenv("TZ")) old_ = tz;
  }
  // Switched to zone at once, for the life of the object.
  explicit ZoneSwitch(const std::string& zone) : ZoneSwitch() { To(zone); }
  ~ZoneSwitch() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ZoneSwitch(const ZoneSwitch&) = delete;
  ZoneSwitch& operator=(const ZoneSwitch&) = delete;

  // Switched to zone now; the one before the object is still what the destructor puts back.
  // tzset, since localtime_r alone may keep the zone it read last.
  void To(const std::string& zone) {
    setenv("TZ", zone.c_str(), 1);
    tzset();
  }

  struct Local {
    struct tm parts;           // the local date and time
    std::string abbreviation;  // as the database writes it: "CET", "+03"
    int eastMinutes;
  };
  // The local time of `zone` at unixSeconds.
  Local At(const std::string& zone, time_t unixSeconds) {
    To(zone);
    Local l{};
    localtime_r(&unixSeconds, &l.parts);
    l.abbreviation = l.parts.tm_zone ? l.parts.tm_zone : "";
    l.eastMinutes = static_cast<int>(l.parts.tm_gmtoff / 60);
    return l;
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace kvtest
