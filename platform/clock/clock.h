#pragma once
// The system time and the time zone, as the programs see them. It insulates the rest of the
// program from where the time comes from: the machine's real clock (set with clock_settime,
// which needs CAP_SYS_TIME) or the simulated clock named by KELVANE_CLOCK, a file holding
// an offset in milliseconds that every process of the stage shares. The backend is chosen
// once, at the first call, from the environment.
//
// Failures: reading the time and the zone cannot fail; setting the clock answers the errno
// value the system gave (0 on success). Nothing here throws.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock/system_clock.h"
#include "platform/clock/time_zone_info.h"
#include "platform/core/datetime.h"

namespace platform {

// The clock of this process (real or simulated, chosen at first use): simulated whenever
// KELVANE_CLOCK is present in the environment, so such a process never touches the machine.
SystemClock& systemClock();
// Forget the chosen backend so the next call looks at the environment again (tests).
void resetSystemClock();

// The backends themselves, for a caller that must name one (tests of the backends).
std::unique_ptr<SystemClock> makeRealClock();
// Offset file: one decimal integer of milliseconds (simulated minus machine time), a missing
// or unreadable file meaning 0. A set by another process counts at once (the offset is read
// again whenever a watch on the file's folder reports a change); a set rewrites it atomically
// and appends a line to <file>.journal: "<machine Unix ms> <old offset ms> <new offset ms>".
// A second integer may follow the offset: the milliseconds of time a test let pass on the
// stage at once, by which the stage's monotonic clock runs ahead of the machine's (so a day
// can pass in a moment for both clocks alike); a set keeps it.
std::unique_ptr<SystemClock> makeSimulatedClock(const std::string& offsetFile);

// One line of a simulated clock's journal.
struct ClockJournalEntry {
  int64_t machineMs = 0;
  int64_t oldOffsetMs = 0;
  int64_t newOffsetMs = 0;
};
// The journal of the offset file, oldest first; lines that do not parse are skipped.
std::vector<ClockJournalEntry> readClockJournal(const std::string& offsetFile);

int64_t nowUtcMs();
int64_t nowUtcUs();
int64_t machineOffsetUs();
int64_t clockMonotonicMs();                 // see SystemClock::monotonicMs
TDateTime nowUtc();                         // GetSystemTime as TDateTime
TDateTime nowLocal();                       // GetLocalTime as TDateTime
int setSystemTimeUtc(int64_t unixMs);       // SetSystemTime
int setSystemTimeLocal(TDateTime localDt);  // SetLocalTime
int adjustSystemTime(int64_t deltaMs);      // relative move, see SystemClock::adjustMs

// Zone facts from the tz database (TZ respected), at a given instant or now.
TimeZoneInfo timeZoneInfo();
TimeZoneInfo timeZoneInfoAt(int64_t unixMs);
// Local <-> UTC, in Unix milliseconds. A local time that falls twice (autumn) takes the
// first, one that does not exist (spring) moves forward by the gap.
int64_t utcToLocalMs(int64_t unixMs);
int64_t localToUtcMs(int64_t localMs);

}  // namespace platform
