#pragma once
#include <string>

namespace platform {

// The zone as GetTimeZoneInformation reports it: bias in minutes, UTC = local + bias.
struct TimeZoneInfo {
  int bias = 0;          // minutes west of UTC for standard time (UTC+1 gives -60)
  int standardBias = 0;  // added in standard time (0)
  int daylightBias = 0;  // added in daylight time (usually -60)
  bool daylightInForce = false;
  std::string standardName, daylightName;
  // The bias in force at the instant the information was taken: minutes to add to the local
  // time to get UTC.
  int currentBias() const { return bias + (daylightInForce ? daylightBias : standardBias); }
};

}  // namespace platform
