// Encoded words of RFC 2047 in header fields. The system's texts are UTF-8: a text with
// non-ASCII characters is written as UTF-8 encoded words, and words of any character set
// the C library's iconv knows are read into UTF-8. What comes out of a word is always valid
// UTF-8 without control characters, so no peer can slip a line break or a broken byte into a
// field through one.
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "components/mail/AMimeConverter.h"
#include "components/mail/ARfc822Content.h"

namespace {

// RFC 2047 allows 75 characters a word; "=?UTF-8?Q?" and "?=" take 12 of them.
constexpr size_t kWordPayload = 75 - 12;
// A longer candidate is no encoded word (and scanning stays linear in the text).
constexpr size_t kMaxWordLength = 1024;
constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence at text[i], 0 when there is none.
size_t Utf8Length(const std::string& text, size_t i) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = at(i);
  size_t n = c < 0x80             ? 1
             : (c & 0xE0) == 0xC0 ? 2
             : (c & 0xF0) == 0xE0 ? 3
             : (c & 0xF8) == 0xF0 ? 4
                                  : 0;
  if (n == 0 || i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((at(i + k) & 0xC0) != 0x80) return 0;
  // No overlong forms, no surrogates, nothing past U+10FFFF.
  if (n == 2 && c < 0xC2) return 0;
  if (n == 3 && ((c == 0xE0 && at(i + 1) < 0xA0) || (c == 0xED && at(i + 1) >= 0xA0))) return 0;
  if (n == 4 && ((c == 0xF0 && at(i + 1) < 0x90) || c > 0xF4 || (c == 0xF4 && at(i + 1) >= 0x90)))
    return 0;
  return n;
}

// Valid UTF-8 for a field: broken sequences become U+FFFD, control characters a blank.
std::string CleanUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8Length(text, i);
    if (n == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (n == 1 && ((c < 0x20 && c != '\t') || c == 0x7F))
      out += ' ';
    else
      out.append(text, i, n);
    i += n;
  }
  return out;
}

// The bytes of a word in Charset as UTF-8; false when iconv does not know the charset.
bool ToUtf8(const std::string& charset, const std::string& bytes, std::string* out) {
  std::string name = charset;
  const size_t star = name.find('*');  // RFC 2231 language: "utf-8*en"
  if (star != std::string::npos) name.erase(star);
  const std::string lower = LowerCase(name);
  if (lower == "utf-8" || lower == "utf8" || lower == "us-ascii" || lower == "ascii") {
    *out = CleanUtf8(bytes);
    return true;
  }
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string result;
  char buffer[1024];
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char* o = buffer;
    size_t oLeft = sizeof buffer;
    const size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
    result.append(buffer, sizeof buffer - oLeft);
    if (rc != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // A byte the charset does not have, or a sequence cut off at the end.
    result += kReplacement;
    ++in;
    --inLeft;
  }
  iconv_close(cd);
  *out = CleanUtf8(result);
  return true;
}

struct Word {
  std::string charset;
  std::string bytes;  // the payload decoded from Q or B
  size_t end = 0;     // just past "?="
};

