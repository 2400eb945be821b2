// Time that must be refused, end to end: KelvaneSync in a private network with the simulated
// clock asks scripted servers and our own Daytime server. Each row first takes good time (the
// status synchronized), then an answer that names no time we may take: a count or stamp
// outside the years a clock of this build can show, a Daytime zone that names several zones
// or none. Forced or not, the clock stays where it is, the status turns unsynchronized and our
// own SNTP server says so (leap indicator 3, stratum 16). Good time, from our own Daytime
// server in any zone, ends within 50 ms of the true time.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "components/time/ATimeClient.h"
#include "platform/clock/clock.h"
#include "platform/core/datetime.h"
#include "platform/core/texttrim.h"
#include "service/servers/TimeServers.h"
#include "settings/AKelvaneSettings.h"
#include "settings/Protocols.h"
#include "tests/components/time/socks_fixtures.h"
#include "tests/service/peers.h"
#include "tests/service/servers/server_host.h"
#include "tests/service/sync/sync_e2e.h"
#include "tests/service/sync/sync_fixtures.h"

using namespace std::chrono_literals;
using synctest::Bytes;
using synctest::Record;
using synctest::Responder;
using synctest::SyncE2E;

namespace {

constexpr int64_t kAhead = 5000;  // the stage's clock before each good answer
constexpr int64_t kMiddle = 500;  // whole-second answers leave in the middle of their second

void SleepUntilMachine(int64_t at) {
  for (int64_t left; (left = at - synctest::MachineNowMs()) > 0;)
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(left, 5)));
}
// The next whole second of the machine's clock at least 100 ms away.
int64_t NextSecond() {
  return (synctest::MachineNowMs() + 100) / 1000 * 1000 + 1000;
}

// The Time protocol's count for a Unix time: seconds since 1900, cut to 32 bits.
uint32_t TimeCount(int64_t unixMs) {
  return static_cast<uint32_t>(unixMs / 1000 + 2'208'988'800LL);
}
std::string CountBytes(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
int64_t UnixMs(int year) {
  platform::DateTimeParts p;
  p.year = year, p.month = 1, p.day = 1;
  return platform::partsToUnixMs(p);
}

// The line a TCP server at 127.0.0.1:port says first (2 s at most).
std::string FetchTcp(uint16_t port) {
  std::string text;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = synctest::Address("127.0.0.1", port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const auto end = std::chrono::steady_clock::now() + 2s;
    char buf[256];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) == 1) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (text.find('\n') != std::string::npos) break;
      }
      if (std::chrono::steady_clock::now() > end) break;
    }
  }
  ::close(fd);
  return text;
}

// A Daytime line for a Unix time as the local time of a zone `eastMinutes` east of UTC,
// named `zone`.
std::string ZonedDaytime(int64_t unixMs, int eastMinutes, const char* zone) {
  static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  const platform::DateTimeParts p = platform::unixMsToParts(unixMs + eastMinutes * 60'000LL);
  char text[64];
  std::snprintf(text, sizeof text, "%02d %s %04d %02d:%02d:%02d %s\r\n", p.day,
                kMonths[p.month - 1], p.year, p.hour, p.minute, p.second, zone);
  return text;
}

// The same as ctime and date(1) write it, with `zone` before the year.
std::string ZonedCtime(int64_t unixMs, int eastMinutes, const char* zone) {
  const time_t shown = static_cast<time_t>(unixMs / 1000 + eastMinutes * 60);
  tm parts{};
  gmtime_r(&shown, &parts);
  char head[32], year[8];
  std::strftime(head, sizeof head, "%a %b %e %H:%M:%S", &parts);
  std::strftime(year, sizeof year, "%Y", &parts);
  return std::string(head) + " " + zone + " " + year + "\r\n";
}

}  // namespace

class RefusedTimeE2E : public SyncE2E {
 protected:
  // The settings of every row: the clock is set at once, our SNTP server runs on 127.0.0.1
  // (the scripted SNTP server is 127.0.0.2), and no maximum difference stands in the way of
  // a wrong answer: the rule under test is the only one left.
  void SaveRowSettings(const std::string& host) {
    Save([&](TAKelvaneSettings& s) {
      s.Flags.set(fProxyMode, proxyPort_ != 0);
      s.ProxyAddr = "127.0.0.1";
      s.ProxyPort = proxyPort_;
      s.ProxyLogin.clear();
      s.Flags.reset(fScheduleStartup).reset(fSchedulePeriodic).reset(fSyncApprox);
      s.Flags.set(fSyncClock).set(fLogMode).set(fLogClientError).set(fLogClientRequest);
      // The client's dump of an SNTP answer gives its round trip.
      s.Flags.set(fLogClientDetail);
      s.Flags.set(fServerMode).set(fServerSntp);
      s.ServerAddr = "127.0.0.1";
      s.SyncMaxDiff = 0;
      s.HostList = {host};
    });
  }
  void Reconfigure(const std::string& host) {
    const int updates = Count("Updating configuration data");
    SaveRowSettings(host);
    ASSERT_TRUE(WaitLog("Updating configuration data", updates + 1, 5s)) << Log();
  }
  void StartWithOurServer(const std::string& host) {
    SaveRowSettings(host);
    ASSERT_TRUE(Panel().open());
    StartService();
    for (int i = 0; i < 100 && synctest::AskSntp("127.0.0.1").empty(); ++i)
      std::this_thread::sleep_for(50ms);
  }

  // A whole-second answer for `second`, sent in the middle of it or, on a busy machine, later:
  // how much later is read around the send, as the answer stands for that moment.
  void SendAtMiddle(int fd, const std::string& bytes, int64_t second) {
    SleepUntilMachine(second + kMiddle);
    const int64_t before = synctest::MachineNowMs();
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    const int64_t after = synctest::MachineNowMs();
    lateFrom_ = before - (second + kMiddle);
    lateTo_ = after - (second + kMiddle);
  }

  // One cycle on request (2: "Adjust System Clock", forced); its record.
  Record Cycle(int32_t mustUpdate) {
    lateFrom_ = lateTo_ = 0;
    trips_ = Count("Round trip delay:");
    const size_t before = Panel().Records().size();
    WriteMustUpdate(mustUpdate);
    if (!Panel().WaitRecords(before + 1, 15s)) {
      ADD_FAILURE() << "no record\n" << Log();
      return {};
    }
    return synctest::ReadRecord(Panel().Records()[before]);
  }

  bool StoredSync() {
    const std::vector<uint8_t> status = StoredStatus();
    return status.size() > 240 && (status[240] & 1) != 0;
  }
  // Our SNTP server's leap indicator and stratum.
  std::pair<int, int> Served() {
    const Bytes b = synctest::AskSntp("127.0.0.1");
    return b.size() == 2 ? std::pair<int, int>{b[0] >> 6, b[1]} : std::pair<int, int>{-1, -1};
  }

