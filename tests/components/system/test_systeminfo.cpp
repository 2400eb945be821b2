// System information: every property on a prepared stage (home, XDG directories, kernel
// reports), the processor texts by machine, large and hostile reports, the registered user,
// the local IPv4 addresses in a private network whose interfaces the test makes itself, and
// the system's and the socket layer's version.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaProperty>
#include <QSet>
#include <QString>
#include <QVariant>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "components/system/ASystemInfo.h"
#include "components/system/ASystemInfoProc.h"
#include "tests/harness/harness.h"

namespace {

// Runs the ip program with the given arguments through the harness. A nonzero exit records a
// non-fatal failure with the command's output, and the result is returned so each caller can
// ASSERT_TRUE on it and stop the test at the first step that failed.
bool ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  const int rc = kvtest::runCommand(argv, &out);
  if (rc != 0) ADD_FAILURE() << "ip failed: " << out;
  return rc == 0;
}

// Lists the IPv4 addresses of interfaces the test makes itself. Before any exist, only loopback is
// there, so the list is empty.
TEST(SystemInfo, LocalAddressesLeaveOutLoopbackAndComeInOrder) {
  if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no network namespaces here";
  ASSERT_TRUE(kvtest::enterPrivateNetwork());
  if (kvtest::findProgram("ip").empty()) GTEST_SKIP() << "ip is not installed";

  // Only loopback: nothing to list.
  EXPECT_TRUE(TAWinsockInfo().Addresses.isEmpty());

  // A veth pair gives two linked interfaces, kvsiA and kvsiB. With "brd +", ip derives each
  // broadcast address from the prefix, so the expected broadcast values below follow from the
  // prefix lengths alone.
  ASSERT_TRUE(ip({"link", "add", "kvsiA", "type", "veth", "peer", "name", "kvsiB"}));
  ASSERT_TRUE(ip({"addr", "add", "10.9.8.7/24", "brd", "+", "dev", "kvsiA"}));
  ASSERT_TRUE(ip({"addr", "add", "10.9.8.1/24", "brd", "+", "dev", "kvsiB"}));
  ASSERT_TRUE(ip({"addr", "add", "172.16.0.9/12", "brd", "+", "dev", "kvsiB"}));
  // The MTU of 1400 set on kvsiA is what its row's ReassemblySize must show. Both links are
  // brought up so that IFF_UP appears in AddressType.
  ASSERT_TRUE(ip({"link", "set", "kvsiA", "mtu", "1400", "up"}));
  ASSERT_TRUE(ip({"link", "set", "kvsiB", "up"}));

  TASystemInfo info;
  const TAIpAddressTable& t = info.Winsock().Addresses;
  ASSERT_EQ(t, QStringList({"10.9.8.1", "10.9.8.7", "172.16.0.9"}));
  ASSERT_EQ(t.Rows.size(), 3u);
  EXPECT_EQ(t.Rows[1].Address, "10.9.8.7");
  EXPECT_EQ(t.Rows[1].Mask, "255.255.255.0");
  EXPECT_EQ(t.Rows[1].BroadcastAddress, "10.9.8.255");
  EXPECT_EQ(t.Rows[1].InterfaceIndex, int(if_nametoindex("kvsiA")));
  EXPECT_EQ(t.Rows[1].ReassemblySize, 1400);
  EXPECT_TRUE(t.Rows[1].AddressType & IFF_UP);
  EXPECT_EQ(t.Rows[2].Mask, "255.240.0.0");
  EXPECT_EQ(t.Rows[2].BroadcastAddress, "172.31.255.255");
  EXPECT_EQ(t.Rows[0].InterfaceIndex, int(if_nametoindex("kvsiB")));
}

// Major and minor must form the start of the uname release. For example, a release of "6.8.0-31"
// needs MajorVersion "6" and MinorVersion "8".
TEST(SystemInfo, VersionIsTheKernelRelease) {
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  TASystemInfo info;
  const QString release = QString::fromUtf8(u.release);
  EXPECT_TRUE(release.startsWith(info.MajorVersion() + "." + info.MinorVersion()))
      << release.toStdString();
  EXPECT_GT(info.MajorVersion().toInt(), 0);
  EXPECT_EQ(info.Platform(), QString::fromUtf8(u.sysname));
  EXPECT_FALSE(info.OSName().isEmpty());
  EXPECT_FALSE(info.ComputerName().isEmpty());
  EXPECT_FALSE(info.NetworkUserName().isEmpty());
  EXPECT_GT(info.NumberOfProcessors(), 0);

  // The socket layer is the kernel's.
  const TAWinsockInfo& w = info.Winsock();
  // The socket layer's version is the same major.minor pair, and its description is the uname
  // sysname followed by " sockets".
  EXPECT_EQ(w.Version, info.MajorVersion() + "." + info.MinorVersion());
  EXPECT_EQ(w.Description, QString::fromUtf8(u.sysname) + " sockets");
  EXPECT_EQ(w.Status, "Running");
  EXPECT_EQ(w.HostName, info.ComputerName());
}

