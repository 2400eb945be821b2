#pragma once
// Time values as the stored formats and records need them: TDateTime (days since
// 1899-12-30 in a double), the packed date-and-time of a file date, and a monotonic tick.
// Inside the code times are int64 milliseconds; conversions at the edges round, never truncate.
// Conversions cannot fail and never throw; a value outside a format's range says so in the
// function's own comment.
#include <cstdint>
#include <optional>

namespace platform {

using TDateTime = double;

constexpr int64_t kMsPerDay = 86'400'000;
// Milliseconds from 1899-12-30 00:00 to 1970-01-01 00:00.
constexpr int64_t kDelphiEpochToUnixMs = 25'569LL * kMsPerDay;

// Calendar fields of a date and time, no zone attached.
struct DateTimeParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  int dayOfWeek = 0;  // 0 Sunday .. 6 Saturday (filled by decode)
};

// Milliseconds since the Unix epoch <-> TDateTime. TDateTime before 1899-12-30 follows the
// class library's rule: the integer part is the (negative) day, the fraction is the time
// of day by its absolute value.
TDateTime unixMsToDateTime(int64_t unixMs);
int64_t dateTimeToUnixMs(TDateTime dt);

// Civil fields <-> Unix milliseconds (proleptic Gregorian, no zone).
int64_t partsToUnixMs(const DateTimeParts& p);
DateTimeParts unixMsToParts(int64_t unixMs);
bool isValidDate(int year, int month, int day);

// Packed date-and-time of a file date (FAT): bits 0-4 second/2, 5-10 minute, 11-15 hour,
// 16-20 day, 21-24 month, 25-31 year-1980. Years 1980..2107. Seconds round down to even.
std::optional<uint32_t> packFileDate(const DateTimeParts& p);
std::optional<DateTimeParts> unpackFileDate(uint32_t packed);

// Milliseconds since an arbitrary start, never going back (CLOCK_MONOTONIC).
int64_t monotonicMs();
// Windows-style 32-bit tick count that wraps; tickDiff gives the elapsed ms across a wrap.
uint32_t tickCount();
inline uint32_t tickDiff(uint32_t from, uint32_t to) {
  return to - from;
}

}  // namespace platform
