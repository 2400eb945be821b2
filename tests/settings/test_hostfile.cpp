// The host file: where it is read from and written to, the reader's rules (sections in
// protocol order, the first of keys repeated in any case, values split from the right), the
// writer (backup, the later of two rows of one host and protocol, an empty list kept), a
// large file, hostile input, and what a save without the right says.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/files/inifile.h"
#include "settings/HostFile.h"
#include "settings/Protocols.h"
#include "tests/harness/harness.h"
#include "tests/harness/outsider.h"

namespace {

void writeFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

THostFileEntry entry(const char* host, int protocol, const char* description = "",
                     const char* country = "", const char* state = "") {
  THostFileEntry e;
  e.Host = QString::fromUtf8(host);
  e.ProtocolIndex = protocol;
  e.Description = QString::fromUtf8(description);
  e.Country = QString::fromUtf8(country);
  e.State = QString::fromUtf8(state);
  return e;
}

TEST(HostFileLocation, TheMachineCopyComesFirstThenTheShippedPlaces) {
  kvtest::Stage stage;
  const std::string programs = stage.dir() + "/programs";
  EXPECT_EQ(MachineHostFile(), stage.root() + "/hosts.dat");
  EXPECT_EQ(MachineHostBackup(), stage.root() + "/hosts.bak");
  EXPECT_EQ(
      HostFileSearchOrder(programs),
      (std::vector<std::string>{stage.root() + "/hosts.dat", stage.root() + "/hosts.bak",
                                programs + "/config/hosts.dat", programs + "/config/hosts.bak",
                                programs + "/hosts.dat", programs + "/hosts.bak"}));
  EXPECT_EQ(FindHostFile(programs), "");
  writeFile(programs + "/Config/HOSTS.dat", "[SNTP]\nshipped=;;\n");
  EXPECT_EQ(FindHostFile(programs), programs + "/Config/HOSTS.dat");
  writeFile(stage.root() + "/hosts.bak", "");
  EXPECT_EQ(FindHostFile(programs), stage.root() + "/hosts.bak");
  writeFile(stage.root() + "/hosts.dat", "");
  EXPECT_EQ(FindHostFile(programs), stage.root() + "/hosts.dat");
}

TEST(HostFileLocation, WithoutAStageTheMachineCopyIsBesideTheMachineHive) {
  kvtest::Stage stage;
  unsetenv("KELVANE_ROOT");
  EXPECT_EQ(MachineHostFile(), "/var/lib/kelvane/hosts.dat");
  EXPECT_EQ(MachineHostBackup(), "/var/lib/kelvane/hosts.bak");
}

TEST(HostFileReader, SectionsInProtocolOrderFirstKeyOfACaseSplitFromTheRight) {
  kvtest::Stage stage;
  const std::string path = stage.dir() + "/hosts.dat";
  writeFile(path,
            "; comment\r\n"
            "[nist]\r\n"
            "n.example=NIST server;US;CO\r\n"
            "[SNTP]\r\n"
            "b.example=Two;Fields\r\n"
            "B.EXAMPLE=repeated in another case\r\n"
            "a.example=One;Two;Germany;BY\r\n"
            "=no host\r\n"
            "c.example\r\n"
            "[Unknown]\r\n"
            "u.example=not a protocol\r\n"
            "[DaytimeUDP]\r\n"
            "d.example=\"quoted; value;;\"\r\n"
            "w.example=Caf\xE9;;\r\n");  // Windows-1252
  const QList<THostFileEntry> e = ReadHostFile(path);
  struct Want {
    const char* host;
    int protocol;
    const char* description;
    const char* country;
    const char* state;
  } want[] = {
      {"b.example", piSntp, "Two", "Fields", ""},
      {"a.example", piSntp, "One;Two", "Germany", "BY"},
      {"c.example", piSntp, "", "", ""},  // a line without "=" is a key without a value
      {"d.example", piDaytimeUdp, "quoted; value", "", ""},  // its quotes taken off
      {"w.example", piDaytimeUdp, "Caf\xC3\xA9", "", ""},
      {"n.example", piNist, "NIST server", "US", "CO"},
  };
  ASSERT_EQ(e.size(), qsizetype(std::size(want)));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].host);
    EXPECT_EQ(e[i].Host, QString::fromUtf8(want[i].host));
    EXPECT_EQ(e[i].ProtocolIndex, want[i].protocol);
    EXPECT_EQ(e[i].Description, QString::fromUtf8(want[i].description));
    EXPECT_EQ(e[i].Country, QString::fromUtf8(want[i].country));
    EXPECT_EQ(e[i].State, QString::fromUtf8(want[i].state));
  }
  EXPECT_TRUE(ReadHostFile(stage.dir() + "/missing.dat").isEmpty());
  EXPECT_TRUE(ReadHostFile("").isEmpty());
}

