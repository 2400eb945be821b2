// The client thread where it asks no server: server lists with nothing to ask, a cycle that
// needs a dial-up connection, requests that meet before their cycle, and a thread that ends
// at once when asked to.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "service/sync/ClientThread.h"
#include "tests/harness/harness.h"
#include "tests/service/sync/sync_fixtures.h"

using namespace std::chrono_literals;

namespace {

const std::string kNoServer = "1||CLIENT|ERR|The server list holds no time server to ask";

TEST(ClientThread, ServerListWithNothingToAskSaysSoEachCycle) {
  kvtest::Stage stage;
  struct Case {
    std::vector<std::string> hosts;
    std::vector<std::string> lines;  // logged before the closing error line
  } cases[] = {
      {{}, {}},
      {{"no equals sign", ""}, {}},
      {{"a.example=6", "b.example=-1", "c.example=99999999999"},
       {"1||a.example|ERR|Unknown protocol index '6'; line skipped",
        "1||b.example|ERR|Unknown protocol index '-1'; line skipped",
        "1||c.example|ERR|Unknown protocol index '99999999999'; line skipped"}},
  };
  for (const Case& c : cases) {
    synctest::SettingsBox settings;
    settings.Change([&](TAKelvaneSettings& s) { s.HostList = c.hosts; });
    TKelvaneClientThread t(settings.Source());
    synctest::Collector events;
    events.Bind(t);
    for (int cycle = 1; cycle <= 2; ++cycle) {
      t.SyncCycle();
      std::vector<std::string> expected;
      for (int i = 0; i < cycle; ++i) {
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        expected.push_back(kNoServer);
      }
      EXPECT_EQ(events.Logs(), expected) << c.hosts.size();
    }
    EXPECT_TRUE(events.Results().empty());
  }
}

TEST(ClientThread, CycleThatNeedsDialupAsksNoServer) {
  // A stage without a pppd of its own has no profile and can dial nothing, whatever the
  // machine has installed.
  kvtest::Stage stage;
  synctest::SettingsBox settings;
  settings.Change([](TAKelvaneSettings& s) {
    s.Flags.set(fDialup).set(fDialupConnect);
    s.DialupProfile = "Office";
    s.HostList = {"127.0.0.1=1"};
  });
  TKelvaneClientThread t(settings.Source());
  synctest::Collector events;
  events.Bind(t);
  t.SyncCycle();
  EXPECT_EQ(events.Logs(),
            (std::vector<std::string>{"2|||***|Opening dialup network profile 'Office'",
                                      "1|||ERR|Dialup network failed; pppd is not installed"}));
  ASSERT_EQ(events.Results().size(), 1u);
  const TKelvaneSyncResult r = events.Results()[0];
  EXPECT_NE(r.ErrorCode, 0);
  EXPECT_EQ(r.ErrorText, "Dialup network failed; pppd is not installed");
  EXPECT_EQ(r.HostName, "");
  EXPECT_EQ(r.HostAddr, "");
  EXPECT_EQ(r.Mode, 0);
  EXPECT_NEAR(r.DateTime, platform::nowLocal(), 10.0 / 86400);
}

TEST(ClientThread, RequestsThatMeetAreOneCycleForcedWhenEitherWas) {
  synctest::SettingsBox settings;
  TKelvaneClientThread t(settings.Source());
  EXPECT_FALSE(t.MustUpdate());
  t.SetMustUpdate(false);
  EXPECT_TRUE(t.MustUpdate());
  EXPECT_FALSE(t.MustUpdateForced());
  t.SetMustUpdate(true);
  t.SetMustUpdate(false);
  EXPECT_TRUE(t.MustUpdateForced());
  kvtest::Stage stage;
  t.SyncCycle();
  EXPECT_FALSE(t.MustUpdate());
  EXPECT_FALSE(t.MustUpdateForced());
}

// While listening for broadcasts no cycle runs: a request to set the clock whatever the
// limits is refused with a line in the log, not kept to fire (past SyncMaxDiff) when
// listening is switched off later. A plain request waits, and is not forced by the other.
TEST(ClientThread, ForcedRequestWhileListeningIsRefusedNotKept) {
  synctest::SettingsBox settings;
  settings.Change([](TAKelvaneSettings& s) { s.Flags.set(fClientMulticast); });
  TKelvaneClientThread t(settings.Source());
  synctest::Collector events;
  events.Bind(t);
  t.SetMustUpdate(true);
  EXPECT_FALSE(t.MustUpdate());
  EXPECT_EQ(events.CountLogs("1||CLIENT|ERR|Clock adjustment request refused: the client listens "
                             "for broadcasts, no server is asked"),
            1)
      << ::testing::PrintToString(events.Logs());
  t.SetMustUpdate(false);
  t.SetMustUpdate(true);
  EXPECT_TRUE(t.MustUpdate());
  EXPECT_FALSE(t.MustUpdateForced());
}

TEST(ClientThread, PassesEverySecondAndEndsAtOnce) {
  kvtest::Stage stage;
  synctest::SettingsBox settings;
  settings.Change([](TAKelvaneSettings& s) { s.Flags.reset(fScheduleStartup); });
  {
    TKelvaneClientThread t(settings.Source(), kelvane::SystemSyncClock(), 100ms);
    std::atomic<int> updates{0};
    t.OnUpdate = [&](TKelvaneClientThread* Sender) {
      EXPECT_EQ(Sender, &t);
      ++updates;
    };
    t.Resume();
    std::this_thread::sleep_for(1s);
    t.Terminate();
    EXPECT_TRUE(t.WaitFor(2s));
    EXPECT_GE(updates, 5);
    EXPECT_TRUE(t.Finished());
  }
  // Correctness bounds, not measurements: the wait ends on the request, not on a tick. With a
  // pass of 5 s, an end that waited for the next pass takes seconds in every run; a busy
  // machine may hold one quick end back as long, so an end that misses the bound is timed once
  // more.
  auto endTakes = [&] {
    TKelvaneClientThread t(settings.Source(), kelvane::SystemSyncClock(), 5s);
    t.Resume();
    std::this_thread::sleep_for(300ms);
    const auto t0 = std::chrono::steady_clock::now();
    t.Terminate();
    EXPECT_TRUE(t.WaitFor(10s));
    EXPECT_TRUE(t.Finished());
    return std::chrono::steady_clock::now() - t0;
  };
  auto took = endTakes();
  if (took >= 500ms) took = std::min(took, endTakes());
  EXPECT_LT(took, 500ms);
}

TEST(ClientThread, StartCycleAndRequestedCycleOnTheRunningThread) {
  kvtest::Stage stage;
  synctest::SettingsBox settings;  // start-up on by default, no servers
  TKelvaneClientThread t(settings.Source(), kelvane::SystemSyncClock(), 50ms);
  synctest::Collector events;
  events.Bind(t);
  t.Resume();
  ASSERT_TRUE(events.WaitLog(kNoServer, 1, 2s)) << "the start-up cycle";
  t.SetMustUpdate(false);
  ASSERT_TRUE(events.WaitLog(kNoServer, 2, 2s)) << "the requested cycle";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(events.CountLogs(kNoServer), 2);
}

TEST(ClientThread, OutdatedLogFilesGoOnceAMinute) {
  kvtest::Stage stage;
  const std::string folder = stage.dir() + "/Log";
  std::filesystem::create_directories(folder);
  for (const char* name : {"c20000101.txt", "s20000102.txt", "notes.txt"})
    synctest::WriteText(folder + "/" + name, "x");
  synctest::SettingsBox settings;
  settings.Change([&](TAKelvaneSettings& s) {
    s.Flags.reset(fScheduleStartup);
    s.LogPath = folder;
    s.MaxLogTime = 30;
  });
  // A pass of 20 ms: the minute is 1.2 s, counted from the thread's start.
  TKelvaneClientThread t(settings.Source(), kelvane::SystemSyncClock(), 20ms);
  const auto resumed = std::chrono::steady_clock::now();
  t.Resume();
  std::this_thread::sleep_for(600ms);
  const bool kept = std::filesystem::exists(folder + "/c20000101.txt");
  const auto looked = std::chrono::steady_clock::now();
  // A busy machine may hold this thread back past the minute, where the file has rightly gone.
  if (looked - resumed < 1200ms) {
    EXPECT_TRUE(kept) << "not before the minute";
  }
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (std::filesystem::exists(folder + "/c20000101.txt") &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(std::filesystem::exists(folder + "/c20000101.txt"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/s20000102.txt"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/notes.txt"));
}

}  // namespace
