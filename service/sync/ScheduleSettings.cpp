/*
 * Copies the schedule's flags, delay, interval and daily time out of the stored settings, one
 * field each, into the plain struct that the scheduler reads on each check.
 */
#include "service/sync/ScheduleSettings.h"

#include "settings/AKelvaneSettings.h"

TKelvaneScheduleSettings TKelvaneScheduleSettings::From(const TAKelvaneSettings& Settings) {
  TKelvaneScheduleSettings s;
  s.Startup = Settings.Flags.test(fScheduleStartup);
  s.StartupDelay = Settings.Flags.test(fScheduleStartupDelay);
  s.Auto = Settings.Flags.test(fScheduleAuto);
  s.Periodic = Settings.Flags.test(fSchedulePeriodic);
  s.Daily = Settings.Flags.test(fScheduleDaily);
  s.Multicast = Settings.Flags.test(fClientMulticast);
  s.Delay = Settings.ScheduleDelay;
  s.Interval = Settings.ScheduleInterval;
  s.Time = Settings.ScheduleTime;
  return s;
}
