// The service log: line columns, level gates, day files, clean-up and concurrent writers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/core/datetime.h"
#include "service/log/KelvaneLog.h"
#include "tests/harness/harness.h"
#include "tests/harness/zone_database.h"

namespace fs = std::filesystem;
using kelvane::TKelvaneLogGate;

namespace {

TKelvaneLogGate AllOn(const std::string& path) {
  TKelvaneLogGate g;
  g.LogMode = true;
  g.LogPath = path;
  g.ClientError = g.ClientRequest = g.ClientDetail = true;
  g.ServerError = g.ServerRequest = g.ServerDetail = true;
  return g;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lines of a log file, each without its CR LF; fails the test on a line not ended by CR LF.
std::vector<std::string> FileLines(const std::string& path) {
  std::string data = ReadAll(path);
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = data.find("\r\n", pos);
    EXPECT_NE(end, std::string::npos) << "unterminated line in " << path;
    if (end == std::string::npos) break;
    lines.push_back(data.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

// Puts the simulated clock at a UTC instant (the tests run in UTC).
void SetSimulatedUtc(const kvtest::Stage& stage, const platform::DateTimeParts& at) {
  stage.setClockOffsetMs(platform::partsToUnixMs(at) -
                         (platform::nowUtcMs() - stage.clockOffsetMs()));
}

std::string TodayFile(const std::string& dir, const std::string& prefix) {
  return dir + "/" + kelvane::LogFileName(prefix, platform::unixMsToParts(kelvane::LocalNowMs()));
}

// "yyyy-mm-dd hh:nn:ss"
bool IsTimeStamp(const std::string& s) {
  const std::string form = "dddd-dd-dd dd:dd:dd";
  if (s.size() != form.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != form[i])
      return false;
  return true;
}

const platform::DateTimeParts kAt{2026, 12, 10, 13, 45, 7, 0};
const std::string kTime = "2026-12-10 13:45:07";

}  // namespace

TEST(LogLine, ColumnsAreCutOrPaddedAndEndInCrLf) {
  struct Case {
    std::string service, host, topic, text, expected;
  } cases[] = {
      {"", "CLIENT", "***", "Kelvane Client (v1.0.0) started",
       kTime + "  " + std::string(11, ' ') + "  CLIENT" + std::string(19, ' ') +
           "  ***  Kelvane Client (v1.0.0) started\r\n"},
      // a service of 12 characters loses the last; a host of 30 its last 5
      {"Daytime UDPX", "abcdefghijklmnopqrstuvwxyz1234", "<--", "x",
       kTime + "  Daytime UDP  abcdefghijklmnopqrstuvwxy  <--  x\r\n"},
      // the mail handlers' "ERROR" fits the three-character column as "ERR"
      {"SMTP", "mail.example.org", "ERROR", "550 refused",
       kTime + "  SMTP         mail.example.org           ERR  550 refused\r\n"},
      // a short topic is padded; an empty text still gives the columns
      {"SNTP", "10.0.0.1", "-", "", kTime + "  SNTP         10.0.0.1                   -    \r\n"},
      // characters, not bytes, fill a column
      {"Zürich", "Genève", "***", "é",
       kTime + "  Zürich       Genève                     ***  é\r\n"},
      // control characters from a peer are written escaped: no second line can be forged
      {"Daytime TCP", "evil\nhost", "-->", "x\n2026-01-01 00:00:00  forged\x1b[2J",
       kTime + "  Daytime TCP  evil\\x0Ahost" + std::string(13, ' ') + "  -->  " +
           "x\\x0A2026-01-01 00:00:00  forged\\x1B[2J\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kelvane::FormatLogLine(kAt, c.service, c.host, c.topic, c.text), c.expected)
        << c.service << "/" << c.host;
  }
  std::string line = kelvane::FormatLogLine(kAt, "S", "H", "T", "text");
  // time 19, two spaces, service 11, two spaces, host 25, two spaces, topic 3, two spaces
  EXPECT_EQ(line.find("text"), 19u + 2 + 11 + 2 + 25 + 2 + 3 + 2);
}

TEST(LogLine, TextIsCutIntoLinesAtCrLf) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"  padded \t ", {"padded"}},
      // the first keeps its trailing space, the last loses its own
      {"first \r\nsecond ", {"first ", "second"}},
      {"ends in a line end\r\n", {"ends in a line end"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      // a bare LF is no line end here; it is escaped when written
      {"a\nb", {"a\nb"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kelvane::SplitLogText(c.text), c.lines) << "text: " << c.text;
}

TEST(LogGate, LevelsFollowTheirFlags) {
  TKelvaneLogGate g;
  g.LogMode = true;
  g.LogPath = "/tmp/x";
  g.ClientError = true;
  g.ClientRequest = false;
  g.ClientDetail = true;
  g.ServerError = true;
  g.ServerRequest = false;
  g.ServerDetail = false;
  struct Case {
    int level;
    std::string prefix;
    bool written;
  } cases[] = {
      {1, "c", true},  {2, "c", false}, {4, "c", true}, {1, "s", true}, {2, "s", false},
      {4, "s", false}, {3, "s", true},  {0, "c", true}, {8, "s", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(g.Allows(c.level, c.prefix), c.written) << c.level << " " << c.prefix;

  TKelvaneLogGate off = g;
  off.LogMode = false;
  EXPECT_FALSE(off.Allows(1, "c"));
  EXPECT_FALSE(off.Allows(3, "s"));
  TKelvaneLogGate noPath = g;
  noPath.LogPath.clear();
  EXPECT_FALSE(noPath.Allows(3, "c"));
}

TEST(LogFile, EntriesAreAppendedToTheDayFileOfTheirSide) {
  kvtest::Stage stage;
  std::string dir = stage.dir() + "/Log";
  fs::create_directories(dir);
  TKelvaneLogGate gate = AllOn(dir);
  gate.ServerRequest = false;

  std::string cfile = TodayFile(dir, "c"), sfile = TodayFile(dir, "s");
  { std::ofstream(cfile, std::ios::binary) << "earlier line\r\n"; }

  kelvane::WriteLogEntry(gate, 1, "", "CLIENT", "***", "Kelvane Client (v1.0.0) started", "c");
  kelvane::WriteLogEntry(gate, 2, "SNTP", "ntp.example.org", "<--", "first \r\nsecond ", "c");
  kelvane::WriteLogEntry(gate, 1, "", "SERVER", "***", "Kelvane Server (v1.0.0) started", "s");
  kelvane::WriteLogEntry(gate, 2, "SNTP", "10.1.1.1", "<--", "dropped by its gate", "s");
  kelvane::WriteLogEntry(gate, 3, "SNTP", "10.1.1.1", "<--", "level 3 always", "s");
  kelvane::WriteLogEntry(gate, 1, "", "CLIENT", "***", "", "c");  // nothing to write

  std::vector<std::string> c = FileLines(cfile);
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0], "earlier line");  // the day's file is never emptied
  EXPECT_TRUE(IsTimeStamp(c[1].substr(0, 19))) << c[1];
  EXPECT_EQ(c[1].substr(19), "  " + std::string(11, ' ') + "  CLIENT" + std::string(19, ' ') +
                                 "  ***  Kelvane Client (v1.0.0) started");
  EXPECT_EQ(c[2].substr(21), "SNTP         ntp.example.org            <--  first ");
  EXPECT_EQ(c[3].substr(21), "SNTP         ntp.example.org            <--  second");

  std::vector<std::string> s = FileLines(sfile);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_NE(s[0].find("Kelvane Server (v1.0.0) started"), std::string::npos);
  EXPECT_NE(s[1].find("level 3 always"), std::string::npos);
}

TEST(LogFile, NothingIsWrittenWhileLoggingIsOffOrThroughALink) {
  kvtest::Stage stage;
  std::string dir = stage.dir() + "/Log";
  fs::create_directories(dir);
  TKelvaneLogGate gate = AllOn(dir);
  gate.LogMode = false;
  kelvane::WriteLogEntry(gate, 1, "", "CLIENT", "***", "off", "c");
  EXPECT_FALSE(fs::exists(TodayFile(dir, "c")));

  // A link planted under the day's name must not redirect the log into another file.
  std::string target = stage.dir() + "/precious";
  { std::ofstream(target) << "keep me\n"; }
  fs::create_symlink(target, TodayFile(dir, "s"));
  kelvane::WriteLogEntry(AllOn(dir), 1, "", "SERVER", "***", "into the link?", "s");
  EXPECT_EQ(ReadAll(target), "keep me\n");

  // A folder that does not exist is not created here; the entry is lost.
  testing::internal::CaptureStderr();
  kelvane::WriteLogEntry(AllOn(dir + "/missing"), 1, "", "CLIENT", "***", "lost", "c");
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(dir + "/missing"));
}

// A log folder that takes no entries is said once on standard error (the journal under
// systemd), however many entries are lost, and once more when it takes them again.
TEST(LogFile, AFolderThatCannotBeWrittenIsSaidOnceAndSoIsItsRecovery) {
  kvtest::Stage stage;
  struct Case {
    const char* what;
    std::string folder;
    std::function<void(const std::string&)> breakIt;
    const char* cause;
  };
  const Case cases[] = {
      {"a file", stage.dir() + "/File", [](const std::string& f) { std::ofstream(f) << "x"; },
       "Not a directory"},
      {"missing", stage.dir() + "/Gone", [](const std::string&) {}, "No such file or directory"},
  };
  for (const Case& c : cases) {
    c.breakIt(c.folder);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 4; ++i)
      kelvane::WriteLogEntry(AllOn(c.folder), 1, "", "CLIENT", "***", "lost", i % 2 ? "s" : "c");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "The log folder " + c.folder + " cannot be written: " + c.cause + "\n")
        << c.what;

    fs::remove(c.folder);
    fs::create_directories(c.folder);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i)
      kelvane::WriteLogEntry(AllOn(c.folder), 1, "", "CLIENT", "***", "kept", "c");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "The log folder " + c.folder + " can be written again\n")
        << c.what;
    // The first line counts the two entries of this log that were lost.
    const std::vector<std::string> lines = FileLines(TodayFile(c.folder, "c"));
    ASSERT_EQ(lines.size(), 4u) << c.what;
    EXPECT_NE(lines[0].find("Lines that could not be written to the log: 2"), std::string::npos)
        << c.what;
  }
}

