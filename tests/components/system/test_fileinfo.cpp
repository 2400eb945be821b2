// File information: dotted version comparison, the version note of the running program and of
// its copies, files without a note, the note in every ELF form, hostile and large ELF files,
// program types by header, times, size and attributes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "components/system/AFileInfo.h"
#include "components/system/AFileInfoNote.h"
#include "kelvane_version.h"
#include "platform/clock/clock.h"
#include "platform/core/datetime.h"
#include "platform/core/paths.h"
#include "platform/registry/registry.h"
#include "tests/components/system/elf_image.h"
#include "tests/harness/harness.h"
#include "tests/harness/zone_database.h"

namespace {

class FileInfoTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& data) {
    const std::string path = stage_.dir() + "/" + name;
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }
  // An "MZ" header whose value at byte 60 points to `signature` at offset 128.
  std::string Program(const std::string& name, const std::string& signature) {
    std::string data(256, '\0');
    data[0] = 'M';
    data[1] = 'Z';
    data[60] = static_cast<char>(128);
    data.replace(128, signature.size(), signature);
    return Write(name, data);
  }
  kvtest::Stage stage_;
};

}  // namespace

TEST(FileInfoVersion, CompareVersion) {
  struct Case {
    const char *a, *b;
    int expected;
  };
  for (const Case& c : std::vector<Case>{{"3.1.8", "3.1.10", -1},
                                         {"3.1.10", "3.1.8", 1},
                                         {"2.0", "2.0.0.0", 0},
                                         {"1.2.3.4.9", "1.2.3.4.1", 0},
                                         {"", "0.0", 0},
                                         {"1.x.3", "1.0.3", 0},
                                         {"1..2", "1.0.2", 0},
                                         {"10", "9.99", 1},
                                         {"1.0.0.1", "1", 1},
                                         {"99999999999999999999999", "0", 0}}) {
    EXPECT_EQ(TAFileInfo::CompareVersion(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  }
}

TEST_F(FileInfoTest, RunningProgramCarriesItsVersionNote) {
  TAFileInfo info;
  info.SetFileName(platform::programPath());
  EXPECT_TRUE(info.VersionValid());
  const std::pair<std::string, std::string> texts[] = {
      {info.CompanyName(), "Kelvane"},
      {info.FileDescription(), "Kelvane"},
      {info.FileVersion(), KELVANE_VERSION},
      {info.InternalName(), "test_fileinfo"},
      {info.OrigFileName(), "test_fileinfo"},
      {info.LegalCopyright(), "Copyright (C) Kelvane"},
      {info.LegalTrademarks(), ""},
      {info.ProductName(), "Kelvane"},
      {info.ProductVersion(), KELVANE_VERSION},
      {info.Comments(), ""},
      {info.LanguageCode(), "0409"},
      {info.Language(), ""},  // the machine names no keyboard layout for it
  };
  for (const auto& [got, expected] : texts) EXPECT_EQ(got, expected);
  EXPECT_GT(info.Size(), 0);
  EXPECT_EQ(info.AppType(), atUnknown);  // not a DOS or Windows program

  // Where the machine names the language, that name is taken.
  {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(
        reg.openKey("System\\CurrentControlSet\\Control\\Keyboard Layouts\\00000409", true));
    reg.writeString("Layout Text", "US");
  }
  info.SetFileName(platform::programPath());
  EXPECT_EQ(info.Language(), "US");
}

TEST_F(FileInfoTest, ACopyElsewhereKeepsItsVersionAndOneWithoutTheNoteHasNone) {
  const std::string copy = stage_.dir() + "/renamed";
  std::filesystem::copy_file(platform::programPath(), copy);
  TAFileInfo info;
  info.SetFileName(copy);
  EXPECT_TRUE(info.VersionValid());
  EXPECT_EQ(info.FileVersion(), KELVANE_VERSION);
  EXPECT_EQ(info.OrigFileName(), "test_fileinfo");  // the name it was built with

  if (kvtest::findProgram("objcopy").empty()) GTEST_SKIP() << "objcopy is not installed";
  const std::string bare = stage_.dir() + "/bare";
  std::string out;
  ASSERT_EQ(kvtest::runCommand({"objcopy", "--remove-section", ".note.kelvane.version", copy, bare},
                               &out),
            0)
      << out;
  info.SetFileName(bare);
  EXPECT_FALSE(info.VersionValid());
  EXPECT_EQ(info.FileVersion(), "");
  EXPECT_EQ(info.CompanyName(), "");
  EXPECT_EQ(info.LanguageCode(), "");
  EXPECT_GT(info.Size(), 0);
}

TEST_F(FileInfoTest, FilesWithoutTheNoteHaveNoVersion) {
  const std::vector<std::string> files = {
      kvtest::findProgram("sh"),  // an ELF program of the machine, with notes of its own
      Write("text.txt", "just some text\n"),
      Write("empty", ""),
      Write("elf-without-note", kvtest::ElfImage().Bytes()),
      Write("other-owner", kvtest::ElfImage().Owner("Kelvan").Bytes()),
      Write("other-type", kvtest::ElfImage().Type(2).Bytes()),
      stage_.dir(),
  };
  for (const std::string& f : files) {
    TAFileInfo info;
    info.SetFileName(f);
    EXPECT_FALSE(info.VersionValid()) << f;
    EXPECT_EQ(info.FileVersion(), "") << f;
    EXPECT_EQ(info.ProductName(), "") << f;
  }
}

TEST_F(FileInfoTest, NoteIsReadInEveryElfForm) {
  using kvtest::ElfImage;
  const std::vector<std::pair<std::string, ElfImage>> forms = {
      {"64-bit little-endian", ElfImage().Texts()},
      {"32-bit little-endian", ElfImage().Class32().Texts()},
      {"64-bit big-endian", ElfImage().BigEndian().Texts()},
      {"32-bit big-endian", ElfImage().Class32().BigEndian().Texts()},
      {"program headers only", ElfImage().SegmentsOnly().Texts()},
      {"after a note of another owner", ElfImage().GnuNoteFirst().Texts()},
      {"8-byte aligned region", ElfImage().Align8().GnuNoteFirst().Texts()},
  };
  for (const auto& [form, image] : forms) {
    TAFileInfo info;
    info.SetFileName(Write("form.elf", image.Bytes()));
    EXPECT_TRUE(info.VersionValid()) << form;
    EXPECT_EQ(info.FileVersion(), "2.5.1") << form;
    EXPECT_EQ(info.ProductName(), "Kelvane \"Pro\"") << form;
    EXPECT_EQ(info.Comments(), "") << form;
    EXPECT_EQ(info.LanguageCode(), "0407") << form;
  }
}

// Each of these breaks the format on the way to the note; the file reads as having none.
TEST_F(FileInfoTest, HostileElfFilesAreRefused) {
  using kvtest::ElfImage;
  const ElfImage good = ElfImage().Texts();
  const std::string bytes = good.Bytes();
  struct Case {
    std::string name;
    std::string data;
  };
  std::vector<Case> cases = {
      {"section table far beyond the file", good.Patched(ElfImage::kShoff, 0x7fffffff00000000)},
      {"section table past the end", good.Patched(ElfImage::kShoff, bytes.size() - 8)},
      {"section entries too small", good.Patched16(ElfImage::kShentsize, 8)},
      {"65535 sections", good.Patched16(ElfImage::kShnum, 0xffff)},
      {"note section beyond the file", good.PatchedSection(ElfImage::kShOffset, 1ull << 62)},
      {"note section larger than the file", good.PatchedSection(ElfImage::kShSize, ~0ull)},
      {"name size overflows", good.PatchedNote(0, 0xffffffff)},
      {"descriptor size overflows", good.PatchedNote(4, 0xffffffff)},
      {"descriptor runs past its section", good.PatchedNote(4, good.DescSize() + 8)},
      {"unknown class", good.PatchedByte(4, 3)},
      {"unknown byte order", good.PatchedByte(5, 0)},
      {"no translation", ElfImage().Texts().NoTranslation().Bytes()},
      {"translation not hexadecimal", ElfImage().Texts().Translation("0407O4E4").Bytes()},
      {"two translations", ElfImage().Texts().SecondTranslation().Bytes()},
      {"descriptor ends inside a text", ElfImage().Texts().Unterminated().Bytes()},
      {"text after the padding", ElfImage().Texts().TextAfterPadding().Bytes()},
      {"too many texts", ElfImage().Texts().ManyTexts(100).Bytes()},
  };
  // Every truncation: the tables sit at the end, so none of them is whole.
  for (size_t n = 0; n < bytes.size(); n += 1) cases.push_back({"truncated", bytes.substr(0, n)});
  for (const Case& c : cases) {
    TAFileInfo info;
    info.SetFileName(Write("hostile.elf", c.data));
    EXPECT_FALSE(info.VersionValid()) << c.name << " (" << c.data.size() << " bytes)";
    EXPECT_EQ(info.FileVersion(), "") << c.name;
  }
}

// Random damage to a small ELF file: whatever the reader makes of it, it ends, reads nothing
// outside the file and keeps to its bounds (the sanitizers watch the rest).
TEST_F(FileInfoTest, FuzzedElfFilesNeverCrashTheReader) {
  const std::string base = kvtest::ElfImage().GnuNoteFirst().Texts().Bytes();
  std::mt19937 random(20261212);
  // The damaged files live in memory: twenty thousand of them on disk would only wait on it.
  const int fd = memfd_create("fuzz.elf", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  int found = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string data = base;
    const int kind = round % 4;
    const int changes = 1 + int(random() % 4);
    for (int i = 0; i < changes; ++i) {
      const size_t at = random() % data.size();
      if (kind == 0) {
        data[at] = char(random());
      } else if (kind == 1) {
        data[at] ^= char(1u << (random() % 8));
      } else if (kind == 2) {
        // A large or small 32-bit value where sizes and offsets lie.
        const uint32_t values[] = {
            0, 1, 0x7fffffff, 0xffffffff, 0xfffffff0, uint32_t(data.size()), uint32_t(random())};
        const uint32_t v = values[random() % std::size(values)];
        const size_t at4 = (at & ~size_t{3}) % (data.size() - 4);
        std::memcpy(&data[at4], &v, 4);
      } else {
        data.resize(at);
        break;
      }
    }
    ASSERT_EQ(ftruncate(fd, 0), 0);
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), 0), ssize_t(data.size()));
    if (const auto note = ReadVersionNote(path)) {
      ++found;
      EXPECT_LE(note->Strings.size(), 64u);
    }
  }
  close(fd);
  // Damage that misses the note leaves it readable: the reader did not give up on everything.
  EXPECT_GT(found, 0);

  // The descriptor decoder alone, on random bytes with NULs among them.
  for (int round = 0; round < 20000; ++round) {
    std::vector<unsigned char> desc(random() % 200);
    for (auto& b : desc) b = random() % 3 == 0 ? 0 : static_cast<unsigned char>(random());
    if (const auto note = ParseVersionNote(desc.data(), desc.size())) {
      EXPECT_LE(note->Strings.size(), 64u);
    }
  }
}

