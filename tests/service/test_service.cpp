// The service object in this process: start and stop lines, the once-a-second reload and
// "MustUpdate" poll, bad values that must not end the service, and the SNTP dump.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "components/time/ATimeClient.h"
#include "kelvane_version.h"
#include "platform/clock/clock.h"
#include "platform/core/paths.h"
#include "platform/registry/registry.h"
#include "service/KelvaneService.h"
#include "service/log/KelvaneLog.h"
#include "service/sync/ClientThread.h"
#include "service/sync/ClockAdjust.h"
#include "settings/AKelvaneSettings.h"
#include "tests/harness/harness.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logDir_ = stage_.dir() + "/Log";
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(SettingsKey, true));
    reg.writeString("LogPath", logDir_);
    reg.writeString("InstallPath", stage_.dir());
  }

  // Writes one value under SettingsKey.
  void WriteInteger(const std::string& name, int32_t value) {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(SettingsKey, true));
    reg.writeInteger(name, value);
  }
  void WriteString(const std::string& name, const std::string& value) {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(SettingsKey, true));
    reg.writeString(name, value);
  }
  bool ValueExists(const std::string& name) {
    platform::Registry reg(platform::Hive::LocalMachine);
    return reg.openKeyReadOnly(SettingsKey) && reg.valueExists(name);
  }
  // A save as another program makes it: the whole settings with a new stamp and count.
  void SaveSettings(const std::function<void(TAKelvaneSettings&)>& change = {}) {
    TAKelvaneSettings s;
    s.Load();
    if (change) change(s);
    ASSERT_TRUE(s.Save());
  }
  // What a second save within the same two-second step changes: the save count only.
  void BumpSaveCount() {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(SettingsKey, true));
    int32_t n = reg.valueExists(SaveCountValue) ? reg.readInteger(SaveCountValue) : 0;
    reg.writeInteger(SaveCountValue, n + 1);
  }

  std::string Log(const std::string& prefix) { return kvtest::readLogFiles(logDir_, prefix); }
  static int CountIn(const std::string& log, const std::string& text) {
    int n = 0;
    for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++n;
    return n;
  }
  int Count(const std::string& prefix, const std::string& text) {
    return CountIn(Log(prefix), text);
  }
  // Error lines of the client log other than those of cycles without a server to ask, from
  // one reading of the log.
  int OtherErrors();
  // Waits until the log holds the text at least `times` times.
  bool WaitFor(const std::string& prefix, const std::string& text, int times = 1,
               std::chrono::milliseconds timeout = 4s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (Count(prefix, text) >= times) return true;
      std::this_thread::sleep_for(50ms);
    }
    return Count(prefix, text) >= times;
  }

  kvtest::Stage stage_;
  std::string logDir_;
};

const std::string kStarted = "Kelvane Client (v" KELVANE_VERSION ") started";
const std::string kUpdating = "***  Updating configuration data";
// The error line of a cycle with an empty server list.
const std::string kNoServer = "ERR  The server list holds no time server to ask";

int ServiceTest::OtherErrors() {
  const std::string log = Log("c");
  return CountIn(log, "ERR  ") - CountIn(log, kNoServer);
}

}  // namespace

TEST_F(ServiceTest, StartAndStopLinesCarryTheVersion) {
  TKelvaneService svc(nullptr);
  ASSERT_TRUE(svc.Start(true));
  EXPECT_EQ(Count("c", "  CLIENT                     ***  " + kStarted + "\r\n"), 1);
  EXPECT_FALSE(fs::exists(
      logDir_ + "/" + kelvane::LogFileName("s", platform::unixMsToParts(kelvane::LocalNowMs()))))
      << "no server log while server mode is off";
  svc.Stop();
  EXPECT_EQ(Count("c", "  CLIENT                     ***  Kelvane Client stopped\r\n"), 1);
  svc.Stop();  // finds nothing to do
  EXPECT_EQ(Count("c", "Kelvane Client stopped"), 1);
  EXPECT_TRUE(svc.ThreadsEnded());
}

TEST_F(ServiceTest, StopWithoutStartLogsNothing) {
  TKelvaneService svc(nullptr);
  svc.Stop();
  EXPECT_EQ(Log("c"), "");
}

