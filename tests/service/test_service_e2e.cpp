// The service program end to end, each test in its own network namespace and stage: installed
// and controlled through service control (built-in backend), its command-line switches, and a
// running service that takes settings saves, requests and bad values from other processes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "kelvane_version.h"
#include "platform/core/paths.h"
#include "platform/registry/registry.h"
#include "platform/scm/channel.h"
#include "platform/scm/scm.h"
#include "settings/AKelvaneSettings.h"
#include "tests/harness/harness.h"
#include "tests/platform/scm/scm_fixture.h"
#include "tests/service/service_stage.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kServiceKey = "System\\CurrentControlSet\\Services\\KelvaneSync";
const std::string kStarted =
    "  CLIENT                     ***  Kelvane Client (v" KELVANE_VERSION ") started\r\n";
const std::string kStopped = "  CLIENT                     ***  Kelvane Client stopped\r\n";
const std::string kUpdating = "  CLIENT                     ***  Updating configuration data\r\n";

class ServiceE2E : public servicetest::ServiceStageE2E {
 protected:
  // Where the service's files go on this stage.
  void SeedSettings() {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(SettingsKey, true));
    reg.writeString("LogPath", logDir_);
    reg.writeString("InstallPath", stage_->dir());
  }

  int Run(const std::vector<std::string>& argv, std::string* out = nullptr) {
    std::string text;
    int rc = kvtest::runCommand(argv, &text, 40s);
    if (out) *out = text;
    return rc;
  }

  std::string Log() { return kvtest::readLogFiles(logDir_, "c"); }
  int Count(const std::string& text) {
    std::string log = Log();
    int n = 0;
    for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++n;
    return n;
  }
  bool WaitFor(const std::string& text, int times = 1, std::chrono::milliseconds timeout = 5s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (Count(text) < times && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(50ms);
    return Count(text) >= times;
  }
  bool ValueExists(const std::string& name) {
    platform::Registry reg(platform::Hive::LocalMachine);
    return reg.openKeyReadOnly(SettingsKey) && reg.valueExists(name);
  }
  bool WaitGone(const std::string& name, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (ValueExists(name) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(20ms);
    return !ValueExists(name);
  }
  template <typename F>
  void WithSettingsKey(F f) {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(SettingsKey, true));
    f(reg);
  }
};

}  // namespace

TEST_F(ServiceE2E, InstalledServiceStartsAnswersAndStops) {
  std::string out;
  ASSERT_EQ(Run({sync_, "-install"}, &out), 0) << out;
  EXPECT_NE(out.find("Service installed successfully"), std::string::npos) << out;
  {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKeyReadOnly(kServiceKey));
    EXPECT_EQ(reg.readString("ImagePath").find(sync_), 1u) << reg.readString("ImagePath");
    EXPECT_EQ(reg.readString("DisplayName"), "Kelvane");
    EXPECT_EQ(reg.readInteger("Type"), 0x110);  // own process, interactive
    EXPECT_EQ(reg.readInteger("Start"), 2);     // automatic
    EXPECT_EQ(reg.readInteger("ErrorControl"), 1);
  }

  ASSERT_EQ(Run({sc_, "query", "KelvaneSync"}, &out), 0) << out;
  EXPECT_NE(out.find("STOPPED"), std::string::npos) << out;

  SeedSettings();
  ASSERT_EQ(Run({sc_, "start", "KelvaneSync"}, &out), 0) << out;
  ASSERT_EQ(Run({sc_, "query", "KelvaneSync"}, &out), 0) << out;
  EXPECT_NE(out.find("RUNNING"), std::string::npos) << out;
  size_t pidAt = out.find("PID: ");
  ASSERT_NE(pidAt, std::string::npos) << out;
  servicePid_ = std::atoi(out.c_str() + pidAt + 5);
  ASSERT_GT(servicePid_, 0);
  EXPECT_EQ(kill(servicePid_, 0), 0) << "the process the query names runs";
  ASSERT_TRUE(WaitFor(kStarted)) << Log();

  ASSERT_EQ(Run({sc_, "stop", "KelvaneSync"}, &out), 0) << out;
  ASSERT_EQ(Run({sc_, "query", "KelvaneSync"}, &out), 0) << out;
  EXPECT_NE(out.find("STOPPED"), std::string::npos) << out;
  std::string log = Log();
  EXPECT_EQ(Count(kStarted), 1);
  EXPECT_EQ(Count(kStopped), 1);
  ASSERT_GE(log.size(), kStopped.size());
  EXPECT_EQ(log.substr(log.size() - kStopped.size()), kStopped) << "the stop line comes last";
  // The process ends after the stop is reported, once the sanitizers' leak check is through:
  // seconds on a busy machine.
  auto end = std::chrono::steady_clock::now() + 30s;
  while (kill(servicePid_, 0) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  EXPECT_NE(kill(servicePid_, 0), 0) << "the process has ended";
  servicePid_ = 0;

  ASSERT_EQ(Run({sync_, "-uninstall"}, &out), 0) << out;
  EXPECT_NE(out.find("Service uninstalled successfully"), std::string::npos) << out;
  EXPECT_NE(Run({sc_, "query", "KelvaneSync"}, &out), 0) << out;
}