// Large files are read only as far as the bounds allow: a sparse file of 4 GiB whose tables
// point at huge or many note sections is settled from a few MiB of it.
TEST_F(FileInfoTest, LargeElfFilesAreReadWithinBounds) {
  using kvtest::ElfImage;
  struct Case {
    std::string name;
    ElfImage image;
  };
  const std::vector<Case> cases = {
      {"one huge note section", ElfImage().Texts().HugeNoteSection(3ull << 30)},
      {"many note sections before ours", ElfImage().Texts().ManyNoteSectionsFirst(200)},
  };
  for (const Case& c : cases) {
    const std::string path = stage_.dir() + "/large.elf";
    c.image.WriteSparse(path, 4ull << 30);
    TAFileInfo info;
    info.SetFileName(path);
    EXPECT_FALSE(info.VersionValid()) << c.name;
    EXPECT_EQ(info.Size(), int64_t(4ull << 30)) << c.name;
  }
}

TEST_F(FileInfoTest, ProgramTypeByHeader) {
  struct Case {
    std::string path;
    TAApplicationType type;
  };
  const std::vector<Case> cases = {
      {Program("win32.exe", std::string("PE\0\0", 4)), atWin32},
      {Program("win16.exe", "NE"), atWin16},
      {Program("pe-without-zeros.exe", "PEXX"), atDos},
      {Program("dos.exe", "LE"), atDos},
      {Write("short.exe", "MZ"), atDos},
      {Write("text.txt", "just some text\n"), atUnknown},
      {Write("empty.txt", ""), atUnknown},
  };
  for (const Case& c : cases) {
    TAFileInfo info;
    info.SetFileName(c.path);
    EXPECT_EQ(info.AppType(), c.type) << c.path;
    EXPECT_FALSE(info.VersionValid());
  }
}

