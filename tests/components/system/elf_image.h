#pragma once
// A small ELF file built byte by byte for the version-note tests: 32 or 64 bits, either byte
// order, its notes found through a section table or through program headers only, with or
// without our version note, and with the damage a test asks for.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kvtest {

class ElfImage {
 public:
  // Fields of the file header that tests damage.
  enum HeaderField { kShoff, kShentsize, kShnum };
  // Fields of the note section's header.
  enum SectionField { kShOffset, kShSize };

  // Our note with its texts: version "2.5.1", German (0407), a product name with quotes.
  ElfImage& Texts() {
    ours_ = true;
    texts_ = {{"CompanyName", "Kelvane"},
              {"FileVersion", "2.5.1"},
              {"ProductName", "Kelvane \"Pro\""},
              {"Translation", "040704E4"}};
    return *this;
  }
  ElfImage& Owner(std::string owner) {
    Texts();
    owner_ = std::move(owner);
    return *this;
  }
  ElfImage& Type(uint32_t type) {
    Texts();
    type_ = type;
    return *this;
  }
  ElfImage& Class32() { return Set(is64_, false); }
  ElfImage& BigEndian() { return Set(big_, true); }
  ElfImage& SegmentsOnly() { return Set(segmentsOnly_, true); }
  ElfImage& GnuNoteFirst() { return Set(gnuFirst_, true); }
  ElfImage& Align8() { return Set(align8_, true); }
  ElfImage& NoTranslation() {
    texts_.pop_back();
    return *this;
  }
  ElfImage& Translation(const std::string& value) {
    texts_.back().second = value;
    return *this;
  }
  ElfImage& SecondTranslation() {
    texts_.push_back({"Translation", "04090000"});
    return *this;
  }
  ElfImage& Unterminated() { return Set(unterminated_, true); }
  ElfImage& TextAfterPadding() { return Set(textAfterPadding_, true); }
  ElfImage& ManyTexts(int n) {
    for (int i = 0; i < n; ++i) texts_.insert(texts_.begin(), {"Text" + std::to_string(i), "x"});
    return *this;
  }
  // Our note's section claims `size` bytes (the file must be written sparse to hold them).
  ElfImage& HugeNoteSection(uint64_t size) { return Set(hugeSize_, size); }
  // `n` note sections of 64 KiB of zeros, 1 GiB into the (sparse) file, come before ours.
  ElfImage& ManyNoteSectionsFirst(int n) { return Set(extraSections_, n); }

  std::string Bytes() const { return Build().bytes; }
  uint32_t DescSize() const { return uint32_t(Desc().size()); }

  std::string Patched(HeaderField f, uint64_t v) const {
    Built b = Build();
    Put(b.bytes, HeaderAt(f), v, is64_ ? 8 : 4);
    return b.bytes;
  }
  std::string Patched16(HeaderField f, uint16_t v) const {
    Built b = Build();
    Put(b.bytes, HeaderAt(f), v, 2);
    return b.bytes;
  }
  std::string PatchedSection(SectionField f, uint64_t v) const {
    Built b = Build();
    const size_t at = f == kShOffset ? (is64_ ? 24 : 16) : (is64_ ? 32 : 20);
    Put(b.bytes, b.noteSectionHeader + at, v, is64_ ? 8 : 4);
    return b.bytes;
  }
  // A 32-bit field of our note's header: 0 name size, 4 descriptor size, 8 type.
  std::string PatchedNote(size_t at, uint32_t v) const {
    Built b = Build();
    Put(b.bytes, b.ourNote + at, v, 4);
    return b.bytes;
  }
  std::string PatchedByte(size_t at, char v) const {
    std::string bytes = Bytes();
    bytes[at] = v;
    return bytes;
  }

  // Writes the file and extends it, sparse, to `size` bytes.
  void WriteSparse(const std::string& path, uint64_t size) const {
    const std::string bytes = Bytes();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // The extra sections lie in the sparse part and read as zeros.
    const bool written = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    if (!written || ftruncate(fd, off_t(size)) != 0) ftruncate(fd, 0);
    close(fd);
  }

 private:
  struct Built {
    std::string bytes;
    size_t noteSectionHeader = 0;  // offset of our note section's header
    size_t ourNote = 0;            // offset of our note
  };

  template <typename T, typename V>
  ElfImage& Set(T& field, V value) {
    field = value;
    return *this;
  }

  size_t HeaderAt(HeaderField f) const {
    switch (f) {
      case kShoff:
        return is64_ ? 40 : 32;
      case kShentsize:
        return is64_ ? 58 : 46;
      case kShnum:
        return is64_ ? 60 : 48;
    }
    return 0;
  }

  void Put(std::string& b, size_t at, uint64_t v, size_t size) const {
    if (b.size() < at + size) b.resize(at + size, '\0');
    for (size_t i = 0; i < size; ++i) {
      const char byte = char((v >> (8 * i)) & 0xFF);
      b[big_ ? at + size - 1 - i : at + i] = byte;
    }
  }

