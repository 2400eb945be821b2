// Time that no one can push, end to end: KelvaneSync in a private network with the simulated
// clock, fed by scripted broadcasters and servers. A broadcast is dated when it arrived, so
// neither a mail server that does not answer nor a window that does not take its record moves
// the clock; floods of broadcasts give one success mail and a bounded log; an answer beyond
// the maximum sets nothing and leaves our own servers saying they are unsynchronized.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "components/time/ATimeClient.h"
#include "platform/clock/clock.h"
#include "settings/AKelvaneSettings.h"
#include "tests/components/time/peer_network.h"
#include "tests/service/peers.h"
#include "tests/service/sync/sync_e2e.h"
#include "tests/service/sync/sync_fixtures.h"

using namespace std::chrono_literals;
using synctest::Bytes;
using synctest::Line;
using synctest::Record;
using synctest::Responder;
using synctest::SyncE2E;

namespace {

// Holds a connection open and says nothing until released (or 30 s).
void Hold(const std::atomic<bool>& release) {
  for (int i = 0; i < 3000 && !release; ++i) std::this_thread::sleep_for(10ms);
}

// A broadcast saying the machine's time plus `claimMs`, to the local broadcast address.
bool Broadcast(int64_t claimMs) {
  return synctest::SendUdp("255.255.255.255", 123,
                           synctest::SntpBroadcast(synctest::MachineNowUs() + claimMs * 1000));
}

// Whether someone waits for a lock on the file of `fd` (a "->" line of /proc/locks).
bool SomeoneWaitsForLock(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  const std::string inode = ":" + std::to_string(st.st_ino);
  for (std::string line; std::getline(locks, line);) {
    std::istringstream in(line);
    std::string number, arrow, kind, advisory, mode, owner, file;
    in >> number >> arrow >> kind >> advisory >> mode >> owner >> file;
    if (arrow == "->" && file.size() > inode.size() &&
        file.compare(file.size() - inode.size(), inode.size(), inode) == 0)
      return true;
  }
  return false;
}

}  // namespace

