#include "platform/core/datetime.h"

#include <time.h>

#include <cmath>

namespace platform {
namespace {

constexpr int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm): exact for
// every year an int holds, with no table and no library time zone involved.
constexpr int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

constexpr void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

constexpr bool isLeapYear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

constexpr int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Beyond this a double no longer holds a millisecond, and a stored value this far out is
// garbage anyway: it is clamped rather than converted with undefined behaviour.
constexpr double kMaxDays = 100'000'000.0;

}  // namespace

bool isValidDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  int last = kDaysInMonth[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0);
  return day <= last;
}

TDateTime unixMsToDateTime(int64_t unixMs) {
  const int64_t total = unixMs + kDelphiEpochToUnixMs;
  const int64_t day = floorDiv(total, kMsPerDay);
  const int64_t msOfDay = total - day * kMsPerDay;
  const double frac = static_cast<double>(msOfDay) / static_cast<double>(kMsPerDay);
  // Before the epoch the integer part counts days back while the fraction still runs
  // forward through the day: 1899-12-29 06:00 is -1.25, not -0.75.
  return day >= 0 ? static_cast<double>(day) + frac : static_cast<double>(day) - frac;
}

int64_t dateTimeToUnixMs(TDateTime dt) {
  if (std::isnan(dt)) return -kDelphiEpochToUnixMs;
  if (dt > kMaxDays) dt = kMaxDays;
  if (dt < -kMaxDays) dt = -kMaxDays;
  const double whole = std::trunc(dt);
  const double frac = std::fabs(dt - whole);
  const int64_t msOfDay = std::llround(frac * static_cast<double>(kMsPerDay));
  return static_cast<int64_t>(whole) * kMsPerDay + msOfDay - kDelphiEpochToUnixMs;
}

int64_t partsToUnixMs(const DateTimeParts& p) {
  // Months outside 1..12 carry into the year; days and time fields are plain offsets, so
  // "day 0" is the last day of the month before, as date arithmetic expects.
  int64_t monthIndex = static_cast<int64_t>(p.year) * 12 + (p.month - 1);
  int64_t year = floorDiv(monthIndex, 12);
  int64_t month = monthIndex - year * 12 + 1;
  int64_t days = daysFromCivil(year, month, 1) + (p.day - 1);
  return days * kMsPerDay + static_cast<int64_t>(p.hour) * 3'600'000 +
         static_cast<int64_t>(p.minute) * 60'000 + static_cast<int64_t>(p.second) * 1000 +
         p.millisecond;
}

DateTimeParts unixMsToParts(int64_t unixMs) {
  DateTimeParts p;
  const int64_t days = floorDiv(unixMs, kMsPerDay);
  int64_t msOfDay = unixMs - days * kMsPerDay;
  int64_t year = 0;
  civilFromDays(days, year, p.month, p.day);
  p.year = static_cast<int>(year);
  p.hour = static_cast<int>(msOfDay / 3'600'000);
  msOfDay %= 3'600'000;
  p.minute = static_cast<int>(msOfDay / 60'000);
  msOfDay %= 60'000;
  p.second = static_cast<int>(msOfDay / 1000);
  p.millisecond = static_cast<int>(msOfDay % 1000);
  // 1970-01-01 was a Thursday.
  p.dayOfWeek = static_cast<int>(((days % 7) + 7 + 4) % 7);
  return p;
}

std::optional<uint32_t> packFileDate(const DateTimeParts& p) {
  if (p.year < 1980 || p.year > 2107 || !isValidDate(p.year, p.month, p.day)) return std::nullopt;
  if (p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 || p.second > 59)
    return std::nullopt;
  const uint32_t date = (static_cast<uint32_t>(p.year - 1980) << 9) |
                        (static_cast<uint32_t>(p.month) << 5) | static_cast<uint32_t>(p.day);
  const uint32_t time = (static_cast<uint32_t>(p.hour) << 11) |
                        (static_cast<uint32_t>(p.minute) << 5) |
                        static_cast<uint32_t>(p.second / 2);
  return (date << 16) | time;
}

std::optional<DateTimeParts> unpackFileDate(uint32_t packed) {
  DateTimeParts p;
  p.year = static_cast<int>(packed >> 25) + 1980;
  p.month = static_cast<int>((packed >> 21) & 0x0F);
  p.day = static_cast<int>((packed >> 16) & 0x1F);
  p.hour = static_cast<int>((packed >> 11) & 0x1F);
  p.minute = static_cast<int>((packed >> 5) & 0x3F);
  p.second = static_cast<int>(packed & 0x1F) * 2;
  if (!isValidDate(p.year, p.month, p.day) || p.hour > 23 || p.minute > 59 || p.second > 59)
    return std::nullopt;
  p.dayOfWeek = unixMsToParts(partsToUnixMs(p)).dayOfWeek;
  return p;
}

int64_t monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

uint32_t tickCount() {
  return static_cast<uint32_t>(monotonicMs());
}

}  // namespace platform
