#pragma once
// The host a connection is made to, as a user names it in a setting (the mail server, the
// proxy): a dotted IPv4 address of four decimal numbers of 0 to 255, or a host name of labels
// of letters, digits and hyphens (each 1 to 63 characters, no hyphen at either end, 253 in
// all) whose last label is not a number. Anything else (a port after a colon, a scheme, an
// IPv6 address in brackets, a blank, a number out of range such as "127.0.0.256") names no
// host the lookup finds as meant, and every window refuses it with its field.
#include <string_view>

namespace platform {

namespace hostname_detail {

inline bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
inline bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace hostname_detail

// Four decimal numbers of 0 to 255 joined by dots, each of one to three digits.
inline bool IsDottedQuad(std::string_view text) {
  using hostname_detail::isDigit;
  int parts = 0;
  size_t at = 0;
  while (true) {
    const size_t dot = text.find('.', at);
    const std::string_view part = text.substr(at, dot == std::string_view::npos ? dot : dot - at);
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (!isDigit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255 || ++parts > 4) return false;
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return parts == 4;
}

inline bool IsHostName(std::string_view text) {
  using hostname_detail::isDigit;
  using hostname_detail::isLetter;
  if (text.empty() || text.size() > 253) return false;
  size_t at = 0;
  bool lastNumeric = false;
  while (true) {
    const size_t dot = text.find('.', at);
    const std::string_view label = text.substr(at, dot == std::string_view::npos ? dot : dot - at);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    lastNumeric = true;
    for (char c : label) {
      if (!isDigit(c) && !isLetter(c) && c != '-') return false;
      if (!isDigit(c)) lastNumeric = false;
    }
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return !lastNumeric;
}

inline bool IsHostNameOrAddress(std::string_view text) {
  return IsDottedQuad(text) || IsHostName(text);
}

}  // namespace platform
