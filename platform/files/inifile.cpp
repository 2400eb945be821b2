#include "platform/inifile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>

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
    sections_.push_back(Section{std::move(l), {}, {}, {}, 0, false, false});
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

namespace {

// Sections of up to this many body lines keep no index of their keys.
constexpr size_t kIndexedBody = 8;

bool sameFolded(const std::string& raw, uint32_t at, uint32_t length, const std::string& folded) {
  if (length != folded.size()) return false;
  for (uint32_t i = 0; i < length; ++i)
    if (lowerAscii(raw[at + i]) != folded[i]) return false;
  return true;
}

}  // namespace

size_t IniFile::firstKey(const Section& s, const std::string& folded) {
  if (s.keys) {
    const auto it = s.keys->find(folded);
    return it == s.keys->end() ? std::string::npos : it->second.first;
  }
  for (size_t i = 0; i < s.body.size(); ++i) {
    const Line& l = s.body[i];
    if (l.kind == Line::Key && l.first && sameFolded(l.raw, l.nameAt, l.nameLength, folded))
      return i;
  }
  return std::string::npos;
}

void IniFile::indexKeys(Section& s) {
  s.keyCount = 0;
  if (s.body.size() <= kIndexedBody) {
    s.keys.reset();
    // A few lines: each key is compared with the first lines of the names before it.
    for (size_t i = 0; i < s.body.size(); ++i) {
      Line& l = s.body[i];
      l.next = 0;
      if (l.kind != Line::Key) continue;
      l.first = true;
      const std::string folded = fold(l.name());
      for (size_t j = 0; j < i && l.first; ++j) {
        Line& earlier = s.body[j];
        if (earlier.kind != Line::Key || !earlier.first ||
            !sameFolded(earlier.raw, earlier.nameAt, earlier.nameLength, folded))
          continue;
        l.first = false;
        size_t tail = j;  // the chain of that name runs to its last line so far
        while (s.body[tail].next != 0) tail = s.body[tail].next - 1;
        s.body[tail].next = uint32_t(i + 1);
      }
      s.keyCount += l.first;
    }
    return;
  }
  if (!s.keys) s.keys = std::make_unique<std::unordered_map<std::string, Named>>();
  s.keys->clear();
  s.keys->reserve(s.body.size());
  // Each key line is chained to the next of its name, so a delete finds them all at once.
  for (size_t i = 0; i < s.body.size(); ++i) {
    Line& l = s.body[i];
    l.next = 0;
    if (l.kind != Line::Key) continue;
    const auto [at, added] = s.keys->emplace(fold(l.name()), Named{uint32_t(i), uint32_t(i)});
    l.first = added;
    if (!added) {
      s.body[at->second.last].next = uint32_t(i + 1);
      at->second.last = uint32_t(i);
    }
  }
  s.keyCount = uint32_t(s.keys->size());
}

void IniFile::indexSections() {
  sectionIndex_.clear();
  sectionIndex_.reserve(sections_.size());
  for (size_t i = 0; i < sections_.size(); ++i) {
    Line& h = sections_[i].header;
    h.next = 0;
    const auto [at, added] = sectionIndex_.emplace(fold(h.name()), Named{uint32_t(i), uint32_t(i)});
    h.first = added;
    if (!added) {
      sections_[at->second.last].header.next = uint32_t(i + 1);
      at->second.last = uint32_t(i);
    }
  }
}

void IniFile::tidy(Section& s) {
  if (!s.untidy) return;
  std::erase_if(s.body, [](const Line& l) { return l.kind == Line::Removed; });
  // Comments that stood between the last keys now lead into the next section.
  size_t lastKey = s.body.size();
  while (lastKey > 0 && s.body[lastKey - 1].kind != Line::Key) --lastKey;
  s.tail.insert(s.tail.begin(), std::make_move_iterator(s.body.begin() + long(lastKey)),
                std::make_move_iterator(s.body.end()));
  s.body.erase(s.body.begin() + long(lastKey), s.body.end());
  indexKeys(s);
  s.untidy = false;
}

IniFile::Section* IniFile::lastSection() {
  // Erased sections at the end are dropped on the way, so the walk back is paid once.
  while (!sections_.empty() && sections_.back().erased) sections_.pop_back();
  return sections_.empty() ? nullptr : &sections_.back();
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
  // Room for every section at once: growing the list would hold it three times over at
  // the moment it moves, for a file of many small sections most of what it takes.
  size_t headers = 0;
  for (size_t at = pos; at < data.size(); ++at) {
    while (at < data.size() && isBlank(data[at])) ++at;
    headers += at < data.size() && data[at] == '[';
    at = data.find('\n', at);
    if (at == std::string::npos) break;
  }
  sections_.reserve(headers);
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
  return it == sectionIndex_.end() ? nullptr : &sections_[it->second.first];
}