TEST_F(ServiceE2E, CommandLineSwitches) {
  auto installed = [] {
    platform::Registry reg(platform::Hive::LocalMachine);
    return reg.keyExists(kServiceKey);
  };
  struct Step {
    std::vector<std::string> args;
    bool installedAfter;
    std::string message;  // empty: nothing printed
  } steps[] = {
      {{"/INSTALL"}, true, "Service installed successfully"},
      {{"-UnInstall", "-SILENT"}, false, ""},
      {{"-Install", "/silent"}, true, ""},
      {{"/uninstall"}, false, "Service uninstalled successfully"},
  };
  for (const Step& s : steps) {
    std::vector<std::string> argv{sync_};
    argv.insert(argv.end(), s.args.begin(), s.args.end());
    std::string out;
    EXPECT_EQ(Run(argv, &out), 0) << s.args[0] << ": " << out;
    EXPECT_EQ(installed(), s.installedAfter) << s.args[0];
    if (s.message.empty())
      EXPECT_EQ(out, "") << s.args[0];
    else
      EXPECT_NE(out.find(s.message), std::string::npos) << s.args[0] << ": " << out;
  }
  // Started by hand, without a switch, it is no service and says so.
  std::string out;
  EXPECT_NE(Run({sync_}, &out), 0);
  EXPECT_FALSE(out.empty());
}

TEST_F(ServiceE2E, RunningServiceTakesSavesRequestsAndBadValues) {
  SeedSettings();
  kvtest::PeerProcess service;
  ASSERT_TRUE(service.start({sync_, "-foreground"}, stage_->dir() + "/foreground.out"));
  servicePid_ = service.pid();
  ASSERT_TRUE(WaitFor(kStarted)) << Log();

  // A save by another program (this test process) is loaded exactly once.
  {
    TAKelvaneSettings s;
    s.Load();
    s.MaxLogTime = 9;
    ASSERT_TRUE(s.Save());
  }
  ASSERT_TRUE(WaitFor(kUpdating)) << Log();
  std::this_thread::sleep_for(2200ms);
  EXPECT_EQ(Count(kUpdating), 1);

  // Requests are taken within two seconds and deleted.
  for (int32_t value : {1, 2}) {
    WithSettingsKey([&](platform::Registry& reg) { reg.writeInteger("MustUpdate", value); });
    EXPECT_TRUE(WaitGone("MustUpdate", 2s)) << "MustUpdate " << value;
  }

  // A value of the wrong type is reported once and the service carries on.
  WithSettingsKey([](platform::Registry& reg) {
    const uint8_t bytes[4] = {1, 2, 3, 4};  // four bytes, but binary where a number belongs
    reg.writeBinary("SyncMaxDiff", bytes, 4);
    reg.writeInteger(SaveCountValue, reg.readInteger(SaveCountValue) + 1);
  });
  ASSERT_TRUE(WaitFor(
      "  CLIENT                     ERR  'SyncMaxDiff' in "
      "HKLM\\System\\CurrentControlSet\\Services\\KelvaneSync\\Settings is stored as 4-byte "
      "REG_BINARY, not as REG_DWORD: its default is used\r\n"))
      << Log();
  std::this_thread::sleep_for(2200ms);
  EXPECT_EQ(Count("'SyncMaxDiff' in "), 1);
  EXPECT_TRUE(service.running());
  WithSettingsKey([](platform::Registry& reg) { reg.writeInteger("MustUpdate", 1); });
  EXPECT_TRUE(WaitGone("MustUpdate", 2s)) << "still taking requests";

  // SIGTERM stops it like a stop request: the stop line, a clean exit. The exit holds the
  // sanitizers' leak check, seconds on a busy machine, where the peer's own stop would end it
  // by force.
  ASSERT_EQ(kill(service.pid(), SIGTERM), 0);
  EXPECT_EQ(service.wait(30s), 0);
  servicePid_ = 0;
  EXPECT_EQ(Count(kStopped), 1);

  // In the foreground the log is shown on the terminal as well.
  std::ifstream shown(stage_->dir() + "/foreground.out");
  std::stringstream text;
  text << shown.rdbuf();
  EXPECT_NE(text.str().find("Kelvane Client (v" KELVANE_VERSION ") started"), std::string::npos)
      << text.str();
}