// A read-only folder (a file system mounted read-only, which even root cannot write), in a
// child with a mount namespace of its own.
TEST(LogFile, AReadOnlyFolderIsSaidOnce) {
  kvtest::Stage stage;
  const std::string folder = stage.dir() + "/ReadOnly";
  const std::string said = stage.dir() + "/stderr";
  fs::create_directories(folder);
  const pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY, nullptr) != 0)
      _exit(77);
    const int fd = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || dup2(fd, 2) < 0) _exit(1);
    for (int i = 0; i < 3; ++i)
      kelvane::WriteLogEntry(AllOn(folder), 1, "", "CLIENT", "***", "lost", "c");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadAll(said),
            "The log folder " + folder + " cannot be written: Read-only file system\n");
}

// A log folder on a file system that fills up: whatever does not fit is lost whole, never
// as half a line that the next entry is glued to; both writers (the entries of the moment and
// the request log's batches) say once that the folder cannot be written, and once that it
// can again. In a child with a mount namespace and a tiny file system of its own.
TEST(LogFile, AFullFileSystemLeavesOnlyWholeLinesAndIsSaid) {
  kvtest::Stage stage;
  const std::string folder = stage.dir() + "/Tiny";
  const std::string said = stage.dir() + "/stderr";
  const std::string copy = stage.dir() + "/copy";
  fs::create_directories(folder);
  const pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
      _exit(77);
    const int fd = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || dup2(fd, 2) < 0) _exit(1);
    const std::string text(150, 'x');
    // The entries of the moment fill it up ...
    for (int i = 0; i < 600; ++i)
      kelvane::WriteLogEntry(AllOn(folder), 1, "", "CLIENT", "***", text + std::to_string(i), "c");
    // ... and the request log's batches find it full too.
    std::vector<kelvane::TKelvaneLogEntry> batch;
    for (int i = 0; i < 40; ++i) {
      kelvane::TKelvaneLogEntry e;
      e.Level = 2;
      e.Prefix = "c";
      e.Host = "127.0.0.1";
      e.Topic = "-->";
      e.Text = text + "batch" + std::to_string(i);
      e.LocalMs = kelvane::LocalNowMs();
      batch.push_back(e);
    }
    kelvane::WriteLogEntries(AllOn(folder), batch);
    std::filesystem::copy_file(TodayFile(folder, "c"), copy);
    // A few hundred bytes come free: a short entry fits, the next long one does not. That is
    // a nearly full disk still, not one that can be written again.
    const std::string today = TodayFile(folder, "c");
    ::truncate(today.c_str(), static_cast<off_t>(fs::file_size(today)) - 300);
    kelvane::WriteLogEntry(AllOn(folder), 1, "", "CLIENT", "***", "short", "c");
    for (int i = 0; i < 3; ++i)
      kelvane::WriteLogEntry(AllOn(folder), 1, "", "CLIENT", "***", text, "c");
    // Room again: the next entry is whole and the recovery is said.
    ::truncate(TodayFile(folder, "c").c_str(), 0);
    kelvane::WriteLogEntries(AllOn(folder), {batch.front()});
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::string full = ReadAll(copy);
  ASSERT_GT(full.size(), 40000u);
  ASSERT_LT(full.size(), 70000u);
  EXPECT_EQ(full.substr(full.size() - 2), "\r\n") << "the file ends in half a line";
  size_t lines = 0;
  for (size_t at = 0; at < full.size();) {
    const size_t end = full.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = full.substr(at, end - at);
    EXPECT_EQ(line.size(), 19 + 2 + 11 + 2 + 25 + 2 + 3 + 2 + 150 + std::to_string(lines).size())
        << "line " << lines << ": " << line;
    EXPECT_EQ(line.find("batch"), std::string::npos) << "a batch fit where nothing did";
    at = end + 2;
    ++lines;
  }
  EXPECT_EQ(ReadAll(said), "The log folder " + folder +
                               " cannot be written: No space left on device\n"
                               "The log folder " +
                               folder + " can be written again\n");
}

