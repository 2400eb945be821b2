// The client thread against servers in a private network: the host list asked in order until
// the first answer, anycast, and listening for broadcasts (results in arrival order, the port
// left to the service's own SNTP server, a request that waits until listening is off).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "service/sync/ClientThread.h"
#include "tests/harness/text_shape.h"
#include "tests/service/peers.h"
#include "tests/service/sync/sync_fixtures.h"

using namespace std::chrono_literals;

namespace {

using synctest::Bytes;
using synctest::Responder;

TEST(ClientThreadNet, HostListIsAskedInOrderUntilTheFirstAnswer) {
  SYNC_ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  platform::resetSystemClock();
  auto sntp = Responder::Udp("127.0.0.1", 123, [](int fd, const Bytes& req, const sockaddr_in& to) {
    Bytes r = synctest::SntpReply(req, 2500);
    ::sendto(fd, r.data(), r.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  });
  auto timeUdp = Responder::Udp("127.0.0.1", 37, [](int, const Bytes&, const sockaddr_in&) {});
  ASSERT_TRUE(sntp->ok() && timeUdp->ok());

  synctest::SettingsBox settings;
  settings.Change([](TAKelvaneSettings& s) {
    // Nothing listens on TCP 37: refused.
    s.HostList = {"no equals sign", "127.0.0.1=9", "127.0.0.1=1", "127.0.0.1= 0 ", "127.0.0.1=2"};
  });
  TKelvaneClientThread t(settings.Source());
  synctest::Collector events;
  events.Bind(t);
  t.SetMustUpdate(true);
  const int64_t before = platform::nowUtcMs();
  t.SyncCycle();

  const std::vector<std::string> logs = events.Logs();
  ASSERT_EQ(logs.size(), 6u) << ::testing::PrintToString(logs);
  EXPECT_EQ(logs[0], "1||127.0.0.1|ERR|Unknown protocol index '9'; line skipped");
  EXPECT_EQ(logs[1], "2|Time TCP|127.0.0.1|<--|Requesting time from '127.0.0.1'");
  EXPECT_EQ(logs[2].rfind("1|Time TCP|127.0.0.1|ERR|[111] ", 0), 0u) << logs[2];
  EXPECT_EQ(logs[3], "2|SNTP|127.0.0.1|<--|Requesting time from '127.0.0.1'");
  EXPECT_EQ(logs[4], "4|SNTP|127.0.0.1|-->|<packet>");
  const auto m = kvtest::matchShape(
      logs[5], "2|SNTP|127.0.0.1|<--|Received time: {n4}-{n2}-{n2} {n2}:{n2}:{n2} UTC [{n} ms]");
  ASSERT_TRUE(m) << logs[5];
  // The offset is measured over loopback: off by at most half a round trip of a loaded machine.
  EXPECT_NEAR(std::stoi(m->at(6)), 2500, 100);

  const std::vector<TKelvaneSyncResult> results = events.Results();
  ASSERT_EQ(results.size(), 2u);
  const TKelvaneSyncResult& failed = results[0];
  EXPECT_EQ(failed.ErrorCode, esConnectFailed);
  EXPECT_FALSE(failed.ErrorText.empty());
  EXPECT_EQ(failed.HostName, "127.0.0.1");
  EXPECT_EQ(failed.HostAddr, "127.0.0.1");
  EXPECT_EQ(failed.Mode, 1);
  EXPECT_TRUE(failed.Forced);
  EXPECT_FALSE(failed.Data.has_value());
  const TKelvaneSyncResult& answer = results[1];
  EXPECT_EQ(answer.ErrorCode, 0);
  EXPECT_EQ(answer.Mode, 0);
  EXPECT_TRUE(answer.Forced);
  EXPECT_FALSE(answer.Unsolicited);
  ASSERT_TRUE(answer.Data.has_value());
  EXPECT_EQ(answer.Data->Mode(), smServer);
  EXPECT_GT(answer.ReceivedMono, 0);
  EXPECT_NEAR(platform::dateTimeToUnixMs(answer.DateTime), before + 2500, 200);
  EXPECT_EQ(sntp->count(), 1);
  EXPECT_EQ(timeUdp->count(), 0) << "no server after the first answer";

  // The force went with that cycle; the next one is a plain one.
  t.SyncCycle();
  ASSERT_EQ(events.Results().size(), 4u);
  EXPECT_FALSE(events.Results()[3].Forced);
}

TEST(ClientThreadNet, HostThatDoesNotResolveHasNoAddress) {
  SYNC_ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  auto sntp = Responder::Udp("127.0.0.1", 123, [](int fd, const Bytes& req, const sockaddr_in& to) {
    Bytes r = synctest::SntpReply(req);
    ::sendto(fd, r.data(), r.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  });
  synctest::SettingsBox settings;
  settings.Change([](TAKelvaneSettings& s) { s.HostList = {"127.0.0.1=0", "=0"}; });
  TKelvaneClientThread t(settings.Source());
  synctest::Collector events;
  events.Bind(t);
  t.SyncCycle();
  settings.Change([](TAKelvaneSettings& s) { s.HostList = {"=0"}; });
  t.SyncCycle();
  ASSERT_EQ(events.Results().size(), 2u);
  EXPECT_EQ(events.Results()[1].ErrorCode, esInvalidHost);
  EXPECT_EQ(events.Results()[1].HostAddr, "") << "not the address of the server before";
}

TEST(ClientThreadNet, AnycastTakesWhoeverAnswersAndIsNeverForced) {
  SYNC_ENTER_PRIVATE_NETWORK();
  ASSERT_TRUE(synctest::OpenLoopbackToGroups());
  kvtest::Stage stage;
  auto sntp = Responder::Udp("0.0.0.0", 123, [](int fd, const Bytes& req, const sockaddr_in& to) {
    Bytes r = synctest::SntpReply(req, -800);
    ::sendto(fd, r.data(), r.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  });
  synctest::SettingsBox settings;
  settings.Change([](TAKelvaneSettings& s) {
    s.Flags.set(fClientAnycast).set(fDialup);  // anycast goes over the network as it is
    s.HostList = {"ignored.example=3"};
  });
  TKelvaneClientThread t(settings.Source());
  synctest::Collector events;
  events.Bind(t);
  t.SetMustUpdate(true);
  t.SyncCycle();
  const std::vector<std::string> logs = events.Logs();
  ASSERT_GE(logs.size(), 3u);
  EXPECT_EQ(logs[0], "2|||<--|Sending anycast request to local broadcast address");
  EXPECT_EQ(logs[1], "4|SNTP|127.0.0.1|-->|<packet>");
  EXPECT_EQ(events.CountLogs("dialup"), 0);
  ASSERT_EQ(events.Results().size(), 1u);
  const TKelvaneSyncResult r = events.Results()[0];
  EXPECT_EQ(r.ErrorCode, 0);
  EXPECT_EQ(r.HostName, "127.0.0.1");
  EXPECT_EQ(r.HostAddr, "127.0.0.1");
  EXPECT_EQ(r.Mode, 0);
  EXPECT_TRUE(r.Unsolicited);
  EXPECT_FALSE(r.Forced);

  // The request cannot go out: the failure names the address asked.
  ASSERT_EQ(kvtest::runCommand({"ip", "route", "del", "broadcast", "255.255.255.255", "dev", "lo",
                                "table", "local"}),
            0);
  t.SyncCycle();
  ASSERT_EQ(events.Results().size(), 2u);
  const TKelvaneSyncResult failed = events.Results()[1];
  EXPECT_NE(failed.ErrorCode, 0) << failed.ErrorText;
  EXPECT_EQ(failed.HostName, "255.255.255.255");
  EXPECT_EQ(failed.HostAddr, "255.255.255.255");
  EXPECT_EQ(events.CountLogs("1|SNTP|255.255.255.255|ERR|"), 1)
      << ::testing::PrintToString(events.Logs());
}

// Waits until something may bind UDP port 123 again.
bool PortFree(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  do {
    Responder probe(SOCK_DGRAM, "0.0.0.0", 123);
    if (probe.ok()) return true;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

TEST(ClientThreadNet, BroadcastsBecomeResultsInArrivalOrder) {
  SYNC_ENTER_PRIVATE_NETWORK();
  ASSERT_TRUE(synctest::OpenLoopbackToGroups());
  kvtest::Stage stage;
  synctest::SettingsBox settings;
  settings.Change([](TAKelvaneSettings& s) { s.Flags.set(fClientMulticast); });
  TKelvaneClientThread t(settings.Source());
  synctest::Collector events;
  events.Bind(t);
  t.SetListenMode();
  ASSERT_TRUE(t.Listening()) << ::testing::PrintToString(events.Logs());
  EXPECT_EQ(events.Logs()[0], "2|SNTP||***|Initializing multicast listen mode");
  t.SetListenMode();  // already listening: nothing changes
  EXPECT_EQ(events.CountLogs("Initializing"), 1);

  // Each packet says a time of its own, to the group and to the local broadcast address.
  const int64_t base = synctest::MachineNowUs() + 3'600'000'000LL;
  std::vector<int64_t> sent;
  for (int i = 0; i < 6; ++i) {
    sent.push_back(base + i * 7'000'000LL);
    ASSERT_TRUE(synctest::SendUdp(i % 2 ? "255.255.255.255" : "224.0.1.1", 123,
                                  synctest::SntpBroadcast(sent.back())));
  }
  ASSERT_TRUE(events.WaitResults(6, 5s)) << ::testing::PrintToString(events.Logs());
  const std::vector<TKelvaneSyncResult> results = events.Results();
  for (int i = 0; i < 6; ++i) {
    const TKelvaneSyncResult& r = results[i];
    // A broadcast has no round trip: the time is the one sent, moved on by its short way.
    EXPECT_NEAR(platform::dateTimeToUnixMs(r.DateTime), sent[i] / 1000, 50) << i;
    EXPECT_EQ(r.HostName, "127.0.0.1");
    EXPECT_EQ(r.HostAddr, "127.0.0.1");
    EXPECT_EQ(r.Mode, 0);
    EXPECT_EQ(r.ErrorCode, 0);
    EXPECT_TRUE(r.Unsolicited);
    EXPECT_FALSE(r.Forced);
    EXPECT_GT(r.ReceivedMono, 0);
  }
  // Their lines pass the bound of 5 a second from one sender (the six may straddle a
  // second); the rest are counted, and said once their second has ended.
  const int logged = events.CountLogs("2|SNTP|127.0.0.1|-->|Multicast packet received");
  EXPECT_GE(logged, 5);
  EXPECT_EQ(events.CountLogs("4|SNTP|127.0.0.1|-->|<packet>"), logged);
  EXPECT_EQ(events.CountLogs("2|SNTP|127.0.0.1|-->|Received time: "), logged);
  std::this_thread::sleep_for(1100ms);
  t.PacketBound()->EndSecond();
  EXPECT_EQ(events.CountLogs("1|SNTP|127.0.0.1|ERR|1 packet from 127.0.0.1 not logged"), 6 - logged)
      << ::testing::PrintToString(events.Logs());

  // With its own SNTP server on, the service takes the port: the client lets it go.
  settings.Change([](TAKelvaneSettings& s) { s.Flags.set(fServerMode).set(fServerSntp); });
  t.SetListenMode();
  EXPECT_FALSE(t.Listening());
  EXPECT_TRUE(PortFree(2s));
  settings.Change([](TAKelvaneSettings& s) { s.Flags.reset(fServerMode); });
  t.SetListenMode();
  EXPECT_TRUE(t.Listening());
  settings.Change([](TAKelvaneSettings& s) { s.Flags.reset(fClientMulticast); });
  t.SetListenMode();
  EXPECT_FALSE(t.Listening());
  EXPECT_TRUE(PortFree(2s));
}

TEST(ClientThreadNet, PortThatCannotBeHadIsLoggedAndTriedAgain) {
  SYNC_ENTER_PRIVATE_NETWORK();
  ASSERT_TRUE(synctest::OpenLoopbackToGroups());
  kvtest::Stage stage;
  auto holder = std::make_unique<Responder>(SOCK_DGRAM, "0.0.0.0", 123);
  ASSERT_TRUE(holder->ok());
  synctest::SettingsBox settings;
  settings.Change([](TAKelvaneSettings& s) { s.Flags.set(fClientMulticast); });
  TKelvaneClientThread t(settings.Source());
  synctest::Collector events;
  events.Bind(t);
  t.SetListenMode();
  EXPECT_FALSE(t.Listening());
  EXPECT_EQ(events.CountLogs("1|SNTP||ERR|[98] "), 1) << ::testing::PrintToString(events.Logs());
  holder.reset();
  t.SetListenMode();
  EXPECT_TRUE(t.Listening()) << ::testing::PrintToString(events.Logs());
}

TEST(ClientThreadNet, RequestWhileListeningRunsOnceListeningIsOff) {
  SYNC_ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  synctest::SettingsBox settings;
  settings.Change([](TAKelvaneSettings& s) {
    s.Flags.set(fClientMulticast).reset(fScheduleStartup).reset(fSchedulePeriodic);
    s.HostList = {"127.0.0.1=2"};
  });
  auto timeUdp = Responder::Udp("127.0.0.1", 37, [](int fd, const Bytes&, const sockaddr_in& to) {
    unsigned char answer[4];
    const uint32_t seconds = static_cast<uint32_t>(synctest::MachineNowMs() / 1000 + 2208988800LL);
    for (int i = 0; i < 4; ++i) answer[i] = static_cast<unsigned char>(seconds >> (24 - 8 * i));
    ::sendto(fd, answer, 4, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  });
  TKelvaneClientThread t(settings.Source(), kelvane::SystemSyncClock(), 50ms);
  synctest::Collector events;
  events.Bind(t);
  // What a reload does: on the thread itself, the new settings and then the listening mode
  // (a pass of the loop between the two would see the new settings while still listening).
  std::atomic<bool> reload{false};
  t.OnUpdate = [&](TKelvaneClientThread* Sender) {
    if (!reload.exchange(false)) return;
    settings.Change([](TAKelvaneSettings& s) { s.Flags.reset(fClientMulticast); });
    Sender->SetListenMode();
  };
  t.Resume();
  ASSERT_TRUE(events.WaitLog("Initializing multicast listen mode", 1, 2s));
  t.SetMustUpdate(false);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(events.CountLogs("Requesting time"), 0);
  EXPECT_TRUE(t.MustUpdate()) << "the request waits";

  reload = true;
  ASSERT_TRUE(events.WaitResults(1, 3s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(events.CountLogs("2|Time UDP|127.0.0.1|<--|Requesting time from '127.0.0.1'"), 1);
  EXPECT_EQ(events.Results().size(), 1u);
  EXPECT_EQ(events.Results()[0].ErrorCode, 0)
      << events.Results()[0].ErrorText << ::testing::PrintToString(events.Logs());
  EXPECT_EQ(events.Results()[0].Mode, 2);
  EXPECT_FALSE(t.MustUpdate());
  EXPECT_FALSE(t.Listening());
  t.Terminate();
  EXPECT_TRUE(t.WaitFor(2s));
}

}  // namespace
