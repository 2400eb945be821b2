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

}  // namespace platform