TEST(HostFileWriter, WritesTheMachineCopyKeepingTheFileItReplacesAsBackup) {
  kvtest::Stage stage;
  QString error;
  // The first save: nothing to keep.
  ASSERT_TRUE(WriteHostFile(
      {entry("a.example", piSntp, "A;with;semicolons", "DE", "BY"), entry("t.example", piTimeTcp),
       entry("bad.example", 6, "unknown protocol"), entry("SAME.example", piNist, "first"),
       entry("same.example", piNist, "later wins")},
      error))
      << error.toStdString();
  EXPECT_FALSE(std::filesystem::exists(MachineHostBackup()));
  const std::string first = readFile(MachineHostFile());
  platform::IniFile ini(MachineHostFile());
  EXPECT_EQ(ini.readString("SNTP", "a.example"), "A;with;semicolons;DE;BY");
  EXPECT_EQ(ini.readString("TimeTCP", "t.example"), ";;");
  EXPECT_EQ(ini.keys("NIST").size(), 1u);
  EXPECT_EQ(ini.readString("NIST", "same.example"), "later wins;;");
  EXPECT_EQ(ini.sections().size(), 3u);

  // What is written reads back as it was given.
  const QList<THostFileEntry> back = ReadHostFile(MachineHostFile());
  ASSERT_EQ(back.size(), 3);
  EXPECT_EQ(back[0].Description, "A;with;semicolons");
  EXPECT_EQ(back[0].Country, "DE");
  EXPECT_EQ(back[0].State, "BY");

  // The second save keeps the first file as the backup; an empty list is a list too.
  ASSERT_TRUE(WriteHostFile({}, error));
  EXPECT_EQ(readFile(MachineHostBackup()), first);
  EXPECT_TRUE(std::filesystem::exists(MachineHostFile()));
  EXPECT_TRUE(ReadHostFile(MachineHostFile()).isEmpty());

  // A first save of an empty list makes the file too, so the shipped list does not return.
  std::filesystem::remove(MachineHostFile());
  ASSERT_TRUE(WriteHostFile({}, error));
  EXPECT_EQ(FindHostFile(stage.dir()), MachineHostFile());
}

TEST(HostFileWriter, ANameOrValueCannotAddLinesOrSections) {
  kvtest::Stage stage;
  QString error;
  ASSERT_TRUE(WriteHostFile({entry("evil.example\n[NIST]\nx", piSntp, "desc\r\n[TimeTCP]\ny=z"),
                             entry("plain.example", piSntp)},
                            error));
  const QList<THostFileEntry> back = ReadHostFile(MachineHostFile());
  ASSERT_EQ(back.size(), 2);
  for (const THostFileEntry& e : back) EXPECT_EQ(e.ProtocolIndex, piSntp);
  EXPECT_FALSE(back[0].Host.contains(u'\n'));
  EXPECT_FALSE(back[0].Description.contains(u'\n'));
}

