#pragma once
// The English month abbreviations that text time formats share: the mail date (RFC 822), the
// Daytime answers our server writes and the Daytime answers our client reads. One table, so
// a writer and a reader can never disagree on a name.
#include <array>
#include <string_view>

namespace platform {

inline constexpr std::array<std::string_view, 12> kMonthAbbreviations{
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The whole names, which some Daytime servers write ("Thursday, December 10, 2026").
inline constexpr std::array<std::string_view, 12> kMonthNames{
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// "Jan" for 1 ... "Dec" for 12; empty for a number outside 1..12.
inline std::string_view MonthAbbreviation(int month) {
  return month >= 1 && month <= 12 ? kMonthAbbreviations[static_cast<size_t>(month - 1)]
                                   : std::string_view();
}

// 1..12 for a three-letter month abbreviation in any letter case, 0 for anything else.
inline int MonthFromAbbreviation(std::string_view word) {
  if (word.size() != 3) return 0;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < kMonthAbbreviations.size(); ++i) {
    const std::string_view m = kMonthAbbreviations[i];
    if (lower(word[0]) == lower(m[0]) && lower(word[1]) == m[1] && lower(word[2]) == m[2])
      return static_cast<int>(i) + 1;
  }
  return 0;
}

// 1..12 for a month's abbreviation or whole name in any letter case, 0 for anything else.
inline int MonthFromName(std::string_view word) {
  if (const int m = MonthFromAbbreviation(word)) return m;
  for (size_t i = 0; i < kMonthNames.size(); ++i) {
    const std::string_view m = kMonthNames[i];
    if (word.size() != m.size()) continue;
    size_t k = 0;
    while (k < m.size() && (word[k] | 0x20) == (m[k] | 0x20)) ++k;
    if (k == m.size()) return static_cast<int>(i) + 1;
  }
  return 0;
}

}  // namespace platform