// Removing the running service stops it first and takes only its registration: the host list
// and the stored passwords are there for the next install.
TEST_F(ServiceE2E, UninstallStopsTheServiceAndAFreshInstallFindsItsSettings) {
  std::string out;
  ASSERT_EQ(Run({sync_, "-install", "-silent"}, &out), 0) << out;
  SeedSettings();
  {
    TAKelvaneSettings s;
    s.Load();
    s.HostList = {"time1.example=0", "time2.example=3"};
    s.DialupPassword = "dial secret";
    s.SmtpPassword = "mail secret";
    s.ProxyPassword = "proxy secret";
    EXPECT_TRUE(s.Save());
  }
  ASSERT_EQ(Run({sc_, "start", "KelvaneSync"}, &out), 0) << out;
  const size_t pidAt = out.find("PID: ");
  ASSERT_NE(pidAt, std::string::npos) << out;
  servicePid_ = std::atoi(out.c_str() + pidAt + 5);
  ASSERT_TRUE(WaitFor(kStarted)) << Log();

  ASSERT_EQ(Run({sync_, "-uninstall"}, &out), 0) << out;
  EXPECT_NE(out.find("Service uninstalled successfully"), std::string::npos) << out;
  const auto end = std::chrono::steady_clock::now() + 30s;  // the exit's leak check too
  while (kill(servicePid_, 0) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  EXPECT_NE(kill(servicePid_, 0), 0) << "the service outlived its registration";
  EXPECT_EQ(Count(kStopped), 1) << "it was stopped, not left behind";
  {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKeyReadOnly(kServiceKey));
    EXPECT_FALSE(reg.valueExists("ImagePath"));
    EXPECT_FALSE(reg.valueExists("DisplayName"));
  }

  ASSERT_EQ(Run({sync_, "-install", "-silent"}, &out), 0) << out;
  TAKelvaneSettings s;
  s.Load();
  EXPECT_EQ(s.HostList, (std::vector<std::string>{"time1.example=0", "time2.example=3"}));
  EXPECT_EQ(s.DialupPassword, "dial secret");
  EXPECT_EQ(s.SmtpPassword, "mail secret");
  EXPECT_EQ(s.ProxyPassword, "proxy secret");
  EXPECT_EQ(s.LogPath, logDir_);
}

