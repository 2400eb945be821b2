#pragma once
// Character entities of XML and HTML text: the table of the 100 named characters (the four
// markup characters and the Latin-1 letters and signs from 160 up) and the encoder and decoder
// the XML parser and writer share. Only named references of the table are known; nothing is
// ever fetched or defined by a document, so decoding cannot grow a text beyond its length.
#include <string>

// 256 rows indexed by character code; an empty row means the character has no name.
extern const char (&EntityNames)[256][10];

// "&", "<", ">" and the quotation mark become "&amp;", "&lt;", "&gt;", "&quot;"; every other
// byte (and so every UTF-8 sequence) is copied as it is.
std::string EncodeEntities(const std::string& Text);
// EncodeEntities, and TAB, LF and CR as "&#9;", "&#10;", "&#13;": what a line-oriented XML
// writer needs so that line breaks inside a value survive the reading.
std::string EncodeValue(const std::string& Text);

// Replaces each reference "&name;" of the table, "&apos;" and each numeric reference ("&#233;",
// "&#xE9;") by its character (UTF-8, as text is held here). Any other reference becomes a
// single "&"; an "&" without ";" among the 20 characters from it stays as it is.
std::string DecodeEntities(const std::string& Text);