// A user outside the group cannot look into the machine's folder: the reader goes on to the
// shipped list, and says which file it passed over and why, so the list is not taken for the
// machine's. A machine's copy that is simply not there is no fault.
TEST(HostFileLocation, AMachineCopyThatCannotBeReadIsPassedOverAndNamed) {
  kvtest::Stage stage;
  const std::string programs = stage.dir() + "/programs";
  writeFile(programs + "/config/hosts.dat", "[SNTP]\nshipped.example=;;\n");
  THostFileFault fault{"stale", 1};
  EXPECT_EQ(FindHostFile(programs, &fault), programs + "/config/hosts.dat");
  EXPECT_EQ(fault.Error, 0);
  EXPECT_EQ(fault.Path, "");

  writeFile(MachineHostFile(), "[SNTP]\nmachine.example=;;\n");
  EXPECT_EQ(FindHostFile(programs, &fault), MachineHostFile());
  EXPECT_EQ(fault.Error, 0);
  {
    kvtest::Outsider outsider(stage.root());
    ASSERT_TRUE(outsider.ok());
    EXPECT_EQ(FindHostFile(programs, &fault), programs + "/config/hosts.dat");
    EXPECT_EQ(fault.Path, MachineHostFile());
    EXPECT_EQ(fault.Error, EACCES);
    EXPECT_EQ(FindHostFile(programs), programs + "/config/hosts.dat");
  }
  EXPECT_EQ(FindHostFile(programs, &fault), MachineHostFile());
  EXPECT_EQ(fault.Error, 0);
}

TEST(HostFileWriter, AMissingRightSaysWhoMaySave) {
  kvtest::Stage stage;
  writeFile(MachineHostFile(), "[SNTP]\nold.example=;;\n");
  const std::string before = readFile(MachineHostFile());
  // The machine's folder as the installation leaves it for a user outside the group (root
  // may write anywhere: the save runs as an ordinary user then).
  const bool root = geteuid() == 0;
  ASSERT_EQ(chmod(stage.dir().c_str(), 0711), 0);
  ASSERT_EQ(chmod(stage.root().c_str(), root ? 0755 : 0555), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    QString error;
    const bool saved = WriteHostFile({entry("new.example", piSntp)}, error);
    const std::string text = error.toStdString();
    if (write(fds[1], text.data(), text.size()) < 0) _exit(3);
    _exit(saved ? 1 : 0);
  }
  close(fds[1]);
  std::string message;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) message.append(buf, std::size_t(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the save went through: " << message;
  chmod(stage.root().c_str(), 0755);
  EXPECT_EQ(message, "Unable to write to " + MachineHostFile() +
                         ": Permission denied. Only root and the members of the group kelvane "
                         "may change the server list.");
  EXPECT_EQ(readFile(MachineHostFile()), before);
}

TEST(HostFileReader, AFileOfManyEntriesReadsAndWritesWhole) {
  kvtest::Stage stage;
  constexpr int kPerSection = 20000;
  std::string text;
  for (const TKelvaneProtocol& p : KelvaneProtocols) {
    text += std::string("[") + p.Section + "]\n";
    for (int i = 0; i < kPerSection; ++i)
      text += "ntp" + std::to_string(i) + ".example.org=Server " + std::to_string(i) + ";C;S\n";
  }
  writeFile(MachineHostFile(), text);
  const QList<THostFileEntry> entries = ReadHostFile(MachineHostFile());
  ASSERT_EQ(entries.size(), kProtocolCount * kPerSection);
  EXPECT_EQ(entries.back().Host, QString("ntp%1.example.org").arg(kPerSection - 1));
  EXPECT_EQ(entries.back().ProtocolIndex, piNist);
  QString error;
  ASSERT_TRUE(WriteHostFile(entries, error));
  EXPECT_EQ(ReadHostFile(MachineHostFile()).size(), entries.size());
}

TEST(HostFileReader, HostileBytesGiveRowsOrNoneButNeverMore) {
  kvtest::Stage stage;
  std::mt19937 random(23);
  std::string noise(1 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  // Random bytes, then section headers, '=', ';' and line ends among them.
  for (const std::string& text :
       {noise, "[SNTP]\n" + noise, "[SNTP]\n" + std::string(1 << 20, ';') + "\n",
        "[SNTP]\nx=" + std::string(1 << 20, 'a') + "\n", std::string(1 << 20, '[')}) {
    writeFile(MachineHostFile(), text);
    const QList<THostFileEntry> entries = ReadHostFile(MachineHostFile());
    for (const THostFileEntry& e : entries) {
      EXPECT_FALSE(e.Host.isEmpty());
      EXPECT_TRUE(ValidProtocolIndex(e.ProtocolIndex));
    }
    EXPECT_LE(entries.size(), qsizetype(text.size()));
  }
}

}  // namespace
