#include "platform/inifile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/files.h"

namespace platform {
namespace {

constexpr const char* kUtf8Bom = "\xEF\xBB\xBF";

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string trimmed(const std::string& s, size_t from = 0, size_t to = std::string::npos) {
  if (to == std::string::npos || to > s.size()) to = s.size();
  while (from < to && isBlank(s[from])) ++from;
  while (to > from && isBlank(s[to - 1])) --to;
  return s.substr(from, to - from);
}

char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Names compare without regard to case in the ASCII range only: the files' other bytes
// may be in either of two encodings, and no section or key name of ours uses them.
bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

enum class LineKind { Blank, Comment, Section, Key };

struct Line {
  LineKind kind = LineKind::Blank;
  std::string name;   // section or key
  std::string value;  // key lines: trimmed, quotes still on
};

Line parseLine(const std::string& raw) {
  Line l;
  size_t start = 0;
  while (start < raw.size() && isBlank(raw[start])) ++start;
  if (start == raw.size()) return l;
  if (raw[start] == ';') {
    l.kind = LineKind::Comment;
    return l;
  }
  if (raw[start] == '[') {
    l.kind = LineKind::Section;
    size_t close = raw.find(']', start + 1);
    l.name = trimmed(raw, start + 1, close);
    return l;
  }
  size_t eq = raw.find('=', start);
  l.name = trimmed(raw, start, eq);
  if (l.name.empty()) return l;  // "=value" names nothing; read as a blank line
  l.kind = LineKind::Key;
  if (eq != std::string::npos) l.value = trimmed(raw, eq + 1);
  return l;
}

// One pair of matching quotes around the whole value goes, as the profile functions do;
// quotes anywhere else stay.
std::string unquoted(const std::string& v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

std::string oneLine(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

// Lines [begin, end) of the first section of that name, begin being its header; begin ==
// end == npos when there is none.
struct Block {
  size_t header = std::string::npos;
  size_t end = std::string::npos;
  bool found() const { return header != std::string::npos; }
};

Block findSection(const std::vector<std::string>& lines, const std::string& section,
                  size_t from = 0) {
  Block b;
  for (size_t i = from; i < lines.size(); ++i) {
    Line l = parseLine(lines[i]);
    if (l.kind != LineKind::Section) continue;
    if (b.found()) {
      b.end = i;
      return b;
    }
    if (sameName(l.name, section)) b.header = i;
  }
  if (b.found()) b.end = lines.size();
  return b;
}

// Index of the first line of key in the block, or npos.
size_t findKey(const std::vector<std::string>& lines, const Block& b, const std::string& key,
               Line* parsed = nullptr) {
  if (!b.found()) return std::string::npos;
  for (size_t i = b.header + 1; i < b.end; ++i) {
    Line l = parseLine(lines[i]);
    if (l.kind == LineKind::Key && sameName(l.name, key)) {
      if (parsed) *parsed = std::move(l);
      return i;
    }
  }
  return std::string::npos;
}

// The profile functions' number syntax as the class library reads it: optional sign, then
// decimal digits or "0x"/"$" and hexadecimal digits; hexadecimal covers the 32 bits, so
// "$FFFFFFFF" is -1.
bool parseInteger(const std::string& text, int& out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == text.size()) return false;
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = v * base + d;
    if (v > 0xFFFFFFFFull) return false;
  }
  int64_t result;
  if (base == 16) {
    result = static_cast<int32_t>(static_cast<uint32_t>(v));
  } else {
    if (v > (negative ? 2147483648ull : 2147483647ull)) return false;
    result = static_cast<int64_t>(v);
  }
  out = static_cast<int>(negative ? -result : result);
  return true;
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {
  std::string data;
  if (!readFile(path_, data)) return;
  if (data.compare(0, 3, kUtf8Bom) == 0) {
    bom_ = true;
    data.erase(0, 3);
  }
  crlf_ = data.find("\r\n") != std::string::npos;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    if (nl == std::string::npos) nl = data.size();
    size_t end = nl;
    if (end > pos && data[end - 1] == '\r') --end;
    lines_.push_back(data.substr(pos, end - pos));
    pos = nl + 1;
  }
}

bool IniFile::sectionExists(const std::string& section) const {
  return !keys(section).empty();
}

bool IniFile::valueExists(const std::string& section, const std::string& key) const {
  return findKey(lines_, findSection(lines_, section), key) != std::string::npos;
}

std::string IniFile::readString(const std::string& section, const std::string& key,
                                const std::string& def) const {
  Line l;
  if (findKey(lines_, findSection(lines_, section), key, &l) == std::string::npos) return def;
  return unquoted(l.value);
}

int IniFile::readInteger(const std::string& section, const std::string& key, int def) const {
  int v;
  return parseInteger(readString(section, key), v) ? v : def;
}

bool IniFile::readBool(const std::string& section, const std::string& key, bool def) const {
  return readInteger(section, key, def ? 1 : 0) != 0;
}

std::vector<std::string> IniFile::sections() const {
  std::vector<std::string> out;
  for (const auto& raw : lines_) {
    Line l = parseLine(raw);
    if (l.kind != LineKind::Section) continue;
    bool seen = false;
    for (const auto& s : out) seen = seen || sameName(s, l.name);
    if (!seen) out.push_back(l.name);
  }
  return out;
}

std::vector<std::string> IniFile::keys(const std::string& section) const {
  std::vector<std::string> out;
  Block b = findSection(lines_, section);
  if (!b.found()) return out;
  for (size_t i = b.header + 1; i < b.end; ++i) {
    Line l = parseLine(lines_[i]);
    if (l.kind != LineKind::Key) continue;
    bool seen = false;
    for (const auto& k : out) seen = seen || sameName(k, l.name);
    if (!seen) out.push_back(l.name);
  }
  return out;
}

std::vector<std::string> IniFile::sectionValues(const std::string& section) const {
  std::vector<std::string> out;
  for (const auto& k : keys(section)) out.push_back(k + "=" + readString(section, k));
  return out;
}

void IniFile::writeString(const std::string& sectionIn, const std::string& keyIn,
                          const std::string& valueIn) {
  const std::string section = trimmed(oneLine(sectionIn));
  const std::string key = trimmed(oneLine(keyIn));
  const std::string value = oneLine(valueIn);
  if (key.empty()) return;  // a line "=value" would name nothing
  Block b = findSection(lines_, section);
  if (!b.found()) {
    if (!lines_.empty() && !trimmed(lines_.back()).empty()) lines_.emplace_back();
    lines_.push_back("[" + section + "]");
    lines_.push_back(key + "=" + value);
    modified_ = true;
    return;
  }
  Line l;
  size_t at = findKey(lines_, b, key, &l);
  if (at != std::string::npos) {
    std::string line = l.name + "=" + value;
    if (lines_[at] != line) {
      lines_[at] = std::move(line);
      modified_ = true;
    }
    return;
  }
  // After the section's last key, so blank lines and comments that lead into the next
  // section stay with it.
  size_t insertAt = b.header + 1;
  for (size_t i = b.header + 1; i < b.end; ++i)
    if (parseLine(lines_[i]).kind == LineKind::Key) insertAt = i + 1;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), key + "=" + value);
  modified_ = true;
}

