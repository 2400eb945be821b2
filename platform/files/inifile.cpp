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

// The bounds [from, to) without the blanks at either end.
void trimBounds(const std::string& s, size_t& from, size_t& to) {
  if (to == std::string::npos || to > s.size()) to = s.size();
  while (from < to && isBlank(s[from])) ++from;
  while (to > from && isBlank(s[to - 1])) --to;
}

std::string trimmed(const std::string& s, size_t from = 0, size_t to = std::string::npos) {
  trimBounds(s, from, to);
  return s.substr(from, to - from);
}

char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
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

// Names compare without regard to case in the ASCII range only: the files' other bytes
// may be in either of two encodings, and no section or key name of ours uses them.
std::string IniFile::fold(const std::string& name) {
  std::string out = name;
  for (char& c : out) c = lowerAscii(c);
  return out;
}

IniFile::Line IniFile::parse(std::string raw) {
  Line l;
  l.raw = std::move(raw);
  const std::string& r = l.raw;
  size_t start = 0;
  while (start < r.size() && isBlank(r[start])) ++start;
  if (start == r.size()) return l;
  if (r[start] == ';') {
    l.kind = Line::Comment;
    return l;
  }
  size_t from = start, to = std::string::npos;
  if (r[start] == '[') {
    l.kind = Line::Section;
    from = start + 1;
    to = r.find(']', from);
    trimBounds(r, from, to);
    l.nameAt = uint32_t(from);
    l.nameLength = uint32_t(to - from);
    return l;
  }
  const size_t eq = r.find('=', start);
  to = eq;
  trimBounds(r, from, to);
  if (from == to) return l;  // "=value" names nothing; read as a blank line
  l.kind = Line::Key;
  l.nameAt = uint32_t(from);
  l.nameLength = uint32_t(to - from);
  if (eq != std::string::npos) {
    size_t vFrom = eq + 1, vTo = r.size();
    trimBounds(r, vFrom, vTo);
    l.valueAt = uint32_t(vFrom);
    l.valueLength = uint32_t(vTo - vFrom);
  }
  return l;
}

void IniFile::addLine(std::string raw) {
  Line l = parse(std::move(raw));
  if (l.kind == Line::Section) {
    sections_.push_back(Section{std::move(l), {}, {}, {}});
    return;
  }
  if (sections_.empty()) {
    preamble_.push_back(std::move(l));
    return;
  }
  // Comments and blank lines wait in the tail until a key follows them.
  Section& s = sections_.back();
  if (l.kind == Line::Key) {
    for (Line& t : s.tail) s.body.push_back(std::move(t));
    s.tail.clear();
    s.body.push_back(std::move(l));
  } else {
    s.tail.push_back(std::move(l));
  }
}

void IniFile::indexKeys(Section& s) {
  s.keys.clear();
  s.keys.reserve(s.body.size());
  for (size_t i = 0; i < s.body.size(); ++i) {
    Line& l = s.body[i];
    l.first = l.kind == Line::Key && s.keys.emplace(fold(l.name()), i).second;
  }
}

void IniFile::indexSections() {
  sectionIndex_.clear();
  for (size_t i = 0; i < sections_.size(); ++i) {
    Line& h = sections_[i].header;
    h.first = sectionIndex_.emplace(fold(h.name()), i).second;
  }
}

IniFile::IniFile(std::string path) : path_(std::move(path)) {
  std::string data;
  if (!readFile(path_, data)) return;
  size_t pos = 0;
  if (data.compare(0, 3, kUtf8Bom) == 0) {
    bom_ = true;
    pos = 3;
  }
  crlf_ = data.find("\r\n", pos) != std::string::npos;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    if (nl == std::string::npos) nl = data.size();
    size_t end = nl;
    if (end > pos && data[end - 1] == '\r') --end;
    addLine(data.substr(pos, end - pos));
    pos = nl + 1;
  }
  for (Section& s : sections_) indexKeys(s);
  indexSections();
}

