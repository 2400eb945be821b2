/*
 * Escapes and unescapes HTML character references by name. A table built at compile time holds,
 * for each byte value, its entity name: quot, amp, lt and gt, and the Latin-1 names for 160 to
 * 255. EncodeEntities writes references only for table rows below 128. DecodeEntities searches all
 * 256 rows, so numeric references such as "&#65;" never match.
 */
#include "components/system/Acharset.h"

#include <algorithm>
#include <cstring>

namespace {

// Rows 160 to 255: the HTML 4.01 names of the ISO 8859-1 characters, in code order.
constexpr const char* kLatin1Names[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",
    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn",
    "sup2",   "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",
    "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde",
    "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave",
    "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde",
    "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",
    "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

struct EntityTable {
  char rows[256][10] = {};
  constexpr EntityTable() {
    set(34, "quot");
    set(38, "amp");
    set(60, "lt");
    set(62, "gt");
    for (int i = 0; i < 96; ++i) set(160 + i, kLatin1Names[i]);
  }
  constexpr void set(int row, const char* name) {
    // Copies at most 9 characters, so byte 10 of each row stays zero and ends the string.
    for (int i = 0; i < 9 && name[i]; ++i) rows[row][i] = name[i];
  }
};

constexpr EntityTable kTable;

// How many characters a reference may span from its "&" to its ";".
constexpr std::size_t kReferenceWindow = 20;

void appendCharacter(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += char(code);
  } else {  // U+0080 .. U+00FF as UTF-8
    // Two-byte UTF-8 for 128 to 255. For example, 233 (eacute) becomes 0xC0|3 = 0xC3 and then
    // 0x80|41 = 0xA9.
    out += char(0xC0 | (code >> 6));
    out += char(0x80 | (code & 0x3F));
  }
}

}  // namespace

const char (&EntityNames)[256][10] = kTable.rows;

std::string EncodeEntities(const std::string& Text) {
  std::string out;
  out.reserve(Text.size());
  for (char ch : Text) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes of 128 and up pass unchanged, so UTF-8 text survives encoding.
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

std::string DecodeEntities(const std::string& Text) {
  std::string out;
  out.reserve(Text.size());
  std::size_t p = 0;
  while (p < Text.size()) {
    if (Text[p] != '&') {
      out += Text[p++];
      continue;
    }
    // The ";" must fall within 20 characters counted from the "&". Otherwise the "&" is copied as
    // text and scanning resumes just after it.
    const std::size_t limit = std::min(Text.size(), p + kReferenceWindow);
    std::size_t q = p;
    while (q < limit && Text[q] != ';') ++q;
    if (q >= limit) {  // no ";" close enough: an ordinary character
      out += '&';
      ++p;
      continue;
    }
    std::string name = Text.substr(p, q - p + 1);
    // Strips the leading "&". With "&&amp;", every leading "&" goes, leaving the name "amp".
    name.erase(0, name.find_first_not_of('&'));
    while (!name.empty() && name.back() == ';') name.pop_back();
    int found = -1;
    // An empty name ("&;") is no reference to anything; rows without a name never match it.
    if (!name.empty() && name.size() < 10)
      for (int row = 0; row < 256 && found < 0; ++row)
        if (std::strcmp(EntityNames[row], name.c_str()) == 0) found = row;
    if (found >= 0)
      appendCharacter(out, unsigned(found));
    else
      out += '&';
    p = q + 1;
  }
  return out;
}