TEST_F(ServiceTest, ServerModeWritesTheServerLog) {
  SaveSettings([](TAKelvaneSettings& s) { s.Flags.set(fServerMode); });
  TKelvaneService svc(nullptr);
  ASSERT_TRUE(svc.Start(true));
  EXPECT_EQ(Count("s", "  SERVER                     ***  Kelvane Server (v" KELVANE_VERSION
                       ") started\r\n"),
            1);
  // A reload writes its line into both logs while server mode is on.
  SaveSettings();
  ASSERT_TRUE(WaitFor("s", kUpdating));
  EXPECT_TRUE(WaitFor("c", kUpdating));
  svc.Stop();
}

TEST_F(ServiceTest, OneSaveGivesExactlyOneReload) {
  TKelvaneService svc(nullptr);
  ASSERT_TRUE(svc.Start(true));
  EXPECT_EQ(svc.Settings()->MaxLogTime, 30);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(Count("c", kUpdating), 0) << "nothing saved, nothing reloaded";

  SaveSettings([](TAKelvaneSettings& s) { s.MaxLogTime = 7; });
  ASSERT_TRUE(WaitFor("c", kUpdating));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(Count("c", kUpdating), 1);
  EXPECT_EQ(svc.Settings()->MaxLogTime, 7);

  // A second save in the same two-second step keeps the stamp; its count still tells.
  BumpSaveCount();
  ASSERT_TRUE(WaitFor("c", kUpdating, 2));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(Count("c", kUpdating), 2);
  svc.Stop();
}

TEST_F(ServiceTest, MustUpdateIsTakenAndDeleted) {
  TKelvaneService svc(nullptr);
  svc.Prepare();
  // The request goes to the client thread that polls (here one that never runs).
  auto thread = [&] {
    return std::make_unique<TKelvaneClientThread>([&] { return svc.Settings(); });
  };
  struct Case {
    int32_t value;
    bool requested, forced;
  } cases[] = {
      {1, true, false}, {2, true, true}, {7, true, true}, {0, false, false}, {-3, false, false}};
  for (const Case& c : cases) {
    auto t = thread();
    WriteInteger("MustUpdate", c.value);
    svc.HandleUpdate(t.get());
    EXPECT_FALSE(ValueExists("MustUpdate")) << c.value;
    EXPECT_EQ(t->MustUpdate(), c.requested) << c.value;
    EXPECT_EQ(t->MustUpdateForced(), c.forced) << c.value;
  }
  // No value, no request.
  auto t = thread();
  svc.HandleUpdate(t.get());
  EXPECT_FALSE(t->MustUpdate());

  // A value that is no number is reported and deleted; the next request works.
  WriteString("MustUpdate", "now");
  svc.HandleUpdate(t.get());
  EXPECT_FALSE(ValueExists("MustUpdate"));
  EXPECT_FALSE(t->MustUpdate());
  EXPECT_EQ(Count("c", "ERR  Invalid data type for 'MustUpdate'"), 1);
  WriteInteger("MustUpdate", 1);
  svc.HandleUpdate(t.get());
  EXPECT_TRUE(t->MustUpdate());
}