const IniFile::Section* IniFile::find(const std::string& section) const {
  const auto it = sectionIndex_.find(fold(section));
  return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

const IniFile::Line* IniFile::findKey(const std::string& section, const std::string& key) const {
  const Section* s = find(section);
  if (!s) return nullptr;
  const auto it = s->keys.find(fold(key));
  return it == s->keys.end() ? nullptr : &s->body[it->second];
}

bool IniFile::sectionExists(const std::string& section) const {
  const Section* s = find(section);
  return s && !s->keys.empty();
}

bool IniFile::valueExists(const std::string& section, const std::string& key) const {
  return findKey(section, key) != nullptr;
}

std::string IniFile::readString(const std::string& section, const std::string& key,
                                const std::string& def) const {
  const Line* l = findKey(section, key);
  if (!l) return def;
  return unquoted(l->raw.substr(l->valueAt, l->valueLength));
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
  for (const Section& s : sections_)
    if (s.header.first) out.push_back(s.header.name());
  return out;
}

std::vector<std::string> IniFile::keys(const std::string& section) const {
  std::vector<std::string> out;
  const Section* s = find(section);
  if (!s) return out;
  out.reserve(s->keys.size());
  for (const Line& l : s->body)
    if (l.first) out.push_back(l.name());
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
  const auto found = sectionIndex_.find(fold(section));
  if (found == sectionIndex_.end()) {
    // A new section at the end of the file, after a blank line.
    std::vector<Line>& last = sections_.empty()               ? preamble_
                              : sections_.back().tail.empty() ? sections_.back().body
                                                              : sections_.back().tail;
    const std::string* lastLine = !last.empty()       ? &last.back().raw
                                  : sections_.empty() ? nullptr
                                                      : &sections_.back().header.raw;
    if (lastLine && !trimmed(*lastLine).empty()) {
      if (sections_.empty())
        preamble_.push_back(parse(std::string()));
      else
        sections_.back().tail.push_back(parse(std::string()));
    }
    sectionIndex_.emplace(fold(section), sections_.size());
    sections_.push_back(Section{parse("[" + section + "]"), {}, {}, {}});
    sections_.back().header.first = true;
  }
  Section& s = sections_[sectionIndex_.at(fold(section))];
  const std::string folded = fold(key);
  const auto at = s.keys.find(folded);
  if (at != s.keys.end()) {
    Line& l = s.body[at->second];
    std::string line = l.name() + "=" + value;
    if (l.raw != line) {
      l = parse(std::move(line));
      l.first = true;
      modified_ = true;
    }
    return;
  }
  // After the section's last key, so blank lines and comments that lead into the next
  // section stay with it.
  s.keys.emplace(folded, s.body.size());
  s.body.push_back(parse(key + "=" + value));
  s.body.back().first = true;
  modified_ = true;
}

void IniFile::writeInteger(const std::string& section, const std::string& key, int value) {
  writeString(section, key, std::to_string(value));
}

void IniFile::writeBool(const std::string& section, const std::string& key, bool value) {
  writeString(section, key, value ? "1" : "0");
}

void IniFile::eraseSection(const std::string& section) {
  const std::string folded = fold(section);
  const size_t before = sections_.size();
  std::erase_if(sections_, [&](const Section& s) { return fold(s.header.name()) == folded; });
  if (sections_.size() == before) return;
  indexSections();
  modified_ = true;
}

void IniFile::deleteKey(const std::string& section, const std::string& key) {
  const auto found = sectionIndex_.find(fold(section));
  if (found == sectionIndex_.end()) return;
  Section& s = sections_[found->second];
  if (!s.keys.count(fold(key))) return;
  const std::string folded = fold(key);
  std::erase_if(s.body,
                [&](const Line& l) { return l.kind == Line::Key && fold(l.name()) == folded; });
  // Comments that stood between the last keys now lead into the next section.
  size_t lastKey = s.body.size();
  while (lastKey > 0 && s.body[lastKey - 1].kind != Line::Key) --lastKey;
  s.tail.insert(s.tail.begin(), std::make_move_iterator(s.body.begin() + lastKey),
                std::make_move_iterator(s.body.end()));
  s.body.erase(s.body.begin() + lastKey, s.body.end());
  indexKeys(s);
  modified_ = true;
}

bool IniFile::save() {
  if (!modified_) return true;
  const char* eol = crlf_ ? "\r\n" : "\n";
  std::string data = bom_ ? kUtf8Bom : "";
  auto put = [&](const std::vector<Line>& lines) {
    for (const Line& l : lines) {
      data += l.raw;
      data += eol;
    }
  };
  put(preamble_);
  for (const Section& s : sections_) {
    data += s.header.raw;
    data += eol;
    put(s.body);
    put(s.tail);
  }
  unsigned mode = 0644;
  struct stat st {};
  if (stat(path_.c_str(), &st) == 0) mode = st.st_mode & 07777;
  if (!writeFileAtomic(path_, data, mode)) return false;
  modified_ = false;
  return true;
}

}  // namespace platform
