#include "components/mail/ARfc822DateTime.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/clock/clock.h"
#include "platform/core/monthnames.h"
#include "platform/core/texttrim.h"

namespace {

constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Zone names of RFC 822 section 5 with their offsets in minutes east of UTC; the military
// letters are those four that the mail components have always known.
struct ZoneName {
  const char* name;
  int minutes;
};
constexpr ZoneName kZoneNames[] = {{"UT", 0},     {"GMT", 0},    {"Z", 0},      {"EST", -300},
                                   {"EDT", -240}, {"CST", -360}, {"CDT", -300}, {"MST", -420},
                                   {"MDT", -360}, {"PST", -480}, {"PDT", -420}, {"A", -60},
                                   {"M", -720},   {"N", 60},     {"Y", 720}};

// 400 Gregorian years: the calendar repeats after this many days.
constexpr int64_t kDaysPer400Years = 146097;

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
int64_t CeilDiv(int64_t a, int64_t b) {
  return -FloorDiv(-a, b);
}

bool IsLeap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int64_t MonthLength(int64_t month, int64_t year) {
  if (month == 2) return IsLeap(year) ? 29 : 28;
  if (month == 4 || month == 6 || month == 9 || month == 11) return 30;
  return 31;
}

// The part of s from pos, at most count characters; empty beyond the end.
std::string Part(const std::string& s, size_t pos, size_t count) {
  return pos >= s.size() ? std::string() : s.substr(pos, count);
}

// A decimal integer with an optional sign, or def when the text is none or does not fit.
int IntOrDefault(const std::string& text, int def) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return def;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return def;
    v = v * 10 + (text[i] - '0');
    if (v > static_cast<int64_t>(std::numeric_limits<int>::max()) + 1) return def;
  }
  if (negative) v = -v;
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return def;
  return static_cast<int>(v);
}

// "+hhmm" / "-hhmm": the sign, two characters of hours and two of minutes.
int NumericZone(const std::string& word) {
  if (word.empty()) return 0;
  const int hours = IntOrDefault(platform::TrimBlanks(Part(word, 1, 2)), 0);
  const int minutes = IntOrDefault(platform::TrimBlanks(Part(word, 3, 2)), 0);
  const int zone = hours * 60 + minutes;
  return word[0] == '-' ? -zone : zone;
}

int ClampToInt(int64_t v) {
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// The part both date forms share: "yyyy hh:nn:ss " from where the year starts (its blank at
// p). Fields are taken one by one; false when the text ends before the seconds' blank.
bool ReadYearAndClock(std::string& s, size_t p, int& year, int& hour, int& minute, int& second) {
  year = IntOrDefault(platform::TrimBlanks(s.substr(0, p + 1)), 2000);
  s.erase(0, p + 1);
  s = platform::TrimLeftChars(s, " ");
  if ((p = s.find(':')) == std::string::npos) return false;

  hour = IntOrDefault(platform::TrimBlanks(s.substr(0, p)), 0);
  s.erase(0, p + 1);
  s = platform::TrimLeftChars(s, " :");
  if ((p = s.find(':')) == std::string::npos) return false;

  minute = IntOrDefault(platform::TrimBlanks(s.substr(0, p)), 0);
  s.erase(0, p + 1);
  s = platform::TrimLeftChars(s, " :");
  if ((p = s.find(' ')) == std::string::npos) return false;

  second = IntOrDefault(platform::TrimBlanks(s.substr(0, p + 1)), 0);
  s.erase(0, p + 1);
  s = platform::TrimLeftChars(s, " ");
  return true;
}

}  // namespace

TARfc822DateTime::TARfc822DateTime() {
  // The zone and the local time of one and the same instant.
  const int64_t utc = platform::nowUtcMs();
  timeZone_ = -platform::timeZoneInfoAt(utc).currentBias();
  try {
    SetDateTime(platform::unixMsToDateTime(platform::utcToLocalMs(utc)));
  } catch (const ERfc822DateError&) {
    // A clock beyond the years a mail date can carry leaves the date empty, as it would a
    // date that never parsed: whatever holds one (the service's mail, a message) starts all
    // the same, and a mail goes without its Date.
  }
}