  // A good answer: the clock, kAhead off, ends within 50 ms of the time the answer stood for
  // (the true time, less however late a whole-second answer left), synchronized.
  // An SNTP answer is held to half its round trip where a loaded machine stretched that past
  // 100 ms: the scripted server stamps its receive time when its thread got round to the
  // request, and that wait shows half as offset.
  void ExpectGood(const Record& r) {
    EXPECT_EQ(r.errorCode, 0) << r.errorText;
    const int64_t from = lateFrom_, to = lateTo_;
    int64_t near = 50;
    if (r.mode == piSntp) {
      EXPECT_TRUE(WaitLog("Round trip delay:", trips_ + 1, 5s)) << Log();
      const std::string log = Log();
      const size_t at = log.rfind("Round trip delay:");
      if (at != std::string::npos)
        near = std::max<int64_t>(near, std::stoll(log.substr(at + 17)) / 2 + 5);
    }
    SCOPED_TRACE("sent " + std::to_string(from) + " to " + std::to_string(to) +
                 " ms late, held to " + std::to_string(near) + " ms");
    EXPECT_GE(r.diff, -kAhead - to - near);
    EXPECT_LE(r.diff, -kAhead - from + near);
    EXPECT_GE(stage_->clockOffsetMs(), -to - near);
    EXPECT_LE(stage_->clockOffsetMs(), -from + near);
    EXPECT_TRUE(StoredSync());
    EXPECT_EQ(Served(), (std::pair<int, int>{0, 2}));
  }
  // A refused answer: nothing set, unsynchronized, and our server says so.
  void ExpectRefused(const Record& r, long long offsetBefore, size_t setsBefore) {
    EXPECT_EQ(r.errorCode, esInvalidFormat) << r.errorText;
    EXPECT_EQ(stage_->clockOffsetMs(), offsetBefore);
    EXPECT_EQ(platform::readClockJournal(stage_->clockFile()).size(), setsBefore);
    EXPECT_FALSE(StoredSync());
    EXPECT_EQ(Served(), (std::pair<int, int>{3, 16}));
  }

  // Opened once the test stands in its private network and stage.
  synctest::TestWindow& Panel() {
    if (!panel_) panel_ = std::make_unique<synctest::TestWindow>(PanelWindowClass);
    return *panel_;
  }
  void TearDown() override {
    SyncE2E::TearDown();
    panel_.reset();
  }
  std::unique_ptr<synctest::TestWindow> panel_;
  // How late the last whole-second answer left, in ms: after the readings before and after
  // its send (0 for answers dated to the microsecond).
  std::atomic<int64_t> lateFrom_{0}, lateTo_{0};
  int trips_ = 0;      // the client's SNTP dumps before the cycle
  int proxyPort_ = 0;  // the rows ask through a SOCKS5 proxy on 127.0.0.1 at this port
};

// A Time count or an SNTP stamp of a year before this program was built or beyond the years
// the era rule tells apart, and an SNTP answer without a receive time, set nothing, whether
// the cycle was forced ("Adjust System Clock") or not.
TEST_F(RefusedTimeE2E, TimeOutsideTheBoundsIsRefusedForcedOrNot) {
  std::atomic<bool> good{true};
  std::atomic<uint32_t> count{0};
  std::function<void(Bytes&)> forge;
  auto time = Responder::Tcp("127.0.0.1", 37, [&](int fd) {
    if (good) {
      const int64_t second = NextSecond();
      SendAtMiddle(fd, CountBytes(TimeCount(second)), second);
      return;
    }
    const std::string bytes = CountBytes(count);
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  });
  auto sntp =
      Responder::Udp("127.0.0.2", 123, [&](int fd, const Bytes& req, const sockaddr_in& to) {
        Bytes reply = synctest::SntpReply(req);
        if (!good) forge(reply);
        ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
      });
  ASSERT_TRUE(time->ok() && sntp->ok());

  // A server whose clock says `year` (its receive and transmit times).
  auto sntpYear = [](int year) {
    return [year](Bytes& r) {
      const int64_t us = (UnixMs(year) + synctest::MachineNowMs() % 86'400'000) * 1000;
      TASntpData::EncodeTimestampUs(r.data(), 32, us);
      TASntpData::EncodeTimestampUs(r.data(), 40, us);
    };
  };
  const int farYear = TATimeGate::EarliestYear() + TATimeGate::PlausibleYears + 6;
  const int pastYear = TATimeGate::EarliestYear() - 26;
  const struct Row {
    std::string what;
    std::string host;
    uint32_t count;                    // Time: the count sent
    std::function<void(Bytes&)> sntp;  // SNTP: what is done to a good reply
  } rows[] = {
      {"Time, a count of " + std::to_string(farYear), "127.0.0.1=1",
       TimeCount(UnixMs(farYear) + 3'600'000), nullptr},
      {"Time, a count of " + std::to_string(pastYear), "127.0.0.1=1",
       TimeCount(UnixMs(pastYear) + 3'600'000), nullptr},
      {"SNTP, a server in " + std::to_string(farYear), "127.0.0.2=0", 0, sntpYear(farYear)},
      {"SNTP, a server in " + std::to_string(pastYear), "127.0.0.2=0", 0, sntpYear(pastYear)},
      {"SNTP, no receive time", "127.0.0.2=0", 0,
       [](Bytes& r) { std::memset(r.data() + 32, 0, 8); }},
  };

  StartWithOurServer(rows[0].host);
  std::string host = rows[0].host;
  for (const Row& row : rows) {
    if (row.host != host) {
      host = row.host;
      ASSERT_NO_FATAL_FAILURE(Reconfigure(host));
    }
    count = row.count;
    forge = row.sntp;
    for (const bool forced : {false, true}) {
      SCOPED_TRACE(row.what + (forced ? ", forced" : ""));
      good = true;
      stage_->setClockOffsetMs(kAhead);
      ExpectGood(Cycle(1));

      good = false;
      const long long offset = stage_->clockOffsetMs();
      const size_t sets = platform::readClockJournal(stage_->clockFile()).size();
      ExpectRefused(Cycle(forced ? 2 : 1), offset, sets);
    }
  }

  // ntpdig, a client people run, refuses our server now, and takes it once good time came.
  if (kvtest::findProgram("ntpdig").empty()) return;
  std::string out;
  EXPECT_NE(kvtest::runCommand({"ntpdig", "-t", "2", "127.0.0.1"}, &out, 20s), 0) << out;
  EXPECT_EQ(out.find("+/-"), std::string::npos) << out;
  good = true;
  stage_->setClockOffsetMs(kAhead);
  ExpectGood(Cycle(1));
  out.clear();
  EXPECT_EQ(kvtest::runCommand({"ntpdig", "-t", "2", "127.0.0.1"}, &out, 20s), 0) << out;
  EXPECT_NE(out.find(" s2 "), std::string::npos) << out;
}

