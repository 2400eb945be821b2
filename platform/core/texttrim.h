#pragma once
// Trimming as the component library does it: every byte at or below the blank (spaces, tabs,
// line ends and the other control characters) comes off both ends. The families that read
// text protocols and files (DNS names, time answers, SMTP replies, language and XML files)
// share this one rule. The ini files and the registry tool keep control characters as part
// of a value and trim only spaces and tabs (TrimSpacesAndTabs).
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