TEST_F(ServiceTest, MustUpdateIsTakenByTheRunningService) {
  TKelvaneService svc(nullptr);
  ASSERT_TRUE(svc.Start(true));
  ASSERT_NE(svc.ClientThread(), nullptr);
  // Each request runs a cycle; with no server to ask, the cycle says so.
  const int before = Count("c", kNoServer);
  int n = 0;
  for (int32_t value : {1, 2}) {
    WriteInteger("MustUpdate", value);
    auto end = std::chrono::steady_clock::now() + 2s;
    while (ValueExists("MustUpdate") && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(ValueExists("MustUpdate")) << "not taken within two seconds: " << value;
    EXPECT_TRUE(WaitFor("c", kNoServer, before + ++n)) << value;
  }
  svc.Stop();
  EXPECT_EQ(svc.ClientThread(), nullptr);
}

TEST_F(ServiceTest, WrongTypedValueIsLoggedOnceAndTheSettingsStay) {
  TKelvaneService svc(nullptr);
  ASSERT_TRUE(svc.Start(true));
  EXPECT_EQ(svc.Settings()->SyncMinDiff, 500);

  WriteString("SyncMinDiff", "fast");
  BumpSaveCount();
  ASSERT_TRUE(WaitFor(
      "c",
      "ERR  'SyncMinDiff' in HKLM\\System\\CurrentControlSet\\Services\\KelvaneSync\\Settings is "
      "stored as REG_SZ, not as REG_DWORD: its "
      "default is used"));
  std::this_thread::sleep_for(2500ms);
  // Logged once, not every second; the value has its default.
  EXPECT_EQ(Count("c", "'SyncMinDiff' in "), 1);
  EXPECT_EQ(Count("c", kUpdating), 1);
  EXPECT_EQ(svc.Settings()->SyncMinDiff, 500);

  // Still working: a request is taken, and the next good save is loaded.
  WriteInteger("MustUpdate", 1);
  WriteInteger("SyncMinDiff", 800);
  BumpSaveCount();
  ASSERT_TRUE(WaitFor("c", kUpdating, 2));
  // The line comes first, the load and then the request follow in the same pass.
  const auto end = std::chrono::steady_clock::now() + 2s;
  while ((svc.Settings()->SyncMinDiff != 800 || ValueExists("MustUpdate")) &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(svc.Settings()->SyncMinDiff, 800);
  EXPECT_FALSE(ValueExists("MustUpdate"));
  EXPECT_EQ(OtherErrors(), 1);
  svc.Stop();
  EXPECT_EQ(Count("c", "Kelvane Client stopped"), 1);
}

TEST_F(ServiceTest, BadValueAtStartStillStartsAndLogs) {
  WriteString("MaxLogAge", "forever");
  WriteString("ClockStatus", "not a record");
  TKelvaneService svc(nullptr);
  ASSERT_TRUE(svc.Start(true));
  EXPECT_EQ(
      Count("c",
            "ERR  'MaxLogAge' in HKLM\\System\\CurrentControlSet\\Services\\KelvaneSync\\Settings "
            "is stored as REG_SZ, not as REG_DWORD: "
            "its default is used"),
      1);
  EXPECT_EQ(Count("c", "ERR  Invalid data type for 'ClockStatus'"), 1);
  EXPECT_EQ(Count("c", kStarted), 1);
  EXPECT_EQ(svc.Settings()->LogPath, logDir_);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(OtherErrors(), 2) << "no retry until the next save";
  svc.Stop();
}

TEST_F(ServiceTest, StopEndsTheThreadsPromptly) {
  // A correctness bound, not a measurement: the wait ends on the stop, not on the next tick.
  // The client thread passes once a second from its start: a stop soon after the start that
  // waited for the next pass would take most of that second. A busy machine may hold one stop
  // back as long; a stop that waits for a tick misses the bound every time, so a stop that
  // misses it is timed once more.
  auto stopTakes = [] {
    TKelvaneService svc(nullptr);
    EXPECT_TRUE(svc.Start(true));
    std::this_thread::sleep_for(100ms);
    const auto t0 = std::chrono::steady_clock::now();
    svc.Stop();
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(svc.ThreadsEnded());
    return took;
  };
  auto took = stopTakes();
  if (took >= 700ms) took = std::min(took, stopTakes());
  EXPECT_LT(took, 700ms);
}

TEST_F(ServiceTest, LoggingWhileReloadingIsSafe) {
  SaveSettings([](TAKelvaneSettings& s) { s.Flags.set(fServerMode); });
  TKelvaneService svc(nullptr);
  ASSERT_TRUE(svc.Start(true));
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  // The writers end however the test does.
  struct Join {
    std::atomic<bool>& done;
    std::vector<std::thread>& writers;
    ~Join() {
      done = true;
      for (auto& w : writers)
        if (w.joinable()) w.join();
    }
  } join{done, writers};
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; !done; ++i) {
        svc.LogServer(2, "SNTP", "10.0.0." + std::to_string(t), "<--", 'n' + std::to_string(i));
        std::this_thread::sleep_for(1ms);
      }
    });
  // The reload comes with the service's next pass; four writers on a loaded machine can
  // make that pass and the reload take seconds. Its line comes as it begins: the next save
  // waits until it has read the settings, or that same reload takes the save too.
  for (int i = 0; i < 2; ++i) {
    BumpSaveCount();
    ASSERT_TRUE(WaitFor("c", kUpdating, i + 1, 30s));
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (svc.Settings()->IsModified() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(svc.Settings()->IsModified());
  }
  done = true;
  for (auto& w : writers) w.join();
  svc.Stop();
  EXPECT_EQ(Count("s", kUpdating), 2);
}

