#pragma once
// Names that compare without regard to case, byte by byte as the C library folds them:
// computer, share and screen names. Comparing makes no folded copy of either.
#include <cctype>
#include <string>
#include <string_view>

namespace platform {

inline unsigned char FoldByte(char c) {
  return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
}

inline bool SameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldByte(a[i]) != FoldByte(b[i])) return false;
  return true;
}

inline std::string Folded(std::string s) {
  for (char& c : s) c = static_cast<char>(FoldByte(c));
  return s;
}

// ASCII text as Unicode's case folding has it, whatever the C library's locale: A to Z
// become a to z, and nothing else changes. For names that fold by Unicode's rules, where an
// ASCII one needs none of its tables.
inline bool IsAsciiText(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}
inline char AsciiFolded(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline std::string AsciiFolded(std::string s) {
  for (char& c : s) c = AsciiFolded(c);
  return s;
}
inline bool SameAsciiFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiFolded(a[i]) != AsciiFolded(b[i])) return false;
  return true;
}
// Whether text holds word, A to Z in any letter case.
inline bool ContainsAsciiFolded(std::string_view text, std::string_view word) {
  for (size_t at = 0; at + word.size() <= text.size(); ++at)
    if (SameAsciiFolded(text.substr(at, word.size()), word)) return true;
  return word.empty();
}

}  // namespace platform