const IniFile::Line* IniFile::findKey(const std::string& section, const std::string& key) const {
  const Section* s = find(section);
  if (!s) return nullptr;
  const size_t at = firstKey(*s, fold(key));
  return at == std::string::npos ? nullptr : &s->body[at];
}

bool IniFile::sectionExists(const std::string& section) const {
  const Section* s = find(section);
  return s && s->keyCount > 0;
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
    if (s.header.first && !s.erased) out.push_back(s.header.name());
  return out;
}

std::vector<std::string> IniFile::keys(const std::string& section) const {
  std::vector<std::string> out;
  const Section* s = find(section);
  if (!s) return out;
  out.reserve(s->keyCount);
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
    Section* previous = lastSection();
    if (previous) tidy(*previous);
    std::vector<Line>& last = !previous                ? preamble_
                              : previous->tail.empty() ? previous->body
                                                       : previous->tail;
    const std::string* lastLine = !last.empty() ? &last.back().raw
                                  : !previous   ? nullptr
                                                : &previous->header.raw;
    if (lastLine && !trimmed(*lastLine).empty()) {
      if (!previous)
        preamble_.push_back(parse(std::string()));
      else
        previous->tail.push_back(parse(std::string()));
    }
    sectionIndex_.emplace(fold(section),
                          Named{uint32_t(sections_.size()), uint32_t(sections_.size())});
    sections_.push_back(Section{parse("[" + section + "]"), {}, {}, {}, 0, false, false});
    sections_.back().header.first = true;
  }
  Section& s = sections_[sectionIndex_.at(fold(section)).first];
  const std::string folded = fold(key);
  const size_t at = firstKey(s, folded);
  if (at != std::string::npos) {
    Line& l = s.body[at];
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
  tidy(s);
  if (s.keys) s.keys->emplace(folded, Named{uint32_t(s.body.size()), uint32_t(s.body.size())});
  s.body.push_back(parse(key + "=" + value));
  s.body.back().first = true;
  ++s.keyCount;
  if (!s.keys && s.body.size() > kIndexedBody) indexKeys(s);
  modified_ = true;
}

void IniFile::writeInteger(const std::string& section, const std::string& key, int value) {
  writeString(section, key, std::to_string(value));
}

void IniFile::writeBool(const std::string& section, const std::string& key, bool value) {
  writeString(section, key, value ? "1" : "0");
}

void IniFile::eraseSection(const std::string& section) {
  const auto found = sectionIndex_.find(fold(section));
  if (found == sectionIndex_.end()) return;
  // The sections of that name are chained from the first; each is emptied where it stands.
  for (size_t i = found->second.first + 1; i != 0;) {
    Section& s = sections_[i - 1];
    i = s.header.next;
    s.erased = true;
    s.untidy = false;
    std::vector<Line>().swap(s.body);
    std::vector<Line>().swap(s.tail);
    s.keys.reset();
    s.keyCount = 0;
  }
  sectionIndex_.erase(found);
  modified_ = true;
}

void IniFile::deleteKey(const std::string& section, const std::string& key) {
  const auto found = sectionIndex_.find(fold(section));
  if (found == sectionIndex_.end()) return;
  Section& s = sections_[found->second.first];
  const std::string folded = fold(key);
  const size_t first = firstKey(s, folded);
  if (first == std::string::npos) return;
  for (size_t i = first + 1; i != 0;) {
    Line& l = s.body[i - 1];
    i = l.next;
    l = Line{};
    l.kind = Line::Removed;
  }
  if (s.keys) s.keys->erase(folded);
  --s.keyCount;
  s.untidy = true;
  modified_ = true;
}

bool IniFile::save() {
  if (!modified_) return true;
  const char* eol = crlf_ ? "\r\n" : "\n";
  std::string data = bom_ ? kUtf8Bom : "";
  auto put = [&](const std::vector<Line>& lines) {
    for (const Line& l : lines) {
      if (l.kind == Line::Removed) continue;
      data += l.raw;
      data += eol;
    }
  };
  put(preamble_);
  for (const Section& s : sections_) {
    if (s.erased) continue;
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
