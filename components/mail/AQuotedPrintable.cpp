#include "components/mail/AQuotedPrintable.h"

#include <algorithm>

std::string EncodeQuotedPrintable(const std::string& Text, size_t MaxLine) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Characters of a line before a soft break: with the "=" of the break, 76 at most; room
  // for one escape and the "=" in any case.
  const size_t kLine = std::max<size_t>(std::min<size_t>(MaxLine, 76), 4) - 1;
  std::string out;
  out.reserve(Text.size() + Text.size() / 8);
  size_t column = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(Text[i]);
    if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') {
      out += "\r\n";
      ++i;
      column = 0;
      continue;
    }
    // A blank or tab at a line's end would be lost on the way (RFC 2045 rule 3).
    const bool lineEnd =
        i + 1 == Text.size() || (Text[i + 1] == '\r' && i + 2 < Text.size() && Text[i + 2] == '\n');
    const bool literal =
        (c >= 0x21 && c <= 0x7E && c != '=') || ((c == ' ' || c == '\t') && !lineEnd);
    const size_t width = literal ? 1 : 3;
    if (column + width > kLine) {
      out += "=\r\n";
      column = 0;
    }
    if (literal) {
      out += static_cast<char>(c);
    } else {
      out += '=';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
    column += width;
  }
  return out;
}