// A log folder removed while the service runs is made again by the next entry.
TEST(LogFile, ARemovedLogFolderIsMadeAgain) {
  kvtest::Stage stage;
  const std::string dir = stage.dir() + "/Log";
  fs::create_directories(dir);
  kelvane::WriteLogEntry(AllOn(dir), 1, "", "CLIENT", "***", "first", "c");
  ASSERT_EQ(FileLines(TodayFile(dir, "c")).size(), 1u);
  fs::remove_all(dir);
  testing::internal::CaptureStderr();
  kelvane::WriteLogEntry(AllOn(dir), 1, "", "CLIENT", "***", "second", "c");
  std::vector<kelvane::TKelvaneLogEntry> batch(1);
  batch[0].Level = 1;
  batch[0].Prefix = "s";
  batch[0].Text = "from the request log";
  batch[0].LocalMs = kelvane::LocalNowMs();
  fs::remove_all(dir);
  kelvane::WriteLogEntries(AllOn(dir), batch);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  std::vector<std::string> lines = FileLines(TodayFile(dir, "s"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("from the request log"), std::string::npos);
}

TEST(LogFile, AFileReplacedWhileTheLogIsOpenIsLeftForAFreshOne) {
  kvtest::Stage stage;
  std::string dir = stage.dir() + "/Log";
  fs::create_directories(dir);
  const std::string file = TodayFile(dir, "c");
  kelvane::WriteLogEntry(AllOn(dir), 1, "", "CLIENT", "***", "first", "c");
  ASSERT_EQ(FileLines(file).size(), 1u);

  // Taken away and a link put in its place: later entries neither follow the link nor vanish
  // into the old file for longer than the log's second of grace.
  fs::rename(file, dir + "/moved.txt");
  std::string target = stage.dir() + "/precious";
  { std::ofstream(target) << "keep me\n"; }
  fs::create_symlink(target, file);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  kelvane::WriteLogEntry(AllOn(dir), 1, "", "CLIENT", "***", "second", "c");
  EXPECT_EQ(ReadAll(target), "keep me\n");

  fs::remove(file);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  kelvane::WriteLogEntry(AllOn(dir), 1, "", "CLIENT", "***", "third", "c");
  // The entry the link refused is counted before the next.
  std::vector<std::string> lines = FileLines(file);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Lines that could not be written to the log: 1"), std::string::npos);
  EXPECT_NE(lines[1].find("third"), std::string::npos);
}

TEST(LogFile, EntriesAfterMidnightGoToTheNewDaysFile) {
  const kvtest::ZoneSwitch zone("UTC");
  kvtest::Stage stage;
  platform::resetSystemClock();
  std::string dir = stage.dir() + "/Log";
  fs::create_directories(dir);

  SetSimulatedUtc(stage, {2026, 12, 10, 23, 59, 59, 0});
  kelvane::WriteLogEntry(AllOn(dir), 1, "", "CLIENT", "***", "before midnight", "c");
  SetSimulatedUtc(stage, {2026, 12, 11, 0, 0, 0, 300});
  kelvane::WriteLogEntry(AllOn(dir), 1, "", "CLIENT", "***", "after midnight", "c");

  std::vector<std::string> before = FileLines(dir + "/c20261210.txt");
  std::vector<std::string> after = FileLines(dir + "/c20261211.txt");
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(before[0].substr(0, 19), "2026-12-10 23:59:59");
  EXPECT_NE(before[0].find("before midnight"), std::string::npos);
  EXPECT_EQ(after[0].substr(0, 19), "2026-12-11 00:00:00");
  EXPECT_NE(after[0].find("after midnight"), std::string::npos);
}

TEST(LogFile, LinesThatCouldNotBeWrittenAreCountedWhenWritingResumes) {
  // The folder is a file for a while: the lines of that while are lost, and the next block
  // that reaches a file of the same log starts by saying how many; the other log and a block
  // after that say nothing.
  kvtest::Stage stage;
  const std::string dir = stage.dir() + "/Log";
  fs::create_directories(dir);
  const TKelvaneLogGate gate = AllOn(dir);
  kelvane::WriteLogEntry(gate, 1, "", "SERVER", "***", "before", "s");
  fs::remove_all(dir);
  { std::ofstream(dir) << "in the way"; }
  kelvane::ReopenLogFiles();
  kelvane::WriteLogEntry(gate, 1, "", "SERVER", "***", "lost one", "s");
  kelvane::WriteLogEntry(gate, 1, "", "SERVER", "***", "lost two\r\nand three", "s");
  kelvane::TKelvaneLogEntry entry;
  entry.Level = 1;
  entry.Prefix = "s";
  entry.Host = "SERVER";
  entry.Text = "lost four";
  entry.LocalMs = kelvane::LocalNowMs();
  kelvane::WriteLogEntries(gate, {entry});
  fs::remove(dir);
  fs::create_directories(dir);
  kelvane::WriteLogEntry(gate, 1, "", "CLIENT", "***", "client", "c");
  entry.Text = "after";
  kelvane::WriteLogEntries(gate, {entry});
  kelvane::WriteLogEntry(gate, 1, "", "SERVER", "***", "later", "s");
  const std::vector<std::string> server = FileLines(TodayFile(dir, "s"));
  ASSERT_EQ(server.size(), 3u);
  EXPECT_NE(server[0].find("SERVER"), std::string::npos) << server[0];
  EXPECT_NE(server[0].find("ERR  Lines that could not be written to the log: 4"), std::string::npos)
      << server[0];
  EXPECT_NE(server[1].find("after"), std::string::npos);
  EXPECT_NE(server[2].find("later"), std::string::npos);
  const std::vector<std::string> client = FileLines(TodayFile(dir, "c"));
  ASSERT_EQ(client.size(), 1u);
  EXPECT_NE(client[0].find("client"), std::string::npos);
}

TEST(LogFile, EightThreadsAndTwoProcessesLoseNoLine) {
  kvtest::Stage stage;
  std::string dir = stage.dir() + "/Log";
  fs::create_directories(dir);
  const TKelvaneLogGate gate = AllOn(dir);
  constexpr int kPerWriter = 300;
  // Each entry is two lines; they must stay together.
  auto writer = [&](const std::string& name) {
    for (int i = 0; i < kPerWriter; ++i) {
      std::string id = name + "#" + std::to_string(i);
      kelvane::WriteLogEntry(gate, 2, "SNTP", name, "<--", id + " a\r\n" + id + " b", "c");
    }
  };
  std::string file = TodayFile(dir, "c");
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      writer("proc" + std::to_string(p));
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) threads.emplace_back(writer, "thread" + std::to_string(t));
  for (auto& t : threads) t.join();
  for (pid_t pid : children) {
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }

  // A test run across midnight may split the lines over two files.
  std::vector<std::string> lines;
  for (const auto& e : fs::directory_iterator(dir)) {
    auto more = FileLines(e.path().string());
    lines.insert(lines.end(), more.begin(), more.end());
  }
  ASSERT_EQ(lines.size(), 10u * kPerWriter * 2);
  // Each line: time, "SNTP", the writer as host, "<--", "<writer>#<n> a" or "... b".
  struct Parsed {
    std::string id, part;
  };
  auto parse = [](const std::string& line, Parsed& p) {
    if (line.size() < 66 || !IsTimeStamp(line.substr(0, 19))) return false;
    if (line.substr(19, 15) != "  SNTP         ") return false;
    std::string host = line.substr(34, 25);
    host.erase(host.find_last_not_of(' ') + 1);
    if (line.substr(59, 7) != "  <--  ") return false;
    std::string text = line.substr(66);
    if (text.size() < 3 || text[text.size() - 2] != ' ') return false;
    p.id = text.substr(0, text.size() - 2);
    p.part = text.substr(text.size() - 1);
    return p.id.rfind(host + "#", 0) == 0 && (p.part == "a" || p.part == "b");
  };
  std::set<std::string> seen;
  for (size_t i = 0; i < lines.size(); ++i) {
    Parsed m, n;
    ASSERT_TRUE(parse(lines[i], m)) << lines[i];
    if (m.part == "a") {
      ASSERT_LT(i + 1, lines.size());
      ASSERT_TRUE(parse(lines[i + 1], n)) << lines[i + 1];
      EXPECT_EQ(n.id, m.id) << "entry torn apart at line " << i;
      EXPECT_EQ(n.part, "b");
      EXPECT_TRUE(seen.insert(m.id).second) << "twice: " << m.id;
    }
  }
  EXPECT_EQ(seen.size(), 10u * kPerWriter);
  EXPECT_TRUE(fs::exists(file));
}