void IniFile::writeInteger(const std::string& section, const std::string& key, int value) {
  writeString(section, key, std::to_string(value));
}

void IniFile::writeBool(const std::string& section, const std::string& key, bool value) {
  writeString(section, key, value ? "1" : "0");
}

void IniFile::eraseSection(const std::string& section) {
  for (Block b = findSection(lines_, section); b.found(); b = findSection(lines_, section)) {
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(b.header),
                 lines_.begin() + static_cast<std::ptrdiff_t>(b.end));
    modified_ = true;
  }
}

void IniFile::deleteKey(const std::string& section, const std::string& key) {
  Block b = findSection(lines_, section);
  for (size_t at = findKey(lines_, b, key); at != std::string::npos; at = findKey(lines_, b, key)) {
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(at));
    --b.end;
    modified_ = true;
  }
}

bool IniFile::save() {
  if (!modified_) return true;
  const char* eol = crlf_ ? "\r\n" : "\n";
  std::string data = bom_ ? kUtf8Bom : "";
  for (const auto& line : lines_) {
    data += line;
    data += eol;
  }
  unsigned mode = 0644;
  struct stat st {};
  if (stat(path_.c_str(), &st) == 0) mode = st.st_mode & 07777;
  if (!writeFileAtomic(path_, data, mode)) return false;
  modified_ = false;
  return true;
}

}  // namespace platform
