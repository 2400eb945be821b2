#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/files/files.h"
#include "tests/harness/harness.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

void touch(const std::string& path, const std::string& text = "x") {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string slurp(const std::string& path) {
  std::string data;
  EXPECT_TRUE(readFile(path, data)) << path;
  return data;
}

// Names in a folder, to see that no temporary file was left behind.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The error an fsync of a folder gives while a test asks for one; 0 for none.
std::atomic<int> folderSyncError{0};

}  // namespace

// Every fsync of the code under test comes here first, so that a folder's can fail.
extern "C" int fsync(int fd) {
  struct stat st {};
  if (const int error = folderSyncError.load();
      error != 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = error;
    return -1;
  }
  return static_cast<int>(syscall(SYS_fsync, fd));
}

TEST(FilePaths, WindowsPathsFindTheirFilesWhateverTheCase) {
  kvtest::Stage stage;
  const std::string base = stage.dir() + "/install";
  touch(base + "/Config/hosts.dat");
  touch(base + "/Config/NotifySuccess.txt");
  touch(base + "/language/00000409.INI");
  touch(base + "/Skins/Dark.qss");
  touch(base + "/Skins/dark.qss");

  struct Case {
    const char* path;
    const char* expected;  // below base
  } cases[] = {
      {"config\\hosts.dat", "/Config/hosts.dat"},
      {"Config\\NotifySuccess.txt", "/Config/NotifySuccess.txt"},
      {"CONFIG\\notifysuccess.TXT", "/Config/NotifySuccess.txt"},
      {"Language\\00000409.ini", "/language/00000409.INI"},
      {"config/hosts.dat", "/Config/hosts.dat"},
      {"config\\\\.\\hosts.dat", "/Config/hosts.dat"},
      {"config\\hosts.bak", "/Config/hosts.bak"},    // missing file, existing folder
      {"Log\\c20240101.txt", "/Log/c20240101.txt"},  // missing folder keeps its spelling
      {"Skins\\dark.qss", "/Skins/dark.qss"},        // an exact match comes first
      {"Skins\\DARK.QSS", "/Skins/Dark.qss"},        // else the smallest name, always the same
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolveCaseInsensitive(base, c.path), base + c.expected) << c.path;

  // An absolute path is looked up from the root, case-insensitively below its existing part.
  EXPECT_EQ(resolveCaseInsensitive("/nowhere", base + "\\CONFIG\\HOSTS.DAT"),
            base + "/Config/hosts.dat");
  EXPECT_EQ(toNativeSeparators("a\\B\\c.txt"), "a/B/c.txt");
}

TEST(FilePaths, ExistenceOfFilesAndFolders) {
  kvtest::Stage stage;
  touch(stage.dir() + "/f");
  EXPECT_TRUE(fileExists(stage.dir() + "/f"));
  EXPECT_FALSE(fileExists(stage.dir()));
  EXPECT_TRUE(directoryExists(stage.dir()));
  EXPECT_FALSE(directoryExists(stage.dir() + "/f"));
  EXPECT_FALSE(fileExists(stage.dir() + "/none"));
  std::string data = "kept";
  EXPECT_FALSE(readFile(stage.dir() + "/none", data));
  EXPECT_EQ(data, "kept");
}

TEST(AtomicWrite, ReplacesTheFileWholeAndLeavesNothingElse) {
  kvtest::Stage stage;
  const std::string dir = stage.dir() + "/w";
  fs::create_directories(dir);
  const std::string path = dir + "/hosts.dat";
  ASSERT_TRUE(writeFileAtomic(path, "first\n", 0600));
  EXPECT_EQ(slurp(path), "first\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string big(200'000, 'b');
  ASSERT_TRUE(writeFileAtomic(path, big));
  EXPECT_EQ(slurp(path), big);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"hosts.dat"});
}

TEST(AtomicWrite, ANamedTemporaryFileIsUsedAndNeverFollowedThroughALink) {
  kvtest::Stage stage;
  const std::string dir = stage.dir() + "/w";
  fs::create_directories(dir);
  const std::string path = dir + "/Deutsch.lng", temp = dir + "/Deutsch.$$$";
  ASSERT_TRUE(writeFileVia(path, temp, "first", 0640));
  EXPECT_EQ(slurp(path), "first");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"Deutsch.lng"});

  // A link planted under the temporary name: the write fails, the link's target and the old
  // file stay as they were.
  touch(dir + "/victim", "victim");
  ASSERT_EQ(symlink((dir + "/victim").c_str(), temp.c_str()), 0);
  EXPECT_FALSE(writeFileVia(path, temp, "second"));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(slurp(dir + "/victim"), "victim");
  EXPECT_EQ(slurp(path), "first");
}

