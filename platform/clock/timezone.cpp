#include <time.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/clock/backends.h"

namespace platform {
namespace {

struct ZoneState {
  int64_t offsetSec = 0;  // east of UTC
  bool daylight = false;
  std::string name;
};

int64_t floorSec(int64_t ms) {
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// tzset() rewrites process-wide state, so one thread at a time.
std::mutex zoneLock;
std::string zoneTzSeen;
bool zoneTzWasSet = false;
int64_t zoneCheckedMs = INT64_MIN;

// tzset() looks at the zone file on every call; the log asks for local time several times a
// request. A changed TZ is taken at once, a changed zone file within a second.
void refreshZone() {
  const char* tz = std::getenv("TZ");
  const int64_t now = monotonicMs();
  if (zoneCheckedMs != INT64_MIN && now - zoneCheckedMs < 1000 && (tz != nullptr) == zoneTzWasSet &&
      (!tz || zoneTzSeen == tz))
    return;
  tzset();
  zoneTzWasSet = tz != nullptr;
  zoneTzSeen = tz ? tz : "";
  zoneCheckedMs = now;
}

// The tz database's view of one instant. The zone is refreshed first, because localtime_r
// need not look at TZ again once it has been read, and a test (or an operator) may have
// changed it.
ZoneState zoneAt(int64_t unixMs) {
  ZoneState z;
  time_t t = static_cast<time_t>(floorSec(unixMs));
  tm local{};
  {
    std::lock_guard<std::mutex> hold(zoneLock);
    refreshZone();
    if (!localtime_r(&t, &local)) return z;
  }
  z.offsetSec = local.tm_gmtoff;
  z.daylight = local.tm_isdst > 0;
  if (local.tm_zone) z.name = local.tm_zone;
  return z;
}

int64_t offsetMsAt(int64_t unixMs) {
  return zoneAt(unixMs).offsetSec * 1000;
}

}  // namespace

TimeZoneInfo timeZoneInfoAt(int64_t unixMs) {
  const ZoneState now = zoneAt(unixMs);
  ZoneState standard = now, daylight = now;
  bool haveOther = false;
  // The other half of the year tells the offset not in force now: mid-January and mid-July
  // lie in opposite seasons in both hemispheres.
  const int year = unixMsToParts(unixMs).year;
  for (int month : {1, 7}) {
    DateTimeParts p;
    p.year = year;
    p.month = month;
    p.day = 15;
    p.hour = 12;
    const ZoneState s = zoneAt(partsToUnixMs(p));
    if (s.daylight != now.daylight) {
      (now.daylight ? standard : daylight) = s;
      haveOther = true;
      break;
    }
  }
  TimeZoneInfo info;
  info.bias = static_cast<int>(-standard.offsetSec / 60);
  info.standardBias = 0;
  info.daylightBias = (haveOther || now.daylight)
                          ? static_cast<int>(-(daylight.offsetSec - standard.offsetSec) / 60)
                          : 0;
  info.daylightInForce = now.daylight;
  info.standardName = standard.name;
  if (haveOther || now.daylight) info.daylightName = daylight.name;
  return info;
}

TimeZoneInfo timeZoneInfo() {
  return timeZoneInfoAt(nowUtcMs());
}

int64_t utcToLocalMs(int64_t unixMs) {
  return unixMs + offsetMsAt(unixMs);
}

int64_t localToUtcMs(int64_t localMs) {
  // Offsets that could apply: those in force a day either side (no zone changes its offset
  // twice within two days) and at the local reading itself.
  const int64_t before = offsetMsAt(localMs - kMsPerDay);
  const std::array<int64_t, 3> offsets{before, offsetMsAt(localMs),
                                       offsetMsAt(localMs + kMsPerDay)};
  bool found = false;
  int64_t best = 0;
  for (int64_t off : offsets) {
    const int64_t utc = localMs - off;
    if (offsetMsAt(utc) != off) continue;
    // A local time that occurs twice: the earlier instant is the first occurrence.
    if (!found || utc < best) best = utc;
    found = true;
  }
  // A local time in a spring gap: read it with the offset before the gap, which puts it
  // the length of the gap after the change.
  return found ? best : localMs - before;
}

}  // namespace platform