// The stage: a home, XDG directories and kernel reports of the test's own, and no CUPS.
class SystemInfoStage : public ::testing::Test {
 protected:
  // Points each source the component reads at the stage directory. Every test gets a fresh stage_,
  // so the files written by one test are not seen by another.
  void SetUp() override {
    dir_ = QString::fromStdString(stage_.dir());
    home_ = dir_ + "/home/tester";
    for (const QString& d : {home_, dir_ + "/cfg", dir_ + "/tmp", dir_ + "/proc"}) QDir().mkpath(d);
    Set("HOME", home_);
    Set("XDG_CONFIG_HOME", dir_ + "/cfg/");   // trailing slash: still the folder
    unsetenv("XDG_DATA_HOME");                // the default below HOME
    Set("XDG_CACHE_HOME", "relative/cache");  // not absolute: ignored
    Set("XDG_STATE_HOME", dir_ + "/state//");
    Set("TMPDIR", dir_ + "/tmp/");
    Set("KELVANE_PROC", dir_ + "/proc");
    Set("CUPS_SERVER", dir_ + "/no-cups.sock");
    // Cleared so that values of these names from the caller's environment are absent while the
    // properties of the same names are checked against machine folders.
    unsetenv("SystemRoot");
    unsetenv("ProgramFiles");
  }
  // Overwrites any existing value, passing the text as UTF-8.
  static void Set(const char* name, const QString& value) {
    setenv(name, value.toUtf8().constData(), 1);
  }
  // Replaces a stage file with exactly the given bytes. A failed open ends only this helper,
  // because ASSERT returns from the enclosing function, so the calling test goes on.
  void Write(const QString& name, const QByteArray& text) {
    QFile f(dir_ + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  }
  // A machine folder is there where the machine has it.
  static QString Machine(const char* path) {
    return QFileInfo(QString::fromLatin1(path)).isDir() ? QString::fromLatin1(path) : QString();
  }

  kvtest::Stage stage_;
  QString dir_, home_;
};

TEST_F(SystemInfoStage, EveryPropertyFromItsSource) {
  // Covers each parse case. The desktop path keeps its space and loses its trailing slash. The
  // indented documents line is absolute and holds an escaped quote. A pictures entry of bare $HOME
  // switches that folder off. The unquoted templates line is not taken. Music has no property of
  // its own to check.
  Write("cfg/user-dirs.dirs",
        "# written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Schreib tisch/\"\n"
        "  XDG_DOCUMENTS_DIR=\"/data/Doku\\\"mente\"\n"
        "XDG_PICTURES_DIR=\"$HOME/\"\n"       // switched off
        "XDG_TEMPLATES_DIR=$HOME/Vorlagen\n"  // not quoted: not taken
        "XDG_MUSIC_DIR=\"$HOME/Musik\"\n");
  // Values are in kB and passed through unchanged. AvailPhysMemory is taken from MemAvailable
  // (9876543), not MemFree (1000).
  Write("proc/meminfo",
        "MemTotal:       16303412 kB\nMemFree:          1000 kB\n"
        "MemAvailable:    9876543 kB\nBuffers:  12 kB\nSwapTotal:       2097148 kB\n"
        "SwapFree:        2000000 kB\n");
  // Three processor blocks give NumberOfProcessors 3. The cpu family of 6 is fed to
  // ProcessorTypeText for the expected value.
  QByteArray cpuinfo;
  for (int i = 0; i < 3; ++i)
    cpuinfo += "processor\t: " + QByteArray::number(i) +
               "\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 85\n\n";
  Write("proc/cpuinfo", cpuinfo);
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  const QString machine = QString::fromUtf8(u.machine);

  TASystemInfo info;
  // XDG_DATA_HOME is unset, so the data folder is the default below HOME, and Fonts, Programs and
  // LocalAppData sit under it.
  const QString local = home_ + "/.local/share";
  // Expected derivations from the stage: AppData comes from XDG_CONFIG_HOME without its trailing
  // slash. Cache falls back to HOME/.cache because the relative value is ignored. LocalSettings is
  // XDG_STATE_HOME with its doubled slashes gone. Temp is TMPDIR without its slash.
  const std::vector<std::pair<const char*, QVariant>> expected = {
      {"AppData", dir_ + "/cfg"},
      {"Cache", home_ + "/.cache"},
      {"Cookies", ""},
      {"DeskTop", home_ + "/Schreib tisch"},
      {"Favorites", ""},
      {"Fonts", local + "/fonts"},
      {"History", ""},
      {"NetHood", ""},
      {"Personal", "/data/Doku\"mente"},
      {"PrintHood", ""},
      {"Programs", local + "/applications"},
      {"Recent", ""},
      {"SendTo", ""},
      {"StartMenu", dir_ + "/cfg/menus"},
      {"StartUp", dir_ + "/cfg/autostart"},
      {"Templates", ""},
      {"Windows", Machine("/usr")},
      {"System", Machine("/usr/lib")},
      {"Temp", dir_ + "/tmp"},
      {"CommonFiles", Machine("/usr/share")},
      {"Config", Machine("/etc")},
      {"Device", Machine("/lib/modules")},
      {"Media", Machine("/usr/share/sounds")},
      {"OtherDevice", Machine("/lib/firmware")},
      {"ProgramFiles", Machine("/opt")},
      {"SystemRoot", Machine("/usr")},
      {"WallPaper", Machine("/usr/share/backgrounds")},
      {"MyPictures", ""},
      {"LocalSettings", dir_ + "/state"},
      {"LocalAppData", local},
      {"Content", ""},
      {"CommonStartMenu", Machine("/etc/xdg/menus")},
      {"CommonStartUp", Machine("/etc/xdg/autostart")},
      {"CommonCommonStartUp", Machine("/etc/xdg/autostart")},
      {"CommonCommonTemplates", ""},
      {"CommonAppData", Machine("/var/lib")},
      {"CommonDeskTop", ""},
      {"CommonFavorites", ""},
      {"CommonPrograms", Machine("/usr/share/applications")},
      {"NumberOfProcessors", 3},
      {"Architecture", ArchitectureText(machine)},
      {"ProcessorType", ProcessorTypeText(machine, 6)},
      {"TotalPhysMemory", 16303412},
      {"AvailPhysMemory", 9876543},
      {"TotalSwapMemory", 2097148},
      {"AvailSwapMemory", 2000000},
      {"RegUserName", info.RegUserName()},  // the machine's own record: its own test
      {"RegCompanyName", ""},
      {"ComputerName", info.ComputerName()},
      {"NetworkUserName", info.NetworkUserName()},
      {"MajorVersion", info.MajorVersion()},  // the kernel's: tested above
      {"MinorVersion", info.MinorVersion()},
      {"ServicePackMajor", "0"},
      {"ServicePackMinor", "0"},
      {"BuildNumber", info.BuildNumber()},
      {"Platform", QString::fromUtf8(u.sysname)},
      {"OSName", info.OSName()},
      {"PlatformID", ""},
      {"CurrentPrinter", ""},  // no CUPS, no printers
      {"Printers", QStringList()},
  };
  QSet<QString> listed;
  for (const auto& [name, value] : expected) {
    EXPECT_EQ(info.property(name), value) << name;
    listed << QString::fromLatin1(name);
  }
  // The table names every published property of the component.
  const QMetaObject* meta = info.metaObject();
  // Starting at propertyOffset leaves out inherited QObject properties. Every own property must
  // appear in the table, and with the count check below, the table can hold no extra or duplicate
  // names.
  for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
    EXPECT_TRUE(listed.contains(QString::fromLatin1(meta->property(i).name())))
        << meta->property(i).name();
  EXPECT_EQ(meta->propertyCount() - meta->propertyOffset(), int(expected.size()));
  // On x86_64 the texts are pinned; family 6 reads as "Pentium".
  if (machine == "x86_64") {
    EXPECT_EQ(info.Architecture(), "Intel Processor Architecture");
    EXPECT_EQ(info.ProcessorType(), "Pentium");
  }

  // Only the printer can be set; every other property keeps its value.
  EXPECT_FALSE(info.setProperty("AppData", QStringLiteral("/elsewhere")));
  EXPECT_EQ(info.AppData(), dir_ + "/cfg");

  // The memory figures are read afresh on each access; a kernel without MemAvailable gives
  // the free memory.
  Write("proc/meminfo", "MemTotal: 8000 kB\nMemFree: 4321 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n");
  EXPECT_EQ(info.TotalPhysMemory(), 8000);
  EXPECT_EQ(info.AvailPhysMemory(), 4321);
  EXPECT_EQ(info.TotalSwapMemory(), 0);
  // Without the report, nothing.
  QFile::remove(dir_ + "/proc/meminfo");
  EXPECT_EQ(info.TotalPhysMemory(), 0);
  EXPECT_EQ(info.AvailSwapMemory(), 0);
}

// The cpuinfo report runs to about 2.5 MB (4096 blocks, each with a 600-byte flags line), and it
// must still count every block.
TEST_F(SystemInfoStage, LargeAndHostileReports) {
  // A machine of 4096 processors, and a user-dirs.dirs with one line of a megabyte.
  QByteArray cpuinfo;
  for (int i = 0; i < 4096; ++i)
    cpuinfo += "processor\t: " + QByteArray::number(i) +
               "\ncpu family\t: 15\nflags\t\t: " + QByteArray(600, 'f') + "\n\n";
  Write("proc/cpuinfo", cpuinfo);
  Write("cfg/user-dirs.dirs",
        "XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"\nXDG_TEMPLATES_DIR=\"\"\n"
        "XDG_PICTURES_DIR=\"\\\nXDG_DESKTOP_DIR=\"$HOME/" +
            QByteArray(1 << 20, 'd') + "\"\n");
  // Each line tests a number rule. A 20-digit total exceeds 64 bits, so it reads as 0. A negative
  // MemAvailable falls back to MemFree, 77. A SwapTotal of 2^42 kB fits 64 bits but not an int, so
  // it is capped at INT_MAX. An empty SwapFree gives 0. The explicit length of 12 keeps the NUL
  // and the bytes after it in the file.
  Write("proc/meminfo", QByteArray("MemTotal: 99999999999999999999 kB\nMemAvailable: -5 kB\n"
                                   "MemFree: 77 kB\nSwapTotal: 4398046511104 kB\nSwapFree:\n") +
                            QByteArray("\0\xff\xfe garbage\n", 12));
  TASystemInfo info;
  EXPECT_EQ(info.NumberOfProcessors(), 4096);
  // "$HOMEWORK", an empty path, a lone backslash and a line cut off by the bound on the
  // file's size name nothing.
  EXPECT_EQ(info.DeskTop(), "");
  EXPECT_EQ(info.Personal(), "");
  EXPECT_EQ(info.Templates(), "");
  EXPECT_EQ(info.MyPictures(), "");
  EXPECT_EQ(info.TotalPhysMemory(), 0);        // not a number we can hold
  EXPECT_EQ(info.AvailPhysMemory(), 77);       // no usable estimate: the free memory
  EXPECT_EQ(info.TotalSwapMemory(), INT_MAX);  // more than the figure holds
  EXPECT_EQ(info.AvailSwapMemory(), 0);
}

// The machine string picks the architecture, and for the i-series the family can override the
// name. An i686 with family 4 reads as 80486, while family 2 reads as Unknown. x86_64 gives
// Pentium for any family, and -1 stands for a report without a family.
TEST(SystemInfo, ProcessorTextsByMachine) {
  struct Case {
    const char* machine;
    int family;
    const char* architecture;
    const char* type;
  };
  const char* intel = "Intel Processor Architecture";
  const char* unknown = "Unknown Processor Architecture";
  const Case cases[] = {
      {"x86_64", 6, intel, "Pentium"},
      {"x86_64", 25, intel, "Pentium"},
      {"x86_64", -1, intel, "Pentium"},
      {"i386", 3, intel, "80386"},
      {"i386", -1, intel, "80386"},
      {"i486", -1, intel, "80486"},
      {"i686", 4, intel, "80486"},
      {"i586", -1, intel, "Pentium"},
      {"i686", 2, intel, "Unknown"},
      {"mips64", -1, "MIPS Processor Architecture", "Unknown"},
      {"alpha", -1, "DEC ALPHA Processor Architecture", "Unknown"},
      {"ppc64le", -1, "PPC Processor Architecture", "Unknown"},
      {"powerpc", -1, "PPC Processor Architecture", "Unknown"},
      {"aarch64", -1, unknown, "Unknown"},
      {"riscv64", 6, unknown, "Unknown"},
      {"", -1, unknown, "Unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ArchitectureText(c.machine), c.architecture) << c.machine;
    EXPECT_EQ(ProcessorTypeText(c.machine, c.family), c.type) << c.machine << " " << c.family;
  }
}

// The registered user is the full name of the user's own passwd entry.
TEST(SystemInfo, RegisteredUserIsThePasswdFullName) {
  // The entry is looked up by effective uid. Its fifth field holds the comment, whose first
  // comma-separated part is the full name. For example, "A Tester,Room 1" gives "A Tester", with
  // trailing slashes and backslashes then cut off.
  std::string entry;
  ASSERT_EQ(kvtest::runCommand({"getent", "passwd", std::to_string(geteuid())}, &entry), 0);
  const QStringList fields = QString::fromStdString(entry).trimmed().split(':');
  // Fewer than five fields means the entry has no full-name field to compare.
  ASSERT_GE(fields.size(), 5);
  QString fullName = fields[4].section(',', 0, 0).trimmed();
  while (fullName.endsWith('/') || fullName.endsWith('\\')) fullName.chop(1);
  TASystemInfo info;
  EXPECT_EQ(info.RegUserName(), fullName);
  EXPECT_EQ(info.RegCompanyName(), "");
}

}  // namespace
