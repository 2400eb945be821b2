// What the network may and may not do to the clock, end to end: KelvaneSync runs in the
// foreground in a private network with the simulated clock, and scripted servers of the
// test's own answer slowly, wrongly or not at all, or forge SNTP datagrams. Each case is a
// row: the record the panel gets and where the clock ends. Stops during a query or a mail
// to a silent peer end at once. SOCKS5 queries work beside the other time services of the
// machine, and name the time server, not the proxy. (The exact steps of an approximation
// are checked with the walk itself, in test_sync_e2e.)
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "components/time/ATimeClient.h"
#include "platform/clock/clock.h"
#include "platform/core/datetime.h"
#include "settings/AKelvaneSettings.h"
#include "tests/components/time/answer_texts.h"
#include "tests/components/time/peer_network.h"
#include "tests/components/time/socks_fixtures.h"
#include "tests/harness/dante_proxy.h"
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

constexpr int64_t kAhead = 5000;  // the stage's clock before each row, ahead of the servers'
constexpr int64_t kMiddle = 500;  // a Time or Daytime answer sent in the middle of its second

// Unix ms of the first instant of a year.
int64_t YearMs(int year) {
  platform::DateTimeParts p;
  p.year = year, p.month = 1, p.day = 1;
  return platform::partsToUnixMs(p);
}

// Sleeps until the machine's clock is at `at` (Unix ms); false when the release came first.
bool SleepUntilMachine(int64_t at, const std::atomic<bool>& release) {
  while (!release) {
    const int64_t left = at - synctest::MachineNowMs();
    if (left <= 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(left, 5)));
  }
  return false;
}

// How late the last answer that names a whole second left after the moment it was meant for,
// in ms: between the readings of the machine's clock before and after its send. A loaded
// machine may wake a scripted server late; its answer then stands for that later moment.
struct Lateness {
  std::atomic<int64_t> from{0}, to{0};
};
Lateness& LastLate() {
  static Lateness late;
  return late;
}
// Sends `bytes` on fd (to `to` when given), meant to leave at `at`, and notes how late it left.
void SendNoted(int fd, const std::string& bytes, int64_t at, const sockaddr_in* to = nullptr) {
  const int64_t before = synctest::MachineNowMs();
  if (to)
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(to), sizeof *to);
  else
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  const int64_t after = synctest::MachineNowMs();
  LastLate().from = before - at;
  LastLate().to = after - at;
}

// The round trip of the last SNTP answer the client dumped (its log with fLogClientDetail).
int64_t LastRoundTrip(const std::string& log) {
  const size_t at = log.rfind("Round trip delay:");
  return at == std::string::npos ? -1 : std::stoll(log.substr(at + sizeof "Round trip delay:"));
}

// Holds the connection `ms` long, or until the test lets go.
void Hold(const std::atomic<bool>& release, int ms) {
  for (int i = 0; i < ms / 10 && !release; ++i) std::this_thread::sleep_for(10ms);
}

// How long a server of the rows below keeps the connection after its answer before it
// closes: a while, or past the client's time-out (until the test lets go).
constexpr int kLinger = 1000;
constexpr int kNeverCloses = 15000;

using answertext::TimeCount;

std::string DaytimeText(int64_t unixMs) {
  return answertext::DaytimeLine(unixMs);
}

// A NIST line with the health field given; without one, the line ends after the time.
std::string NistText(int64_t unixMs, const char* health) {
  return health ? answertext::NistLine(unixMs, health) : answertext::NistHead(unixMs).substr(1);
}

// A TCP server on `port` whose answer names the next whole second of the machine's clock and
// is made `intoMs` into that second: a Time or Daytime server answers anywhere in the second
// it names (here in the middle), a NIST server so that its line arrives at the second (0).
// The first piece leaves then, the others `gapMs` apart after it; the connection is closed
// `holdMs` after the last.
using Pieces = std::function<std::vector<std::string>(int64_t second)>;
std::unique_ptr<Responder> TcpAnswer(uint16_t port, Pieces pieces, int gapMs, int holdMs,
                                     const std::atomic<bool>& release, int64_t intoMs = 0) {
  return Responder::Tcp("127.0.0.1", port, [=, &release](int fd) {
    const int64_t second = (synctest::MachineNowMs() + 100) / 1000 * 1000 + 1000;
    const std::vector<std::string> parts = pieces(second);
    for (size_t i = 0; i < parts.size(); ++i) {
      const int64_t at = second + intoMs + gapMs * static_cast<int64_t>(i);
      if (!SleepUntilMachine(at, release)) return;
      // The answer stands for the moment its first byte left: that one's lateness counts.
      if (i == 0)
        SendNoted(fd, parts[i], at);
      else
        (void)!::send(fd, parts[i].data(), parts[i].size(), MSG_NOSIGNAL);
    }
    Hold(release, holdMs);
  });
}

