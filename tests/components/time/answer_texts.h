#pragma once
// What Time, Daytime and NIST servers answer for a moment, as the tests' scripted servers
// send it: the Time protocol's count, a Daytime line in the form our own server writes, a
// NIST line with its on-time mark.
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/core/datetime.h"

namespace answertext {

// The count of seconds since 1900, four bytes high byte first, cut to 32 bits.
inline std::string TimeCount(int64_t unixMs) {
  const uint32_t v = static_cast<uint32_t>(unixMs / 1000 + 2'208'988'800LL);
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// "10 DEC 2026 12:00:45 UTC", without a line end.
inline std::string DaytimeLine(int64_t unixMs) {
  static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  const platform::DateTimeParts p = platform::unixMsToParts(unixMs);
  char text[64];
  std::snprintf(text, sizeof text, "%02d %s %04d %02d:%02d:%02d UTC", p.day, kMonths[p.month - 1],
                p.year, p.hour, p.minute, p.second);
  return text;
}

// "\n61384 26-12-10 12:00:45": a NIST line up to its time.
inline std::string NistHead(int64_t unixMs) {
  const platform::DateTimeParts p = platform::unixMsToParts(unixMs);
  char text[64];
  std::snprintf(text, sizeof text, "\n%05lld %02d-%02d-%02d %02d:%02d:%02d",
                static_cast<long long>(unixMs / platform::kMsPerDay + 40587), p.year % 100, p.month,
                p.day, p.hour, p.minute, p.second);
  return text;
}

// A whole NIST line with the health given, its on-time mark and its line end.
inline std::string NistLine(int64_t unixMs, const char* health = "0") {
  return NistHead(unixMs) + " 00 0 " + health + " 50.0 UTC(NIST) *\n";
}

}  // namespace answertext
