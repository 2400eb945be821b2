// The time client against real servers in a private network: chronyd (SNTP, compared with
// chronyd's own one-shot measurement, and its broadcasts), xinetd's internal Time and
// Daytime services over TCP and UDP.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "components/time/ATimeClient.h"
#include "platform/clock/clock.h"
#include "tests/components/time/net_fixtures.h"
#include "tests/harness/harness.h"
#include "tests/harness/zone_database.h"

using namespace std::chrono_literals;

namespace {

#define REQUIRE_PROGRAM(name) \
  if (kvtest::findProgram(name).empty()) GTEST_SKIP() << name " is not installed"

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// chronyd serving its own clock (never steering it), all its files in `dir`.
bool StartChronyd(kvtest::PeerProcess& peer, const std::string& dir, const std::string& extra,
                  int port) {
  WriteFile(dir + "/chrony.conf", "local stratum 5\nallow 127.0.0.1\nport " + std::to_string(port) +
                                      "\ncmdport 0\nbindcmdaddress /\npidfile " + dir +
                                      "/chronyd.pid\ndriftfile " + dir + "/drift\n" + extra);
  return peer.start({"chronyd", "-x", "-d", "-u", "root", "-f", dir + "/chrony.conf"},
                    dir + "/chronyd.log");
}

// chronyd's own measurement of this machine's clock against the server, in milliseconds
// (positive when the clock is behind, as the client's offset).
bool ChronydOffsetMs(const std::string& dir, double& offsetMs, std::string& out) {
  int rc =
      kvtest::runCommand({"chronyd", "-x", "-Q", "-u", "root",
                          "server 127.0.0.1 iburst maxsamples 1", "pidfile " + dir + "/query.pid"},
                         &out, 20s);
  const std::string key = "System clock wrong by ";
  size_t at = out.find(key);
  if (rc != 0 || at == std::string::npos) return false;
  offsetMs = std::strtod(out.c_str() + at + key.size(), nullptr) * 1000.0;
  return true;
}

}  // namespace

TEST(ChronydPeer, SntpOffsetAgreesWithChronydWithinOneMillisecond) {
  ENTER_PRIVATE_NETWORK();
  REQUIRE_PROGRAM("chronyd");
  kvtest::Stage stage;
  platform::resetSystemClock();
  kvtest::PeerProcess chronyd;
  ASSERT_TRUE(StartChronyd(chronyd, stage.dir(), "", 123));
  ASSERT_TRUE(kvtest::waitForUdpPort(123, 5s)) << ReadFile(stage.dir() + "/chronyd.log");

  TATimeClient c;
  c.SetProtocol(tpSntp);
  c.SetHost("127.0.0.1");
  // A freshly started server may call itself unsynchronized for a moment.
  bool ok = false;
  for (int i = 0; i < 50 && !(ok = c.GetTime()); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(ok) << c.LastErrorText();

  for (long long simulated : {0LL, 3000LL, -250'000LL}) {
    stage.setClockOffsetMs(simulated);
    double reference = 0;
    std::string out;
    ASSERT_TRUE(ChronydOffsetMs(stage.dir(), reference, out)) << out;
    // The best of a few queries, as any NTP client filters: on a busy machine a reply may
    // wait for the scheduler, and half of such a delay can show as offset.
    TASntpData d;
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE(c.GetTime()) << c.LastErrorText();
      if (i == 0 || c.SntpData().RoundTripDelayUs() < d.RoundTripDelayUs()) d = c.SntpData();
      if (d.RoundTripDelayUs() < 500) break;
    }
    // chronyd measures the machine's clock; ours reads the stage's, `simulated` ahead of it.
    EXPECT_NEAR(static_cast<double>(d.LocalClockOffset()), reference - simulated,
                1.0 + d.RoundTripDelayUs() / 2000.0)
        << "simulated " << simulated << ", delay " << d.RoundTripDelayUs() << " us";
    EXPECT_EQ(d.Mode(), smServer);
    EXPECT_EQ(d.Stratum(), TASntpStratum::ssSecondary);
    EXPECT_GE(d.RoundTripDelayUs(), 0);
    EXPECT_EQ(c.ServerAddress(), "127.0.0.1");
  }
}

TEST(ChronydPeer, BroadcastsToTheMulticastGroupAreReceived) {
  ENTER_PRIVATE_NETWORK();
  REQUIRE_PROGRAM("chronyd");
  ASSERT_EQ(kvtest::runCommand({"ip", "link", "set", "lo", "multicast", "on"}), 0);
  ASSERT_EQ(kvtest::runCommand({"ip", "route", "add", "224.0.0.0/4", "dev", "lo"}), 0);
  kvtest::Stage stage;
  platform::resetSystemClock();
  stage.setClockOffsetMs(-2000);  // this machine two seconds behind the broadcaster
  // The server keeps port 123 free for the listener and broadcasts to it every second.
  kvtest::PeerProcess chronyd;
  ASSERT_TRUE(StartChronyd(chronyd, stage.dir(), "broadcast 1 224.0.1.1 123\n", 1123));

  TATimeClient c;
  c.SetProtocol(tpMulticastSntp);
  std::mutex mu;
  std::vector<TASntpData> packets;
  std::atomic<int> errors{0};
  c.OnTime = [&](TATimeClient* s) {
    std::lock_guard<std::mutex> lock(mu);
    packets.push_back(s->SntpData());
  };
  c.OnError = [&](TATimeClient*) { ++errors; };
  c.SetActive(true);
  ASSERT_TRUE(c.Active()) << c.LastErrorText();
  for (int i = 0; i < 80; ++i) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (packets.size() >= 2) break;
    }
    std::this_thread::sleep_for(100ms);
  }
  c.SetActive(false);
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_GE(packets.size(), 2u) << ReadFile(stage.dir() + "/chronyd.log");
  EXPECT_EQ(errors, 0);
  for (const TASntpData& d : packets) {
    EXPECT_EQ(d.Mode(), smBroadcast);
    EXPECT_EQ(d.RoundTripDelay(), 0);
    // One way: the offset is short by however long delivery took, never long.
    EXPECT_LE(d.LocalClockOffset(), 2001);
    EXPECT_GE(d.LocalClockOffset(), 1900);
  }
  EXPECT_NEAR(platform::dateTimeToUnixMs(c.UtcTime()), tcfix::RealNowMs(), 1000);
}