std::unique_ptr<Responder> UdpAnswer(uint16_t port, Bytes answer) {
  return Responder::Udp("127.0.0.1", port, [answer](int fd, const Bytes&, const sockaddr_in& from) {
    ::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&from),
             sizeof from);
  });
}

std::vector<std::string> Bytewise(const std::string& s) {
  std::vector<std::string> out;
  for (char c : s) out.emplace_back(1, c);
  return out;
}

}  // namespace

// Items of trust for Time, Daytime and NIST: an answer is all the server sent before it
// closed, dated by the arrival of its first byte, not by its last nor by the close, and
// whole at its own end, also when the server never closes; one with a second line or a zero
// byte inside, a Time count that is no real time, a NIST line cut short or from an unhealthy
// server set nothing; the error the panel gets is the error that happened.
TEST_F(SyncE2E, AnswersThatMustNotSetTheClockWrong) {
  Save([](TAKelvaneSettings& s) {
    s.Flags.reset(fScheduleStartup).reset(fSchedulePeriodic).reset(fSyncApprox);
    s.Flags.set(fSyncClock).set(fLogMode).set(fLogClientError).set(fLogClientRequest);
  });
  synctest::TestWindow panel(PanelWindowClass);
  ASSERT_TRUE(panel.open());
  StartService();

  using Factory = std::function<std::unique_ptr<Responder>(const std::atomic<bool>&)>;
  const struct Row {
    const char* what;
    int index;        // protocol index of the server list
    Factory server;   // nullptr: nothing listens
    int32_t error;    // of the record
    bool sets;        // the clock ends at the server's time; else it is untouched
    const char* log;  // a line the client log must hold, or nullptr
  } rows[] = {
      {"Time TCP, the connection held 1 s after the answer", piTimeTcp,
       [](auto& r) {
         return TcpAnswer(
             37, [](int64_t s) { return std::vector<std::string>{TimeCount(s)}; }, 0, kLinger, r,
             kMiddle);
       },
       0, true, nullptr},
      {"Time TCP, one byte every 0.5 s", piTimeTcp,
       [](auto& r) {
         return TcpAnswer(
             37, [](int64_t s) { return Bytewise(TimeCount(s)); }, 500, kLinger, r, kMiddle);
       },
       0, true, nullptr},
      {"Daytime TCP, the connection held after the line", piDaytimeTcp,
       [](auto& r) {
         return TcpAnswer(
             13, [](int64_t s) { return std::vector<std::string>{DaytimeText(s) + "\r\n"}; }, 0,
             kLinger, r, kMiddle);
       },
       0, true, nullptr},
      {"NIST, the connection held after the line", piNist,
       [](auto& r) {
         return TcpAnswer(
             13, [](int64_t s) { return std::vector<std::string>{NistText(s, "0")}; }, 0, kLinger,
             r);
       },
       0, true, nullptr},
      {"Daytime UDP, answered in the middle of its second", piDaytimeUdp,
       [](auto& r) {
         return Responder::Udp("127.0.0.1", 13, [&r](int fd, const Bytes&, const sockaddr_in& to) {
           const int64_t second = (synctest::MachineNowMs() + 100) / 1000 * 1000 + 1000;
           if (!SleepUntilMachine(second + kMiddle, r)) return;
           SendNoted(fd, DaytimeText(second) + "\r\n", second + kMiddle, &to);
         });
       },
       0, true, nullptr},
      {"Time TCP, a count of 0", piTimeTcp,
       [](auto& r) {
         return TcpAnswer(
             37, [](int64_t) { return std::vector<std::string>{std::string(4, '\0')}; }, 0, 0, r);
       },
       esInvalidFormat, false, nullptr},
      {"Time TCP, a count of all ones", piTimeTcp,
       [](auto& r) {
         return TcpAnswer(
             37, [](int64_t) { return std::vector<std::string>{std::string(4, '\xFF')}; }, 0, 0, r);
       },
       esInvalidFormat, false, nullptr},
      {"Time UDP, a count of 0", piTimeUdp, [](auto&) { return UdpAnswer(37, Bytes(4, 0)); },
       esInvalidFormat, false, nullptr},
      {"NIST, the line cut off after the time", piNist,
       [](auto& r) {
         return TcpAnswer(
             13, [](int64_t s) { return std::vector<std::string>{NistText(s, nullptr)}; }, 0, 0, r);
       },
       esInvalidFormat, false, nullptr},
      {"NIST, a server that says it is off", piNist,
       [](auto& r) {
         return TcpAnswer(
             13, [](int64_t s) { return std::vector<std::string>{NistText(s, "2")}; }, 0, 0, r);
       },
       esInvalidFormat, false, nullptr},
      {"Daytime TCP, a line whose server never closes", piDaytimeTcp,
       [](auto& r) {
         return TcpAnswer(
             13, [](int64_t s) { return std::vector<std::string>{DaytimeText(s) + "\r\n"}; }, 0,
             kNeverCloses, r, kMiddle);
       },
       0, true, nullptr},
      // Read up to its first line end or its zero byte, each of these named the time 5 hours
      // off (in the zone after it).
      {"Daytime TCP, the zone on a second line in a segment of its own", piDaytimeTcp,
       [](auto& r) {
         return TcpAnswer(
             13,
             [](int64_t s) {
               return std::vector<std::string>{DaytimeText(s) + "\r\n", "+0500\r\n"};
             },
             100, 0, r);
       },
       esInvalidFormat, false,
       "The received data format is invalid: a second line follows the first"},
      {"Daytime TCP, a zero byte before the zone", piDaytimeTcp,
       [](auto& r) {
         return TcpAnswer(
             13,
             [](int64_t s) {
               return std::vector<std::string>{DaytimeText(s) + std::string(1, '\0') + " -0500"};
             },
             0, 0, r);
       },
       esInvalidFormat, false,
       "The received data format is invalid: a zero byte stands inside the answer"},
      {"Time UDP, the port refused", piTimeUdp, nullptr, esConnectFailed, false,
       "[111] Connection refused"},
  };

  int updates = Count("Updating configuration data");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    stage_->setClockOffsetMs(kAhead);
    const size_t sets = platform::readClockJournal(stage_->clockFile()).size();
    std::atomic<bool> release{false};
    LastLate().from = LastLate().to = 0;
    std::unique_ptr<Responder> server = row.server ? row.server(release) : nullptr;
    ASSERT_TRUE(!server || server->ok());
    Save([&](TAKelvaneSettings& s) { s.HostList = {"127.0.0.1=" + std::to_string(row.index)}; });
    ASSERT_TRUE(WaitLog("Updating configuration data", ++updates, 5s));
    const size_t before = panel.Records().size();
    WriteMustUpdate(1);
    ASSERT_TRUE(panel.WaitRecords(before + 1, 15s)) << Log();
    release = true;
    server.reset();
    const Record r = synctest::ReadRecord(panel.Records()[before]);
    EXPECT_EQ(r.errorCode, row.error) << r.errorText;
    EXPECT_EQ(r.mode, row.index);
    if (row.sets) {
      // Within 50 ms of the time the answer stood for: the true time, less however late it
      // left.
      const int64_t from = LastLate().from, to = LastLate().to;
      SCOPED_TRACE("sent " + std::to_string(from) + " to " + std::to_string(to) + " ms late");
      EXPECT_GE(r.diff, -kAhead - to - 50);
      EXPECT_LE(r.diff, -kAhead - from + 50);
      EXPECT_GE(stage_->clockOffsetMs(), -to - 50);
      EXPECT_LE(stage_->clockOffsetMs(), -from + 50);
      EXPECT_EQ(platform::readClockJournal(stage_->clockFile()).size(), sets + 1);
    } else {
      EXPECT_EQ(stage_->clockOffsetMs(), kAhead);
      EXPECT_EQ(platform::readClockJournal(stage_->clockFile()).size(), sets);
    }
    if (row.log) {
      const char* service = ProtocolText(row.index);
      EXPECT_EQ(Count(Line(service, "127.0.0.1", "ERR", row.log)), 1) << Log();
    }
  }
}

