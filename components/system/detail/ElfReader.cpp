// The reader of a program file's version note.
#include "components/system/detail/ElfReader.h"

#include <unistd.h>

#include <cstring>

#include "components/system/AFileInfoNote.h"

namespace kv::fileinfo {

namespace {

constexpr char kOwner[] = "Kelvane";  // with its NUL, 8 bytes
constexpr uint32_t kNoteType = 1;
constexpr uint32_t kShtNote = 7;
constexpr uint32_t kPtNote = 4;

// Bounds on what one file may make us read.
constexpr uint64_t kMaxHeaderTable = 4u << 20;
constexpr uint64_t kMaxNoteRegion = 64u << 10;
constexpr uint64_t kMaxNoteBytes = 1u << 20;

}  // namespace

// Where the fields of the two ELF classes lie: the file header's table offsets and counts,
// and the offset, size and alignment of a section or program header.
struct ElfLayout {
  size_t headerSize;
  size_t phoff, shoff, phentsize, phnum, shentsize, shnum;  // in the file header
  size_t shSize, shType, shOffset, shLength, shAlign;       // a section header
  size_t phSize, phType, phOffset, phLength, phAlign;       // a program header
  size_t word;                                              // 4 or 8 bytes
};
constexpr ElfLayout kElf32 = {52, 28, 32, 42, 44, 46, 48, 40, 4, 16, 20, 32, 32, 0, 4, 16, 28, 4};
constexpr ElfLayout kElf64 = {64, 32, 40, 54, 56, 58, 60, 64, 4, 24, 32, 48, 56, 0, 8, 32, 48, 8};

std::optional<TAVersionNote> ElfReader::Read() {
  unsigned char ident[16];
  if (!ReadAt(0, sizeof ident, ident)) return std::nullopt;
  if (std::memcmp(ident,
                  "\x7f"
                  "ELF",
                  4) != 0)
    return std::nullopt;
  if (ident[4] == 1)
    layout_ = &kElf32;
  else if (ident[4] == 2)
    layout_ = &kElf64;
  else
    return std::nullopt;
  if (ident[5] != 1 && ident[5] != 2) return std::nullopt;
  bigEndian_ = ident[5] == 2;

  std::vector<unsigned char> header(layout_->headerSize);
  if (!ReadAt(0, header.size(), header.data())) return std::nullopt;
  std::vector<NoteRegion> regions;
  if (!NoteRegions(header.data(), regions)) return std::nullopt;

  uint64_t budget = kMaxNoteBytes;
  std::vector<unsigned char> bytes;
  for (const NoteRegion& r : regions) {
    // Notes of other owners may be large; ours is small, so a large region is never ours.
    if (r.size > kMaxNoteRegion) continue;
    if (r.size > budget) break;
    budget -= r.size;
    bytes.resize(r.size);
    if (!ReadAt(r.offset, r.size, bytes.data())) return std::nullopt;
    bool malformed = false;
    if (auto note = FindNote(bytes, r.align, malformed)) return note;
    if (malformed) return std::nullopt;
  }
  return std::nullopt;
}

bool ElfReader::ReadAt(uint64_t offset, uint64_t count, void* buffer) const {
  if (offset > fileSize_ || count > fileSize_ - offset) return false;
  auto* out = static_cast<unsigned char*>(buffer);
  while (count > 0) {
    const ssize_t n = pread(fd_, out, count, static_cast<off_t>(offset));
    if (n <= 0) return false;
    out += n;
    offset += static_cast<uint64_t>(n);
    count -= static_cast<uint64_t>(n);
  }
  return true;
}

uint64_t ElfReader::Get(const unsigned char* p, size_t size) const {
  uint64_t v = 0;
  for (size_t i = 0; i < size; ++i) {
    const unsigned char b = bigEndian_ ? p[i] : p[size - 1 - i];
    v = (v << 8) | b;
  }
  return v;
}

// The note sections; where the file has no section table, the note segments.
bool ElfReader::NoteRegions(const unsigned char* header, std::vector<NoteRegion>& regions) const {
  const ElfLayout& L = *layout_;
  const uint64_t shoff = Get(header + L.shoff, L.word);
  const uint64_t shnum = Get(header + L.shnum, 2);
  if (shoff != 0 && shnum != 0)
    return Table(shoff, shnum, Get(header + L.shentsize, 2), L.shSize, kShtNote, L.shType,
                 L.shOffset, L.shLength, L.shAlign, regions);
  const uint64_t phoff = Get(header + L.phoff, L.word);
  const uint64_t phnum = Get(header + L.phnum, 2);
  if (phoff == 0 || phnum == 0) return true;
  return Table(phoff, phnum, Get(header + L.phentsize, 2), L.phSize, kPtNote, L.phType, L.phOffset,
               L.phLength, L.phAlign, regions);
}

bool ElfReader::Table(uint64_t offset, uint64_t count, uint64_t entrySize, size_t minEntry,
                      uint32_t wanted, size_t typeAt, size_t offsetAt, size_t sizeAt,
                      size_t alignAt, std::vector<NoteRegion>& regions) const {
  if (entrySize < minEntry || count * entrySize > kMaxHeaderTable) return false;
  std::vector<unsigned char> table(count * entrySize);
  if (!ReadAt(offset, table.size(), table.data())) return false;
  const size_t word = layout_->word;
  for (uint64_t i = 0; i < count; ++i) {
    const unsigned char* e = table.data() + i * entrySize;
    if (Get(e + typeAt, 4) != wanted) continue;
    const NoteRegion r{Get(e + offsetAt, word), Get(e + sizeAt, word), Get(e + alignAt, word)};
    if (r.offset > fileSize_ || r.size > fileSize_ - r.offset) return false;
    regions.push_back(r);
  }
  return true;
}

// Our note among the notes of one region. A note that runs past its region is a broken file.
std::optional<TAVersionNote> ElfReader::FindNote(const std::vector<unsigned char>& bytes,
                                                 uint64_t regionAlign, bool& malformed) const {
  // Notes are padded to 4 bytes, or to 8 in a region aligned to 8 (GNU property notes).
  const uint64_t align = regionAlign == 8 ? 8 : 4;
  uint64_t pos = 0;
  while (bytes.size() - pos >= 12) {
    const unsigned char* h = bytes.data() + pos;
    const uint64_t nameSize = Get(h, 4), descSize = Get(h + 4, 4), type = Get(h + 8, 4);
    const uint64_t nameAt = pos + 12;
    const uint64_t descAt = Padded(nameAt + nameSize, align);
    const uint64_t next = Padded(descAt + descSize, align);
    if (descAt > bytes.size() || descSize > bytes.size() - descAt) {
      malformed = true;
      return std::nullopt;
    }
    if (type == kNoteType && nameSize == sizeof kOwner &&
        std::memcmp(bytes.data() + nameAt, kOwner, sizeof kOwner) == 0) {
      auto note = ParseVersionNote(bytes.data() + descAt, descSize);
      if (!note) malformed = true;
      return note;
    }
    if (next >= bytes.size()) break;
    pos = next;
  }
  return std::nullopt;
}

}  // namespace kv::fileinfo