// Daytime answers are read in the zone they name or refused. Our own Daytime server, run under
// many time zones, writes a text our client reads back exactly: the clock ends within 50 ms.
// A server naming a zone by an abbreviation that stands for several zones (IST, CST, SAST) or
// for none we know sets nothing, even in a forced cycle.
TEST_F(RefusedTimeE2E, DaytimeIsReadInItsZoneOrRefused) {
  // The service reads the answers in UTC; our Daytime server below writes local time.
  kvtest::ZoneSwitch zone("UTC0");
  StartWithOurServer("127.0.0.1=3");
  // From here on this process reads the machine's time (a simulated clock of its own at
  // offset 0): our Daytime server serves true time while the service's clock is off.
  setenv("KELVANE_CLOCK", (stage_->dir() + "/true-clock").c_str(), 1);
  platform::resetSystemClock();

  constexpr uint16_t kOurDaytime = 1313;
  struct Script {
    int east = 0;
    const char* zone = nullptr;  // nullptr: our own server's answer
  };
  Script script;
  std::string sent;  // the last line relayed
  std::mutex scriptLock;
  // The service asks port 13: the answer, ours or scripted, leaves in the middle of the
  // second it names, so the clock can end within 50 ms of the truth.
  auto relay = Responder::Tcp("127.0.0.1", 13, [&](int fd) {
    Script s;
    {
      std::lock_guard<std::mutex> hold(scriptLock);
      s = script;
    }
    const int64_t second = NextSecond();
    SleepUntilMachine(second + kMiddle - 150);
    const std::string text = s.zone ? ZonedDaytime(second, s.east, s.zone) : FetchTcp(kOurDaytime);
    SendAtMiddle(fd, text, second);
    std::lock_guard<std::mutex> hold(scriptLock);
    sent = text;
  });
  ASSERT_TRUE(relay->ok());

  const struct Row {
    const char* what;
    const char* tz;       // our server's zone
    Script scripted;      // else a scripted server's
    const char* written;  // the zone our server writes, where it is the same all year
    bool read = false;    // a scripted zone that is read, not refused
  } rows[] = {
      // Zones whose abbreviation names several zones or is numeric: an offset is written.
      {"ours in Asia/Kolkata", "Asia/Kolkata", {}, "+0530"},
      {"IST, India or Ireland or Israel", nullptr, {330, "IST"}, nullptr},
      {"ours in Asia/Shanghai", "Asia/Shanghai", {}, "+0800"},
      {"CST, China or Cuba or the central USA", nullptr, {480, "CST"}, nullptr},
      {"ours in Africa/Johannesburg", "Africa/Johannesburg", {}, "+0200"},
      {"SAST, South Africa or South Australia", nullptr, {120, "SAST"}, nullptr},
      {"ours in America/Sao_Paulo", "America/Sao_Paulo", {}, "-03"},
      {"XYZT, no zone known", nullptr, {180, "XYZT"}, nullptr},
      // UTC and an offset, the sign as written: read. POSIX TZ strings: refused.
      {"GMT+1", nullptr, {60, "GMT+1"}, nullptr, true},
      {"EST5EDT, a POSIX TZ string", nullptr, {-300, "EST5EDT"}, nullptr},
      {"UTC-5", nullptr, {-300, "UTC-5"}, nullptr, true},
      {"CET-1CEST, a POSIX TZ string", nullptr, {60, "CET-1CEST"}, nullptr},
      {"UTC+0530", nullptr, {330, "UTC+0530"}, nullptr, true},
      {"ours in Europe/Moscow", "Europe/Moscow", {}, nullptr},
      {"ours in Australia/Sydney", "Australia/Sydney", {}, nullptr},
      {"ours in Europe/Berlin", "Europe/Berlin", {}, nullptr},
      {"ours in America/New_York", "America/New_York", {}, nullptr},
      {"ours in UTC", "UTC", {}, nullptr},
  };
  bool synced = false;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    {
      std::lock_guard<std::mutex> hold(scriptLock);
      script = row.scripted;
    }
    std::unique_ptr<servertest::TestHost> host;
    std::unique_ptr<TKelvaneTimeServers> ours;
    if (row.tz) {
      // The zone is set before the server's threads exist.
      zone.To(row.tz);
      host = std::make_unique<servertest::TestHost>();
      TKelvaneServerSettings s;
      s.ServerDaytimeLcl = true;
      host->Set(s);
      TKelvaneServerPorts ports;
      ports.Daytime = kOurDaytime;
      ports.Time = 1337;
      ports.Sntp = 1123;
      ports.Broadcast = 1123;
      ours = std::make_unique<TKelvaneTimeServers>(*host, ports);
      ours->DaytimeTcpServer.SetActive(true);
      ASSERT_TRUE(ours->DaytimeTcpServer.Active());
      stage_->setClockOffsetMs(kAhead);
      ExpectGood(Cycle(2));
      synced = true;
      if (row.written) {
        std::lock_guard<std::mutex> hold(scriptLock);
        EXPECT_EQ(sent.substr(sent.rfind(' ') + 1), std::string(row.written) + "\r\n") << sent;
      }
    } else if (row.read) {
      stage_->setClockOffsetMs(kAhead);
      ExpectGood(Cycle(2));
      synced = true;
    } else {
      ASSERT_TRUE(synced) << "a refused row comes after a good one";
      const long long offset = stage_->clockOffsetMs();
      const size_t sets = platform::readClockJournal(stage_->clockFile()).size();
      ExpectRefused(Cycle(2), offset, sets);
      synced = false;
    }
    ours.reset();
    host.reset();
  }
}