// One rule for every SNTP packet that can set the clock, whoever takes the broadcasts: the
// SNTP server while it runs, or the client listening alone (here on a network without a
// route for the multicast group, so it listens for broadcasts only and says so once).
// Forged datagrams move nothing; a broadcast that passes sets the clock.
TEST_F(SyncE2E, OnlyBroadcastsThatPassTheClientsRuleSetTheClock) {
  const struct {
    const char* what;
    std::function<void(Bytes&)> forge;
  } forged[] = {
      {"leap indicator 3",
       [](Bytes& p) { p[0] = TASntpData::HeaderByte(liAlarm, 4, smBroadcast); }},
      {"stratum 0", [](Bytes& p) { p[1] = 0; }},
      {"stratum 16", [](Bytes& p) { p[1] = 16; }},
      {"a server reply nobody asked for",
       [](Bytes& p) { p[0] = TASntpData::HeaderByte(liNoWarning, 4, smServer); }},
      {"version 0", [](Bytes& p) { p[0] = TASntpData::HeaderByte(liNoWarning, 0, smBroadcast); }},
      {"version 5", [](Bytes& p) { p[0] = TASntpData::HeaderByte(liNoWarning, 5, smBroadcast); }},
      {"no transmit time", [](Bytes& p) { std::fill(p.begin() + 40, p.end(), 0); }},
      {"68 bytes", [](Bytes& p) { p.resize(68, 0x5A); }},
      // Longer than every buffer it meets: what a buffer holds of it is no whole packet.
      {"1400 bytes", [](Bytes& p) { p.resize(1400, 0x5A); }},
      // Years no clock of this build may show, with nothing else wrong.
      {"1970-01-02", [](Bytes& p) { TASntpData::EncodeTimestampUs(p.data(), 40, 86'400'000'000); }},
      {"the last day before the build year",
       [](Bytes& p) {
         TASntpData::EncodeTimestampUs(p.data(), 40,
                                       (YearMs(TATimeGate::EarliestYear()) - 86'400'000) * 1000);
       }},
      {"the first year beyond the era rule's reach",
       [](Bytes& p) {
         const int year = TATimeGate::EarliestYear() + TATimeGate::PlausibleYears;
         TASntpData::EncodeTimestampUs(p.data(), 40, (YearMs(year) + 3'600'000) * 1000);
       }},
      {"2104",
       [](Bytes& p) {
         TASntpData::EncodeTimestampUs(p.data(), 40, (YearMs(2104) + 3'600'000) * 1000);
       }},
  };
  const std::string noGroup = Line("SNTP", "", "ERR",
                                   "The multicast group 224.0.1.1 could not be joined (No such "
                                   "device); listening for broadcasts only");
  for (const bool serverTakesThem : {true, false}) {
    SCOPED_TRACE(serverTakesThem ? "the SNTP server takes the broadcasts" : "the client listens");
    const int noGroupBefore = Count(noGroup);
    Save([&](TAKelvaneSettings& s) {
      s.Flags.reset(fScheduleStartup).reset(fSchedulePeriodic).reset(fSyncApprox);
      s.Flags.set(fSyncClock).set(fClientMulticast).set(fLogMode).set(fLogClientError);
      s.Flags.set(fServerMode, serverTakesThem).set(fServerSntp, serverTakesThem);
      s.HostList.clear();
      // "No upper limit": the gate is all that stands between a forged time and the clock.
      s.SyncMaxDiff = 0;
    });
    stage_->setClockOffsetMs(0);
    const size_t sets = platform::readClockJournal(stage_->clockFile()).size();
    synctest::TestWindow panel(PanelWindowClass);
    ASSERT_TRUE(panel.open());
    StartService();
    ASSERT_TRUE(kvtest::waitForUdpPort(123, 5s)) << Log();

    int64_t claim = 0;
    for (const auto& f : forged) {
      claim += 20'000;
      Bytes p = synctest::SntpBroadcast(synctest::MachineNowUs() + claim * 1000);
      f.forge(p);
      ASSERT_TRUE(synctest::SendUdp("127.0.0.1", 123, p)) << f.what;
    }
    // One that passes, by the local broadcast address; its arrival shows the forged ones,
    // sent before it, have all been handled. Each of the SNTP server's worker sockets takes a
    // copy of a broadcast: it is still one result.
    ASSERT_TRUE(synctest::SendUdp("255.255.255.255", 123,
                                  synctest::SntpBroadcast(synctest::MachineNowUs() + 7'000'000)));
    ASSERT_TRUE(panel.WaitRecords(1, 5s)) << Log();
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(panel.Records().size(), 1u) << Log();
    const Record r = synctest::ReadRecord(panel.Records()[0]);
    EXPECT_EQ(r.errorCode, 0);
    EXPECT_EQ(r.hostName, "127.0.0.1");
    EXPECT_NEAR(stage_->clockOffsetMs(), 7000, 50);
    EXPECT_EQ(platform::readClockJournal(stage_->clockFile()).size(), sets + 1);
    // The group cannot be joined here: said once, in the same words, whichever socket tried.
    EXPECT_EQ(Count(noGroup) - noGroupBefore, 1) << Log();
    service_->stop();
    service_.reset();
  }
}

// A stop ends the service at once whatever it waits for: a query to a server that accepted
// and says nothing, or a notification mail to a mail server that does the same.
TEST_F(SyncE2E, StopDuringAQueryOrAMailToASilentPeerIsPrompt) {
  std::filesystem::create_directories(stage_->dir() + "/Config");
  synctest::WriteFile(stage_->dir() + "/Config/NotifyError.txt", "The clock: %error_text%\r\n");
  const struct {
    const char* what;
    uint16_t silentPort;   // the peer that accepts and never answers
    const char* hostList;  // what is asked
    const char* waitFor;   // the log line after which the stop comes
  } rows[] = {
      {"a query", 37, "127.0.0.1=1", "Requesting time from '127.0.0.1'"},
      // Nothing answers on 13: the error mail goes to the silent mail server.
      {"a mail", 2525, "127.0.0.1=3", "Sending error notification to 'clock@example.test'"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Save([&](TAKelvaneSettings& s) {
      s.Flags.set(fScheduleStartup).reset(fScheduleStartupDelay).reset(fSchedulePeriodic);
      s.Flags.set(fLogMode).set(fLogClientError).set(fLogClientRequest).set(fErrorEmail);
      s.HostList = {row.hostList};
      s.SmtpServer = "127.0.0.1";
      s.SmtpPort = 2525;
      s.SmtpFrom = "kelvane@example.test";
      s.ErrorEmail = "clock@example.test";
      s.SmtpErrorTemplate.clear();
    });
    std::atomic<bool> release{false};
    auto silent =
        Responder::Tcp("127.0.0.1", row.silentPort, [&](int) { Hold(release, kNeverCloses); });
    ASSERT_TRUE(silent->ok());
    const int before = Count("Kelvane Client stopped");
    StartService();
    ASSERT_TRUE(WaitLog(row.waitFor, 1, 10s)) << Log();
    std::this_thread::sleep_for(300ms);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(service_->pid(), SIGTERM), 0);
    EXPECT_GE(service_->wait(30s), 0);
    // A correctness bound, not a measurement: the peers' time-outs are 10 s and more. The
    // process's end holds the sanitizers' leak check, which takes seconds of its own on a
    // busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    EXPECT_EQ(Count("Kelvane Client stopped"), before + 1) << Log();
    service_.reset();
    release = true;
    silent.reset();
  }
}

// SOCKS5 UDP beside other time services of this machine: with the protocol's port held (by
// the service's own SNTP server, or by another Time service) the relay datagrams go from
// another port, and the answer sets the clock as a direct one would.
TEST_F(SyncE2E, ProxyQueriesWorkBesideOtherTimeServicesOfThisMachine) {
  std::atomic<int> protocol{piSntp};
  std::atomic<int64_t> meantFor{0};  // when the last whole-second answer was meant to leave
  socksfix::Script script;
  script.boundPort = 0;  // the relay's own
  script.udpAnswer = [&](const socksfix::Bytes& request) {
    if (protocol == piSntp) {
      const Bytes reply = synctest::SntpReply(Bytes(request.begin(), request.end()));
      return socksfix::Bytes(reply.begin(), reply.end());
    }
    // Whole seconds: the answer leaves in the middle of the second it names, or later on a
    // loaded machine (noted from here to its send).
    const int64_t second = synctest::MachineNowMs() / 1000 * 1000 + 1000;
    std::atomic<bool> never{false};
    SleepUntilMachine(second + kMiddle, never);
    meantFor = second + kMiddle;
    LastLate().from = synctest::MachineNowMs() - meantFor;
    const std::string bytes = TimeCount(second);
    return socksfix::Bytes(bytes.begin(), bytes.end());
  };
  script.udpSent = [&] {
    if (meantFor) LastLate().to = synctest::MachineNowMs() - meantFor;
  };
  socksfix::FakeProxy proxy(script);
  synctest::TestWindow panel(PanelWindowClass);
  ASSERT_TRUE(panel.open());

  const struct {
    const char* what;
    int index;
    bool ownSntpServer;  // else a socket of another service holds the port
    uint16_t port;
  } rows[] = {{"SNTP beside the service's own SNTP server", piSntp, true, 123},
              {"Time UDP beside another Time service", piTimeUdp, false, 37}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    protocol = row.index;
    const int holder = row.ownSntpServer ? -1 : socksfix::Listener(SOCK_DGRAM, "0.0.0.0", row.port);
    ASSERT_TRUE(row.ownSntpServer || holder >= 0);
    Save([&](TAKelvaneSettings& s) {
      // Beside our own server the query waits until the server holds the port: a cycle at
      // the start could run before the server opened.
      s.Flags.set(fScheduleStartup, !row.ownSntpServer)
          .reset(fScheduleStartupDelay)
          .reset(fSchedulePeriodic);
      s.Flags.set(fSyncClock).reset(fSyncApprox).set(fLogMode).set(fLogClientError);
      s.Flags.set(fLogClientDetail);  // the SNTP answer's dump gives its round trip
      s.Flags.set(fServerMode, row.ownSntpServer).set(fServerSntp, row.ownSntpServer);
      s.Flags.set(fProxyMode);
      s.ProxyAddr = "127.0.0.1";
      s.ProxyPort = proxy.port();
      s.ProxyLogin.clear();
      s.HostList = {"192.0.2.1=" + std::to_string(row.index)};
    });
    stage_->setClockOffsetMs(kAhead);
    meantFor = 0;
    LastLate().from = LastLate().to = 0;
    const int trips = Count("Round trip delay:");
    const size_t before = panel.Records().size();
    StartService();
    if (row.ownSntpServer) {
      ASSERT_TRUE(kvtest::waitForUdpPort(row.port, 5s)) << Log();
      WriteMustUpdate(1);
    }
    ASSERT_TRUE(panel.WaitRecords(before + 1, 15s)) << Log();
    const Record r = synctest::ReadRecord(panel.Records()[before]);
    EXPECT_EQ(r.errorCode, 0) << r.errorText;
    // Within 50 ms of the time the answer stood for: an SNTP answer within half its round
    // trip where a loaded relay stretched it, a whole-second one counted from its send.
    int64_t near = 50;
    if (row.index == piSntp) {
      ASSERT_TRUE(WaitLog("Round trip delay:", trips + 1, 5s)) << Log();
      near = std::max<int64_t>(near, LastRoundTrip(Log()) / 2 + 5);
    }
    const int64_t lateFrom = LastLate().from, lateTo = LastLate().to;
    EXPECT_GE(stage_->clockOffsetMs(), -lateTo - near)
        << "sent " << lateFrom << " to " << lateTo << " ms late, held to " << near << " ms";
    EXPECT_LE(stage_->clockOffsetMs(), -lateFrom + near)
        << "sent " << lateFrom << " to " << lateTo << " ms late, held to " << near << " ms";
    const int from = proxy.seen().datagramSourcePort;
    EXPECT_NE(from, row.port);
    EXPECT_GT(from, 0);
    service_->stop();
    service_.reset();
    if (holder >= 0) ::close(holder);
  }
}

// Through a SOCKS5 proxy the time server is the one that answered, not the proxy: the record,
// the stored status and the reference ID of our own SNTP server name it. dante's outside is
// a second network, where the time servers live.
TEST_F(SyncE2E, ThroughTheProxyTheStatusNamesTheTimeServer) {
  SYNC_REQUIRE_PROGRAM("danted");
  socksfix::PeerNetwork peer;
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<Responder> sntp, time;
  std::atomic<bool> release{false};
  peer.Inside([&] {
    sntp = Responder::Udp("10.77.0.2", 123, [](int fd, const Bytes& req, const sockaddr_in& to) {
      const Bytes r = synctest::SntpReply(req);
      ::sendto(fd, r.data(), r.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    });
    time = Responder::Tcp("10.77.0.2", 37, [&release](int fd) {
      const int64_t second = (synctest::MachineNowMs() + 100) / 1000 * 1000 + 1000;
      if (!SleepUntilMachine(second + kMiddle, release)) return;
      SendNoted(fd, TimeCount(second), second + kMiddle);
    });
  });
  ASSERT_TRUE(sntp && sntp->ok() && time && time->ok());

  kvtest::DanteProxy dante;
  ASSERT_TRUE(dante.start({.folder = stage_->dir(), .port = 1080, .external = "kvnc0"}))
      << dante.error();

  Save([](TAKelvaneSettings& s) {
    s.Flags.reset(fScheduleStartup).reset(fSchedulePeriodic).reset(fSyncApprox);
    // The client's dump of the SNTP answer gives its round trip.
    s.Flags.set(fSyncClock).set(fLogMode).set(fLogClientError).set(fLogClientDetail);
    s.Flags.set(fServerMode).set(fServerSntp);
    s.Flags.set(fProxyMode);
    s.ProxyAddr = "127.0.0.1";
    s.ProxyPort = 1080;
    s.ProxyLogin.clear();
    s.HostList = {"10.77.0.2=0"};
  });
  synctest::TestWindow panel(PanelWindowClass);
  ASSERT_TRUE(panel.open());
  StartService();
  ASSERT_TRUE(kvtest::waitForUdpPort(123, 5s)) << Log();

  const struct {
    const char* what;
    int index;
  } rows[] = {{"SNTP through the UDP relay", piSntp}, {"Time TCP through CONNECT", piTimeTcp}};
  int updates = Count("Updating configuration data");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.index != piSntp) {
      Save([&](TAKelvaneSettings& s) { s.HostList = {"10.77.0.2=" + std::to_string(row.index)}; });
      ASSERT_TRUE(WaitLog("Updating configuration data", ++updates, 5s));
    }
    stage_->setClockOffsetMs(kAhead);
    LastLate().from = LastLate().to = 0;
    const int trips = Count("Round trip delay:");
    const size_t before = panel.Records().size();
    WriteMustUpdate(1);
    ASSERT_TRUE(panel.WaitRecords(before + 1, 15s)) << Log();
    const Record r = synctest::ReadRecord(panel.Records()[before]);
    EXPECT_EQ(r.errorCode, 0) << r.errorText;
    EXPECT_EQ(r.hostName, "10.77.0.2");
    EXPECT_EQ(r.hostAddr, "10.77.0.2") << "not the proxy";
    if (row.index == piSntp) {
      // Within 50 ms, or within half the round trip when a loaded relay stretched it: a
      // request the relay held longer than the reply moves the offset by half the difference.
      ASSERT_TRUE(WaitLog("Round trip delay:", trips + 1, 5s)) << Log();
      const int64_t trip = LastRoundTrip(Log());
      EXPECT_NEAR(stage_->clockOffsetMs(), 0, std::max<int64_t>(50, trip / 2 + 5))
          << "round trip " << trip << " ms";
    } else {
      // Within 50 ms of the time the answer stood for, however late the server sent it.
      const int64_t from = LastLate().from, to = LastLate().to;
      EXPECT_GE(stage_->clockOffsetMs(), -to - 50) << "sent " << from << " to " << to << " late";
      EXPECT_LE(stage_->clockOffsetMs(), -from + 50) << "sent " << from << " to " << to << " late";
    }
    EXPECT_EQ(synctest::TextAt(StoredStatus(), 200, 20), "10.77.0.2");

    // Our SNTP server gives the time server as its reference.
    struct Socket {
      int fd;
      ~Socket() {
        if (fd >= 0) ::close(fd);
      }
    } ask{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(123);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Bytes request(48, 0);
    request[0] = TASntpData::HeaderByte(liNoWarning, 4, smClient);
    ASSERT_EQ(::sendto(ask.fd, request.data(), request.size(), 0,
                       reinterpret_cast<const sockaddr*>(&server), sizeof server),
              48);
    pollfd p{ask.fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 3000), 1);
    unsigned char answer[48] = {};
    ASSERT_EQ(::recv(ask.fd, answer, sizeof answer, 0), 48);
    EXPECT_EQ(Bytes(answer + 12, answer + 16), (Bytes{10, 77, 0, 2}));
  }
  release = true;
}

// Anycast takes the first good answer, not the first answer: a refusal of any kind the gate
// refuses that comes first is passed over, and the clock ends at the time of the server that
// answered well, with no maximum difference to stop a forged time.
TEST_F(SyncE2E, AnycastSetsTheClockFromTheGoodAnswerAfterARefusal) {
  ASSERT_TRUE(synctest::OpenLoopbackToGroups());
  const int good = socksfix::Listener(SOCK_DGRAM, "127.0.0.2", 123);
  ASSERT_GE(good, 0);
  using Forge = std::function<void(Bytes&)>;
  auto at = [](int64_t unixMs) {
    return [unixMs](Bytes& r) {
      TASntpData::EncodeTimestampUs(r.data(), 32, unixMs * 1000);
      TASntpData::EncodeTimestampUs(r.data(), 40, unixMs * 1000);
    };
  };
  const struct {
    const char* what;
    Forge forge;
  } rows[] = {
      {"a kiss code", [](Bytes& r) { r[1] = 0, std::memcpy(r.data() + 12, "RATE", 4); }},
      {"leap indicator 3", [](Bytes& r) { r[0] = TASntpData::HeaderByte(liAlarm, 3, smServer); }},
      {"stratum 16", [](Bytes& r) { r[1] = 16; }},
      {"no receive time", [](Bytes& r) { std::memset(r.data() + 32, 0, 8); }},
      {"no transmit time", [](Bytes& r) { std::memset(r.data() + 40, 0, 8); }},
      {"1970-01-02", at(86'400'000)},
      {"the last day before the build year", at(YearMs(TATimeGate::EarliestYear()) - 86'400'000)},
      {"2104", at(YearMs(2104) + 3'600'000)},
  };
  std::mutex lock;
  Forge forge;
  auto sntp = Responder::Udp("0.0.0.0", 123, [&](int fd, const Bytes& req, const sockaddr_in& to) {
    // The good server received the request now, and answers 50 ms later.
    const int64_t receivedUs = synctest::MachineNowUs();
    Bytes bad = synctest::SntpReply(req, 9000);
    {
      std::lock_guard<std::mutex> hold(lock);
      forge(bad);
    }
    ::sendto(fd, bad.data(), bad.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    std::this_thread::sleep_for(50ms);
    Bytes r = synctest::SntpReply(req);
    TASntpData::EncodeTimestampUs(r.data(), 32, receivedUs);
    ::sendto(good, r.data(), r.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  });
  ASSERT_TRUE(sntp->ok());
  Save([](TAKelvaneSettings& s) {
    s.Flags.reset(fScheduleStartup).reset(fSchedulePeriodic).reset(fSyncApprox);
    s.Flags.set(fSyncClock).set(fClientAnycast).set(fLogMode).set(fLogClientError);
    // The client's dump of the answer it took gives its round trip.
    s.Flags.set(fLogClientDetail);
    s.SyncMaxDiff = 0;
  });
  synctest::TestWindow panel(PanelWindowClass);
  ASSERT_TRUE(panel.open());
  StartService();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    {
      std::lock_guard<std::mutex> hold(lock);
      forge = row.forge;
    }
    stage_->setClockOffsetMs(kAhead);
    const int trips = Count("Round trip delay:");
    const size_t before = panel.Records().size();
    WriteMustUpdate(1);
    ASSERT_TRUE(panel.WaitRecords(before + 1, 15s)) << Log();
    const Record r = synctest::ReadRecord(panel.Records()[before]);
    EXPECT_EQ(r.errorCode, 0) << r.errorText;
    EXPECT_EQ(r.hostAddr, "127.0.0.2");
    // Within 50 ms, or within half the round trip of the answer taken when a loaded machine
    // stretched it (a reply that waited for a processor on one way moves the offset by half).
    ASSERT_TRUE(WaitLog("Round trip delay:", trips + 1, 5s)) << Log();
    const int64_t bound = std::max<int64_t>(50, LastRoundTrip(Log()) / 2 + 5);
    EXPECT_NEAR(r.diff, -kAhead, bound);
    EXPECT_NEAR(stage_->clockOffsetMs(), 0, bound);
  }
  ::close(good);
}

// A proxy's relay names a sender in front of each answer. One that names another host than
// the server asked is a stray, passed over however well it answers (here 9 s ahead); the
// answer from the server asked is taken, and the status and our SNTP server's reference name
// that server, never the proxy's word.
TEST_F(SyncE2E, TheStatusNamesTheServerAskedNotTheOneAProxyReports) {
  socksfix::Script script;
  script.boundPort = 0;  // the relay's own
  script.udpStrays = [](const Bytes&, const Bytes& request) {
    Bytes stray{0, 0, 0, 0x01, 10, 66, 66, 66, 0, 123};
    const Bytes answer = synctest::SntpReply(request, 9000);
    stray.insert(stray.end(), answer.begin(), answer.end());
    return std::vector<Bytes>{stray};
  };
  script.udpAnswer = [](const Bytes& request) { return synctest::SntpReply(request); };
  socksfix::FakeProxy proxy(script);
  Save([&](TAKelvaneSettings& s) {
    s.Flags.reset(fScheduleStartup).reset(fSchedulePeriodic).reset(fSyncApprox);
    s.Flags.set(fSyncClock).set(fLogMode).set(fLogClientError);
    s.Flags.set(fProxyMode);
    s.ProxyAddr = "127.0.0.1";
    s.ProxyPort = proxy.port();
    s.ProxyLogin.clear();
    s.HostList = {"127.0.0.2=0"};
  });
  synctest::TestWindow panel(PanelWindowClass);
  ASSERT_TRUE(panel.open());
  stage_->setClockOffsetMs(kAhead);
  StartService();
  WriteMustUpdate(1);
  ASSERT_TRUE(panel.WaitRecords(1, 15s)) << Log();
  const Record r = synctest::ReadRecord(panel.Records()[0]);
  EXPECT_EQ(r.errorCode, 0) << r.errorText;
  EXPECT_EQ(r.hostAddr, "127.0.0.2");
  EXPECT_EQ(synctest::TextAt(StoredStatus(), 200, 20), "127.0.0.2");
  EXPECT_NEAR(stage_->clockOffsetMs(), 0, 50);
}
