#pragma once
// The reader of a program file's version note, private to the file information: it finds the
// note among the ELF file's note sections (or note segments) and hands its descriptor to
// ParseVersionNote, reading no more of the file than the bounds of AFileInfoNote.h allow.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "components/system/AVersionNote.h"

namespace kv::fileinfo {

struct ElfLayout;

// A byte range of the file that holds notes.
struct NoteRegion {
  uint64_t offset, size, align;
};

class ElfReader {
 public:
  explicit ElfReader(int fd, uint64_t fileSize) : fd_(fd), fileSize_(fileSize) {}

  std::optional<TAVersionNote> Read();

 private:
  bool ReadAt(uint64_t offset, uint64_t count, void* buffer) const;
  uint64_t Get(const unsigned char* p, size_t size) const;
  bool NoteRegions(const unsigned char* header, std::vector<NoteRegion>& regions) const;
  bool Table(uint64_t offset, uint64_t count, uint64_t entrySize, size_t minEntry, uint32_t wanted,
             size_t typeAt, size_t offsetAt, size_t sizeAt, size_t alignAt,
             std::vector<NoteRegion>& regions) const;

  // The region starts aligned, so offsets within it pad as the file's do.
  static uint64_t Padded(uint64_t n, uint64_t align) { return (n + align - 1) & ~(align - 1); }

  // Our note among the notes of one region. A note that runs past its region is a broken file.
  std::optional<TAVersionNote> FindNote(const std::vector<unsigned char>& bytes,
                                        uint64_t regionAlign, bool& malformed) const;

  int fd_;
  uint64_t fileSize_;
  const ElfLayout* layout_ = nullptr;
  bool bigEndian_ = false;
};

}  // namespace kv::fileinfo