// Broadcasts set the clock to where their sender says it is, each dated when it arrived:
// a mail server that accepts and never answers, a panel window that never takes its record,
// and a flood of correct broadcasts change nothing of that. The flood gives one success mail,
// and a flood of refused packets a bounded log that counts them.
TEST_F(SyncE2E, BroadcastsAreDatedWhenTheyArriveWhateverHoldsTheNotices) {
  Save([](TAKelvaneSettings& s) {
    s.Flags.reset(fScheduleStartup).reset(fSchedulePeriodic).reset(fSyncApprox);
    s.Flags.set(fSyncClock).set(fClientMulticast).set(fSuccessEmail);
    s.Flags.set(fLogMode).set(fLogClientError).set(fLogClientRequest);
    s.Flags.reset(fServerMode).reset(fServerSntp);
    s.HostList.clear();
    s.SyncMaxDiff = 0;
    s.MulticastInterval = 60;
    s.SmtpServer = "127.0.0.1";
    s.SmtpPort = 2525;
    s.SmtpFrom = "kelvane@example.test";
    s.SuccessEmail = "clock@example.test";
  });
  std::atomic<bool> release{false};
  auto silentMail = Responder::Tcp("127.0.0.1", 2525, [&](int) { Hold(release); });
  ASSERT_TRUE(silentMail->ok());
  // A panel that never takes a record (each costs the sender its 2 s wait).
  auto hungPanel = std::make_unique<synctest::TestWindow>(PanelWindowClass, false);
  synctest::TestWindow tray(TrayClockWindowClass);
  ASSERT_TRUE(hungPanel->open() && tray.open());
  stage_->setClockOffsetMs(0);
  StartService();
  ASSERT_TRUE(kvtest::waitForUdpPort(123, 5s)) << Log();

  ASSERT_TRUE(Broadcast(3000));
  ASSERT_TRUE(tray.WaitRecords(1, 5s)) << Log();
  EXPECT_NEAR(stage_->clockOffsetMs(), 3000, 50);
  ASSERT_TRUE(WaitLog("Sending success notification to 'clock@example.test'", 1, 5s)) << Log();

  // The mail hangs and the panel does not answer: the next broadcast still counts from when
  // it came. (A minute passes first: broadcasts step the clock once a minute.)
  std::this_thread::sleep_for(300ms);
  stage_->passTimeMs(61'000);
  const size_t sets = platform::readClockJournal(stage_->clockFile()).size();
  ASSERT_TRUE(Broadcast(6000));
  EXPECT_TRUE(WaitLog("Received time: ", 2, 5s)) << Log();
  // The clock is set after the line, on a busy machine a while after it.
  const auto setBy = std::chrono::steady_clock::now() + 5s;
  while (platform::readClockJournal(stage_->clockFile()).size() == sets &&
         std::chrono::steady_clock::now() < setBy)
    std::this_thread::sleep_for(20ms);
  EXPECT_NEAR(stage_->clockOffsetMs(), 6000, 50);
  hungPanel.reset();
  ASSERT_TRUE(tray.WaitRecords(2, 10s)) << Log();

  // 200 correct broadcasts: no walk of the clock, and no mail beyond the one a minute.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(Broadcast(6000));
  ASSERT_TRUE(tray.WaitRecords(202, 20s)) << tray.Records().size();
  EXPECT_NEAR(stage_->clockOffsetMs(), 6000, 50);
  EXPECT_EQ(Count("Sending success notification"), 1) << Log();

  // A flood of refused packets from one sender: a few lines a second, the rest counted.
  const auto start = std::chrono::steady_clock::now();
  Bytes forged = synctest::SntpBroadcast(synctest::MachineNowUs() + 90'000'000);
  forged[1] = 0;  // stratum 0
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(synctest::SendUdp("127.0.0.1", 123, forged));
  std::this_thread::sleep_for(1200ms);
  ASSERT_TRUE(synctest::SendUdp("127.0.0.1", 123, forged));  // a new second: the count is said
  ASSERT_TRUE(WaitLog(" from 127.0.0.1 not logged", 1, 5s)) << Log().substr(0, 4000);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  EXPECT_LE(Count("Broadcast refused: kiss code"), 5 * (seconds + 2));
  EXPECT_NEAR(stage_->clockOffsetMs(), 6000, 50);

  release = true;
  service_->stop();
}

// An answer beyond SyncMaxDiff sets nothing, is said once in the log, is not mailed as a
// success, and leaves the status unsynchronized, so our own SNTP server answers with leap
// indicator 3 and stratum 16 until good time comes.
TEST_F(SyncE2E, AnswerBeyondTheMaximumIsNotServedAsGoodTime) {
  auto server = synctest::SntpServer("127.0.0.2", 700'000);  // 700 s ahead
  ASSERT_TRUE(server->ok());
  Save([](TAKelvaneSettings& s) {
    s.Flags.reset(fScheduleStartup).reset(fSchedulePeriodic).reset(fSyncApprox);
    s.Flags.set(fSyncClock).set(fSuccessEmail).set(fLogMode).set(fLogClientError);
    s.Flags.set(fServerMode).set(fServerSntp);
    s.ServerAddr = "127.0.0.1";
    s.SyncMaxDiff = 600'000;
    s.HostList = {"127.0.0.2=0"};
    s.SmtpServer = "127.0.0.1";
    s.SmtpPort = 2525;
    s.SuccessEmail = "clock@example.test";
  });
  synctest::TestWindow panel(PanelWindowClass);
  ASSERT_TRUE(panel.open());
  stage_->setClockOffsetMs(0);
  StartService();
  for (int i = 0; i < 100 && synctest::AskSntp("127.0.0.1").empty(); ++i)
    std::this_thread::sleep_for(50ms);

  // Good time first: synchronized, served as stratum 2.
  stage_->setClockOffsetMs(700'000 - 2000);
  WriteMustUpdate(1);
  ASSERT_TRUE(panel.WaitRecords(1, 15s)) << Log();
  EXPECT_NEAR(stage_->clockOffsetMs(), 700'000, 50);
  Bytes served = synctest::AskSntp("127.0.0.1");
  ASSERT_EQ(served.size(), 2u);
  EXPECT_EQ(served[0] >> 6, 0);
  EXPECT_EQ(served[1], 2);

  // Someone steps the clock back by 700 s: the next answer is beyond the maximum.
  stage_->setClockOffsetMs(0);
  const size_t sets = platform::readClockJournal(stage_->clockFile()).size();
  WriteMustUpdate(1);
  ASSERT_TRUE(panel.WaitRecords(2, 15s)) << Log();
  EXPECT_EQ(stage_->clockOffsetMs(), 0);
  EXPECT_EQ(platform::readClockJournal(stage_->clockFile()).size(), sets);
  EXPECT_EQ(Count("ms is beyond the maximum, the clock was not set"), 1) << Log();
  const std::vector<uint8_t> status = StoredStatus();
  ASSERT_FALSE(status.empty());
  ASSERT_GT(status.size(), 240u);
  EXPECT_EQ(status[240] & 1, 0);  // not synchronized
  served = synctest::AskSntp("127.0.0.1");
  ASSERT_EQ(served.size(), 2u);
  EXPECT_EQ(served[0] >> 6, 3);
  EXPECT_EQ(served[1], 16);
  // One success mail (for the good time), none for the answer that was not applied.
  EXPECT_LE(Count("Sending success notification"), 1) << Log();
  service_->stop();
}

// With broadcasting on, our own broadcasts come back to us, to the SNTP server or to the
// listener: they are never time, or a clock synchronized once would stay "synchronized" from
// itself for ever. A broadcast of another program still is.
TEST_F(SyncE2E, OurOwnBroadcastsAreNeverTime) {
  // The private network's loopback carries the limited broadcast, as a LAN would.
  ASSERT_EQ(kvtest::runCommand({"ip", "route", "add", "broadcast", "255.255.255.255", "dev", "lo",
                                "table", "local"}),
            0);
  for (const bool serverTakesThem : {true, false}) {
    SCOPED_TRACE(serverTakesThem ? "the SNTP server takes the broadcasts" : "the client listens");
    Save([&](TAKelvaneSettings& s) {
      s.Flags.reset(fScheduleStartup).reset(fSchedulePeriodic).reset(fSyncApprox);
      s.Flags.set(fSyncClock).set(fClientMulticast).set(fServerMulticast);
      s.Flags.set(fLogMode).set(fLogClientError).set(fLogClientRequest);
      s.Flags.set(fServerMode, serverTakesThem).set(fServerSntp, serverTakesThem);
      s.HostList.clear();
      s.SyncMaxDiff = 0;
      s.MulticastInterval = 1;
    });
    stage_->setClockOffsetMs(0);
    synctest::TestWindow panel(PanelWindowClass);
    ASSERT_TRUE(panel.open());
    StartService();
    ASSERT_TRUE(kvtest::waitForUdpPort(123, 5s)) << Log();

    // Another program's broadcast synchronizes the clock...
    ASSERT_TRUE(Broadcast(3000));
    ASSERT_TRUE(panel.WaitRecords(1, 5s)) << Log();
    EXPECT_NEAR(stage_->clockOffsetMs(), 3000, 50);
    // ...and ours, one a second from now on and synchronized, give no result at all.
    std::this_thread::sleep_for(3500ms);
    EXPECT_EQ(panel.Records().size(), 1u) << Log();
    service_->stop();
    service_.reset();
  }
}

// A client that asks this computer for the time while only the listener holds port 123 is
// told apart from a broken broadcast: its request goes unanswered, and the log says so, in
// the words of what it is. The client people run (ntpdig) and a bare request alike.
TEST_F(SyncE2E, AClientsRequestHeardByTheListenerIsLoggedAsARequest) {
  Save([](TAKelvaneSettings& s) {
    s.Flags.reset(fScheduleStartup).reset(fSchedulePeriodic).reset(fSyncApprox);
    s.Flags.set(fSyncClock).set(fClientMulticast);
    s.Flags.set(fLogMode).set(fLogClientError).set(fLogClientRequest);
    s.Flags.reset(fServerMode).reset(fServerSntp);
    s.HostList.clear();
  });
  StartService();
  ASSERT_TRUE(kvtest::waitForUdpPort(123, 5s)) << Log();
  const std::string said =
      Line("SNTP", "127.0.0.1", "ERR", "Client request not answered: the SNTP server is off");
  Bytes request(48, 0);
  request[0] = TASntpData::HeaderByte(liNoWarning, 4, smClient);
  ASSERT_TRUE(synctest::SendUdp("127.0.0.1", 123, request));
  ASSERT_TRUE(WaitLog(said, 1, 5s)) << Log();
  if (!kvtest::findProgram("ntpdig").empty()) {
    std::string out;
    EXPECT_NE(kvtest::runCommand({"ntpdig", "-t", "1", "127.0.0.1"}, &out, 20s), 0) << out;
    EXPECT_TRUE(WaitLog(said, 2, 5s)) << Log();
  }
  EXPECT_EQ(Count("malformed"), 0) << Log();
}

// Listening for broadcasts hears the same whether our SNTP server runs or not: with the server
// on, bound to all addresses or to one, broadcasts of another host across a veth pair, to the
// group 224.0.1.1 and to 255.255.255.255, set the clock to where their sender says it is.
TEST_F(SyncE2E, ListeningWithTheSntpServerOnHearsTheGroupAndTheLimitedBroadcast) {
  socksfix::PeerNetwork peer;
  ASSERT_TRUE(peer.Start());
  // The group goes by the veth pair on both sides; so does the limited broadcast there.
  ASSERT_EQ(kvtest::runCommand({"ip", "route", "add", "224.0.0.0/4", "dev", "kvnc0"}), 0);
  bool routed = false;
  peer.Inside([&] {
    routed = kvtest::runCommand({"ip", "route", "add", "default", "dev", "kvnc1"}) == 0 &&
             kvtest::runCommand({"ip", "route", "add", "224.0.0.0/4", "dev", "kvnc1"}) == 0;
  });
  ASSERT_TRUE(routed);
  // A good broadcast of the other host, claiming the machine's time plus claimMs.
  auto send = [&](const char* to, int64_t claimMs) {
    bool sent = false;
    peer.Inside([&] {
      const Bytes p = synctest::SntpBroadcast(synctest::MachineNowUs() + claimMs * 1000);
      const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      const int on = 1;
      setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
      sockaddr_in dst = synctest::Address(to, 123);
      sent = ::sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst) ==
             static_cast<ssize_t>(p.size());
      ::close(fd);
    });
    return sent;
  };

  int64_t claim = 2000;
  for (const char* address : {"", "10.77.0.1"}) {
    SCOPED_TRACE(std::string("server address \"") + address + "\"");
    Save([&](TAKelvaneSettings& s) {
      s.Flags.reset(fScheduleStartup).reset(fSchedulePeriodic).reset(fSyncApprox);
      s.Flags.set(fSyncClock).set(fClientMulticast).set(fLogMode).set(fLogClientError);
      s.Flags.set(fServerMode).set(fServerSntp).reset(fServerMulticast);
      s.ServerAddr = address;
      s.HostList.clear();
      s.SyncMaxDiff = 0;
    });
    stage_->setClockOffsetMs(0);
    synctest::TestWindow panel(PanelWindowClass);
    ASSERT_TRUE(panel.open());
    StartService();
    ASSERT_TRUE(kvtest::waitForUdpPort(123, 5s)) << Log();
    for (const char* to : {"224.0.1.1", "255.255.255.255"}) {
      SCOPED_TRACE(to);
      claim += 1500;
      // Broadcasts step the clock once a minute: one passes between them.
      stage_->passTimeMs(61'000);
      const size_t before = panel.Records().size();
      const size_t sets = platform::readClockJournal(stage_->clockFile()).size();
      // An open server port says nothing of the listener, which joins the group on its own
      // time: the broadcast goes again each second until one is heard (those that come
      // after it within the minute step nothing).
      bool heard = false;
      for (int i = 0; i < 30 && !heard; ++i) {
        ASSERT_TRUE(send(to, claim));
        heard = panel.WaitRecords(before + 1, 1s);
      }
      if (!heard) {
        ADD_FAILURE() << "the broadcast was not heard\n" << Log();
        continue;
      }
      const Record r = synctest::ReadRecord(panel.Records()[before]);
      EXPECT_EQ(r.errorCode, 0) << r.errorText;
      EXPECT_EQ(r.hostAddr, "10.77.0.2");
      EXPECT_NEAR(stage_->clockOffsetMs(), claim, 50);
      EXPECT_EQ(platform::readClockJournal(stage_->clockFile()).size(), sets + 1);
    }
    EXPECT_EQ(Count("could not be joined"), 0) << Log();
    service_->stop();
    service_.reset();
  }
}

// "Adjust System Clock" while the client listens for broadcasts: no server is asked then, so
// the request is refused at once, with a line in the log, and not kept. Listening switched off
// in the settings later forces nothing: the server 700 s ahead, past SyncMaxDiff, never sets
// the clock, and the status stays unsynchronized. A plain request then does ask it, and the
// answer stays beyond the maximum.
TEST_F(SyncE2E, ForcedRequestWhileListeningIsRefusedAndNeverFiresLater) {
  auto server = synctest::SntpServer("127.0.0.2", 700'000);  // 700 s ahead
  ASSERT_TRUE(server->ok());
  Save([](TAKelvaneSettings& s) {
    s.Flags.reset(fScheduleStartup).reset(fSchedulePeriodic).reset(fSyncApprox);
    s.Flags.set(fSyncClock).set(fClientMulticast).set(fLogMode).set(fLogClientError);
    s.Flags.reset(fServerMode).reset(fServerSntp);
    s.SyncMaxDiff = 600'000;
    s.HostList = {"127.0.0.2=0"};
  });
  auto synchronized = [&] {
    const std::vector<uint8_t> status = StoredStatus();
    return status.size() > 240 && (status[240] & 1) != 0;
  };
  synctest::TestWindow panel(PanelWindowClass);
  ASSERT_TRUE(panel.open());
  stage_->setClockOffsetMs(0);
  StartService();
  ASSERT_TRUE(kvtest::waitForUdpPort(123, 60s)) << Log();
  const size_t sets = platform::readClockJournal(stage_->clockFile()).size();

  // The panel's "Adjust System Clock".
  ASSERT_TRUE(TAKelvaneSettings().SetMustUpdate(true));
  EXPECT_TRUE(WaitLog(Line("", "CLIENT", "ERR",
                           "Clock adjustment request refused: the client listens for broadcasts, "
                           "no server is asked"),
                      1, 60s))
      << Log();

  // Listening off, saved as the panel saves it: the service reloads, and the passes after it,
  // where a request still kept would run, ask no server.
  Save([](TAKelvaneSettings& s) { s.Flags.reset(fClientMulticast); });
  ASSERT_TRUE(WaitLog("Updating configuration data", 1, 60s)) << Log();
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(server->count(), 0);
  EXPECT_EQ(stage_->clockOffsetMs(), 0);
  EXPECT_EQ(platform::readClockJournal(stage_->clockFile()).size(), sets);
  EXPECT_TRUE(panel.Records().empty());
  EXPECT_FALSE(synchronized());

  // The server is there: the panel's plain "Update" asks it, and its answer, 700 s off, is
  // beyond the maximum and sets nothing.
  ASSERT_TRUE(TAKelvaneSettings().SetMustUpdate(false));
  ASSERT_TRUE(panel.WaitRecords(panel.Records().size() + 1, 15s)) << Log();
  EXPECT_GE(server->count(), 1);
  EXPECT_EQ(stage_->clockOffsetMs(), 0);
  EXPECT_EQ(platform::readClockJournal(stage_->clockFile()).size(), sets);
  EXPECT_EQ(Count("ms is beyond the maximum, the clock was not set"), 1) << Log();
  EXPECT_FALSE(synchronized());
  service_->stop();
}

namespace {

// Broadcasts to 127.0.0.1:123, each saying the machine's time plus `claimMs`, changed by
// `forge`.
bool Flood(int count, int64_t claimMs, void (*forge)(Bytes&) = nullptr) {
  for (int i = 0; i < count; ++i) {
    Bytes p = synctest::SntpBroadcast(synctest::MachineNowUs() + claimMs * 1000);
    if (forge) forge(p);
    if (!synctest::SendUdp("127.0.0.1", 123, p)) return false;
  }
  return true;
}

}  // namespace

// One broadcaster cannot walk the clock: ten broadcasts 500 s apart, each within SyncMaxDiff,
// step it once; the others are logged and set nothing, and the status is unsynchronized.
// Once a minute has passed, the next step is taken.
TEST_F(SyncE2E, BroadcastsStepTheClockOnceAMinute) {
  Save([](TAKelvaneSettings& s) {
    s.Flags.reset(fScheduleStartup).reset(fSchedulePeriodic).reset(fSyncApprox);
    s.Flags.set(fSyncClock).set(fClientMulticast).set(fLogMode).set(fLogClientError);
    s.Flags.reset(fServerMode).reset(fServerSntp);
    s.HostList.clear();
    s.SyncMaxDiff = 600'000;
    s.MulticastInterval = 1;  // the minute still holds
  });
  synctest::TestWindow panel(PanelWindowClass);
  ASSERT_TRUE(panel.open());
  stage_->setClockOffsetMs(0);
  StartService();
  ASSERT_TRUE(kvtest::waitForUdpPort(123, 5s)) << Log();

  for (int i = 1; i <= 10; ++i) {
    ASSERT_TRUE(Broadcast(i * 500'000LL));
    ASSERT_TRUE(panel.WaitRecords(i, 5s)) << Log();
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_NEAR(stage_->clockOffsetMs(), 500'000, 50);
  EXPECT_EQ(platform::readClockJournal(stage_->clockFile()).size(), 1u);
  // Within the log's bound: the lines of one sender share 5 a second.
  EXPECT_GE(Count("ms from a broadcast, the clock was not set: broadcasts set it once in 60 s"), 1)
      << Log();
  const std::vector<uint8_t> status = StoredStatus();
  ASSERT_GT(status.size(), 240u);
  EXPECT_EQ(status[240] & 1, 0) << "not synchronized";

  // A minute later the next step is taken.
  stage_->passTimeMs(61'000);
  const long long offset = stage_->clockOffsetMs();
  ASSERT_TRUE(Broadcast(offset + 30'000));
  ASSERT_TRUE(panel.WaitRecords(11, 5s)) << Log();
  EXPECT_NEAR(stage_->clockOffsetMs(), offset + 30'000, 50);
  service_->stop();
}

// Floods of broadcasts not applied (beyond the maximum) and refused (stratum 16), on either
// listening path, write no more than the bound: 5 lines a second from one sender. What was not
// logged is counted in a line that comes when its second ends, with no packet after it.
TEST_F(SyncE2E, FloodsNotAppliedOrRefusedStayWithinTheLogBound) {
  for (const bool serverTakesThem : {false, true}) {
    SCOPED_TRACE(serverTakesThem ? "the SNTP server takes the broadcasts" : "the client listens");
    Save([&](TAKelvaneSettings& s) {
      s.Flags.reset(fScheduleStartup).reset(fSchedulePeriodic).reset(fSyncApprox);
      s.Flags.set(fSyncClock).set(fClientMulticast);
      s.Flags.set(fLogMode).set(fLogClientError).set(fLogClientRequest);
      s.Flags.set(fServerMode, serverTakesThem).set(fServerSntp, serverTakesThem);
      s.HostList.clear();
      s.SyncMaxDiff = 600'000;
    });
    std::filesystem::remove_all(logDir_);
    stage_->setClockOffsetMs(0);
    const size_t sets = platform::readClockJournal(stage_->clockFile()).size();
    StartService();
    ASSERT_TRUE(kvtest::waitForUdpPort(123, 5s)) << Log();

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Flood(1000, 0, [](Bytes& p) { p[1] = 16; }));
    std::this_thread::sleep_for(1100ms);  // a second of the bound for each flood
    ASSERT_TRUE(Flood(3000, 3'600'000));
    // No packet after the flood: the count lines come as their seconds end.
    EXPECT_TRUE(WaitLog(" from 127.0.0.1 not logged", 1, 3s)) << Log().substr(0, 4000);
    std::this_thread::sleep_for(1500ms);
    const int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    const int bound = 5 * static_cast<int>(seconds + 2);
    const int beyond = Count("ms is beyond the maximum, the clock was not set");
    EXPECT_GE(beyond, 1) << Log().substr(0, 4000);
    EXPECT_LE(beyond, bound);
    EXPECT_LE(Count("Multicast packet received"), bound);
    // The same words whichever path refused them, the server's socket or the listener.
    const int refused = Count("Broadcast refused: stratum above 15");
    EXPECT_GE(refused, 1) << Log().substr(0, 4000);
    EXPECT_LE(refused, bound);
    // The whole log: the lines above, their count lines and the service's own.
    EXPECT_LT(Log().size(), 400u * static_cast<size_t>(6 * bound + 40)) << Log().size();
    // One flood, one wording for what it left unlogged, whichever path counted it.
    EXPECT_EQ(Count(" not logged"), Count(" packets from ") + Count(" packet from "))
        << Log().substr(0, 4000);
    // And one count for each sender: the lines of the broadcasts taken and of those refused
    // or not applied share one bound, so one line a second says what they left unlogged,
    // never a second line of another level beside it.
    {
      std::istringstream lines(Log());
      int counted = 0;
      for (std::string line; std::getline(lines, line);) {
        if (line.find(" from 127.0.0.1 not logged") == std::string::npos) continue;
        ++counted;
        EXPECT_NE(line.find(Line("SNTP", "127.0.0.1", "ERR", "")), std::string::npos) << line;
      }
      EXPECT_GE(counted, 1);
      EXPECT_LE(counted, static_cast<int>(seconds + 1)) << Log().substr(0, 4000);
    }
    // Each packet is admitted once, with all its lines: a broadcast whose arrival was logged
    // has its result's line too, and one whose arrival was not, has none. (The server hands
    // its results on through a short queue that a flood overruns: there, some arrivals
    // logged have no result at all.)
    const int received = Count("Multicast packet received");
    if (serverTakesThem) {
      EXPECT_LE(beyond, received) << Log().substr(0, 4000);
    } else {
      EXPECT_EQ(beyond, received) << Log().substr(0, 4000);
    }
    EXPECT_EQ(stage_->clockOffsetMs(), 0);
    EXPECT_EQ(platform::readClockJournal(stage_->clockFile()).size(), sets);

    // Once the log is quiet, eight refused packets and nothing after them: five are logged,
    // and the line for the other three comes when their second ends.
    for (size_t size = 0; size != Log().size();) {
      size = Log().size();
      std::this_thread::sleep_for(1500ms);
    }
    ASSERT_TRUE(Flood(8, 0, [](Bytes& p) { p[1] = 16; }));
    EXPECT_TRUE(
        WaitLog(Line("SNTP", "127.0.0.1", "ERR", "3 packets from 127.0.0.1 not logged"), 1, 3s))
        << Log().substr(Log().size() > 3000 ? Log().size() - 3000 : 0);
    service_->stop();
    service_.reset();
  }
}

// Listening switched off and saved, a broadcast that either listening path (the client's
// listener, the SNTP server's socket) still hears before the service reloads is judged by the
// settings saved, not the ones loaded: it sets nothing and starts no walk, and the log says
// why. The reload is held back as long as the test likes: a walk's step that cannot move the
// stage's clock (its journal is locked) holds the result handling, and with it the pass that
// reloads.
TEST_F(SyncE2E, ABroadcastHeardAfterListeningIsSwitchedOffSetsNothing) {
  for (const bool serverTakesThem : {false, true}) {
    SCOPED_TRACE(serverTakesThem ? "the SNTP server takes the broadcasts" : "the client listens");
    auto listen = [&](bool on) {
      Save([&](TAKelvaneSettings& s) {
        s.Flags.reset(fScheduleStartup).reset(fSchedulePeriodic);
        s.Flags.set(fSyncClock).set(fSyncApprox).set(fSyncApproxAlways);
        s.Flags.set(fClientMulticast, on).set(fLogMode).set(fLogClientError);
        s.Flags.set(fServerMode, serverTakesThem).set(fServerSntp, serverTakesThem);
        s.HostList.clear();
        s.SyncMaxDiff = 0;
        s.SyncApproxMax = 50;  // a walk of 30 s takes minutes
        s.MulticastInterval = 60;
      });
    };
    auto broadcast = [](int64_t claimMs) {
      return synctest::SendUdp("127.0.0.1", 123,
                               synctest::SntpBroadcast(synctest::MachineNowUs() + claimMs * 1000));
    };
    listen(true);
    std::filesystem::remove_all(logDir_);
    stage_->setClockOffsetMs(0);
    StartService();
    ASSERT_TRUE(kvtest::waitForUdpPort(123, 60s)) << Log();
    ASSERT_TRUE(broadcast(30'000));
    ASSERT_TRUE(WaitLog("Entering successive approximation", 1, 60s)) << Log();
    // The next broadcast may step the clock as far as the first.
    stage_->passTimeMs(61'000);

    const int fd = ::open((stage_->clockFile() + ".journal").c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // A step of the walk waits for the journal: the service is blocked on its lock.
    const auto held = std::chrono::steady_clock::now() + 60s;
    while (!SomeoneWaitsForLock(fd) && std::chrono::steady_clock::now() < held)
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(SomeoneWaitsForLock(fd)) << Log();
    const int updates = Count("Updating configuration data");
    listen(false);
    ASSERT_TRUE(broadcast(300'000));
    const bool heard = WaitLog("Multicast packet received", 2, 60s);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(Count("Updating configuration data"), updates) << "reloaded while held";
    ::close(fd);  // the walk moves on, and the service reloads
    ASSERT_TRUE(heard) << Log();

    EXPECT_TRUE(WaitLog("Updating configuration data", updates + 1, 60s)) << Log();
    EXPECT_TRUE(WaitLog(Line("", "127.0.0.1", "***",
                             "Broadcast passed over: listening for broadcasts is switched off"),
                        1, 5s))
        << Log();
    EXPECT_EQ(Count("Entering successive approximation"), 1) << Log();
    EXPECT_LT(stage_->clockOffsetMs(), 61'000 + 30'000);
    service_->stop();
    service_.reset();
  }
}