// The encoded word that begins at text[at] ("=?"), if it is one.
bool ReadWord(const std::string& text, size_t at, Word* word) {
  const size_t after = EncodedWordEnd(text, at);
  if (after == 0) return false;
  const size_t q1 = text.find('?', at + 2), end = after - 2;
  const bool q = text[q1 + 1] == 'Q' || text[q1 + 1] == 'q';
  TAMimeConverter converter;
  converter.SetHeaderMode(true);
  converter.SetInputType(q ? mdtQuotedText : mdtBase64);
  converter.SetOutputType(mdtPlainText);
  converter.Open();
  const std::string encoded = text.substr(q1 + 3, end - q1 - 3);
  if (converter.Write(encoded) != static_cast<int>(encoded.size())) return false;
  converter.Close();
  word->charset = text.substr(at + 2, q1 - at - 2);
  word->bytes = converter.Text();
  word->end = end + 2;
  return true;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

size_t EncodedWordEnd(const std::string& text, size_t at) {
  if (text.compare(at, 2, "=?") != 0) return 0;
  // Searched only up to the limit: a text of many words that never close would otherwise
  // be read to its end once for each of them.
  const std::string_view head(text.data(), std::min(text.size(), at + kMaxWordLength));
  const size_t limit = head.size();
  const size_t q1 = head.find('?', at + 2);
  if (q1 == std::string::npos || q1 + 3 > limit || q1 == at + 2) return 0;
  for (size_t k = at + 2; k < q1; ++k)
    if (static_cast<unsigned char>(text[k]) <= ' ') return 0;
  const char letter = text[q1 + 1];
  if (letter == 0 || std::strchr("QqBb", letter) == nullptr) return 0;
  if (text[q1 + 2] != '?') return 0;
  const size_t end = head.find("?=", q1 + 3);
  if (end == std::string::npos || end + 2 > limit) return 0;
  return end + 2;
}

bool IsUtf8Text(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8Length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

namespace {

// The text as encoded words of at most Payload encoded characters each (all of it in one
// word when Payload is 0), the first of at most FirstPayload. AtBlanks ends a word after a
// blank of the text where there is one: a reader that keeps the white space between two
// words of a phrase (as Python's does, against RFC 2047) then shows no blank inside a word.
std::string Encode(const std::string& text, size_t Payload, bool Always = false,
                   size_t FirstPayload = 0, bool AtBlanks = false) {
  if (!Always && text.rfind("=?", 0) == 0) return text;
  bool eightBit = false;
  for (char c : text) eightBit |= static_cast<unsigned char>(c) >= 128;
  if (!eightBit && !Always) return text;
  // Text that is not UTF-8 is taken for Latin-1, as the system's older texts were.
  const bool utf8 = IsUtf8Text(text);
  const std::string open = utf8 ? "=?UTF-8?Q?" : "=?ISO-8859-1?Q?";
  const size_t payload = Payload == 0 ? std::string::npos : utf8 ? Payload : Payload - 5;
  const size_t first = FirstPayload == 0 || Payload == 0 ? payload
                       : utf8                            ? FirstPayload
                                                         : FirstPayload - 5;
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Only letters, digits and "!*+-/" stand as they are, so that a word may stand in a
  // display name, a comment or an unstructured field alike (RFC 2047 section 5).
  auto plain = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' ||
           c == '*' || c == '+' || c == '-' || c == '/';
  };
  std::string out, word;
  size_t afterBlank = 0;  // where in word the last blank ends; 0 none
  auto close = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += open + word + "?=";
    word.clear();
  };
  for (size_t i = 0; i < text.size();) {
    // A character is never split between two words.
    const size_t n = utf8 ? Utf8Length(text, i) : 1;
    std::string encoded;
    for (size_t k = i; k < i + n; ++k) {
      const auto c = static_cast<unsigned char>(text[k]);
      if (plain(c)) {
        encoded += static_cast<char>(c);
      } else {
        encoded += '=';
        encoded += kHex[c >> 4];
        encoded += kHex[c & 15];
      }
    }
    auto limit = [&] { return out.empty() ? first : payload; };
    if (word.size() + encoded.size() > limit()) {
      std::string carry;
      if (AtBlanks && afterBlank > 0) carry = word.substr(afterBlank);
      word.resize(word.size() - carry.size());
      close();
      word = std::move(carry);
      if (word.size() + encoded.size() > limit()) close();
      afterBlank = 0;
    }
    word += encoded;
    if (n == 1 && text[i] == ' ') afterBlank = word.size();
    i += n;
  }
  close();
  return out;
}

}  // namespace

std::string AsUtf8Text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8Length(text, i);
    if (n > 0) {
      out.append(text, i, n);
      i += n;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i++]);
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::string UnstructuredValue(const std::string& text, size_t Lead) {
  // Plain only when every word, with the blanks before it, fits a line: a fold is made
  // before those blanks, never inside them, and never between the field's name and its
  // first word.
  bool plain = text.find("=?") == std::string::npos;
  size_t piece = 0;
  bool inWord = false, firstPiece = true;
  for (const char c : text) {
    if (c == ' ' && inWord) piece = 0, firstPiece = false;
    inWord = c != ' ';
    ++piece;
    plain &=
        static_cast<unsigned char>(c) < 0x80 && piece <= 76 && (!firstPiece || Lead + piece <= 78);
  }
  if (plain) return text;
  // The first word shares its line with what leads: together within 76 characters.
  const size_t first = Lead > 1 && Lead < 40 ? kWordPayload - (Lead - 1) : kWordPayload;
  return Encode(text, kWordPayload, true, first);
}

