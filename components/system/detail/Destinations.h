#pragma once
// The CUPS destinations of the user, private to the system information's printer list.
#include <cups/cups.h>

namespace kv::systeminfo {

// The user's destinations, freed when it goes.
class Destinations {
 public:
  Destinations() { count_ = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests_); }
  ~Destinations() { cupsFreeDests(count_, dests_); }
  Destinations(const Destinations&) = delete;
  Destinations& operator=(const Destinations&) = delete;
  int count() const { return count_; }
  cups_dest_t* begin() const { return dests_; }
  cups_dest_t* end() const { return dests_ + count_; }

 private:
  cups_dest_t* dests_ = nullptr;
  int count_ = 0;
};

}  // namespace kv::systeminfo
