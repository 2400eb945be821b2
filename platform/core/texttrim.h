#pragma once
// Trimming as the component library does it: every byte at or below the blank (spaces, tabs,
// line ends and the other control characters) comes off both ends. The families that read
// text protocols and files (DNS names, time answers, SMTP replies, language and XML files)
// share this one rule. The ini files and the registry tool keep control characters as part
// of a value and trim only spaces and tabs (TrimSpacesAndTabs). Where a format names the
// characters it trims, TrimChars takes them.
#include <string>
#include <string_view>

namespace platform {

inline std::string TrimBlanks(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return std::string(text.substr(begin, end - begin));
}

// Where a control character is part of the text (the values of an ini file, a value typed to
// the registry tool), only spaces and tabs are blanks.
inline bool IsSpaceOrTab(char c) {
  return c == ' ' || c == '\t';
}

inline std::string_view TrimSpacesAndTabs(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && IsSpaceOrTab(text[begin])) ++begin;
  while (end > begin && IsSpaceOrTab(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Where a format names the characters it trims (a mail's specials, quotes and brackets, a
// line's CR and LF, a path's slashes): every character of set comes off the start, the end or
// both. The views are of the text itself; where nothing is left, an empty view where the text
// ends (or, trimmed from the end only, where it begins).
inline std::string_view TrimLeftCharsView(std::string_view text, std::string_view set) {
  const std::size_t begin = text.find_first_not_of(set);
  return text.substr(begin == std::string_view::npos ? text.size() : begin);
}

inline std::string_view TrimRightCharsView(std::string_view text, std::string_view set) {
  const std::size_t last = text.find_last_not_of(set);
  return text.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

inline std::string_view TrimCharsView(std::string_view text, std::string_view set) {
  return TrimRightCharsView(TrimLeftCharsView(text, set), set);
}

inline std::string TrimLeftChars(std::string_view text, std::string_view set) {
  return std::string(TrimLeftCharsView(text, set));
}

inline std::string TrimRightChars(std::string_view text, std::string_view set) {
  return std::string(TrimRightCharsView(text, set));
}

inline std::string TrimChars(std::string_view text, std::string_view set) {
  return std::string(TrimCharsView(text, set));
}

// The same rule for text of 16-bit units, as the windows' texts are (QString): a unit at or
// below the blank comes off both ends.
template <class Text>
requires requires(const Text& t) {
  t[0].unicode();
  t.mid(0, 0);
}
Text TrimBlanks(const Text& text) {
  decltype(text.size()) begin = 0, end = text.size();
  while (begin < end && text[begin].unicode() <= u' ') ++begin;
  while (end > begin && text[end - 1].unicode() <= u' ') --end;
  return text.mid(begin, end - begin);
}

}  // namespace platform