// Content copied in as it is read (a mail body from the file it replaces): the writer's
// failure is the write's, and the old file stays whole until the new one is complete.
TEST(AtomicWrite, ContentWrittenByTheCallerReplacesTheFileOnlyWhenComplete) {
  kvtest::Stage stage;
  const std::string dir = stage.dir() + "/w";
  fs::create_directories(dir);
  const std::string path = dir + "/message.eml";
  touch(path, "old");
  EXPECT_FALSE(writeFileAtomic(path, [](int fd) {
    EXPECT_TRUE(writeAll(fd, "half"));
    return false;  // the source could not be read to its end
  }));
  EXPECT_EQ(slurp(path), "old");
  EXPECT_EQ(entries(dir), std::vector<std::string>{"message.eml"});

  // While the new file is written, the old one can still be read whole under its name.
  std::string seen;
  ASSERT_TRUE(writeFileAtomic(
      path,
      [&](int fd) {
        seen = slurp(path);
        return writeAll(fd, "new " + seen);
      },
      0640));
  EXPECT_EQ(seen, "old");
  EXPECT_EQ(slurp(path), "new old");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"message.eml"});
}

TEST(AtomicWrite, AFolderThatDoesNotExistFailsWithTheSystemError) {
  kvtest::Stage stage;
  errno = 0;
  EXPECT_FALSE(writeFileAtomic(stage.dir() + "/missing/file", "x"));
  EXPECT_EQ(errno, ENOENT);
}

// A rename the disk may not keep is no save: the caller learns of it with the system's error.
// A file system that cannot sync folders at all refuses with EINVAL, and that is no failure.
TEST(AtomicWrite, AFolderThatFailsToSyncFailsTheWrite) {
  kvtest::Stage stage;
  const std::string dir = stage.dir() + "/s";
  fs::create_directories(dir);
  const std::string path = dir + "/settings.dat";
  const std::string tempPath = dir + "/settings.tmp";
  struct Restore {
    ~Restore() { folderSyncError = 0; }
  } restore;
  for (const auto& [error, succeeds] : {std::pair{EIO, false}, {ENOSPC, false}, {EINVAL, true}}) {
    SCOPED_TRACE(error);
    folderSyncError = error;
    errno = 0;
    EXPECT_EQ(writeFileAtomic(path, "atomic"), succeeds);
    if (!succeeds) {
      EXPECT_EQ(errno, error);
    }
    errno = 0;
    EXPECT_EQ(writeFileVia(path, tempPath, "via"), succeeds);
    if (!succeeds) {
      EXPECT_EQ(errno, error);
    }
    // Either way the new file is in place and no temporary file is left.
    EXPECT_EQ(slurp(path), "via");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"settings.dat"});
  }
}

TEST(AtomicWrite, AWriteStoppedHalfwayLeavesTheOldFile) {
  kvtest::Stage stage;
  const std::string dir = stage.dir() + "/w";
  fs::create_directories(dir);
  const std::string path = dir + "/hosts.dat";
  const std::string old = "[SNTP]\npool.ntp.org=NTP Pool Project, worldwide;;\n";
  ASSERT_TRUE(writeFileAtomic(path, old));
  const std::string bigger(100'000, 'n');

  // The file system refuses the rest of the data (file size limit): the write fails,
  // the old file stays and the temporary file is gone.
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    bool ok = writeFileAtomic(path, bigger);
    _exit(!ok && errno == EFBIG ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(path), old);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"hosts.dat"});

  // The writer dies in the middle of its write: the old file is still whole.
  pid = fork();
  if (pid == 0) {
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    rlimit lim{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    // Fails at the size limit; the parent looks at what it left.
    static_cast<void>(writeFileAtomic(path, bigger));
    _exit(0);
  }
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(slurp(path), old);
}

TEST(LegacyText, Windows1252BecomesUtf8AndUtf8StaysAsItIs) {
  struct Case {
    std::string in, out;
    const char* what;
  } cases[] = {
      {"plain ASCII", "plain ASCII", "ASCII"},
      {"Gr\xC3\xB6\xC3\x9F"
       "e",
       "Gr\xC3\xB6\xC3\x9F"
       "e",
       "valid UTF-8"},
      {"\xF0\x9F\x95\x90 clock", "\xF0\x9F\x95\x90 clock", "four-byte UTF-8"},
      {"Gr\xF6\xDF"
       "e",
       "Gr\xC3\xB6\xC3\x9F"
       "e",
       "Latin-1 range"},
      {"\x80 5", "\xE2\x82\xAC 5", "euro sign"},
      {"\x93quoted\x94", "\xE2\x80\x9Cquoted\xE2\x80\x9D", "curly quotes"},
      {"\x81", "\xC2\x81", "undefined byte keeps its number"},
      {"\xC0\xAF", "\xC3\x80\xC2\xAF", "overlong form is not UTF-8"},
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC", "surrogate is not UTF-8"},
      {"abc\xC3", "abc\xC3\x83", "cut-off sequence"},
      {"", "", "empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(toUtf8FromLegacy(c.in), c.out) << c.what;
}
