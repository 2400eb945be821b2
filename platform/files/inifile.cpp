#include "platform/files/inifile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/core/texttrim.h"
#include "platform/files/files.h"

namespace platform {
namespace {

constexpr const char* kUtf8Bom = "\xEF\xBB\xBF";

std::string trimmed(std::string_view s) {
  return std::string(TrimSpacesAndTabs(s));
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

namespace {

// Names compare without regard to case in the ASCII range only: the files' other bytes
// may be in either of two encodings, and no section or key name of ours uses them.
bool sameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

void addFolded(TextHash& h, std::string_view name) {
  for (char c : name) h.add(static_cast<unsigned char>(lowerAscii(c)));
}

constexpr uint32_t kNone = FlatIndex::kNone;

// Sections of up to this many lines keep no index of their keys (most sections of a file
// are small).
constexpr size_t kIndexedLines = 8;

}  // namespace

IniFile::Line::Kind IniFile::kindOf(std::string_view r) {
  size_t start = 0;
  while (start < r.size() && IsSpaceOrTab(r[start])) ++start;
  if (start == r.size()) return Line::Blank;
  if (r[start] == ';') return Line::Comment;
  if (r[start] == '[') return Line::Section;
  // "=value" names nothing; read as a blank line
  return TrimSpacesAndTabs(r.substr(start, r.find('=', start) - start)).empty() ? Line::Blank
                                                                                : Line::Key;
}

std::string_view IniFile::headOf(const Line& l) const {
  const std::string_view r = textOf(l);
  if (l.kind != Line::Key && l.kind != Line::Section) return r;
  size_t end = r.find('\n');
  if (end == std::string_view::npos) return r;
  if (crlf_ && end > 0 && r[end - 1] == '\r') --end;
  return r.substr(0, end);
}

std::string_view IniFile::tailOf(const Line& l) const {
  return textOf(l).substr(headOf(l).size());
}

std::string_view IniFile::nameOf(const Line& l) const {
  const std::string_view r = headOf(l);
  size_t start = 0;
  while (start < r.size() && IsSpaceOrTab(r[start])) ++start;
  if (l.kind == Line::Section) {
    const size_t close = r.find(']', start + 1);
    return TrimSpacesAndTabs(
        r.substr(start + 1, close == std::string_view::npos ? close : close - start - 1));
  }
  if (l.kind != Line::Key) return {};
  const size_t eq = r.find('=', start);
  return TrimSpacesAndTabs(r.substr(start, eq == std::string_view::npos ? eq : eq - start));
}

std::string_view IniFile::valueOf(const Line& l) const {
  const std::string_view r = headOf(l);
  const size_t eq = l.kind == Line::Key ? r.find('=') : std::string_view::npos;
  return eq == std::string_view::npos ? std::string_view() : TrimSpacesAndTabs(r.substr(eq + 1));
}

uint32_t IniFile::sectionHash(std::string_view name) const {
  TextHash h;
  addFolded(h, name);
  return h.value();
}

uint32_t IniFile::keyHash(uint32_t section, std::string_view key) const {
  // The section is known by its place in the list, which only a copy without the erased
  // sections changes (and that indexes the keys again).
  TextHash h;
  for (int i = 0; i < 4; ++i) h.add(static_cast<unsigned char>(section >> (8 * i)));
  addFolded(h, key);
  return h.value();
}

uint32_t IniFile::newLine(std::string_view raw, uint32_t section) {
  Line l;
  l.setAt(text_.size());
  l.length = uint32_t(raw.size());
  l.section = section;
  l.kind = kindOf(raw);
  text_.append(raw);
  lines_.push_back(l);
  return uint32_t(lines_.size() - 1);
}

void IniFile::linkAfter(uint32_t at, uint32_t line) {
  if (at == kNone) {
    Line& l = lines_[line];
    l.preceding = preambleLast_;
    if (preambleLast_) lines_[preambleLast_ - 1].following = line + 1;
    if (!preambleFirst_) preambleFirst_ = line + 1;
    preambleLast_ = line + 1;
    return;
  }
  // The tail of the line before stays after a new key, as the file had it; a blank line that
  // opens a new section goes after it.
  if (const std::string tail(tailOf(lines_[at])); !tail.empty() && lines_[line].kind == Line::Key) {
    lines_[at].length -= uint32_t(tail.size());
    deadBytes_ += tail.size();
    setText(lines_[line], std::string(textOf(lines_[line])) + tail);
  }
  Line& l = lines_[line];
  Line& before = lines_[at];
  l.preceding = at + 1;
  l.following = before.following;
  if (before.following) lines_[before.following - 1].preceding = line + 1;
  before.following = line + 1;
  Section& s = sections_[l.section - 1];
  if (s.last == at) s.last = line;
}

void IniFile::unlink(uint32_t line) {
  Line& l = lines_[line];
  if (const std::string_view tailText = tailOf(l); !tailText.empty()) {
    // Its blank and comment lines stay where they are, a line of their own; the tail starts
    // with the line's own end, of either kind.
    const size_t tail = tailText.size();
    const size_t eol = tailText[0] == '\r' ? 2 : 1;
    deadBytes_ += l.length - (tail - eol);
    l.setAt(l.at() + l.length - (tail - eol));
    l.length = uint32_t(tail - eol);
    l.kind = Line::Blank;
    l.first = false;
    l.next = 0;
    return;
  }
  // A key line always follows its header, so it has a line before it.
  lines_[l.preceding - 1].following = l.following;
  if (l.following) lines_[l.following - 1].preceding = l.preceding;
  Section& s = sections_[l.section - 1];
  if (s.last == line) s.last = l.preceding - 1;
  deadBytes_ += l.length;
  ++deadLines_;
  l = Line{};
  l.kind = Line::Removed;
}

void IniFile::setText(Line& l, std::string_view raw) {
  deadBytes_ += l.length;
  if (raw.size() <= l.length) {
    text_.replace(l.at(), raw.size(), raw);
    deadBytes_ -= raw.size();
  } else {
    l.setAt(text_.size());
    text_.append(raw);
  }
  l.length = uint32_t(raw.size());
}

namespace {

// The line that starts at `at`: where its text ends (before its CR LF or LF) and where its
// LF is (or the end of the text).
struct LineEnds {
  size_t end, nl;
};

LineEnds lineEndsAt(std::string_view text, size_t at) {
  size_t nl = text.find('\n', at);
  if (nl == std::string_view::npos) nl = text.size();
  return {nl > at && text[nl - 1] == '\r' ? nl - 1 : nl, nl};
}

}  // namespace

// A record is kept for each key and header line alone: a blank or comment line joins the
// record before it (the run of such lines at the start of the file, or the key or header
// they follow, as its tail), whatever the line end between them (the run is written back
// as it stands), and so does a header that repeats the one before it when both sections
// hold nothing but blank lines: nothing can be read from the second, a write goes to the
// first section of a name and an erase takes them all. So every record but the first holds
// a line of at least two bytes. A record for each of them held a file of keys or headers
// between blank lines in 20 and 25 times its size, one of lines "[" in 23, headers between
// comments in 19 and blank lines of another line end than the file's in 28.
bool IniFile::joins(Line::Kind previous, Line::Kind kind, size_t length, bool emptyRepeat) {
  const bool quiet = kind == Line::Blank || kind == Line::Comment;
  const bool run = (previous == Line::Blank || previous == Line::Comment) && quiet;
  const bool tail = (previous == Line::Key || previous == Line::Section) && quiet;
  const bool repeat = previous == Line::Section && kind == Line::Section && emptyRepeat;
  return (run || tail || repeat) && length < (1u << 31);
}

bool IniFile::emptyRepeat(size_t at, size_t end, size_t nl, std::string_view head) const {
  if (std::string_view(text_).substr(at, end - at) != head) return false;
  for (size_t next = nl + 1; next < text_.size();) {
    const LineEnds line = lineEndsAt(text_, next);
    const Line::Kind k = kindOf(std::string_view(text_).substr(next, line.end - next));
    if (k != Line::Blank) return k == Line::Section;
    next = line.nl + 1;
  }
  return true;
}

bool IniFile::extendsRecord(const Line& run, const Line& l, size_t end, size_t nl) const {
  return joins(run.kind, l.kind, end - run.at(),
               run.kind == Line::Section && l.kind == Line::Section &&
                   emptyRepeat(l.at(), end, nl, headOf(run)));
}

std::pair<size_t, size_t> IniFile::countRecords(size_t pos) const {
  size_t lineCount = 0, headers = 0;
  Line::Kind previous = Line::Removed;  // the kind of the run, which joins nothing at first
  size_t runStart = pos, runEnd = pos;  // the run's first line
  for (size_t at = pos; at < text_.size();) {
    const auto [end, nl] = lineEndsAt(text_, at);
    const Line::Kind kind = kindOf(std::string_view(text_).substr(at, end - at));
    const bool repeat =
        previous == Line::Section && kind == Line::Section &&
        emptyRepeat(at, end, nl, std::string_view(text_).substr(runStart, runEnd - runStart));
    if (!joins(previous, kind, end - runStart, repeat)) {
      ++lineCount;
      runStart = at;
      runEnd = end;
      previous = kind;
      headers += kind == Line::Section;
    }
    at = nl + 1;
  }
  return {lineCount, headers};
}

void IniFile::appendRecord(Line l, uint32_t previous) {
  const uint32_t at = uint32_t(lines_.size());
  l.section = uint32_t(sections_.size());
  l.preceding = previous;
  if (previous)
    lines_[previous - 1].following = at + 1;
  else if (sections_.empty())
    preambleFirst_ = at + 1;
  if (sections_.empty()) preambleLast_ = at + 1;
  lines_.push_back(l);
}

// The first section of a name is the one in the index; a later one joins its chain, just
// after the first (an erase takes them all, in any order).
void IniFile::enterHeader(uint32_t hash, uint32_t at) {
  Line& h = lines_[at];
  const std::string_view name = nameOf(h);
  const auto [first, added] =
      sectionIndex_.insert(hash, at, [&](uint32_t item) { return isSectionNamed(item, name); });
  h.first = added;
  if (!added) {
    Line& f = lines_[first];
    h.next = f.next;
    f.next = h.section;
  }
}

void IniFile::readRecords(size_t pos) {
  // Each section is indexed as soon as its last line is read, while its lines are at hand:
  // a big file is walked once. Sections with a key index of their own wait for the end,
  // when the room for all their keys is known.
  std::vector<uint32_t> big;  // sections with a key index
  size_t sectionLines = 0;
  const auto closeSection = [&] {
    if (sections_.empty()) return;
    const uint32_t si = uint32_t(sections_.size() - 1);
    if (sectionLines > kIndexedLines) {
      big.push_back(si);
    } else {
      indexKeys(si, false);
    }
  };
  // Each header is entered a few lines after it is read (LookAhead), its slot asked for
  // meanwhile.
  const auto indexHeader = [this](uint32_t hash, uint32_t at) { enterHeader(hash, at); };
  LookAhead<uint32_t> headerIndex(sectionIndex_);
  uint32_t previous = 0;  // the line before (+ 1), in the preamble or the current section
  while (pos < text_.size()) {
    const auto [end, nl] = lineEndsAt(text_, pos);
    Line l;
    l.setAt(pos);
    l.length = uint32_t(end - pos);
    l.kind = kindOf(textOf(l));
    pos = nl + 1;
    if (previous && extendsRecord(lines_[previous - 1], l, end, nl)) {
      Line& run = lines_[previous - 1];
      run.length = uint32_t(end - run.at());
      continue;
    }
    const uint32_t at = uint32_t(lines_.size());
    if (l.kind == Line::Section) {
      closeSection();
      addSection(at);
      sectionLines = 0;
      previous = 0;
    } else if (!sections_.empty()) {
      sections_.back().last = at;
      ++sectionLines;
    }
    appendRecord(l, previous);
    if (l.kind == Line::Section) headerIndex.add(sectionHash(nameOf(lines_[at])), at, indexHeader);
    previous = at + 1;
  }
  headerIndex.finish(indexHeader);
  closeSection();
  for (uint32_t si : big) indexKeys(si, true);
}

void IniFile::load(std::string data) {
  text_ = std::move(data);
  size_t pos = 0;
  if (text_.compare(0, 3, kUtf8Bom) == 0) {
    bom_ = true;
    pos = 3;
  }
  crlf_ = text_.find("\r\n", pos) != std::string::npos;
  // Room for every line and section at once: growing the lists would hold them one and a
  // half times over at the moment they move. The indexes grow with the names, which a file
  // may repeat any number of times.
  const auto [lineCount, headers] = countRecords(pos);
  if (lineCount > Line::kMaxLines) {
    tooLarge_ = true;
    std::string().swap(text_);
    return;
  }
  lines_.reserve(lineCount);
  sections_.reserve(headers);
  readRecords(pos);
}

uint32_t IniFile::addSection(uint32_t header) {
  Section s{};
  s.header = s.last = header;
  sections_.push_back(s);
  return uint32_t(sections_.size() - 1);
}

uint32_t IniFile::lastKey(const Section& s) const {
  // A section read from the file ends in its last key or its header (the lines after a key
  // are its tail); a deleted key's tail may be left after it.
  uint32_t i = s.last;
  while (i != s.header && lines_[i].kind != Line::Key) i = lines_[i].preceding - 1;
  return i;
}

void IniFile::indexKeys(uint32_t si, bool big) {
  Section& s = sections_[si];
  setKeyCount(s, 0);
  s.indexed = big;
  const uint32_t body = lines_[s.header].following;
  if (!s.indexed) {
    // A few lines: each key is compared with the first lines of the names before it.
    for (uint32_t i = body; i != 0; i = lines_[i - 1].following) {
      Line& l = lines_[i - 1];
      l.next = 0;
      l.first = false;
      if (l.kind != Line::Key) continue;
      const std::string_view name = nameOf(l);
      l.first = true;
      for (uint32_t j = body; j != i; j = lines_[j - 1].following) {
        const Line& earlier = lines_[j - 1];
        if (earlier.kind != Line::Key || !earlier.first || !sameFolded(nameOf(earlier), name))
          continue;
        l.first = false;
        uint32_t tail = j - 1;  // the chain of that name runs to its last line so far
        while (lines_[tail].next != 0) tail = lines_[tail].next - 1;
        lines_[tail].next = i;
        break;
      }
      if (l.first) setKeyCount(s, keyCount(s) + 1);
    }
    return;
  }
  // The lines are walked from the last, so that the first line of each name ends up in the
  // index and every line of a name is chained to the next of it; each is entered a few lines
  // after it is hashed (LookAhead), its slot asked for meanwhile.
  const auto enter = [&](uint32_t hash, uint32_t i) {
    Line& l = lines_[i];
    const std::string_view name = nameOf(l);
    const auto same = [&](uint32_t item) {
      return lines_[item].section == si + 1 && sameFolded(nameOf(lines_[item]), name);
    };
    const auto [later, added] = keyIndex_.insert(hash, i, same);
    l.first = true;
    if (added) {
      setKeyCount(s, keyCount(s) + 1);
    } else {
      lines_[later].first = false;
      l.next = later + 1;
      keyIndex_.replace(hash, same, i);
    }
  };
  LookAhead<uint32_t> keys(keyIndex_);
  for (uint32_t i = s.last; i != s.header; i = lines_[i].preceding - 1) {
    Line& l = lines_[i];
    l.next = 0;
    l.first = false;
    if (l.kind == Line::Key) keys.add(keyHash(si, nameOf(l)), i, enter);
  }
  keys.finish(enter);
}

bool IniFile::isSectionNamed(uint32_t line, std::string_view name) const {
  const Line& l = lines_[line];
  return l.kind == Line::Section && sameFolded(nameOf(l), name);
}

uint32_t IniFile::findSection(std::string_view name) const {
  // Work in file order asks for the next section, or one a little further on: the first
  // section of a name is the only one marked first.
  const size_t end = std::min<size_t>(nextSection_ + 4, sections_.size());
  for (uint32_t si = nextSection_; si < end; ++si) {
    const uint32_t header = sections_[si].header;
    if (lines_[header].first && isSectionNamed(header, name)) {
      nextSection_ = si + 1;
      return si;
    }
  }
  const uint32_t header = sectionIndex_.find(
      sectionHash(name), [&](uint32_t item) { return isSectionNamed(item, name); });
  if (header == kNone) return kNone;
  nextSection_ = lines_[header].section;
  return lines_[header].section - 1;
}

uint32_t IniFile::findKey(uint32_t section, std::string_view key) const {
  const Section& s = sections_[section];
  if (s.indexed) {
    // The next few lines first, for work in file order: the first line of a name is the
    // only one marked first. A line gone since is in no section.
    uint32_t i = nextKeyLine_;
    for (int look = 0; look < 4 && i != 0 && i <= lines_.size(); ++look) {
      const Line& l = lines_[i - 1];
      if (l.section != section + 1) break;
      if (l.kind == Line::Key && l.first && sameFolded(nameOf(l), key)) {
        nextKeyLine_ = l.following;
        return i - 1;
      }
      i = l.following;
    }
    const uint32_t at = keyIndex_.find(keyHash(section, key), [&](uint32_t item) {
      return lines_[item].section == section + 1 && sameFolded(nameOf(lines_[item]), key);
    });
    if (at != kNone) nextKeyLine_ = lines_[at].following;
    return at;
  }
  for (uint32_t i = lines_[s.header].following; i != 0; i = lines_[i - 1].following) {
    const Line& l = lines_[i - 1];
    if (l.kind == Line::Key && l.first && sameFolded(nameOf(l), key)) return i - 1;
  }
  return kNone;
}

IniFile::Section* IniFile::lastSection() {
  // Erased sections at the end are dropped on the way, so the walk back is paid once.
  while (!sections_.empty() && sections_.back().erased) {
    sections_.pop_back();
    --deadSections_;
  }
  return sections_.empty() ? nullptr : &sections_.back();
}

void IniFile::compactIfWasteful() {
  const size_t liveLines = lines_.size() - deadLines_;
  const size_t liveBytes = text_.size() - deadBytes_;
  if (deadLines_ <= 2 * liveLines + 4096 &&
      deadSections_ <= 2 * (sections_.size() - deadSections_) + 4096 &&
      deadBytes_ <= 2 * liveBytes + (1u << 20))
    return;
  nextSection_ = nextKeyLine_ = 0;
  // The lines that are left, copied in file order, and the indexes renumbered to match;
  // the keys of the big sections are hashed again, as their sections move up the list.
  std::string text;
  text.reserve(liveBytes);
  std::vector<Line> lines;
  lines.reserve(liveLines);
  std::vector<Section> sections;
  sections.reserve(sections_.size() - deadSections_);
  std::vector<uint32_t> lineTo(lines_.size(), kNone), sectionTo(sections_.size(), kNone);
  const auto copy = [&](uint32_t from, uint32_t section) {
    uint32_t previous = 0;
    for (uint32_t i = from; i != 0; i = lines_[i - 1].following) {
      Line l = lines_[i - 1];
      const uint32_t at = uint32_t(lines.size());
      lineTo[i - 1] = at;
      if (previous) lines.back().following = at + 1;
      if (previous || !section) l.preceding = previous;  // a header's holds its key count
      l.following = 0;
      l.section = section;
      const std::string_view raw = textOf(lines_[i - 1]);
      l.setAt(text.size());
      text.append(raw);
      if (section) sections.back().last = at;
      lines.push_back(l);
      previous = at + 1;
    }
    return previous;
  };
  preambleLast_ = copy(preambleFirst_, 0);
  preambleFirst_ = preambleLast_ ? 1 : 0;
  for (size_t si = 0; si < sections_.size(); ++si) {
    if (sections_[si].erased) continue;
    sectionTo[si] = uint32_t(sections.size());
    Section s = sections_[si];
    s.header = s.last = uint32_t(lines.size());
    sections.push_back(s);
    copy(sections_[si].header + 1, uint32_t(sections.size()));
  }
  // The chains of names: key lines to key lines, headers to sections.
  for (Line& l : lines)
    if (l.next) l.next = (l.kind == Line::Section ? sectionTo : lineTo)[l.next - 1] + 1;
  sectionIndex_.renumber([&](uint32_t item) { return lineTo[item]; });
  text_.swap(text);
  lines_.swap(lines);
  sections_.swap(sections);
  deadBytes_ = deadLines_ = deadSections_ = 0;
  keyIndex_.clear();
  for (uint32_t si = 0; si < sections_.size(); ++si) {
    const Section& s = sections_[si];
    if (!s.indexed) continue;
    for (uint32_t i = lines_[s.header].following; i != 0; i = lines_[i - 1].following) {
      const Line& l = lines_[i - 1];
      if (l.kind != Line::Key || !l.first) continue;
      const std::string_view name = nameOf(l);
      keyIndex_.insert(keyHash(si, name), i - 1, [&](uint32_t item) {
        return lines_[item].section == si + 1 && sameFolded(nameOf(lines_[item]), name);
      });
    }
  }
}

bool IniFile::endsBlank(const Line& l) const {
  std::string_view last = textOf(l);
  const size_t nl = last.rfind('\n');
  if (nl != std::string_view::npos) last.remove_prefix(nl + 1);
  return TrimSpacesAndTabs(last).empty();
}

IniFile::IniFile(std::string path) : path_(std::move(path)) {
  std::string data;
  if (readFile(path_, data))
    load(std::move(data));
  else if (errno != ENOENT)
    readError_ = errno;
}

const IniFile::Line* IniFile::findKey(const std::string& section, const std::string& key) const {
  const uint32_t s = findSection(section);
  if (s == kNone) return nullptr;
  const uint32_t at = findKey(s, key);
  return at == kNone ? nullptr : &lines_[at];
}

bool IniFile::sectionExists(const std::string& section) const {
  const uint32_t s = findSection(section);
  return s != kNone && keyCount(sections_[s]) > 0;
}

bool IniFile::valueExists(const std::string& section, const std::string& key) const {
  return findKey(section, key) != nullptr;
}

std::string IniFile::readString(const std::string& section, const std::string& key,
                                const std::string& def) const {
  const Line* l = findKey(section, key);
  if (!l) return def;
  return unquoted(std::string(valueOf(*l)));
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
  out.reserve(sectionIndex_.size());
  for (const Section& s : sections_)
    if (!s.erased && lines_[s.header].first) out.emplace_back(nameOf(lines_[s.header]));
  return out;
}

std::vector<std::string> IniFile::keys(const std::string& section) const {
  std::vector<std::string> out;
  const uint32_t si = findSection(section);
  if (si == kNone) return out;
  const Section& s = sections_[si];
  out.reserve(keyCount(s));
  for (uint32_t i = lines_[s.header].following; i != 0; i = lines_[i - 1].following) {
    const Line& l = lines_[i - 1];
    if (l.kind == Line::Key && l.first) out.emplace_back(nameOf(l));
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
  // Only a write makes the lists grow, so only a write needs to copy out what is gone.
  compactIfWasteful();
  if (tooLarge_ || lines_.size() + 2 > Line::kMaxLines) {
    tooLarge_ = true;  // the save fails: this write is not lost in silence
    return;
  }
  uint32_t si = findSection(section);
  if (si == kNone) {
    // A new section at the end of the file, after a blank line.
    Section* previous = lastSection();
    const uint32_t lastLine = previous ? previous->last : preambleLast_ ? preambleLast_ - 1 : kNone;
    if (lastLine != kNone && !endsBlank(lines_[lastLine]))
      linkAfter(previous ? lastLine : kNone, newLine({}, previous ? lines_[lastLine].section : 0));
    const uint32_t header = newLine("[" + section + "]", uint32_t(sections_.size() + 1));
    lines_[header].first = true;
    si = addSection(header);
    const std::string_view name = nameOf(lines_[header]);
    sectionIndex_.insert(sectionHash(name), header,
                         [&](uint32_t item) { return isSectionNamed(item, name); });
  }
  const uint32_t at = findKey(si, key);
  if (at != kNone) {
    Line& l = lines_[at];
    const std::string line = std::string(nameOf(l)) + "=" + value;
    if (headOf(l) != line) {
      setText(l, line + std::string(tailOf(l)));
      modified_ = true;
    }
    return;
  }
  // After the section's last key, so blank lines and comments that lead into the next
  // section stay with it.
  Section& s = sections_[si];
  const uint32_t line = newLine(key + "=" + value, si + 1);
  linkAfter(lastKey(s), line);
  Line& l = lines_[line];
  // A key whose own text reads as another name (one holding "=") is written as given but
  // not found under either name until the file is read again.
  const std::string_view name = nameOf(l);
  if (l.kind == Line::Key && sameFolded(name, key)) {
    l.first = true;
    setKeyCount(s, keyCount(s) + 1);
    if (s.indexed)
      keyIndex_.insert(keyHash(si, name), line, [&](uint32_t item) {
        return lines_[item].section == si + 1 && sameFolded(nameOf(lines_[item]), name);
      });
  }
  if (!s.indexed) {
    size_t lines = 0;
    for (uint32_t i = s.last; i != s.header && lines <= kIndexedLines; i = lines_[i].preceding - 1)
      ++lines;
    if (lines > kIndexedLines) indexKeys(si, true);
  }
  modified_ = true;
}

void IniFile::writeInteger(const std::string& section, const std::string& key, int value) {
  writeString(section, key, std::to_string(value));
}

void IniFile::writeBool(const std::string& section, const std::string& key, bool value) {
  writeString(section, key, value ? "1" : "0");
}

void IniFile::eraseSection(const std::string& section) {
  const uint32_t first = findSection(section);
  if (first == kNone) return;
  sectionIndex_.eraseLater(sectionHash(section), sections_[first].header);
  // The sections of that name are chained from the first; each is emptied where it stands.
  for (uint32_t si = first + 1; si != 0;) {
    Section& s = sections_[si - 1];
    Line& header = lines_[s.header];
    for (uint32_t i = header.following; i != 0;) {
      Line& l = lines_[i - 1];
      if (s.indexed && l.kind == Line::Key && l.first)
        keyIndex_.eraseLater(keyHash(si - 1, nameOf(l)), i - 1);
      i = l.following;
      deadBytes_ += l.length;
      ++deadLines_;
      l = Line{};
      l.kind = Line::Removed;
    }
    si = header.next;
    deadBytes_ += header.length;
    ++deadLines_;
    header = Line{};
    header.kind = Line::Removed;
    s.erased = true;
    ++deadSections_;
  }
  modified_ = true;
}

void IniFile::deleteKey(const std::string& section, const std::string& key) {
  const uint32_t si = findSection(section);
  if (si == kNone) return;
  const uint32_t first = findKey(si, key);
  if (first == kNone) return;
  Section& s = sections_[si];
  if (s.indexed) keyIndex_.eraseLater(keyHash(si, key), first);
  // Every line of the name goes, in file order.
  for (uint32_t i = first + 1; i != 0;) {
    const uint32_t line = i - 1;
    i = lines_[line].next;
    unlink(line);
  }
  setKeyCount(s, keyCount(s) - 1);
  modified_ = true;
}

bool IniFile::save() {
  if (tooLarge_) {
    errno = EFBIG;
    return false;
  }
  if (!modified_) return true;
  if (readError_ != 0) {
    errno = readError_;
    return false;
  }
  const std::string_view eol = crlf_ ? "\r\n" : "\n";
  std::string data = bom_ ? kUtf8Bom : "";
  data.reserve(data.size() + text_.size() - deadBytes_ + (lines_.size() - deadLines_) * eol.size());
  const auto put = [&](uint32_t from) {
    for (uint32_t i = from; i != 0; i = lines_[i - 1].following) {
      data += textOf(lines_[i - 1]);
      data += eol;
    }
  };
  put(preambleFirst_);
  for (const Section& s : sections_)
    if (!s.erased) put(s.header + 1);
  unsigned mode = 0644;
  struct stat st {};
  if (stat(path_.c_str(), &st) == 0) mode = st.st_mode & 07777;
  if (!writeFileAtomic(path_, data, mode)) return false;
  modified_ = false;
  return true;
}

}  // namespace platform