TEST_F(ServiceTest, SntpDumpFollowsTheDetailLevel) {
  // One server packet: LI 1, version 3, mode 4, stratum 2, poll 10, precision -6.
  unsigned char p[48] = {0x5C, 2, 10, 0xFA, 0, 1, 0, 0, 0, 0x04, 0xCE, 0xE4, 192, 168, 1, 20};
  const int64_t day = platform::partsToUnixMs({2026, 12, 10, 0, 0, 0, 0});
  const int64_t h10 = day + 10 * 3600'000LL;
  TASntpData::EncodeTimestampMs(p, TASntpData::OfsRefTime, day + 9 * 3600'000LL);
  TASntpData::EncodeTimestampMs(p, TASntpData::OfsOrigTime, h10);
  TASntpData::EncodeTimestampMs(p, TASntpData::OfsRecvTime, h10 + 1000);
  TASntpData::EncodeTimestampMs(p, TASntpData::OfsTransTime, h10 + 1010);
  TASntpData data;
  ASSERT_TRUE(data.Decode(p, h10 + 100));

  const std::vector<std::string> expected = {
      "Leap Indicator:      Last minute has 61 seconds",
      "NTP/SNTP Version:    3",
      "Mode:                Server",
      "Stratum:             Secondary reference",
      "Poll interval:       1024 s",
      "Precision:           15.625000 ms",
      "Root delay:          1000.000 ms",
      "Root dispersion:     4808.167 ms",
      "Reference ID:        192.168.1.20",
      "Reference timestamp: 2026-12-10 09:00:00,000",
      "Init timestamp:      1900-01-01 00:00:00,000",  // none: no request of ours
      "Originate timestamp: 2026-12-10 10:00:00,000",
      "Receive timestamp:   2026-12-10 10:00:01,000",
      "Transmit timestamp:  2026-12-10 10:00:01,010",
      "Round trip delay:    90 ms",
      "Local clock offset:  955 ms",
  };
  EXPECT_EQ(kelvane::SntpDumpLines(data), expected);
  // A zero timestamp is the start of 1900, as the packet's bytes say, on every stamp's line.
  const struct {
    int offset;
    std::string line;
  } zeros[] = {
      {TASntpData::OfsRefTime, "Reference timestamp: 1900-01-01 00:00:00,000"},
      {TASntpData::OfsOrigTime, "Originate timestamp: 1900-01-01 00:00:00,000"},
      {TASntpData::OfsRecvTime, "Receive timestamp:   1900-01-01 00:00:00,000"},
      {TASntpData::OfsTransTime, "Transmit timestamp:  1900-01-01 00:00:00,000"},
  };
  for (const auto& z : zeros) {
    unsigned char zero[48];
    std::memcpy(zero, p, sizeof zero);
    std::memset(zero + z.offset, 0, 8);
    TASntpData stamped;
    ASSERT_TRUE(stamped.Decode(zero, h10 + 100));
    const std::vector<std::string> lines = kelvane::SntpDumpLines(stamped);
    EXPECT_NE(std::find(lines.begin(), lines.end(), z.line), lines.end()) << z.line;
  }

  // Level 4 is off by default: nothing. With the detail flag: 16 entries of full columns.
  TKelvaneService svc(nullptr);
  svc.Prepare();
  svc.DumpSntp(4, "SNTP", "10.0.0.9", "-->", data, "c");
  EXPECT_EQ(Count("c", "SNTP"), 0);
  SaveSettings([](TAKelvaneSettings& s) { s.Flags.set(fLogClientDetail); });
  svc.Prepare();
  svc.DumpSntp(4, "SNTP", "10.0.0.9", "-->", data, "c");
  EXPECT_EQ(Count("c", "  SNTP         10.0.0.9                   -->  "), 16);
  EXPECT_EQ(Count("c", "-->  Local clock offset:  955 ms\r\n"), 1);

  // A packet this service sent (its reply, "<--"): the fields as they went out, and no round
  // trip or offset made of the client's transmit time and the moment of the dump.
  SaveSettings([](TAKelvaneSettings& s) { s.Flags.set(fLogServerDetail); });
  svc.Prepare();
  svc.DumpSntp(4, "SNTP", "10.0.0.9", "<--", data, "s");
  EXPECT_EQ(Count("s", "<--  Originate timestamp: 2026-12-10 10:00:00,000\r\n"), 1);
  EXPECT_EQ(Count("s", "<--  Round trip delay:    0 ms\r\n"), 1);
  EXPECT_EQ(Count("s", "<--  Local clock offset:  0 ms\r\n"), 1);
  std::vector<kelvane::TKelvaneLogEntry> queued(1);
  queued[0].Level = 4;
  queued[0].Prefix = "s";
  queued[0].Service = "SNTP";
  queued[0].Host = "10.0.0.8";
  queued[0].Topic = "<--";
  queued[0].LocalMs = kelvane::LocalNowMs();
  queued[0].Dump = std::make_shared<TASntpData>(data);
  kelvane::WriteLogEntries(svc.LogGate(), queued);
  EXPECT_EQ(Count("s", "10.0.0.8                   <--  Round trip delay:    0 ms\r\n"), 1);
}

// Status saves that the hive refuses are said: one line in the log and on standard error when
// they start failing, one when they work again; none for every failed save in between. The
// hive cannot grow while a file size limit holds, in a child.
TEST_F(ServiceTest, FailingStatusSavesAreSaidOnceAndSoIsTheirRecovery) {
  const std::string root = stage_.root();
  const std::string said = stage_.dir() + "/stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || dup2(fd, 2) < 0) _exit(1);
    signal(SIGXFSZ, SIG_IGN);
    // A thread of its own: this one's hive connection, taken over from the parent, is not
    // this process's to use.
    std::thread([&] {
      TKelvaneService svc(nullptr);
      if (!svc.Start(true)) _exit(2);
      // Answers that agree with the clock, each from another server: each changes the status.
      TKelvaneSyncResult failed;
      failed.HostName = "time.example";
      failed.HostAddr = "192.0.2.1";
      failed.DateTime = platform::unixMsToDateTime(platform::nowUtcMs());
      svc.HandleDateTime(failed);  // saved
      // A reader that keeps its snapshot (the panel reading the status) keeps the hive's
      // write-ahead log from starting over, so each save makes it grow; which it may not.
      sqlite3* reader = nullptr;
      if (sqlite3_open_v2((root + "/machine.db").c_str(), &reader, SQLITE_OPEN_READONLY, nullptr) !=
              SQLITE_OK ||
          sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr,
                       nullptr) != SQLITE_OK)
        _exit(3);
      failed.HostName = "other.example";
      svc.HandleDateTime(failed);
      struct rlimit was {};
      getrlimit(RLIMIT_FSIZE, &was);
      const rlimit tight{static_cast<rlim_t>(fs::file_size(root + "/machine.db-wal")),
                         was.rlim_max};
      if (setrlimit(RLIMIT_FSIZE, &tight) != 0) _exit(4);
      for (int i = 0; i < 3; ++i) {
        failed.HostName = "time" + std::to_string(i) + ".example";
        svc.HandleDateTime(failed);
      }
      setrlimit(RLIMIT_FSIZE, &was);
      sqlite3_close(reader);
      for (int i = 0; i < 2; ++i) {
        failed.HostName = "again" + std::to_string(i) + ".example";
        svc.HandleDateTime(failed);
      }
      svc.Stop();
      _exit(0);
    }).join();
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(said);
  std::stringstream text;
  text << in.rdbuf();
  const std::string err = text.str();
  EXPECT_EQ(CountIn(err, "KelvaneSync: The clock status cannot be saved: "), 1) << err;
  EXPECT_EQ(CountIn(err, "KelvaneSync: The clock status can be saved again\n"), 1) << err;
  EXPECT_LT(err.find("cannot be saved"), err.find("saved again")) << err;
  EXPECT_EQ(Count("c", "ERR  The clock status cannot be saved: "), 1) << Log("c");
  EXPECT_EQ(Count("c", "***  The clock status can be saved again\r\n"), 1) << Log("c");
}