TEST(LogCleanUp, DeletesOnlyOldLogFilesOfThisLog) {
  kvtest::Stage stage;
  std::string dir = stage.dir() + "/Log";
  std::string outside = stage.dir() + "/outside";
  fs::create_directories(dir);
  fs::create_directories(outside);
  auto touch = [&](const std::string& name) { std::ofstream(dir + "/" + name) << "x\r\n"; };

  // Today 2026-12-10 with 30 days: 2026-11-10 and before go, 2026-11-11 and after stay.
  const std::vector<std::string> old = {"c20261110.txt", "s20261110.txt", "c20250101.txt"};
  const std::vector<std::string> kept = {
      "c20261210.txt", "s20261111.txt",  "c20261211.txt",  // within the limit, or later
      "C20200101.TXT", "S20200101.txt",  "c20200101.TXT",  // names this log never writes
      "notes.txt",     "c1.txt",         "s.txt",          // not a log name
      "c2026111.txt",  "c202611100.txt", "x20200101.txt",  // wrong length or side
      "c20200101.log", "c2020010a.txt",  "c20200101.txt.bak"};
  for (const auto& n : old) touch(n);
  for (const auto& n : kept) touch(n);
  fs::create_directories(dir + "/s20200102.txt");  // a folder with a log's name
  { std::ofstream(outside + "/precious.txt") << "keep\n"; }
  fs::create_symlink(outside + "/precious.txt", dir + "/c20200103.txt");

  const int64_t now = platform::partsToUnixMs({2026, 12, 10, 12, 0, 0, 0});
  EXPECT_EQ(kelvane::CleanLogFolder(dir, 0, now), 0);
  EXPECT_EQ(kelvane::CleanLogFolder(dir, -5, now), 0);
  for (const auto& n : old) EXPECT_TRUE(fs::exists(dir + "/" + n)) << n;

  EXPECT_EQ(kelvane::CleanLogFolder(dir, 30, now), static_cast<int>(old.size()));
  for (const auto& n : old) EXPECT_FALSE(fs::exists(dir + "/" + n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(dir + "/" + n)) << n;
  EXPECT_TRUE(fs::is_directory(dir + "/s20200102.txt"));
  EXPECT_TRUE(fs::is_symlink(dir + "/c20200103.txt"));
  EXPECT_EQ(ReadAll(outside + "/precious.txt"), "keep\n");

  // One day later the file of 2026-11-11 has reached the limit.
  const int64_t tomorrow = now + platform::kMsPerDay;
  EXPECT_EQ(kelvane::CleanLogFolder(dir, 30, tomorrow), 1);
  EXPECT_FALSE(fs::exists(dir + "/s20261111.txt"));
  EXPECT_EQ(kelvane::CleanLogFolder(stage.dir() + "/missing", 30, now), 0);
}

TEST(LogFormat, MillisecondTimeStamps) {
  struct Case {
    platform::DateTimeParts at;
    std::string text;
  } cases[] = {
      {{2026, 12, 10, 13, 45, 7, 123}, "2026-12-10 13:45:07,123"},
      {{1899, 12, 30, 0, 0, 0, 0}, "1899-12-30 00:00:00,000"},
      {{2036, 2, 7, 6, 28, 16, 999}, "2036-02-07 06:28:16,999"},
  };
  for (const Case& c : cases) {
    platform::TDateTime dt = platform::unixMsToDateTime(platform::partsToUnixMs(c.at));
    EXPECT_EQ(kelvane::FormatMsDateTime(dt), c.text);
  }
}