  std::string Desc() const {
    std::string d;
    for (const auto& [name, value] : texts_) {
      d += name;
      d += '\0';
      d += value;
      d += '\0';
    }
    if (unterminated_) d.pop_back();
    if (textAfterPadding_) d += std::string("\0X\0", 3);
    return d;
  }

  size_t Align() const { return align8_ ? 8 : 4; }
  static size_t Pad(size_t n, size_t a) { return (n + a - 1) / a * a; }

  // One note at the end of `region`, padded as the region's alignment asks.
  void AddNote(std::string& region, const std::string& name, uint32_t type,
               const std::string& desc) const {
    const size_t at = region.size();
    Put(region, at, name.size(), 4);
    Put(region, at + 4, desc.size(), 4);
    Put(region, at + 8, type, 4);
    region += name;
    region.resize(Pad(region.size(), Align()), '\0');
    region += desc;
    region.resize(Pad(region.size(), Align()), '\0');
  }

  Built Build() const {
    Built b;
    const size_t headerSize = is64_ ? 64 : 52;
    const size_t regionAt = 64;
    std::string region;
    if (gnuFirst_ || !ours_) AddNote(region, std::string("GNU\0", 4), 3, std::string(20, '\x5a'));
    size_t ourNote = 0;
    if (ours_) {
      ourNote = region.size();
      AddNote(region, owner_ + '\0', type_, Desc());
    }
    std::string& f = b.bytes;
    f.assign(headerSize, '\0');
    f[0] = '\x7f';
    f[1] = 'E';
    f[2] = 'L';
    f[3] = 'F';
    f[4] = is64_ ? 2 : 1;
    f[5] = big_ ? 2 : 1;
    f[6] = 1;
    Put(f, 16, 2, 2);               // e_type: executable
    Put(f, 18, is64_ ? 62 : 3, 2);  // e_machine
    Put(f, 20, 1, 4);               // e_version
    Put(f, is64_ ? 52 : 40, headerSize, 2);
    f.resize(regionAt, '\0');
    f += region;
    b.ourNote = regionAt + ourNote;
    const size_t tableAt = Pad(f.size(), 8);
    f.resize(tableAt, '\0');
    const uint64_t regionSize = hugeSize_ ? hugeSize_ : region.size();

    if (segmentsOnly_) {
      const size_t entry = is64_ ? 56 : 32;
      Put(f, is64_ ? 32 : 28, tableAt, is64_ ? 8 : 4);  // e_phoff
      Put(f, is64_ ? 54 : 42, entry, 2);
      Put(f, is64_ ? 56 : 44, 1, 2);
      f.resize(tableAt + entry, '\0');
      Put(f, tableAt, 4, 4);  // PT_NOTE
      Put(f, tableAt + (is64_ ? 8 : 4), regionAt, is64_ ? 8 : 4);
      Put(f, tableAt + (is64_ ? 32 : 16), regionSize, is64_ ? 8 : 4);
      Put(f, tableAt + (is64_ ? 48 : 28), Align(), is64_ ? 8 : 4);
      return b;
    }

    const size_t entry = is64_ ? 64 : 40;
    const size_t sections = 2 + size_t(extraSections_);
    Put(f, is64_ ? 40 : 32, tableAt, is64_ ? 8 : 4);  // e_shoff
    Put(f, is64_ ? 58 : 46, entry, 2);
    Put(f, is64_ ? 60 : 48, sections, 2);
    f.resize(tableAt + sections * entry, '\0');
    auto section = [&](size_t index, uint64_t offset, uint64_t size, uint64_t align) {
      const size_t at = tableAt + index * entry;
      Put(f, at + 4, 7, 4);  // SHT_NOTE
      Put(f, at + (is64_ ? 24 : 16), offset, is64_ ? 8 : 4);
      Put(f, at + (is64_ ? 32 : 20), size, is64_ ? 8 : 4);
      Put(f, at + (is64_ ? 48 : 32), align, is64_ ? 8 : 4);
      return at;
    };
    for (int i = 0; i < extraSections_; ++i) section(1 + size_t(i), 1ull << 30, 64 * 1024, 4);
    b.noteSectionHeader = section(sections - 1, regionAt, regionSize, Align());
    return b;
  }

  bool is64_ = true, big_ = false, segmentsOnly_ = false, gnuFirst_ = false, align8_ = false;
  bool ours_ = false, unterminated_ = false, textAfterPadding_ = false;
  std::string owner_ = "Kelvane";
  uint32_t type_ = 1;
  std::vector<std::pair<std::string, std::string>> texts_;
  uint64_t hugeSize_ = 0;
  int extraSections_ = 0;
};

}  // namespace kvtest