std::string DisplayNameValue(const std::string& name, size_t Lead) {
  // Letters, digits, blanks and the other characters an atom may hold stand as they are;
  // specials are quoted; anything else, and words too long for a line, become encoded words.
  bool ascii = name.find("=?") == std::string::npos, atoms = true;
  size_t word = 0;
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    word = c == ' ' ? 0 : word + 1;
    ascii &= u >= 0x20 && u < 0x7F && word <= 60;
    atoms &= std::isalnum(u) || c == ' ' || std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
  }
  if (!ascii) {
    // Words of 75 characters at most, the first beside what leads within 76.
    const size_t first = Lead > 1 && Lead < 40 ? kWordPayload - (Lead - 1) : kWordPayload;
    return Encode(name, kWordPayload, true, first, true);
  }
  if (atoms) return name;
  std::string quoted = "\"";
  for (const char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string FoldHeaderLine(const std::string& line) {
  // A line that holds an encoded word keeps within 76 characters (RFC 2047 section 2), any
  // other within 78 (RFC 5322 section 2.2.3), where a blank allows.
  static constexpr size_t kFold = 78, kFoldEncoded = 76;
  const size_t colon = line.find(':');
  const size_t head = colon == std::string::npos ? 0 : colon + 1;
  std::string out, current = line.substr(0, head);
  bool encoded = false;  // the current line holds an encoded word
  // Each piece is a word with the blanks before it: a fold goes before the blanks, so that
  // no line is made of white space alone; never right after the field's name, where a
  // reader would take the fold's blank for part of the value.
  for (size_t start = head; start < line.size();) {
    const size_t word = line.find_first_not_of(' ', start);
    if (word == std::string::npos) {
      current += line.substr(start);
      break;
    }
    const size_t end = std::min(line.find(' ', word), line.size());
    const bool isEncoded = line.compare(word, 2, "=?") == 0;
    const size_t limit = encoded || isEncoded ? kFoldEncoded : kFold;
    if (word > start && current.size() + (end - start) > limit && (!out.empty() || start > head) &&
        current.find_first_not_of(' ') != std::string::npos) {
      out += current + "\r\n";
      current.clear();
      encoded = false;
    }
    current.append(line, start, end - start);
    encoded = encoded || isEncoded;
    start = end;
  }
  return out + current;
}

std::string EncodeWord(const std::string& text) {
  return Encode(text, 0);
}

std::string EncodeWords(const std::string& text) {
  return Encode(text, kWordPayload);
}

std::string EncodeWords(const std::string& text, bool always) {
  return Encode(text, kWordPayload, always);
}

// Works through the text once, never by recursion, so a field of many thousand words costs
// neither stack nor more than linear time.
// Text that is no word, and a word of a charset nobody knows, in the same form as what a word
// gives: bytes that are no UTF-8 read as Latin-1, control characters as blanks.
static std::string Outside(const std::string& text) {
  return CleanUtf8(AsUtf8Text(text));
}

std::string DecodeWords(const std::string& folded) {
  const std::string text = UnfoldValue(folded);
  std::string out;
  // The run of adjacent words of one charset not yet converted: their bytes, and their own
  // text for when the charset is unknown.
  std::string runCharset, runBytes, runRaw;
  bool inRun = false;
  auto flush = [&] {
    if (!inRun) return;
    std::string decoded;
    out += ToUtf8(runCharset, runBytes, &decoded) ? decoded : Outside(runRaw);
    runBytes.clear();
    runRaw.clear();
    inRun = false;
  };
  size_t i = 0;
  while (i < text.size()) {
    const size_t at = text.find("=?", i);
    if (at == std::string::npos) {
      flush();
      out += Outside(text.substr(i));
      break;
    }
    Word word;
    if (!ReadWord(text, at, &word)) {
      flush();
      out += Outside(text.substr(i, at + 2 - i));
      i = at + 2;
      continue;
    }
    // White space between two adjacent encoded words is not part of the text (RFC 2047
    // section 6.2): a long text folded into several words reads back whole.
    bool blankGap = true;
    for (size_t k = i; k < at; ++k) blankGap &= IsBlank(text[k]);
    if (!(inRun && blankGap)) {
      flush();
      out += Outside(text.substr(i, at - i));
    } else {
      runRaw.append(text, i, at - i);
    }
    if (inRun && !SameText(runCharset, word.charset)) flush();
    if (!inRun) runCharset = word.charset;
    inRun = true;
    // Bytes of one charset are converted together: a character may be split between words.
    runBytes += word.bytes;
    runRaw.append(text, at, word.end - at);
    i = word.end;
  }
  flush();
  return out;
}
