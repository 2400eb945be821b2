/*
 * Shared text helpers, address scanning, reading of scrambled message files and one MIME content
 * value. In TARfc822Content, Content and the pair Type and AttributeList mirror each other.
 * Setters of content or disposition reparse Content into Type and parameters with Rebuild(true).
 * SetType and SetAttribute rebuild Content from them with Rebuild(false). SetEncoding changes only
 * its own field. File reads record their first errno per thread so that a load can tell a failed
 * read from the end of the file.
 */
#include "components/mail/ARfc822Content.h"

#include <unistd.h>

#include <cerrno>

namespace {

// Blanks, line ends and the brackets a header may put around a content value, trimmed from both
// ends.
const std::string kContentTrim = std::string(" \t\r\n()[]");

bool InSet(char c, const std::string& set) {
  return set.find(c) != std::string::npos;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Text routines

std::string RemoveChars(const std::string& text, const std::string& set) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (!InSet(c, set)) out += c;
  return out;
}

std::string UnfoldValue(const std::string& text) {
  if (text.find('\n') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // For "a\r\n b" the CR is skipped here and the LF by the loop's own increment, so the result
    // is "a b".
    if (text.compare(i, 2, "\r\n") == 0 && i + 2 < text.size() &&
        (text[i + 2] == ' ' || text[i + 2] == '\t')) {
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

std::string LowerCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string UpperCase(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && LowerCase(a) == LowerCase(b);
}

int StrToIntDef(const std::string& text, int fallback) {
  size_t i = 0;
  bool negative = false;
  // A lone sign is no number: the check below then returns fallback.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size()) return fallback;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return fallback;
    value = value * 10 + (text[i] - '0');
    // The limit is 2147483648, not 2147483647, so that "-2147483648" passes the loop and is
    // negated into range. "2147483648" without a sign passes too but fails the range check below.
    if (value > 2147483648LL) return fallback;
  }
  if (negative) value = -value;
  if (value > 2147483647LL || value < -2147483648LL) return fallback;
  return static_cast<int>(value);
}

// ---------------------------------------------------------------------------------------
// Addresses

bool IsIpAddress(const std::string& text) {
  const std::string t = platform::TrimChars(text, "\t\r\n[] ");
  if (t.size() < 7 || t.size() > 15) return false;
  size_t from = 0;
  for (int part = 0; part < 4; ++part) {
    size_t dot = part < 3 ? t.find('.', from) : t.size();
    if (dot == std::string::npos) return false;
    // Text that is no number counts as 0; only the first part must not be 0.
    const std::string digits = t.substr(from, dot - from);
    const int value = StrToIntDef(digits, -1);
    if (value < (part == 0 ? 1 : 0) || value > 255 || digits[0] == '+' || digits[0] == '-')
      return false;
    from = dot + 1;
  }
  return true;
}

void ExtractAddresses(const std::string& text, TStrings& list) {
  static const std::string kSpecials = " \t\r\n()[],;@<>";
  static const std::string kEnds = "\t\n\r \"(),;<>@{}";
  static const std::string kStarts = "\t\n\r (),;<>@{}";
  std::string t = platform::TrimLeftChars(text, kSpecials);
  size_t at;
  while ((at = t.find('@')) != std::string::npos) {
    size_t end = t.size();
    // The address ends at the first separator after "@", or at the end of the text.
    for (size_t i = at + 1; i + 1 < t.size(); ++i) {
      if (InSet(t[i], kEnds)) {
        end = i;
        break;
      }
    }
    size_t start = 0;
    bool quoted = false;
    // Walks back from "@", with quote marks switching a quoted state. A blank or comma inside
    // quotes does not end the local part.
    for (size_t i = at; i-- > 0;) {
      if (t[i] == '"') {
        quoted = !quoted;
        continue;
      }
      if (!quoted && InSet(t[i], kStarts)) {
        start = i + 1;
        break;
      }
    }
    std::string address = platform::TrimChars(t.substr(start, end - start), "<> ");
    // A leading quote is kept only when another quote follows, which makes it the start of a
    // quoted local part.
    if (!address.empty() && address[0] == '"') {
      address.erase(0, 1);
      if (address.find('"') != std::string::npos) address.insert(0, 1, '"');
    }
    if (!address.empty()) {
      bool known = false;
      for (const std::string& a : list) known |= SameText(a, address);
      if (!known) list.push_back(address);
    }
    // Scanning resumes after the end of this address, so each "@" is looked at once.
    t = platform::TrimLeftChars(t.substr(end), kSpecials);
  }
}

// ---------------------------------------------------------------------------------------
// Message files

void ScrambleBytes(char* data, int count) {
  // b <-> 256 - b: its own inverse on 1..255, and 0 stays 0.
  for (int i = 0; i < count; ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    if (b) data[i] = static_cast<char>(256 - b);
  }
}

namespace {

// Per thread, so that loads on different threads do not see each other's failures.
thread_local int tReadFailure = 0;

void NoteReadFailure(int error) {
  // Only the first failure since the last clear is kept, and later ones do not overwrite it.
  if (tReadFailure == 0) tReadFailure = error;
}

}  // namespace

int ReadFailure() {
  return tReadFailure;
}

void ClearReadFailure() {
  tReadFailure = 0;
}

bool IsScrambledFile(int handle) {
  const off_t position = lseek(handle, 0, SEEK_CUR);
  // A handle that cannot seek, such as a pipe, is never taken as scrambled.
  if (position < 0) return false;
  char first = 1;
  ssize_t n;
  // pread at offset 0, retried when a signal interrupts it. An empty file gives n == 0 and so
  // counts as not scrambled.
  while ((n = pread(handle, &first, 1, 0)) < 0 && errno == EINTR) {
  }
  if (n < 0) NoteReadFailure(errno);
  const bool zero = n == 1 && first == 0;
  // The position is put back in any case, so the caller's next read starts where it was.
  lseek(handle, position, SEEK_SET);
  return zero;
}

int ReadFileBlock(int handle, char* buffer, int count, bool scrambled) {
  if (!buffer || count <= 0) return 0;
  ssize_t n;
  do {
    n = read(handle, buffer, static_cast<size_t>(count));
  } while (n < 0 && errno == EINTR);
  if (n < 0) NoteReadFailure(errno);
  // Only the bytes actually read are unscrambled. An error (-1) or the end of the file (0) is
  // returned as it is.
  if (n > 0 && scrambled) ScrambleBytes(buffer, static_cast<int>(n));
  return static_cast<int>(n);
}

// ---------------------------------------------------------------------------------------
// TARfc822Content

TARfc822Content::TARfc822Content() : type_("text/plain"), encoding_("7bit") {
  // Builds Content "text/plain" from the default type, with no parameters.
  Rebuild(false);
}

void TARfc822Content::SetContent(const std::string& value) {
  // Compared before trimming, so a value that differs only in its surrounding blanks is still
  // stored and parsed.
  if (value == content_) return;
  content_ = platform::TrimChars(value, kContentTrim);
  Rebuild(true);
}

void TARfc822Content::SetType(const std::string& value) {
  if (value == type_) return;
  type_ = platform::TrimChars(LowerCase(value), kContentTrim);
  Rebuild(false);
}

void TARfc822Content::SetDisposition(const std::string& value) {
  if (value == disposition_) return;
  // Changing the disposition also reparses Content, which resets Type and AttributeList from it.
  disposition_ = RemoveChars(platform::TrimChars(value, kContentTrim), "\t\r\n");
  Rebuild(true);
}

void TARfc822Content::SetEncoding(const std::string& value) {
  if (value == encoding_) return;
  encoding_ = platform::TrimChars(LowerCase(value), kContentTrim + "\"'");
  // Each known name found anywhere in the value replaces it, and the last match in this order
  // wins. For example "x-quoted-printable" becomes "quoted-printable".
  for (const char* word : {"7bit", "8bit", "quoted-printable", "base64", "binary"})
    if (encoding_.find(word) != std::string::npos) encoding_ = word;
}

void TARfc822Content::Rebuild(bool parse) {
  if (parse) {
    attributeList_.clear();
    // Everything before the first ";" is the type; each ";"-separated piece after it is one
    // parameter, and empty pieces are dropped.
    type_ = content_;
    const size_t semicolon = type_.find(';');
    if (semicolon != std::string::npos) {
      std::string rest = platform::TrimChars(type_.substr(semicolon + 1), " ;\t");
      type_.erase(semicolon);
      size_t from = 0;
      for (;;) {
        const size_t next = rest.find(';', from);
        if (next == std::string::npos) {
          const std::string last = platform::TrimBlanks(RemoveChars(rest.substr(from), "\t\r\n"));
          if (!last.empty()) attributeList_.push_back(last);
          break;
        }
        const std::string piece =
            RemoveChars(platform::TrimChars(rest.substr(from, next - from), " \t\r\n"), "\t\r\n");
        if (!piece.empty()) attributeList_.push_back(piece);
        from = next + 1;
      }
    }
    type_ = platform::TrimBlanks(LowerCase(type_));
  }
  const std::string t = platform::TrimChars(LowerCase(type_), " \t\r\n");
  size_t separator = t.find('/');
  if (separator == std::string::npos) separator = t.find('\\');
  std::string major = t, minor = t;
  if (separator != std::string::npos) {
    major = platform::TrimChars(t.substr(0, separator), " \t\r\n");
    minor = platform::TrimChars(t.substr(separator + 1), " \t\r\n");
  }
  // A type such as "text/" with an empty half empties Content and the parameters, but Type keeps
  // its text.
  if (major.empty() || minor.empty()) {
    content_.clear();
    attributeList_.clear();
    return;
  }
  content_ = major + "/" + minor;
  for (const std::string& line : attributeList_)
    if (!line.empty()) content_ += "; " + line;
}

std::string TARfc822Content::Attribute(const std::string& name) const {
  for (const std::string& line : attributeList_) {
    const size_t eq = line.find('=');
    // The name before "=" is compared as it stands, without trimming, but in any case.
    if (eq == std::string::npos || !SameText(line.substr(0, eq), name)) continue;
    return platform::TrimChars(platform::TrimLeftChars(line.substr(eq + 1), " \t"), "\"");
  }
  return std::string();
}

void TARfc822Content::SetAttribute(const std::string& name, const std::string& value) {
  const std::string v = platform::TrimChars(value, "\"");
  bool replaced = false;
  for (std::string& line : attributeList_) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos || !SameText(line.substr(0, eq), name)) continue;
    // Rewrites the first parameter of that name with the value in quotes. When none matches, one
    // is appended, and Content is rebuilt either way.
    line = line.substr(0, eq) + "=\"" + v + "\"";
    replaced = true;
    break;
  }
  if (!replaced) attributeList_.push_back(name + "=\"" + v + "\"");
  Rebuild(false);
}

std::string TARfc822Content::FileName() const {
  std::string name = Attribute("name");
  if (name.empty()) {
    // Searched without regard to case. For 'attachment; filename="a b.txt"' the text after the
    // leading quote is cut at the next quote, which gives "a b.txt".
    const size_t at = LowerCase(disposition_).find("filename=");
    if (at != std::string::npos) {
      name = platform::TrimLeftChars(platform::TrimBlanks(disposition_.substr(at + 9)), "\"");
      const size_t quote = name.find('"');
      if (quote != std::string::npos) name.erase(quote);
    }
  }
  return DecodeWords(name);
}