// Anycast where every answer is refused: the query waits out its whole time-out for a good
// one, then reports the last refusal; the clock stays where it is and the status
// unsynchronized.
TEST_F(RefusedTimeE2E, AnycastWithEveryAnswerRefusedReportsTheLastRefusal) {
  ASSERT_TRUE(synctest::OpenLoopbackToGroups());
  const int second = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(second, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at = synctest::Address("127.0.0.2", 123);
  ASSERT_EQ(::bind(second, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  std::atomic<bool> good{true};
  // Two servers answer: a good one, or a stratum 16 at once and a kiss code 50 ms later.
  auto sntp = Responder::Udp("0.0.0.0", 123, [&](int fd, const Bytes& req, const sockaddr_in& to) {
    if (good) {
      const Bytes r = synctest::SntpReply(req);
      ::sendto(fd, r.data(), r.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      return;
    }
    Bytes unsynced = synctest::SntpReply(req, 9000);
    unsynced[1] = 16;
    ::sendto(fd, unsynced.data(), unsynced.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
    std::this_thread::sleep_for(50ms);
    Bytes kiss = synctest::SntpReply(req, 9000);
    kiss[1] = 0;
    std::memcpy(kiss.data() + 12, "RATE", 4);
    ::sendto(second, kiss.data(), kiss.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
  });
  ASSERT_TRUE(sntp->ok());
  Save([](TAKelvaneSettings& s) {
    s.Flags.reset(fScheduleStartup).reset(fSchedulePeriodic).reset(fSyncApprox);
    s.Flags.set(fSyncClock).set(fClientAnycast).set(fLogMode).set(fLogClientError);
    s.SyncMaxDiff = 0;
  });
  ASSERT_TRUE(Panel().open());
  StartService();

  stage_->setClockOffsetMs(kAhead);
  Record r = Cycle(1);
  EXPECT_EQ(r.errorCode, 0) << r.errorText;
  EXPECT_NEAR(stage_->clockOffsetMs(), 0, 50);
  EXPECT_TRUE(StoredSync());

  good = false;
  const long long offset = stage_->clockOffsetMs();
  const size_t sets = platform::readClockJournal(stage_->clockFile()).size();
  const auto start = std::chrono::steady_clock::now();
  r = Cycle(1);
  // Not a measurement: the refusals came within 100 ms, the wait is the query's time-out.
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(TATimeClient::AnswerTimeoutMs - 1000));
  EXPECT_EQ(r.errorCode, esInvalidFormat) << r.errorText;
  EXPECT_NE(r.errorText.find("The server sent the kiss code RATE"), std::string::npos)
      << r.errorText;
  EXPECT_EQ(stage_->clockOffsetMs(), offset);
  EXPECT_EQ(platform::readClockJournal(stage_->clockFile()).size(), sets);
  EXPECT_FALSE(StoredSync());
  ::close(second);
}

// One gate for every time, whatever path brought it: each kind the gate refuses goes through
// each path a time can come by. A row's time would move the clock if it were taken (it is
// true time while the clock is kAhead off, or a year far away), so a path that skips a rule
// shows as a set in the clock's journal. The broadcast paths (the client listener, the SNTP
// server's listening socket) and anycast are rows of their own tests; this one takes the
// queries of each protocol.
TEST_F(RefusedTimeE2E, EveryQueryProtocolRefusesWhatTheGateRefuses) {
  using Forge = std::function<void(Bytes&)>;
  std::mutex lock;
  Forge forge;
  std::string text;    // Daytime and NIST: the line sent
  uint32_t count = 0;  // Time: the count sent
  auto current = [&](auto& what) {
    std::lock_guard<std::mutex> hold(lock);
    return what;
  };
  auto sntp =
      Responder::Udp("127.0.0.2", 123, [&](int fd, const Bytes& req, const sockaddr_in& to) {
        Bytes reply = synctest::SntpReply(req);
        if (const Forge f = current(forge)) f(reply);
        ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
      });
  auto timeTcp = Responder::Tcp("127.0.0.1", 37, [&](int fd) {
    const std::string b = CountBytes(current(count));
    (void)!::send(fd, b.data(), b.size(), MSG_NOSIGNAL);
  });
  auto timeUdp = Responder::Udp("127.0.0.1", 37, [&](int fd, const Bytes&, const sockaddr_in& to) {
    const std::string b = CountBytes(current(count));
    ::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  });
  auto textTcp = Responder::Tcp("127.0.0.1", 13, [&](int fd) {
    const std::string t = current(text);
    (void)!::send(fd, t.data(), t.size(), MSG_NOSIGNAL);
  });
  auto textUdp = Responder::Udp("127.0.0.1", 13, [&](int fd, const Bytes&, const sockaddr_in& to) {
    const std::string t = current(text);
    ::sendto(fd, t.data(), t.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  });
  ASSERT_TRUE(sntp->ok() && timeTcp->ok() && timeUdp->ok() && textTcp->ok() && textUdp->ok());

  const int earliest = TATimeGate::EarliestYear();
  const int beyond = earliest + TATimeGate::PlausibleYears;
  // A server whose clock says `unixMs` (its receive and transmit times).
  auto sntpAt = [](int64_t unixMs) {
    return [unixMs](Bytes& r) {
      TASntpData::EncodeTimestampUs(r.data(), 32, unixMs * 1000);
      TASntpData::EncodeTimestampUs(r.data(), 40, unixMs * 1000);
    };
  };
  const int64_t lastBefore = UnixMs(earliest) - 86'400'000;  // the day before the first
  // A row names only what its protocol needs: the forged packet, the count or the text.
  const struct Row {
    Row(std::string what, std::string host, Forge sntp = nullptr, uint32_t count = 0,
        std::string text = {})
        : what(std::move(what)),
          host(std::move(host)),
          sntp(std::move(sntp)),
          count(count),
          text(std::move(text)) {}
    std::string what;
    std::string host;
    Forge sntp;
    uint32_t count;
    std::string text;
  } rows[] = {
      {"SNTP, 1970-01-02", "127.0.0.2=0", sntpAt(86'400'000)},
      {"SNTP, the last day before " + std::to_string(earliest), "127.0.0.2=0", sntpAt(lastBefore)},
      {"SNTP, " + std::to_string(beyond), "127.0.0.2=0", sntpAt(UnixMs(beyond) + 3'600'000)},
      {"SNTP, 2104", "127.0.0.2=0", sntpAt(UnixMs(2104) + 3'600'000)},
      {"SNTP, leap indicator 3", "127.0.0.2=0",
       [](Bytes& r) { r[0] = TASntpData::HeaderByte(liAlarm, 3, smServer); }},
      {"SNTP, a kiss code", "127.0.0.2=0",
       [](Bytes& r) { r[1] = 0, std::memcpy(r.data() + 12, "DENY", 4); }},
      {"SNTP, stratum 16", "127.0.0.2=0", [](Bytes& r) { r[1] = 16; }},
      {"SNTP, no transmit time", "127.0.0.2=0", [](Bytes& r) { std::memset(r.data() + 40, 0, 8); }},
      {"SNTP, no receive time", "127.0.0.2=0", [](Bytes& r) { std::memset(r.data() + 32, 0, 8); }},
      {"Time TCP, a count of 0", "127.0.0.1=1", nullptr, 0},
      {"Time TCP, a count of all ones", "127.0.0.1=1", nullptr, 0xFFFFFFFFu},
      {"Time TCP, the last day before", "127.0.0.1=1", nullptr, TimeCount(lastBefore)},
      {"Time UDP, a count of 0", "127.0.0.1=2", nullptr, 0},
      {"Time UDP, 1970-01-02", "127.0.0.1=2", nullptr, TimeCount(86'400'000)},
      {"Time UDP, the last day before", "127.0.0.1=2", nullptr, TimeCount(lastBefore)},
      {"Daytime TCP, 1970-01-02", "127.0.0.1=3", nullptr, 0, ZonedDaytime(86'400'000, 0, "UTC")},
      {"Daytime TCP, " + std::to_string(beyond), "127.0.0.1=3", nullptr, 0,
       ZonedDaytime(UnixMs(beyond) + 3'600'000, 0, "UTC")},
      {"Daytime UDP, the last day before", "127.0.0.1=4", nullptr, 0,
       ZonedDaytime(lastBefore, 0, "UTC")},
      {"Daytime UDP, 2104", "127.0.0.1=4", nullptr, 0,
       ZonedDaytime(UnixMs(2104) + 3'600'000, 0, "UTC")},
      {"NIST, the last day before", "127.0.0.1=5", nullptr, 0,
       "\n61040 25-12-31 12:00:00 00 0 0 123.4 UTC(NIST) *\n"},
      {"NIST, " + std::to_string(beyond), "127.0.0.1=5", nullptr, 0,
       "\n85879 " + std::to_string(beyond) + "-01-02 12:00:00 00 0 0 123.4 UTC(NIST) *\n"},
      // Stamps that contradict each other: the receive time a day before the transmit time
      // (a round trip of minus a day, half of it offset), or the transmit time before the
      // receive time.
      {"SNTP, received a day before it was sent", "127.0.0.2=0",
       [](Bytes& r) {
         const int64_t sent = TASntpData::DecodeTimestampUs(r.data(), 40);
         TASntpData::EncodeTimestampUs(r.data(), 32, sent - 86'400'000'000LL);
       }},
      {"SNTP, sent a second before it was received", "127.0.0.2=0",
       [](Bytes& r) {
         const int64_t received = TASntpData::DecodeTimestampUs(r.data(), 32);
         TASntpData::EncodeTimestampUs(r.data(), 40, received - 1'000'000);
       }},
  };
  ASSERT_EQ(earliest, 2026) << "the NIST rows name the days around this year";

  StartWithOurServer(rows[0].host);
  std::string host = rows[0].host;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.host != host) {
      host = row.host;
      ASSERT_NO_FATAL_FAILURE(Reconfigure(host));
    }
    {
      std::lock_guard<std::mutex> hold(lock);
      forge = row.sntp;
      count = row.count;
      text = row.text;
    }
    stage_->setClockOffsetMs(kAhead);
    const long long offset = stage_->clockOffsetMs();
    const size_t sets = platform::readClockJournal(stage_->clockFile()).size();
    ExpectRefused(Cycle(1), offset, sets);
  }
}

// A reply that does not match our request (another originate time) is not the answer: the
// query passes over it, says so in the log, and takes the right reply that comes 1 ms later.
// The clock ends at the good server's time, not 9 s off at the stray reply's.
TEST_F(RefusedTimeE2E, AReplyThatIsNotOursIsPassedOverForTheRightOne) {
  auto sntp = Responder::Udp("127.0.0.2", 123, [](int fd, const Bytes& req, const sockaddr_in& to) {
    Bytes stray = synctest::SntpReply(req, 9000);
    stray[24] ^= 0x40;
    ::sendto(fd, stray.data(), stray.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    std::this_thread::sleep_for(1ms);
    const Bytes reply = synctest::SntpReply(req);
    ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  });
  ASSERT_TRUE(sntp->ok());
  StartWithOurServer("127.0.0.2=0");
  stage_->setClockOffsetMs(kAhead);
  ExpectGood(Cycle(1));
  EXPECT_EQ(Count(synctest::Line("SNTP", "127.0.0.2", "ERR",
                                 "Reply passed over (not our request); waiting on")),
            1)
      << Log();
}

// The time client speaks IPv4. A host given as an IPv6 address, or a name that has IPv6
// addresses only, fails with a sentence that says so; a name the resolver does not know
// fails with the resolver's own text and code, never a negative number read as errno.
TEST_F(RefusedTimeE2E, HostsTheClientCannotAskSayWhy) {
  // The names come from a hosts file of this test's own, in a mount namespace of its own,
  // and no name server answers.
  const std::string hosts = stage_->dir() + "/hosts", resolv = stage_->dir() + "/resolv.conf";
  synctest::WriteFile(hosts, "127.0.0.1 localhost\n::1 v6only.test\n");
  synctest::WriteFile(resolv, "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
  ASSERT_EQ(unshare(CLONE_NEWNS), 0);
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  ASSERT_EQ(mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);
  struct Unmount {
    ~Unmount() {
      umount2("/etc/hosts", MNT_DETACH);
      umount2("/etc/resolv.conf", MNT_DETACH);
    }
  } unmount;

  const struct {
    const char* host;
    const char* text;
  } rows[] = {
      {"::1", "::1 is an IPv6 address; the time client speaks IPv4 only"},
      {"v6only.test", "v6only.test has IPv6 addresses only; the time client speaks IPv4 only"},
      {"nosuch.test", " (resolver: EAI_"},
  };
  StartWithOurServer(std::string(rows[0].host) + "=0");
  bool first = true;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.host);
    if (!first) {
      ASSERT_NO_FATAL_FAILURE(Reconfigure(std::string(row.host) + "=0"));
    }
    first = false;
    const Record r = Cycle(1);
    EXPECT_EQ(r.errorCode, esInvalidHost);
    EXPECT_NE(r.errorText.find(row.text), std::string::npos) << r.errorText;
    // The log line carries the text alone: no code in brackets in front of it.
    EXPECT_EQ(Count(synctest::Line("SNTP", row.host, "ERR", r.errorText)), 1) << Log();
    EXPECT_EQ(Log().find("[-"), std::string::npos) << Log();
  }
}

// A clock moved by something else is no longer known to be right. After good time, the clock
// file is rewritten 1 h ahead: within two passes the status is unsynchronized, our server
// says so (leap indicator 3, stratum 16) and the log says it once; the next good answer
// synchronizes again. A step of 5 s in the middle of an approximation walk ends the walk
// there, unsynchronized, instead of walking on to "difference 0, synchronized".
TEST_F(RefusedTimeE2E, AClockMovedUnderneathIsNotSynchronized) {
  auto sntp = synctest::SntpServer("127.0.0.2", 0);
  ASSERT_TRUE(sntp->ok());
  // The clock is off before the service starts: the service's first look at the clock is
  // where it starts counting from, so no move is seen before the one under test.
  stage_->setClockOffsetMs(kAhead);
  StartWithOurServer("127.0.0.2=0");
  ExpectGood(Cycle(1));

  const std::string moved = "ms by something else; not synchronized until the next good result";
  stage_->setClockOffsetMs(stage_->clockOffsetMs() + 3'600'000);
  for (int i = 0; i < 60 && StoredSync(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(StoredSync());
  EXPECT_EQ(Served(), (std::pair<int, int>{3, 16}));
  std::this_thread::sleep_for(2s);
  // The step is measured against the monotonic clock, so it may read a millisecond either way.
  int movedLines = 0;
  for (const char* ms : {"3599998", "3599999", "3600000", "3600001", "3600002"})
    movedLines += Count(std::string("The system clock was moved by ") + ms + " ms");
  EXPECT_EQ(movedLines, 1) << Log();
  EXPECT_EQ(Count(moved), 1) << Log();
  stage_->setClockOffsetMs(kAhead);
  ExpectGood(Cycle(1));

  // A walk of 5 s, 200 ms a tick, and a step of +5 s two seconds into it.
  const int updates = Count("Updating configuration data");
  Save([](TAKelvaneSettings& s) {
    s.Flags.set(fSyncApprox).set(fSyncApproxAlways);
    s.SyncApproxMax = 400;
  });
  ASSERT_TRUE(WaitLog("Updating configuration data", updates + 1, 5s)) << Log();
  stage_->setClockOffsetMs(kAhead);
  const size_t before = Panel().Records().size();
  WriteMustUpdate(1);
  ASSERT_TRUE(Panel().WaitRecords(before + 1, 15s)) << Log();
  ASSERT_TRUE(WaitLog("Entering successive approximation", 1, 5s)) << Log();
  std::this_thread::sleep_for(2s);
  const int moves = Count(moved);
  // Moved under the clock's own lock, as a tick of the walk is: a read and a rewrite of the
  // stage's file beside a tick could lose the step to the tick's rewrite.
  ASSERT_EQ(platform::adjustSystemTime(5000), 0);
  ASSERT_TRUE(WaitLog(moved, moves + 1, 3s)) << Log();
  ASSERT_TRUE(WaitLog("Leaving successive approximation", 1, 2s)) << Log();
  const long long stopped = stage_->clockOffsetMs();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(stage_->clockOffsetMs(), stopped) << "the walk went on";
  EXPECT_GT(stopped, kAhead) << "the step was not walked back";
  EXPECT_FALSE(StoredSync());
  EXPECT_EQ(Served(), (std::pair<int, int>{3, 16}));
}

// Daytime and NIST texts are read by one grammar or refused, forced and with no maximum
// difference: a blank before an offset, an offset with a colon, words after the time, a
// two-digit year of a clock never set, an abbreviation of two meanings, a NIST line whose day
// number says another day. Each text stands for the true time: read, the clock ends within
// 1 s of it; refused, the clock stays where it was and the log shows the text as it came.
TEST_F(RefusedTimeE2E, TextsAreReadByTheGrammarOrRefusedWithTheirText) {
  const kvtest::ZoneSwitch zone("UTC0");
  using Make = std::function<std::string(int64_t second)>;
  std::mutex lock;
  Make make;
  std::string lastSent;
  auto text = [&] {
    std::lock_guard<std::mutex> hold(lock);
    lastSent = make(synctest::MachineNowMs() / 1000 * 1000);
    return lastSent;
  };
  auto tcp = Responder::Tcp("127.0.0.1", 13, [&](int fd) {
    const std::string t = text();
    (void)!::send(fd, t.data(), t.size(), MSG_NOSIGNAL);
  });
  auto udp = Responder::Udp("127.0.0.1", 13, [&](int fd, const Bytes&, const sockaddr_in& to) {
    const std::string t = text();
    ::sendto(fd, t.data(), t.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  });
  ASSERT_TRUE(tcp->ok() && udp->ok());
  auto zoned = [](int east, const char* name) -> Make {
    return [=](int64_t second) { return ZonedDaytime(second, east, name); };
  };
  auto fixed = [](const char* t) -> Make { return [=](int64_t) { return std::string(t); }; };
  const struct Row {
    const char* what;
    const char* host;
    Make make;
    bool read;
  } rows[] = {
      {"UTC -5, a blank before the offset", "127.0.0.1=3", zoned(-300, "UTC -5"), true},
      {"GMT +1", "127.0.0.1=3", zoned(60, "GMT +1"), true},
      {"an offset with a colon", "127.0.0.1=3", zoned(-300, "-05:00"), true},
      {"UTC and an offset with a colon", "127.0.0.1=3", zoned(-300, "UTC -05:00"), true},
      {"date(1) with an offset before the year", "127.0.0.1=3",
       [](int64_t second) { return ZonedCtime(second, -480, "-08:00"); }, true},
      {"an uptime after the time", "127.0.0.1=3", zoned(0, "UTC up 3:21"), false},
      {"a clock never set, 70", "127.0.0.1=3", fixed("01 JAN 70 00:00:05 UTC\r\n"), false},
      {"RFC 867's example of 1982", "127.0.0.1=3", fixed("02 FEB 82 07:59:01 PST\r\n"), false},
      {"Manila's PST", "127.0.0.1=3", zoned(480, "PST"), false},
      {"Havana's summer CDT", "127.0.0.1=3", zoned(-240, "CDT"), false},
      {"a POSIX TZ string", "127.0.0.1=3", zoned(-300, "EST5EDT"), false},
      {"a zone we do not know", "127.0.0.1=3", zoned(120, "MESZ"), false},
      // A dash that joins nothing: dropped, "-+5" read as five hours east.
      {"a dash before a signed offset", "127.0.0.1=3", zoned(-300, "-+5"), false},
      // The weekday of the day before: the date or the weekday is wrong.
      {"a weekday that is not the date's", "127.0.0.1=3",
       [](int64_t second) {
         std::string t = ZonedCtime(second, 0, "UTC");
         static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
         for (int d = 0; d < 7; ++d)
           if (t.compare(0, 3, kDays[d]) == 0) {
             t.replace(0, 3, kDays[(d + 6) % 7]);
             break;
           }
         return t;
       },
       false},
      // Blanks between the time and its zone, more than a buffer holds: what it holds
      // would read as UTC, 5 h off.
      {"a line longer than is read, its zone at its end", "127.0.0.1=3",
       [](int64_t second) {
         std::string t = ZonedDaytime(second, -300, "UTC-5");
         t.insert(t.find("UTC-5"), 300, ' ');
         return t;
       },
       false},
      {"Daytime UDP, UTC -5", "127.0.0.1=4", zoned(-300, "UTC -5"), true},
      {"Daytime UDP, a clock never set", "127.0.0.1=4", fixed("01 JAN 70 00:00:05 UTC\r\n"), false},
      // A datagram of two lines: read as one, "UTC +0500" would be 5 h off.
      {"Daytime UDP, a zone on a second line", "127.0.0.1=4",
       [](int64_t second) { return ZonedDaytime(second, 0, "UTC") + "+0500\r\n"; }, false},
      {"NIST, now", "127.0.0.1=5", [](int64_t) { return synctest::NistLine(); }, true},
      {"NIST, a clock never set", "127.0.0.1=5",
       fixed("\n40587 70-01-01 00:00:05 00 0 0 50.0 UTC(NIST) *\n"), false},
      {"NIST, a day number of another day", "127.0.0.1=5",
       [](int64_t) {
         std::string line = synctest::NistLine();
         line[5] = static_cast<char>(line[5] == '9' ? '0' : line[5] + 1);
         return line;
       },
       false},
  };
  StartWithOurServer(rows[0].host);
  std::string host = rows[0].host;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.host != host) {
      host = row.host;
      ASSERT_NO_FATAL_FAILURE(Reconfigure(host));
    }
    {
      std::lock_guard<std::mutex> hold(lock);
      make = row.make;
    }
    stage_->setClockOffsetMs(kAhead);
    const size_t sets = platform::readClockJournal(stage_->clockFile()).size();
    const Record r = Cycle(2);
    if (row.read) {
      EXPECT_EQ(r.errorCode, 0) << r.errorText;
      EXPECT_LE(std::abs(stage_->clockOffsetMs()), 1000) << Log();
      continue;
    }
    EXPECT_EQ(r.errorCode, esInvalidFormat) << r.errorText;
    EXPECT_EQ(stage_->clockOffsetMs(), kAhead);
    EXPECT_EQ(platform::readClockJournal(stage_->clockFile()).size(), sets);
    // The text refused is in the log, beside the reason, as far as it was read (its first
    // line: the log shows a line end as a line end).
    std::string sent;
    {
      std::lock_guard<std::mutex> hold(lock);
      sent = platform::TrimBlanks(lastSent);
      sent = platform::TrimBlanks(sent.substr(0, std::min<size_t>(200, sent.find('\r'))));
    }
    EXPECT_NE(Log().find(sent), std::string::npos) << sent << "\n" << Log();
  }
}

// A datagram that does not answer our request is passed over before anything in it is
// believed, on every UDP protocol, direct and through the SOCKS5 proxy: 1 ms before the right
// answer come a short or long packet, one of another mode or version, or a kiss code, an
// alarm, stratum 16 or no transmit time with a wrong origin, all 9 s off; on Time and Daytime,
// where nothing marks an answer as ours, also what the gate refuses, and a text longer than
// any buffer; through the proxy
// also a relay fragment that would read as an answer 9 s off, and that answer relayed from
// another host or another port than the server asked. The right answer is taken: the clock
// ends at the true time, and no stray ended the query.
TEST_F(RefusedTimeE2E, StraysBeforeTheAnswerArePassedOverOnEveryPath) {
  using Strays = std::function<std::vector<Bytes>(const Bytes& request)>;
  std::mutex lock;
  Strays strays;
  auto current = [&](const Bytes& request) {
    std::lock_guard<std::mutex> hold(lock);
    return strays ? strays(request) : std::vector<Bytes>{};
  };
  auto reply = [](int fd, const Bytes& b, const sockaddr_in& to) {
    ::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  };
  auto strayThen = [&](int fd, const Bytes& req, const sockaddr_in& to, const Bytes& answer) {
    for (const Bytes& stray : current(req)) {
      reply(fd, stray, to);
      std::this_thread::sleep_for(1ms);
    }
    reply(fd, answer, to);
  };
  auto timeAnswer = [] {
    const std::string b = CountBytes(TimeCount(synctest::MachineNowMs()));
    return Bytes(b.begin(), b.end());
  };
  auto daytimeAnswer = [] {
    const std::string t = ZonedDaytime(synctest::MachineNowMs() / 1000 * 1000, 0, "UTC");
    return Bytes(t.begin(), t.end());
  };
  auto sntp =
      Responder::Udp("127.0.0.2", 123, [&](int fd, const Bytes& req, const sockaddr_in& to) {
        strayThen(fd, req, to, synctest::SntpReply(req));
      });
  auto timeUdp =
      Responder::Udp("127.0.0.1", 37, [&](int fd, const Bytes& req, const sockaddr_in& to) {
        strayThen(fd, req, to, timeAnswer());
      });
  auto daytimeUdp =
      Responder::Udp("127.0.0.1", 13, [&](int fd, const Bytes& req, const sockaddr_in& to) {
        strayThen(fd, req, to, daytimeAnswer());
      });
  ASSERT_TRUE(sntp->ok() && timeUdp->ok() && daytimeUdp->ok());
  // The proxy answers for the time servers itself, by the request it relays: 4 bytes ask
  // Time, 48 zero bytes Daytime, anything else SNTP. Its strays carry its relay header.
  socksfix::Script script;
  script.boundPort = 0;
  script.udpAnswer = [&](const Bytes& payload) {
    return payload.size() == 4 ? timeAnswer()
           : payload[0] == 0   ? daytimeAnswer()
                               : synctest::SntpReply(payload);
  };
  // A row may also change the header of an answer 9 s ahead that the relay passes on first:
  // one from another host or another port than the server asked.
  std::function<void(Bytes & header)> otherSender;
  script.udpStrays = [&](const Bytes& header, const Bytes& payload) {
    std::vector<Bytes> out;
    for (const Bytes& stray : current(payload)) {
      Bytes d = header;
      d.insert(d.end(), stray.begin(), stray.end());
      out.push_back(d);
    }
    out.push_back({'a', 'b', 'c'});  // a datagram without a relay header
    // An answer to our request 9 s ahead, behind a header as a row changes it.
    const int64_t ahead = synctest::MachineNowMs() + 9000;
    const std::string text = payload.size() == 4 ? CountBytes(TimeCount(ahead))
                             : payload[0] == 0   ? ZonedDaytime(ahead / 1000 * 1000, 0, "UTC")
                                                 : std::string();
    const Bytes answer =
        text.empty() ? synctest::SntpReply(payload, 9000) : Bytes(text.begin(), text.end());
    auto behind = [&](const std::function<void(Bytes&)>& change) {
      Bytes d = header;
      change(d);
      d.insert(d.end(), answer.begin(), answer.end());
      return d;
    };
    // A fragment of a larger datagram (fragment number 1) whose bytes read as that answer.
    out.push_back(behind([](Bytes& h) { h[2] = 1; }));
    std::function<void(Bytes&)> other;
    {
      std::lock_guard<std::mutex> hold(lock);
      other = otherSender;
    }
    if (other) out.push_back(behind(other));
    return out;
  };
  socksfix::FakeProxy proxy(script);

  // A reply of a server 9 s ahead, changed as a row says; `ours` keeps our request's origin.
  auto forged = [](std::function<void(Bytes&)> change, bool ours = false) -> Strays {
    return [=](const Bytes& req) {
      Bytes b = synctest::SntpReply(req, 9000);
      if (!ours) b[24] ^= 0x40;
      change(b);
      return std::vector<Bytes>{b};
    };
  };
  const Strays sntpKinds[] = {
      forged([](Bytes& b) { b.resize(47); }, true),
      forged([](Bytes& b) { b.resize(68); }, true),
      forged([](Bytes& b) { b[0] = TASntpData::HeaderByte(liNoWarning, 3, smBroadcast); }, true),
      forged([](Bytes& b) { b[0] = TASntpData::HeaderByte(liNoWarning, 0, smServer); }, true),
      forged([](Bytes& b) { b[1] = 0, std::memcpy(b.data() + 12, "RATE", 4); }),
      forged([](Bytes& b) { b[0] = TASntpData::HeaderByte(liAlarm, 3, smServer); }),
      forged([](Bytes& b) { b[1] = 16; }),
      forged([](Bytes& b) { std::memset(b.data() + 40, 0, 8); }),
  };
  const Strays threeBytes = [](const Bytes&) { return std::vector<Bytes>{{'x', 'y', 'z'}}; };
  // Nothing marks a Time or Daytime answer as ours, so what the gate refuses is a stray too: a
  // count of no time, a count and a text of 1970.
  auto fixedStray = [](const std::string& t) -> Strays {
    return [=](const Bytes&) { return std::vector<Bytes>{Bytes(t.begin(), t.end())}; };
  };
  const Strays zeroCount = fixedStray(std::string(4, '\0'));
  const Strays countOf1970 = fixedStray(CountBytes(TimeCount(UnixMs(1970) + 5000)));
  const Strays textOf1970 = fixedStray("01 JAN 1970 00:00:05 UTC\r\n");
  // A text longer than any buffer that reads it: its start names a time 9 s ahead, its end
  // is no time, so the whole is refused and so must be what a buffer holds of it.
  const Strays longText = [](const Bytes&) {
    std::string t = ZonedDaytime((synctest::MachineNowMs() + 9000) / 1000 * 1000, 0, "UTC");
    t.append(2000, ' ');
    t += "and no time\r\n";
    return std::vector<Bytes>{Bytes(t.begin(), t.end())};
  };
  const Strays none = [](const Bytes&) { return std::vector<Bytes>{}; };
  // Through the relay: the header of the answer 9 s ahead names another host or port than the
  // server asked (every header here is IPv4: the servers are asked by address).
  using Sender = std::function<void(Bytes&)>;
  const Sender anotherHost = [](Bytes& h) { h[7] ^= 0x40; };
  const Sender anotherPort = [](Bytes& h) { h[9] ^= 0x01; };

  StartWithOurServer("127.0.0.2=0");
  for (const bool proxied : {false, true}) {
    proxyPort_ = proxied ? proxy.port() : 0;
    struct Row {
      std::string host;
      Strays strays;
      Sender sender;
    };
    std::vector<Row> rows;
    for (size_t i = 0; i < std::size(sntpKinds); ++i)
      rows.push_back({"127.0.0.2=0", sntpKinds[i], {}});
    rows.push_back({"127.0.0.1=2", threeBytes, {}});
    rows.push_back({"127.0.0.1=2", zeroCount, {}});
    rows.push_back({"127.0.0.1=2", countOf1970, {}});
    rows.push_back({"127.0.0.1=4", threeBytes, {}});
    rows.push_back({"127.0.0.1=4", textOf1970, {}});
    rows.push_back({"127.0.0.1=4", longText, {}});
    if (proxied)
      for (const char* host : {"127.0.0.2=0", "127.0.0.1=2", "127.0.0.1=4"})
        for (const Sender& sender : {anotherHost, anotherPort})
          rows.push_back({host, none, sender});
    std::string host;
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(std::string(proxied ? "through the proxy, " : "direct, ") + rows[i].host +
                   ", stray kind " + std::to_string(i));
      if (rows[i].host != host || i == 0) {
        host = rows[i].host;
        ASSERT_NO_FATAL_FAILURE(Reconfigure(host));
      }
      {
        std::lock_guard<std::mutex> hold(lock);
        strays = rows[i].strays;
        otherSender = rows[i].sender;
      }
      const int passed = Count("Reply passed over");
      const size_t logBefore = Log().size();
      stage_->setClockOffsetMs(kAhead);
      const Record r = Cycle(2);
      EXPECT_EQ(r.errorCode, 0) << r.errorText << "\n" << Log();
      // SNTP to the millisecond; Time and Daytime name whole seconds.
      EXPECT_LE(std::abs(stage_->clockOffsetMs()), host == "127.0.0.2=0" ? 100 : 1000);
      EXPECT_GT(Count("Reply passed over"), passed) << Log();
      // Each stray is said in the words of the protocol asked, and through the proxy with the
      // relay beside the sender its header names: an SNTP stray of the server asked comes
      // from 127.0.0.2, not from the proxy.
      std::string service = ProtocolText(std::stoi(host.substr(host.find('=') + 1)));
      service.append(11 - service.size(), ' ');
      const std::string log = Log();
      bool fromServer = false;
      for (size_t at = log.find("Reply passed over", logBefore); at != std::string::npos;
           at = log.find("Reply passed over", at + 1)) {
        const size_t begin = log.rfind('\n', at) + 1;
        const std::string line = log.substr(begin, log.find('\n', at) - begin);
        EXPECT_NE(line.find("  " + service + "  "), std::string::npos) << line;
        EXPECT_EQ(line.find("relayed by the proxy 127.0.0.1") != std::string::npos, proxied)
            << line;
        fromServer = fromServer || line.find("  127.0.0.2  ") != std::string::npos;
      }
      if (host == "127.0.0.2=0" && i < std::size(sntpKinds)) {
        EXPECT_TRUE(fromServer) << log;
      }
    }
  }
  EXPECT_EQ(Count("kiss code"), 0) << Log();
}

// Replies passed over beyond the log's bound are counted, and the count is written when the
// service stops, even within the second they came in: 15 strays and no answer, then a stop.
TEST_F(RefusedTimeE2E, PassedOverRepliesAreCountedAtStopToo) {
  auto sntp = Responder::Udp("127.0.0.2", 123, [](int fd, const Bytes& req, const sockaddr_in& to) {
    for (int i = 0; i < 15; ++i) {
      Bytes stray = synctest::SntpReply(req, 9000);
      stray[24] ^= 0x40;
      ::sendto(fd, stray.data(), stray.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
    }
  });
  ASSERT_TRUE(sntp->ok());
  StartWithOurServer("127.0.0.2=0");
  WriteMustUpdate(1);
  ASSERT_TRUE(WaitLog("Reply passed over", 1, 5s)) << Log();
  std::this_thread::sleep_for(100ms);
  service_->stop();
  // Each stray is either a line of its own or in a count (15 in a second are 5 lines and a
  // count of 10, unless their second ended among them).
  const std::string log = Log();
  int counted = 0;
  for (size_t at = log.find(" from "); at != std::string::npos; at = log.find(" from ", at + 1)) {
    const size_t word = log.rfind(' ', at - 1);
    if (word == std::string::npos) continue;
    const std::string what = log.substr(word, at - word);
    if (what != " packets" && what != " packet") continue;
    const size_t begin = log.find_last_not_of("0123456789", word - 1) + 1;
    counted += std::stoi(log.substr(begin, word - begin));
  }
  EXPECT_GT(counted, 0) << log;
  EXPECT_EQ(Count("Reply passed over") + counted, 15) << log;
}

// "Synchronized" is earned by this run of the service. After good time, a stop, a step of the
// clock by an hour and a start with no cycle due, our server says unsynchronized (ntpdig
// refuses it) until the first cycle. A step while a cycle waits on a silent server counts at
// once, not when that server's time-out ends the cycle: for our server, and for the stored
// status the panel shows.
TEST_F(RefusedTimeE2E, EveryStartServesUnsynchronizedUntilAResultIsApplied) {
  auto good = synctest::SntpServer("127.0.0.2", 0);
  auto silent = Responder::Udp("127.0.0.3", 123, [](int, const Bytes&, const sockaddr_in&) {});
  ASSERT_TRUE(good->ok() && silent->ok());
  stage_->setClockOffsetMs(kAhead);
  StartWithOurServer("127.0.0.2=0");
  EXPECT_EQ(Served(), (std::pair<int, int>{3, 16})) << "no result yet";
  ExpectGood(Cycle(1));

  service_->stop();
  stage_->setClockOffsetMs(stage_->clockOffsetMs() + 3'600'000);
  StartService();
  for (int i = 0; i < 100 && synctest::AskSntp("127.0.0.1").empty(); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Served(), (std::pair<int, int>{3, 16}));
  if (!kvtest::findProgram("ntpdig").empty()) {
    std::string out;
    EXPECT_NE(kvtest::runCommand({"ntpdig", "-t", "2", "127.0.0.1"}, &out, 20s), 0) << out;
    EXPECT_EQ(out.find(" s2 "), std::string::npos) << out;
  }
  stage_->setClockOffsetMs(kAhead);
  ExpectGood(Cycle(1));

  // A cycle that waits on a silent server, and a step of an hour during the wait.
  ASSERT_NO_FATAL_FAILURE(Reconfigure("127.0.0.3=0"));
  const size_t before = Panel().Records().size();
  WriteMustUpdate(1);
  for (int i = 0; i < 60 && silent->count() == 0; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_GT(silent->count(), 0);
  EXPECT_EQ(Served(), (std::pair<int, int>{0, 2}));
  stage_->setClockOffsetMs(stage_->clockOffsetMs() + 3'600'000);
  const auto stepped = std::chrono::steady_clock::now();
  std::pair<int, int> served;
  while ((served = Served()) != std::pair<int, int>{3, 16} &&
         std::chrono::steady_clock::now() - stepped < 3s)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(served, (std::pair<int, int>{3, 16}));
  EXPECT_LT(std::chrono::steady_clock::now() - stepped, 1s) << "not seen at once";
  EXPECT_EQ(Panel().Records().size(), before) << "the cycle was still waiting";
  ASSERT_TRUE(Panel().WaitRecords(before + 1, 15s)) << Log();

  // The stored status, which the panel shows, learns of a step during such a wait within
  // a second as well, though no one asks our server.
  ASSERT_NO_FATAL_FAILURE(Reconfigure("127.0.0.2=0"));
  stage_->setClockOffsetMs(kAhead);
  ExpectGood(Cycle(1));
  ASSERT_NO_FATAL_FAILURE(Reconfigure("127.0.0.3=0"));
  const size_t waiting = Panel().Records().size();
  const int asked = silent->count();
  WriteMustUpdate(1);
  for (int i = 0; i < 60 && silent->count() == asked; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_GT(silent->count(), asked);
  ASSERT_TRUE(StoredSync());
  stage_->setClockOffsetMs(stage_->clockOffsetMs() + 3'600'000);
  const auto steppedAgain = std::chrono::steady_clock::now();
  while (StoredSync() && std::chrono::steady_clock::now() - steppedAgain < 3s)
    std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(StoredSync());
  EXPECT_LT(std::chrono::steady_clock::now() - steppedAgain, 1500ms) << "not stored at once";
  EXPECT_EQ(Panel().Records().size(), waiting) << "the cycle was still waiting";
  ASSERT_TRUE(Panel().WaitRecords(waiting + 1, 15s)) << Log();
}