int TARfc822DateTime::DaysInMonth() const {
  return static_cast<int>(MonthLength(month_, year_));
}

void TARfc822DateTime::SetDay(int value) {
  day_ = value;
  DateTime();
}
void TARfc822DateTime::SetMonth(int value) {
  month_ = value;
  DateTime();
}
void TARfc822DateTime::SetYear(int value) {
  year_ = value;
  DateTime();
}
void TARfc822DateTime::SetHour(int value) {
  hour_ = value;
  DateTime();
}
void TARfc822DateTime::SetMinute(int value) {
  minute_ = value;
  DateTime();
}
void TARfc822DateTime::SetSecond(int value) {
  second_ = value;
  DateTime();
}

void TARfc822DateTime::Normalize() {
  int64_t second = second_, minute = minute_, hour = hour_;
  int64_t day = day_, month = month_, year = year_;

  // Seconds, minutes and hours carry over as on a clock.
  minute += FloorDiv(second, 60);
  second -= FloorDiv(second, 60) * 60;
  hour += FloorDiv(minute, 60);
  minute -= FloorDiv(minute, 60) * 60;
  day += FloorDiv(hour, 24);
  hour -= FloorDiv(hour, 24) * 24;

  // Surplus days move into the following months one month at a time, each with its own
  // length; a month outside 1..12 counts 31 days. Runs of identical steps are taken in one
  // go (whole 400-year cycles, stretches of out-of-range months), with the same result as
  // taking them one by one.
  while (day > MonthLength(month, year)) {
    if (month < 1) {
      const int64_t n = std::min(1 - month, CeilDiv(day - 31, 31));
      day -= 31 * n;
      month += n;
    } else if (month > 12) {
      const int64_t n = std::min(CeilDiv(month - 12, 11), CeilDiv(day - 31, 31));
      day -= 31 * n;
      month -= 11 * n;
      year += n;
    } else if (day >= kDaysPer400Years + 32) {
      const int64_t cycles = (day - 32) / kDaysPer400Years;
      day -= cycles * kDaysPer400Years;
      year += 400 * cycles;
    } else {
      day -= MonthLength(month, year);
      if (++month > 12) {
        month -= 12;
        ++year;
      }
    }
  }
  // Days of 0 or below borrow from the preceding months.
  while (day < 1) {
    if (month >= 14) {
      const int64_t n = std::min(month - 13, CeilDiv(1 - day, 31));
      month -= n;
      day += 31 * n;
    } else if (month <= -11) {
      const int64_t n = std::min(FloorDiv(-11 - month, 11) + 1, CeilDiv(1 - day, 31));
      month += 11 * n;
      year -= n;
      day += 31 * n;
    } else if (month >= 1 && month <= 12 && day <= -kDaysPer400Years) {
      const int64_t cycles = -day / kDaysPer400Years;
      day += cycles * kDaysPer400Years;
      year -= 400 * cycles;
    } else {
      if (--month < 1) {
        month += 12;
        --year;
      }
      day += MonthLength(month, year);
    }
  }
  if (month > 12) {
    year += (month - 1) / 12;
    month = (month - 1) % 12 + 1;
  } else if (month < 1) {
    const int64_t k = (12 - month) / 12;
    year -= k;
    month += 12 * k;
  }

  second_ = static_cast<int>(second);
  minute_ = static_cast<int>(minute);
  hour_ = static_cast<int>(hour);
  day_ = ClampToInt(day);
  month_ = static_cast<int>(month);
  year_ = ClampToInt(year);
  if (year < 1 || year > 9999)
    throw ERfc822DateError("Invalid date: the fields come to the year " + std::to_string(year) +
                           ", outside the years 1 to 9999");
  if (day > MonthLength(month, year))
    throw ERfc822DateError("Invalid date: month " + std::to_string(month) + " of " +
                           std::to_string(year) + " has no day " + std::to_string(day));

  platform::DateTimeParts p;
  p.year = year_;
  p.month = month_;
  p.day = day_;
  p.hour = hour_;
  p.minute = minute_;
  p.second = second_;
  value_ = platform::unixMsToDateTime(platform::partsToUnixMs(p));
}

platform::TDateTime TARfc822DateTime::DateTime() {
  Normalize();
  return value_;
}

