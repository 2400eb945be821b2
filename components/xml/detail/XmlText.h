#pragma once
// Text helpers the XML reader, writer and node lists share: blanks, ASCII case,
// and comparison without regard to case the way the class library's string lists compare.
// Private to the XML family.
#include <QString>
#include <algorithm>
#include <cstring>
#include <string>

namespace xml_detail {

inline bool isBlankChar(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

inline char upperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}
inline char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

inline std::string upper(std::string s) {
  for (char& c : s) c = upperAscii(c);
  return s;
}

inline std::string lower(std::string s) {
  for (char& c : s) c = lowerAscii(c);
  return s;
}

inline bool isAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 128; });
}

// Comparison without regard to case: ASCII directly, other letters through the locale-aware
// comparison of the class library's counterpart.
inline bool sameText(const std::string& a, const std::string& b) {
  if (isAscii(a) && isAscii(b)) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
  }
  return QString::fromUtf8(a).compare(QString::fromUtf8(b), Qt::CaseInsensitive) == 0;
}

// Does text hold sub at pos, ignoring case?
inline bool matchesAt(const std::string& text, std::size_t pos, const std::string& sub) {
  if (pos + sub.size() > text.size()) return false;
  if (isAscii(sub)) {
    for (std::size_t i = 0; i < sub.size(); ++i)
      if (lowerAscii(text[pos + i]) != lowerAscii(sub[i])) return false;
    return true;
  }
  return sameText(text.substr(pos, sub.size()), sub);
}

inline bool startsWithUpper(const std::string& text, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  return text.size() >= n && upper(text.substr(0, n)) == prefix;
}

inline bool startsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// A name as the lookups without regard to case see it: ASCII folded directly, other
// letters through the class library's counterpart.
inline std::string foldedName(const std::string& name) {
  if (isAscii(name)) return lower(name);
  return QString::fromUtf8(name).toCaseFolded().toUtf8().toStdString();
}

}  // namespace xml_detail