TEST_F(FileInfoTest, TimesSizeAndAttributes) {
  const kvtest::ZoneSwitch zone("Europe/Berlin");
  const std::string path = Write("data.bin", std::string(1234, 'a'));
  // Last change 2020-07-01 10:00:00.250 UTC, last access 2021-01-15 08:30:00 UTC.
  timespec times[2] = {{1610699400, 0}, {1593597600, 250'000'000}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  TAFileInfo info;
  info.SetFileName(path);
  EXPECT_EQ(info.FileName(), path);
  EXPECT_EQ(info.Size(), 1234);
  auto local = [](int64_t unixMs) {
    return platform::unixMsToDateTime(platform::utcToLocalMs(unixMs));
  };
  EXPECT_DOUBLE_EQ(info.LastWriteTime(), local(1593597600250));  // 12:00:00.250 summer time
  EXPECT_DOUBLE_EQ(info.LastAccessTime(), local(1610699400000));
  EXPECT_EQ(platform::unixMsToParts(platform::dateTimeToUnixMs(info.LastWriteTime())).hour, 12);
  // The creation time where the file system records it, else none.
  EXPECT_TRUE(info.CreationTime() == 0 || info.CreationTime() > local(1577836800000));
  EXPECT_TRUE(info.Attr().Empty());

  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  info.SetFileName(path);
  EXPECT_TRUE(info.Attr().Contains(fatReadOnly));
  EXPECT_TRUE(info.Attr().Contains(fatAnyFile));

  const std::string hidden = Write(".hidden", "x");
  info.SetFileName(hidden);
  EXPECT_TRUE(info.Attr().Contains(fatHidden));
  EXPECT_FALSE(info.Attr().Contains(fatReadOnly));

  info.SetFileName(stage_.dir());
  EXPECT_TRUE(info.Attr().Contains(fatDirectory));
  EXPECT_EQ(info.Size(), 0);  // a folder does not open as a file
  for (TAFileAttrType never : {fatSysFile, fatVolumeID, fatArchive})
    EXPECT_FALSE(info.Attr().Contains(never));
}

TEST_F(FileInfoTest, MissingFileLeavesNothingOfTheFileBefore) {
  TAFileInfo info;
  info.SetFileName(Program("win32.exe", std::string("PE\0\0", 4)));
  ASSERT_EQ(info.AppType(), atWin32);
  info.SetFileName(stage_.dir() + "/missing");
  EXPECT_EQ(info.AppType(), atUnknown);
  EXPECT_EQ(info.Size(), 0);
  EXPECT_EQ(info.LastWriteTime(), 0);
  EXPECT_TRUE(info.Attr().Empty());
  info.SetFileName(platform::programPath());
  ASSERT_TRUE(info.VersionValid());
  info.SetFileName("");
  EXPECT_FALSE(info.VersionValid());
  EXPECT_EQ(info.FileVersion(), "");
  EXPECT_EQ(info.FileName(), "");
}