TEST(XinetdPeer, InternalTimeAndDaytimeServicesGiveUtc) {
  ENTER_PRIVATE_NETWORK();
  REQUIRE_PROGRAM("xinetd");
  kvtest::Stage stage;
  platform::resetSystemClock();
  std::string conf = "defaults\n{\n}\n";
  for (const char* service : {"time", "daytime"}) {
    for (const char* kind : {"stream", "dgram"}) {
      conf += std::string("service ") + service + "\n{\n  type = INTERNAL\n  id = " + service +
              "-" + kind + "\n  socket_type = " + kind +
              "\n  protocol = " + (std::string(kind) == "stream" ? "tcp" : "udp") +
              "\n  user = root\n  wait = " + (std::string(kind) == "stream" ? "no" : "yes") +
              "\n  bind = 127.0.0.1\n}\n";
    }
  }
  WriteFile(stage.dir() + "/xinetd.conf", conf);
  const kvtest::ZoneSwitch zone("UTC0");  // xinetd's Daytime text is in its own zone
  kvtest::PeerProcess xinetd;
  ASSERT_TRUE(xinetd.start({"xinetd", "-dontfork", "-f", stage.dir() + "/xinetd.conf", "-pidfile",
                            stage.dir() + "/xinetd.pid"},
                           stage.dir() + "/xinetd.log"));
  ASSERT_TRUE(kvtest::waitForTcpPort(37, 5s) && kvtest::waitForTcpPort(13, 5s))
      << ReadFile(stage.dir() + "/xinetd.log");
  ASSERT_TRUE(kvtest::waitForUdpPort(37, 5s) && kvtest::waitForUdpPort(13, 5s));

  for (TATimeProtocol p : {tpTimeTcp, tpTimeUdp, tpDayTimeTcp, tpDayTimeUdp}) {
    TATimeClient c;
    c.SetProtocol(p);
    c.SetAddress("127.0.0.1");
    int64_t before = tcfix::RealNowMs();
    ASSERT_TRUE(c.GetTime()) << int(p) << ": " << c.LastErrorText() << " " << c.ReceivedText();
    int64_t got = platform::dateTimeToUnixMs(c.UtcTime());
    EXPECT_GE(got, before / 1000 * 1000 - 1000) << int(p);
    EXPECT_LE(got, tcfix::RealNowMs() + 1000) << int(p);
    EXPECT_LE(c.TimeDiff(), 2000) << int(p);
    EXPECT_EQ(c.ServerTimeZone(), 0) << int(p);
    if (p == tpDayTimeTcp || p == tpDayTimeUdp)
      EXPECT_NE(c.ReceivedText().find("UTC"), std::string::npos) << c.ReceivedText();
    else
      EXPECT_EQ(int64_t{c.RawTime()} * 1000 - 2'208'988'800'000LL, got);
  }
}