void TARfc822DateTime::SetDateTime(TDateTime value) {
  // Years 1 to 9999, as the calendar of the class library holds them.
  if (!std::isfinite(value) || value < -693594.0 || value >= 2958466.0) {
    std::array<char, 32> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
    throw ERfc822DateError("Invalid date value " + std::string(text.data(), end) +
                           (std::isfinite(value)
                                ? ": outside the years 1 to 9999 (-693594 to below 2958466)"
                                : ": not a number of days"));
  }
  value_ = value;
  const platform::DateTimeParts p = platform::unixMsToParts(platform::dateTimeToUnixMs(value));
  year_ = p.year;
  month_ = p.month;
  day_ = p.day;
  hour_ = p.hour;
  minute_ = p.minute;
  second_ = p.second;
  UpdateDateStrings();
}

void TARfc822DateTime::SetTimeZone(int minutes) {
  minute_ = ClampToInt(static_cast<int64_t>(minute_) + minutes - timeZone_);
  timeZone_ = minutes;
  UpdateDateStrings();
}

void TARfc822DateTime::UpdateDateStrings() {
  const platform::DateTimeParts p = platform::unixMsToParts(platform::dateTimeToUnixMs(value_));
  const std::string month(platform::MonthAbbreviation(month_));
  const long long zone = std::llabs(static_cast<long long>(timeZone_));
  char time[80];
  std::snprintf(time, sizeof time, "%02d:%02d:%02d %c%02lld%02lld", p.hour, p.minute, p.second,
                timeZone_ < 0 ? '-' : '+', zone / 60, zone % 60);
  char text[160];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %s", kDayNames[(p.dayOfWeek % 7 + 7) % 7],
                p.day, month.c_str(), p.year, time);
  rfc822Date_ = text;
  std::snprintf(text, sizeof text, "%d-%s-%04d %s", p.day, month.c_str(), p.year, time);
  rfc2060Date_ = text;
}

void TARfc822DateTime::SetRfc822Date(const std::string& text) {
  if (text.empty()) return;
  rfc822Date_ = text;
  std::string s = text;
  // The weekday is optional and carries nothing the date does not.
  const size_t comma = s.find(", ");
  if (comma != std::string::npos) s.erase(0, comma + 1);
  s = platform::TrimLeftChars(s, " ");
  size_t p = s.find(' ');
  if (p == std::string::npos) return;

  day_ = IntOrDefault(platform::TrimBlanks(s.substr(0, p + 1)), 1);
  s.erase(0, p + 1);
  s = platform::TrimLeftChars(s, " ");
  if ((p = s.find(' ')) == std::string::npos) return;

  if (const int m = platform::MonthFromAbbreviation(platform::TrimBlanks(s.substr(0, p + 1))))
    month_ = m;
  s.erase(0, p + 1);
  s = platform::TrimLeftChars(s, " ");
  if ((p = s.find(' ')) == std::string::npos) return;

  if (!ReadYearAndClock(s, p, year_, hour_, minute_, second_)) return;

  std::string word = platform::TrimBlanks(s);
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const ZoneName& z : kZoneNames) {
    if (word == z.name) {
      timeZone_ = z.minutes;
      return;
    }
  }
  timeZone_ = NumericZone(word);
}

void TARfc822DateTime::SetRfc2060Date(const std::string& text) {
  if (text.empty()) return;
  rfc2060Date_ = text;
  std::string s = text;
  size_t p = s.find('-');
  if (p == std::string::npos) return;

  day_ = IntOrDefault(platform::TrimBlanks(s.substr(0, p)), 1);
  s.erase(0, p + 1);
  s = platform::TrimLeftChars(s, " -");
  if ((p = s.find('-')) == std::string::npos) return;

  if (const int m = platform::MonthFromAbbreviation(platform::TrimBlanks(s.substr(0, p))))
    month_ = m;
  s.erase(0, p + 1);
  s = platform::TrimLeftChars(s, " ");
  if ((p = s.find(' ')) == std::string::npos) return;

  if (!ReadYearAndClock(s, p, year_, hour_, minute_, second_)) return;
  timeZone_ = NumericZone(s);
}
