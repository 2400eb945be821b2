#include "components/xml/ACharEntities.h"

#include <algorithm>
#include <cstring>

#include "components/xml/detail/EntityTable.h"
#include "platform/core/texttrim.h"

namespace {

using xml_detail::EntityTable;

constexpr EntityTable kTable;

// How many characters a reference may span from its "&" to its ";".
constexpr std::size_t kReferenceWindow = 20;

void appendCharacter(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += char(code);
  } else if (code < 0x800) {
    out += char(0xC0 | (code >> 6));
    out += char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += char(0xE0 | (code >> 12));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  } else {
    out += char(0xF0 | (code >> 18));
    out += char(0x80 | ((code >> 12) & 0x3F));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  }
}

// "#65" or "#x41": the character it names, or -1 when it names none (bad digits, zero, a
// surrogate or beyond U+10FFFF).
long numericReference(const std::string& name) {
  if (name.size() < 2 || name[0] != '#') return -1;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const std::size_t first = hex ? 2 : 1;
  if (first >= name.size()) return -1;
  long code = 0;
  for (std::size_t i = first; i < name.size(); ++i) {
    const char c = name[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return -1;
    code = code * (hex ? 16 : 10) + digit;
    if (code > 0x10FFFF) return -1;
  }
  if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) return -1;
  return code;
}

}  // namespace

const char (&EntityNames)[256][10] = kTable.rows;

std::string EncodeEntities(const std::string& Text) {
  std::string out;
  out.reserve(Text.size());
  for (char ch : Text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 128 && EntityNames[c][0] != '\0') {
      out += '&';
      out += EntityNames[c];
      out += ';';
    } else {
      out += ch;
    }
  }
  return out;
}

std::string EncodeValue(const std::string& Text) {
  std::string out;
  out.reserve(Text.size());
  for (char c : EncodeEntities(Text)) {
    if (c == '\t')
      out += "&#9;";
    else if (c == '\n')
      out += "&#10;";
    else if (c == '\r')
      out += "&#13;";
    else
      out += c;
  }
  return out;
}

std::string DecodeEntities(const std::string& Text) {
  std::string out;
  out.reserve(Text.size());
  std::size_t p = 0;
  while (p < Text.size()) {
    if (Text[p] != '&') {
      out += Text[p++];
      continue;
    }
    const std::size_t limit = std::min(Text.size(), p + kReferenceWindow);
    std::size_t q = p;
    while (q < limit && Text[q] != ';') ++q;
    if (q >= limit) {  // no ";" close enough: an ordinary character
      out += '&';
      ++p;
      continue;
    }
    const std::string name =
        platform::TrimRightChars(platform::TrimLeftCharsView(Text.substr(p, q - p + 1), "&"), ";");
    int found = -1;
    // An empty name ("&;") is no reference to anything; rows without a name never match it.
    if (!name.empty() && name.size() < 10)
      for (int row = 0; row < 256 && found < 0; ++row)
        if (std::strcmp(EntityNames[row], name.c_str()) == 0) found = row;
    // Numeric references and the apostrophe, which XML predefines, are read too, so no
    // character of a well-formed document is lost.
    const long code = found >= 0 ? found : name == "apos" ? '\'' : numericReference(name);
    if (code >= 0)
      appendCharacter(out, unsigned(code));
    else
      out += '&';
    p = q + 1;
  }
  return out;
}