// A machine hive that is no hive is never taken for an empty one: the service does not start
// on defaults but says why, in its log and on standard error, and the install says what is
// wrong instead of "Access is denied". The file stays as it was.
TEST_F(ServiceE2E, ADamagedHiveStopsTheServiceWithItsReason) {
  // A copy of the program in a folder of the stage: with no settings to read, it logs into
  // its own folder's "Log".
  const std::string program = stage_->dir() + "/bin/KelvaneSync";
  fs::create_directories(stage_->dir() + "/bin");
  fs::copy_file(sync_, program);
  logDir_ = stage_->dir() + "/bin/Log";
  const std::string hive = stage_->root() + "/machine.db";
  fs::create_directories(stage_->root());
  std::string garbage(20000, '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 7919 % 251);
  { std::ofstream(hive, std::ios::binary) << garbage; }
  const std::string reason = "the registry hive " + hive + " is damaged: file is not a database";

  kvtest::PeerProcess service;
  const std::string output = stage_->dir() + "/foreground.out";
  ASSERT_TRUE(service.start({program, "-foreground"}, output));
  EXPECT_EQ(service.wait(20s), 1);
  std::ifstream in(output);
  const std::string said((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(said.find("KelvaneSync: " + reason + "\n"), std::string::npos) << said;
  EXPECT_TRUE(WaitFor("  CLIENT                     ERR  " + reason + "\r\n", 1, 1s)) << Log();
  EXPECT_EQ(Count(kStarted), 0) << "it ran on defaults";

  std::string out;
  EXPECT_EQ(Run({program, "-install"}, &out), 1);
  EXPECT_NE(out.find("failed to install with error: \"" + reason + "\""), std::string::npos) << out;
  std::ifstream after(hive, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), garbage)
      << "the damaged hive was written to";
}

// SIGHUP, as a log rotation sends it, reopens the log and reloads the settings: the service
// goes on, writing to a fresh file where the rotated one was, and says nothing of a stop.
TEST_F(ServiceE2E, SighupReopensTheLogAndReloads) {
  SeedSettings();
  kvtest::PeerProcess service;
  ASSERT_TRUE(service.start({sync_, "-foreground"}, stage_->dir() + "/foreground.out"));
  servicePid_ = service.pid();
  ASSERT_TRUE(WaitFor(kStarted)) << Log();

  // Rotated away, as logrotate does, then the signal.
  std::vector<fs::path> days;
  for (const auto& e : fs::directory_iterator(logDir_))
    if (e.path().filename().string()[0] == 'c') days.push_back(e.path());
  ASSERT_EQ(days.size(), 1u);
  const fs::path rotated = fs::path(stage_->dir()) / "rotated.txt";
  fs::rename(days[0], rotated);
  ASSERT_EQ(kill(servicePid_, SIGHUP), 0);
  ASSERT_TRUE(WaitFor(kUpdating, 1, 5s)) << Log();
  EXPECT_TRUE(fs::exists(days[0])) << "no fresh file where the rotated one was";
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(service.running()) << "SIGHUP ended the service";
  EXPECT_EQ(Count(kUpdating), 1);
  EXPECT_EQ(Count(kStopped), 0);
  std::ifstream old(rotated, std::ios::binary);
  const std::string oldText((std::istreambuf_iterator<char>(old)), {});
  EXPECT_EQ(oldText.find("Updating"), std::string::npos) << "written into the rotated file";

  // Still takes requests, and SIGTERM still stops it.
  WithSettingsKey([](platform::Registry& reg) { reg.writeInteger("MustUpdate", 1); });
  EXPECT_TRUE(WaitGone("MustUpdate", 2s));
  ASSERT_EQ(kill(service.pid(), SIGTERM), 0);
  EXPECT_EQ(service.wait(30s), 0);  // a clean exit, however long its leak check takes
  servicePid_ = 0;
  EXPECT_EQ(Count(kStopped), 1);
}

// Sixteen local users holding idle connections to the control socket neither stop the
// service from answering nor delay its stop. The service drops an idle peer after a quarter of
// a second: served one after another, sixteen of them would hold a question some four
// seconds. The question and the stop are asked through the control socket itself, so the
// times measured hold no start of a program, which a busy machine can make slow.
TEST_F(ServiceE2E, IdleControlPeersDelayNoQueryAndNoStop) {
  std::string out;
  ASSERT_EQ(Run({sync_, "-install", "-silent"}, &out), 0) << out;
  SeedSettings();
  ASSERT_EQ(Run({sc_, "start", "KelvaneSync"}, &out), 0) << out;
  servicePid_ = scmtest::pidOf(out);
  ASSERT_GT(servicePid_, 0) << out;
  ASSERT_TRUE(WaitFor(kStarted)) << Log();

  scmtest::IdlePeers idle("KelvaneSync", 16);
  ASSERT_TRUE(scmtest::waitFor([&] { return idle.connects() > 32; }));
  namespace ch = platform::scm::channel;
  int error = -1;
  platform::scm::ServiceStatus status;
  ASSERT_EQ(ch::ask("KelvaneSync", "QUERY", error, status, 2500ms), ch::Reach::Answered);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(status.state, platform::scm::ServiceState::Running);

  ASSERT_EQ(ch::ask("KelvaneSync", "CONTROL 1", error, status, 2500ms), ch::Reach::Answered);
  EXPECT_EQ(error, 0);
  // The stop is over once the socket takes no more requests: the program's exit work after
  // that (the sanitizers' leak check) takes seconds of its own on a loaded machine.
  EXPECT_TRUE(scmtest::waitFor(
      [&] {
        return !scmtest::alive(servicePid_) ||
               ch::ask("KelvaneSync", "QUERY", error, status, 100ms) == ch::Reach::NoListener;
      },
      3s))
      << "the stop waited for the peers";
  EXPECT_TRUE(scmtest::waitFor([&] { return Count(kStopped) == 1; }, 5s)) << Log();
  servicePid_ = 0;
}

// The service at its descriptor limit: a Time TCP client that cannot be accepted waits in the
// queue instead of ending the server; the shortage is logged once, and once the limit is
// raised the waiting client and new ones are answered at once.
TEST_F(ServiceE2E, ADescriptorShortageDoesNotEndATcpServer) {
  SeedSettings();
  {
    TAKelvaneSettings s;
    s.Load();
    s.Flags.set(fServerMode);
    s.Flags.set(fServerTimeTcp);
    s.Flags.set(fLogMode);
    s.Flags.set(fLogServerError);
    ASSERT_TRUE(s.Save());
  }
  kvtest::PeerProcess service;
  ASSERT_TRUE(service.start({sync_, "-foreground"}, stage_->dir() + "/foreground.out"));
  servicePid_ = service.pid();
  ASSERT_TRUE(WaitFor(kStarted)) << Log();
  auto serverLog = [&] {
    std::string all;
    for (const auto& e : fs::directory_iterator(logDir_)) {
      if (e.path().filename().string()[0] != 's') continue;
      std::ifstream in(e.path(), std::ios::binary);
      all += std::string((std::istreambuf_iterator<char>(in)), {});
    }
    return all;
  };
  ASSERT_TRUE(scmtest::waitFor([&] { return serverLog().find("Time TCP") != std::string::npos; }))
      << serverLog();
  // Four bytes of a Time answer from port 37, within the time given.
  auto ask = [](int fd, std::chrono::milliseconds within) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + within;
    while (got.size() < 4 && std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[8];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got.size() == 4;
  };
  auto connectTime = [] {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(37);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  };
  int fd = connectTime();
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(ask(fd, 3s));
  ::close(fd);
  // The request is logged after the answer: the log's writer is at work before the limit.
  ASSERT_TRUE(scmtest::waitFor([&] { return serverLog().find("Sent time") != std::string::npos; }))
      << serverLog();

  // The limit at the lowest free descriptor: the next accept finds none.
  const rlimit was = Starve();
  ASSERT_NE(was.rlim_max, 0u) << "the service's limit could not be read";
  int waiting = connectTime();
  ASSERT_GE(waiting, 0) << "the listener was closed";
  EXPECT_FALSE(ask(waiting, 1500ms)) << "accepted beyond the limit";
  int second = connectTime();
  ASSERT_GE(second, 0) << "the listener was closed\n" << serverLog();

  ASSERT_EQ(prlimit(servicePid_, RLIMIT_NOFILE, &was, nullptr), 0);
  EXPECT_TRUE(ask(waiting, 2s)) << "the waiting client was not served";
  EXPECT_TRUE(ask(second, 2s));
  ::close(waiting);
  ::close(second);
  fd = connectTime();
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(ask(fd, 2s));
  ::close(fd);
  const std::string log = serverLog();
  size_t said = 0;
  for (size_t p = log.find("Too many open files"); p != std::string::npos;
       p = log.find("Too many open files", p + 1))
    ++said;
  EXPECT_EQ(said, 1u) << log;
  EXPECT_TRUE(service.running());
}

// A reload that keeps failing (no descriptor left to open the hive with) says so when it starts
// failing and when it works again, in both logs, and is quiet in between; the settings saved
// meanwhile are taken once it works.
TEST_F(ServiceE2E, AReloadThatKeepsFailingIsSaidWhenItStartsAndWhenItEnds) {
  SeedSettings();
  {
    TAKelvaneSettings s;
    s.Load();
    s.Flags.set(fServerMode);
    s.Flags.set(fServerTimeTcp);
    s.Flags.set(fLogServerError);
    ASSERT_TRUE(s.Save());
  }
  kvtest::PeerProcess service;
  ASSERT_TRUE(service.start({sync_, "-foreground"}, stage_->dir() + "/foreground.out"));
  servicePid_ = service.pid();
  ASSERT_TRUE(WaitFor(kStarted)) << Log();
  const std::string serverUpdating =
      "  SERVER                     ***  Updating configuration data\r\n";
  auto serverCount = [&] {
    const std::string log = kvtest::readLogFiles(logDir_, "s");
    int n = 0;
    for (size_t p = log.find(serverUpdating); p != std::string::npos;
         p = log.find(serverUpdating, p + 1))
      ++n;
    return n;
  };
  auto saveMaxLogTime = [](int32_t days) {
    TAKelvaneSettings s;
    s.Load();
    s.MaxLogTime = days;
    return s.Save();
  };
  // What the load says it met names the hive, whichever words the shortage gives it.
  const std::string hiveFault = platform::machineHivePath() + ": ";

  // A save loaded before the shortage: the client's pass then holds its own connections to
  // both hives, and the look at the next save's stamp needs no new descriptor. Once the
  // start and the reload have opened all they open, the limit leaves no descriptor at all.
  ASSERT_TRUE(saveMaxLogTime(8));
  ASSERT_TRUE(WaitFor(kUpdating, 1, 10s)) << Log();
  ASSERT_TRUE(DescriptorsAtRest()) << "the service's descriptors never came to rest";
  const rlimit was = Starve();
  ASSERT_NE(was.rlim_max, 0u) << "the service's limit could not be read";
  ASSERT_TRUE(saveMaxLogTime(9));
  // Some seconds of a shortage: a reload is tried each second.
  ASSERT_TRUE(WaitFor(hiveFault, 1, 10s)) << Log();
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(Count(kUpdating), 2) << Log();
  EXPECT_EQ(Count(hiveFault), 1) << Log();
  EXPECT_EQ(serverCount(), 2);

  ASSERT_EQ(prlimit(servicePid_, RLIMIT_NOFILE, &was, nullptr), 0);
  ASSERT_TRUE(WaitFor("  CLIENT                     ***  The stored settings can be read again\r\n",
                      1, 10s))
      << Log();
  std::this_thread::sleep_for(2200ms);
  EXPECT_EQ(Count(kUpdating), 3) << Log();
  EXPECT_EQ(Count(hiveFault), 1) << Log();
  EXPECT_EQ(serverCount(), 3);
  EXPECT_TRUE(service.running());
}

// The running service's log folder on a tiny file system that fills up under requests: every
// line in the files is whole, standard error says once that the folder cannot be written and
// once that it can again, and the service answers throughout.
TEST_F(ServiceE2E, ALogFolderOnAFullFileSystemKeepsWholeLinesAndSaysSo) {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace here";
  fs::create_directories(logDir_);
  ASSERT_EQ(mount("tmpfs", logDir_.c_str(), "tmpfs", 0, "size=64k"), 0);
  struct Unmount {
    std::string dir;
    ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
  } unmount{logDir_};
  SeedSettings();
  {
    TAKelvaneSettings s;
    s.Load();
    for (TAKelvaneFlag f : {fServerMode, fServerSntp, fLogMode, fLogServerError, fLogServerRequest})
      s.Flags.set(f);
    ASSERT_TRUE(s.Save());
  }
  const std::string out = stage_->dir() + "/foreground.out";
  kvtest::PeerProcess service;
  ASSERT_TRUE(service.start({sync_, "-foreground"}, out));
  servicePid_ = service.pid();
  ASSERT_TRUE(WaitFor(kStarted)) << Log();

  // All but a little of the room goes to a file of someone else's.
  const std::string filler = logDir_ + "/filler";
  {
    const int f = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const std::string block(4096, 'x');
    while (::write(f, block.data(), block.size()) > 0) {
    }
    while (::write(f, block.data(), 1) > 0) {
    }
    ::close(f);
  }
  // Clients at twenty addresses, so the request log writes as much as it may (a page of the
  // file system in a few seconds).
  std::vector<int> clients;
  for (int i = 0; i < 20; ++i) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = htonl(0x7F000A00u + static_cast<uint32_t>(i));  // 127.0.10.i
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(123);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    timeval tv{1, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    clients.push_back(s);
  }
  auto ask = [&](int rounds) {
    int answered = 0;
    for (int r = 0; r < rounds; ++r) {
      for (int s : clients) {
        unsigned char req[48] = {0x23}, buf[64];
        send(s, req, sizeof req, 0);
        answered += recv(s, buf, sizeof buf, 0) == 48;
      }
      std::this_thread::sleep_for(50ms);
    }
    return answered;
  };
  // The start line comes before every worker waits on the port: the first round is asked
  // only once the server answers.
  ASSERT_TRUE(scmtest::waitFor([&] { return ask(1) == 20; }, 10s)) << Log();
  auto said = [&] {
    std::ifstream in(out);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  const std::string full =
      "The log folder " + logDir_ + " cannot be written: No space left on device";
  for (int round = 0; round < 20 && said().find(full) == std::string::npos; ++round)
    EXPECT_EQ(ask(10), 200);
  ASSERT_TRUE(scmtest::waitFor([&] { return said().find(full) != std::string::npos; }, 2s))
      << said();
  EXPECT_EQ(ask(10), 200) << "the service stopped answering";

  fs::remove(filler);
  EXPECT_EQ(ask(30), 600);
  const std::string again = "The log folder " + logDir_ + " can be written again";
  ASSERT_TRUE(scmtest::waitFor([&] { return said().find(again) != std::string::npos; }, 5s))
      << said();
  for (int s : clients) ::close(s);
  ASSERT_EQ(kill(service.pid(), SIGTERM), 0);
  EXPECT_EQ(service.wait(30s), 0);  // a clean exit, however long its leak check takes
  servicePid_ = 0;
  const std::string text = said();
  EXPECT_EQ(text.find(full), text.rfind(full)) << "said more than once";
  EXPECT_EQ(text.find(again), text.rfind(again));
  for (const auto& e : fs::directory_iterator(logDir_)) {
    std::ifstream in(e.path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(content.empty()) << e.path();
    EXPECT_EQ(content.substr(content.size() - 2), "\r\n") << e.path() << ": half a line";
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);)
      EXPECT_TRUE(line.size() >= 20 && line[4] == '-' && line[13] == ':' && line.back() == '\r')
          << e.path() << ": " << line;
  }
}

// A log rotation may send SIGHUP as soon as the manager has written the new process down (its
// pid file), long before the program could handle one: from that moment on, SIGHUPs every
// millisecond through the whole start end nothing. The service starts, runs, answers and stops
// on request as if none had come.
TEST_F(ServiceE2E, SighupsFromTheSpawnOnEndNothing) {
  std::string out;
  ASSERT_EQ(Run({sync_, "-install", "-silent"}, &out), 0) << out;
  SeedSettings();
  const std::string pidFile = platform::scm::channel::pidPath("KelvaneSync");
  std::atomic<bool> done{false};
  std::atomic<int> pid{0}, sent{0};
  std::thread rotation([&] {
    while (!done) {
      if (pid == 0) {
        std::ifstream f(pidFile);
        int p = 0;
        if (f >> p && p > 0) pid = p;
        std::this_thread::sleep_for(50us);
        continue;
      }
      if (kill(pid, SIGHUP) == 0) ++sent;
      std::this_thread::sleep_for(1ms);
    }
  });
  const int rc = Run({sc_, "start", "KelvaneSync"}, &out);
  const bool started = WaitFor(kStarted, 1, 10s);
  std::this_thread::sleep_for(1s);
  done = true;
  rotation.join();
  servicePid_ = pid;
  ASSERT_EQ(rc, 0) << out;
  ASSERT_TRUE(started) << Log();
  ASSERT_GT(pid.load(), 0) << "the pid file was never seen";
  EXPECT_GT(sent.load(), 100);
  EXPECT_EQ(kill(servicePid_, 0), 0) << "a SIGHUP ended the service";
  ASSERT_EQ(Run({sc_, "query", "KelvaneSync"}, &out), 0) << out;
  EXPECT_NE(out.find("RUNNING"), std::string::npos) << out;
  ASSERT_EQ(Run({sc_, "stop", "KelvaneSync"}, &out), 0) << out;
  EXPECT_TRUE(WaitFor(kStopped)) << Log();
  servicePid_ = 0;
}

// The same from the spawn of a program the test starts itself, with the stop requests held
// back as the manager holds them until the program takes them: its exit status is that of a
// clean stop. Then a burst of SIGHUPs right behind a SIGTERM neither ends the service
// otherwise nor makes its stop slower than a SIGTERM alone in the same run.
TEST_F(ServiceE2E, SighupsFromTheSpawnAndDuringAStopChangeNothing) {
  SeedSettings();
  const std::string output = stage_->dir() + "/foreground.out";
  auto said = [&] {
    std::ifstream in(output);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  // Spawned, not forked: nothing of this process's own (its sanitizer's locks) runs in the
  // child before the program does.
  auto spawn = [&] {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t requests;
    sigemptyset(&requests);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&requests, sig);
    posix_spawnattr_setsigmask(&attr, &requests);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> argv{sync_.data(), const_cast<char*>("-foreground"), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, sync_.c_str(), &actions, &attr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return pid;
  };
  // The exit status, once the process ended (within 30 s: the sanitizers' leak check).
  auto status = [](pid_t pid) {
    int st = 0;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (waitpid(pid, &st, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) return -1;
      std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  };
  // How long a stop takes, from the SIGTERM to the stop's line in the log.
  auto stop = [&](pid_t pid, int hups) {
    const int stops = Count(kStopped);
    const auto t0 = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    for (int i = 0; i < hups; ++i) kill(pid, SIGHUP);
    EXPECT_TRUE(WaitFor(kStopped, stops + 1, 30s)) << Log();
    return std::chrono::steady_clock::now() - t0;
  };

  // SIGHUPs from the fork on, through the start and a second beyond it.
  int starts = Count(kStarted);
  pid_t pid = spawn();
  ASSERT_GT(pid, 0);
  servicePid_ = pid;
  int sent = 0;
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (Count(kStarted) == starts && std::chrono::steady_clock::now() < end) {
    sent += kill(pid, SIGHUP) == 0;
    std::this_thread::sleep_for(1ms);
  }
  for (int i = 0; i < 200; ++i, std::this_thread::sleep_for(5ms)) sent += kill(pid, SIGHUP) == 0;
  ASSERT_EQ(Count(kStarted), starts + 1) << Log() << said() << "alive: " << (kill(pid, 0) == 0);
  EXPECT_GT(sent, 200);
  const auto alone = stop(pid, 0);
  EXPECT_EQ(status(pid), 0) << "SIGHUPs from the spawn on";

  starts = Count(kStarted);
  pid = spawn();
  servicePid_ = pid;
  ASSERT_TRUE(WaitFor(kStarted, starts + 1, 20s)) << Log() << said();
  std::this_thread::sleep_for(500ms);
  const auto burst = stop(pid, 300);
  EXPECT_EQ(status(pid), 0) << "SIGHUPs during a stop";
  servicePid_ = 0;
  const auto ms = [](auto d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  std::printf("stop after SIGTERM alone: %lld ms; with a burst of 300 SIGHUPs: %lld ms\n",
              static_cast<long long>(ms(alone)), static_cast<long long>(ms(burst)));
  EXPECT_LT(burst, alone + 2s) << ms(burst) << " ms against " << ms(alone) << " ms";
}
