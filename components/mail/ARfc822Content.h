#pragma once
// The text-level pieces of the internet message model: encoded words of RFC 2047 (written
// and read), one MIME content value (type with its parameters, disposition, transfer
// encoding), the small text routines the address, header and loader code share, and the
// reading of message files that may be stored scrambled.
//
// Texts are 8-bit strings, UTF-8 where they come from the system or from encoded words;
// case-insensitive comparisons look at ASCII letters only.
#include <string>
#include <vector>

#include "platform/core/texttrim.h"

using TStrings = std::vector<std::string>;

// ---- text routines (trimming, of blanks or of a set of characters, is platform's:
// platform::TrimBlanks, platform::TrimChars)
// Drops every character of set anywhere.
std::string RemoveChars(const std::string& text, const std::string& set);
// A field's value unfolded (RFC 5322 section 2.2.3): each CR LF before a blank or tab is
// taken out and the blank stays, so a value folded at its blanks reads as it was written. A
// line break without a blank after it is no fold and stays.
std::string UnfoldValue(const std::string& text);
std::string LowerCase(std::string text);
std::string UpperCase(std::string text);
// Equal without regard to the case of ASCII letters.
bool SameText(const std::string& a, const std::string& b);
// The decimal number the whole text is (an optional sign, digits), otherwise fallback.
int StrToIntDef(const std::string& text, int fallback);

// ---- encoded words (ARfc822Words.cpp)
// The text as one UTF-8 encoded word ("=?UTF-8?Q?...?=") when it holds a byte from 128 up
// and does not already begin with "=?"; otherwise unchanged. Text that is not valid UTF-8
// is written as ISO-8859-1. Only letters, digits and "!*+-/" stand as they are, so that the
// word may stand in a display name too (as one word, however long, as readers of phrases
// expect).
std::string EncodeWord(const std::string& text);
// The same as words of at most 75 characters, separated by blanks (RFC 2047 section 2), for
// unstructured fields such as Subject.
std::string EncodeWords(const std::string& text);
// With always set, every text becomes encoded words, ASCII too, and a text that begins with
// "=?" is encoded like any other (a reader would otherwise take it for a word of its own).
std::string EncodeWords(const std::string& text, bool always);
// The text, unfolded, with every complete encoded word (Q or B, of any charset iconv knows)
// decoded into UTF-8; blanks between adjacent words are dropped. A word of an unknown charset and a
// malformed word stay as they are. The result is always valid UTF-8 without control
// characters (tab aside): bytes that are no UTF-8 are read as Latin-1, controls become blanks.
std::string DecodeWords(const std::string& text);
// Just past the "?=" of the encoded word that begins at text[at], 0 when none begins there.
// A word is looked at up to a bounded length, so a caller may ask at every "=?" of a text.
size_t EncodedWordEnd(const std::string& text, size_t at);
// An unstructured field's value (Subject and the like): the text as it is when it is plain
// ASCII of words a line can hold; else, and whenever it could be taken for an encoded word,
// as encoded words. Lead is what stands before the value on its line ("Subject: " is 9):
// the first word fits beside it.
std::string UnstructuredValue(const std::string& text, size_t Lead = 0);
// A display name (or comment) as an address field writes it, for every writer of the library:
// atoms as they are, a name with specials as a quoted string, anything else (bytes beyond
// ASCII, a word longer than a line, a control character) as encoded words of 75 characters
// at most, so that FoldHeaderLine can keep every line within its limit. Lead is what stands
// before the name on its line ("From: " is 6): the first word fits beside it.
std::string DisplayNameValue(const std::string& name, size_t Lead = 0);
// A header line "Name: value" folded at blanks (RFC 5322 section 2.2.3): CR LF and the blank
// start each further line, and every line keeps within 78 characters where a blank allows,
// within 76 when it holds an encoded word (RFC 2047). Folds come before words only, so no
// line is made of white space alone. No CR LF after the last line.
std::string FoldHeaderLine(const std::string& line);
// The text is valid UTF-8 (ASCII is).
bool IsUtf8Text(const std::string& text);
// The text as UTF-8: its UTF-8 sequences as they are, every other byte taken for Latin-1.
std::string AsUtf8Text(const std::string& text);

// True for four dotted decimal parts of 0 to 255, the first not 0 (square brackets and
// blanks around allowed).
bool IsIpAddress(const std::string& text);
// Adds every mail address found in text to list, each once (compared without regard to case).
void ExtractAddresses(const std::string& text, TStrings& list);

// ---- message files
// A message file whose first byte is 0 is stored scrambled: every other byte passes through
// a fixed substitution that is its own inverse and maps no byte to 0.
// True when the file's first byte is 0; the file position is kept.
bool IsScrambledFile(int handle);
// read() of up to count bytes at the current position, unscrambled when scrambled is set;
// returns what read returned.
int ReadFileBlock(int handle, char* buffer, int count, bool scrambled);
// The errno of the first read of a message file (ReadFileBlock, IsScrambledFile) on this
// thread that failed since ClearReadFailure; 0 when none did. A load reads through many
// scanners, each of which stops at a failed read as at the file's end: this tells the load
// that it was cut short.
int ReadFailure();
void ClearReadFailure();
// The substitution itself (the same both ways).
void ScrambleBytes(char* data, int count);

// One MIME content value as a header declares it.
class TARfc822Content {
 public:
  TARfc822Content();

  // The whole content-type value: type "/" subtype, then "; " and each parameter.
  const std::string& Content() const { return content_; }
  void SetContent(const std::string& value);
  // The media type ("text/plain").
  const std::string& Type() const { return type_; }
  void SetType(const std::string& value);
  // "7bit", "8bit", "quoted-printable", "base64", "binary" or another text, lower case.
  const std::string& Encoding() const { return encoding_; }
  void SetEncoding(const std::string& value);
  const std::string& Disposition() const { return disposition_; }
  void SetDisposition(const std::string& value);
  // One line per parameter: name "=" value.
  TStrings& AttributeList() { return attributeList_; }
  const TStrings& AttributeList() const { return attributeList_; }
  void SetAttributeList(const TStrings& lines) { attributeList_ = lines; }
  // The part's other header lines (name ": " value).
  TStrings& ExtraFields() { return extraFields_; }
  const TStrings& ExtraFields() const { return extraFields_; }
  void SetExtraFields(const TStrings& lines) { extraFields_ = lines; }
  // The "name" parameter, else the file name of the disposition, encoded words decoded.
  std::string FileName() const;
  // One parameter by name (any case), without its quotes.
  std::string Attribute(const std::string& name) const;
  void SetAttribute(const std::string& name, const std::string& value);

  // Rebuilds Content from Type and AttributeList; with parse, first splits Content into them.
  void Rebuild(bool parse);

 private:
  std::string content_, type_, encoding_, disposition_;
  TStrings attributeList_, extraFields_;
};
