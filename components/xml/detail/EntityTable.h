#pragma once

namespace xml_detail {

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

// The entity name of each character that has one, by code (an empty row for the others).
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
    for (int i = 0; i < 9 && name[i]; ++i) rows[row][i] = name[i];
  }
};

}  // namespace xml_detail
