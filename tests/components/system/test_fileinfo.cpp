// File information: dotted version comparison, the running program's compiled-in version,
// program types by header, times, size and attributes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "components/system/AFileInfo.h"
#include "kelvane_version.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/paths.h"
#include "tests/harness/harness.h"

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

TEST_F(FileInfoTest, RunningProgramHasTheBuildsVersion) {
  TAFileInfo info;
  info.SetFileName(platform::programPath());
  EXPECT_TRUE(info.VersionValid());
  EXPECT_EQ(info.FileVersion(), KELVANE_VERSION);
  EXPECT_EQ(info.ProductVersion(), KELVANE_VERSION);
  // Nothing the build does not know is made up.
  EXPECT_EQ(info.CompanyName(), "");
  EXPECT_EQ(info.LegalCopyright(), "");
  EXPECT_EQ(info.LanguageCode(), "");
  EXPECT_GT(info.Size(), 0);
  EXPECT_EQ(info.AppType(), atUnknown);  // not a DOS or Windows program
}

TEST_F(FileInfoTest, ACopyOfTheProgramHasNoVersion) {
  const std::string copy = stage_.dir() + "/copy";
  std::filesystem::copy_file(platform::programPath(), copy);
  TAFileInfo info;
  info.SetFileName(copy);
  EXPECT_FALSE(info.VersionValid());
  EXPECT_EQ(info.FileVersion(), "");
  EXPECT_GT(info.Size(), 0);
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
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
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
  info.SetFileName("");
  EXPECT_FALSE(info.VersionValid());
  EXPECT_EQ(info.FileVersion(), "");
  EXPECT_EQ(info.FileName(), "");
}
