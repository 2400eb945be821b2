#pragma once
#include <cstdint>

#include "platform/core/datetime.h"

class TAKelvaneSettings;

// The settings that decide the schedule.
struct TKelvaneScheduleSettings {
  bool Startup = false;          // fScheduleStartup
  bool StartupDelay = false;     // fScheduleStartupDelay
  bool Auto = false;             // fScheduleAuto: on connection
  bool Periodic = false;         // fSchedulePeriodic
  bool Daily = false;            // fScheduleDaily (else the interval)
  bool Multicast = false;        // fClientMulticast: listening, no cycles
  int32_t Delay = 0;             // ScheduleDelay, minutes after the start
  int32_t Interval = 0;          // ScheduleInterval, minutes
  platform::TDateTime Time = 0;  // ScheduleTime: its time of day, local

  static TKelvaneScheduleSettings From(const TAKelvaneSettings& Settings);
};
