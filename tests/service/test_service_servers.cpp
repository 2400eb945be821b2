// The time servers and the broadcast thread inside the service object, in a network of
// their own: started with the service, kept or re-opened by a settings reload as their own
// settings say, gone after the stop.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "components/socket/ASocket.h"
#include "kelvane_version.h"
#include "platform/clock/clock.h"
#include "platform/registry/registry.h"
#include "service/KelvaneService.h"
#include "service/KelvaneServiceServerHost.h"
#include "service/servers/KelvaneRequestLog.h"
#include "settings/AKelvaneClockStatus.h"
#include "settings/AKelvaneSettings.h"
#include "tests/components/socket/socket_helpers.h"
#include "tests/harness/harness.h"
#include "tests/service/peers.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace socktest;

namespace {

class ServiceServers : public ::testing::Test {
 protected:
  void Configure(const std::function<void(TAKelvaneSettings&)>& change) {
    logDir_ = stage_.dir() + "/Log";
    {
      platform::Registry reg(platform::Hive::LocalMachine);
      ASSERT_TRUE(reg.openKey(SettingsKey, true));
      reg.writeString("InstallPath", stage_.dir());
    }
    Save([&](TAKelvaneSettings& s) {
      s.LogPath = logDir_;
      for (auto f : {fLogMode, fLogServerError, fLogServerRequest, fServerMode, fServerSntp,
                     fServerTimeTcp, fServerTimeUdp, fServerDaytimeTcp, fServerDaytimeUdp})
        s.Flags.set(f);
      if (change) change(s);
    });
  }
  void Save(const std::function<void(TAKelvaneSettings&)>& change) {
    TAKelvaneSettings s;
    s.Load();
    change(s);
    ASSERT_TRUE(s.Save());
  }
  std::string ServerLog() { return kvtest::readLogFiles(logDir_, "s"); }
  int Count(const std::string& text) {
    std::string log = ServerLog();
    int n = 0;
    for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++n;
    return n;
  }
  bool WaitLog(const std::string& text, int times = 1, int ms = 5000) {
    return WaitUntil([&] { return Count(text) >= times; }, ms);
  }

  kvtest::Stage stage_;
  std::string logDir_;
};

}  // namespace

TEST_F(ServiceServers, StartReloadAndStopOpenKeepReopenAndCloseTheServers) {
  ENTER_PRIVATE_NETWORK();
  Configure({});
  {
    TKelvaneService svc(nullptr);
    // What the object keeps for its whole life (the approximation timer) is not counted.
    const int baseline = BaselineThreads();
    ASSERT_TRUE(svc.Start(true));
    EXPECT_EQ(Count("Kelvane Server (v" KELVANE_VERSION ") started"), 1);
    // ss is asked again until it lists them all: on a busy machine one listing may come back
    // empty, while the log says every server listens.
    std::map<std::string, std::string> first;
    ASSERT_TRUE(WaitUntil([&] { return (first = kvtest::listeningSockets()).size() == 5; }, 10000))
        << first.size();
    for (const char* k : {"udp:123", "udp:37", "udp:13", "tcp:37", "tcp:13"})
      EXPECT_EQ(first.count(k), 1u) << k;
    EXPECT_EQ(Count("Listening to RFC2030 SNTP requests on port 123"), 1);
    std::string req(48, '\0');
    req[0] = 0x1B;
    EXPECT_EQ(UdpExchange(123, req).size(), 48u);
    EXPECT_EQ(TcpExchange(37).size(), 4u);
    ASSERT_TRUE(WaitLog("Time TCP Client request"));

    // A save: the service reloads within a second and closes what the new flags disable; the
    // servers whose own settings stay as they were stay bound.
    Save([](TAKelvaneSettings& s) { s.Flags.reset(fServerDaytimeUdp); });
    ASSERT_TRUE(WaitLog("Updating configuration data"));
    std::map<std::string, std::string> second;
    ASSERT_TRUE(WaitUntil([&] { return (second = kvtest::listeningSockets()).size() == 4; }, 10000))
        << second.size();
    EXPECT_EQ(second.count("udp:13"), 0u);
    for (auto& [k, ino] : second) EXPECT_EQ(first[k], ino) << k << " was opened again";
    EXPECT_EQ(Count("Listening to"), 5);

    // A new address opens every server anew on it.
    Save([](TAKelvaneSettings& s) { s.ServerAddr = "127.0.0.1"; });
    ASSERT_TRUE(WaitLog("Updating configuration data", 2));
    ASSERT_TRUE(WaitUntil([&] { return Count("Listening to") == 9; })) << ServerLog();
    std::map<std::string, std::string> third;
    ASSERT_TRUE(WaitUntil([&] { return (third = kvtest::listeningSockets()).size() == 4; }, 10000))
        << third.size();
    for (auto& [k, ino] : third) EXPECT_NE(second[k], ino) << k << " was not opened anew";

    svc.Stop();
    EXPECT_EQ(Count("Kelvane Server stopped"), 1);
    EXPECT_TRUE(kvtest::listeningSockets().empty());
    EXPECT_EQ(ThreadCount(), baseline);  // no server, broadcast or client thread is left
  }
}

TEST_F(ServiceServers, BroadcastThreadSendsEveryIntervalWhileTheFlagIsOn) {
  ENTER_PRIVATE_NETWORK();  // loopback only: each broadcast fails, and says so
  Configure([](TAKelvaneSettings& s) {
    s.Flags.set(fServerMulticast);
    s.MulticastInterval = 1;
  });
  TKelvaneService svc(nullptr);
  ASSERT_TRUE(svc.Start(true));
  // The host column is 25 wide, then two spaces, the topic, two spaces.
  const std::string failure =
      "255.255.255.255" + std::string(10 + 2, ' ') + "ERR  " + SocketErrorText(ENETUNREACH);
  EXPECT_TRUE(WaitLog(failure, 1, 4000)) << ServerLog();
  svc.Stop();
  const int after = Count(failure);
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(Count(failure), after);  // the thread went with the stop
}

// Declined server mode keeps its broadcast ticked for a later return, whichever window
// declined it; the ticked broadcast sends nothing until server mode is on again.
TEST_F(ServiceServers, BroadcastsGoOnlyWhileServerModeIsOn) {
  ENTER_PRIVATE_NETWORK();  // loopback only: each broadcast fails, and says so
  Configure([](TAKelvaneSettings& s) {
    s.Flags.reset(fServerMode);
    s.Flags.set(fServerMulticast);
    s.MulticastInterval = 1;
  });
  const std::string failure =
      "255.255.255.255" + std::string(10 + 2, ' ') + "ERR  " + SocketErrorText(ENETUNREACH);
  TKelvaneService svc(nullptr);
  ASSERT_TRUE(svc.Start(true));
  // The first broadcast would go two passes of the thread after the start.
  std::this_thread::sleep_for(3500ms);
  EXPECT_EQ(Count(failure), 0) << ServerLog();

  // The service reloads a save within a second; the thread reads the flags at every pass.
  Save([](TAKelvaneSettings& s) { s.Flags.set(fServerMode); });
  EXPECT_TRUE(WaitLog(failure, 1, 6000)) << ServerLog();
  svc.Stop();
}

TEST_F(ServiceServers, TimeFromABroadcastGoesToTheResultHandling) {
  // The SNTP server's socket hands broadcasts on while the client listens for them.
  Configure([](TAKelvaneSettings& s) { s.Flags.set(fClientMulticast); });
  TKelvaneService svc(nullptr);
  TKelvaneServiceServerHost host(svc);
  TKelvaneMulticastTime t;
  const int64_t ahead = 10'000;  // a server ten seconds ahead of us
  t.DateTime = platform::unixMsToDateTime(platform::nowUtcMs() + ahead);
  t.ReceivedMono = platform::monotonicMs();
  t.HostAddr = "192.0.2.7";
  host.HandleMulticastTime(t);
  const TAKelvaneClockStatus status = svc.ClockStatus();
  EXPECT_EQ(status.Addr, "192.0.2.7");
  EXPECT_EQ(status.Host, "192.0.2.7");
  EXPECT_EQ(status.Mode, 0);
  EXPECT_NEAR(status.Diff, ahead, 200);
  // The simulated clock was set by the result handling, as the default settings say.
  EXPECT_NEAR(static_cast<double>(stage_.clockOffsetMs()), static_cast<double>(ahead), 200.0);
}

namespace {

// The listening sockets with their local addresses, as ss shows them: "udp 127.0.0.1:123".
std::vector<std::string> ListeningAt() {
  std::string out;
  kvtest::runCommand({"ss", "-lntuH"}, &out);
  std::set<std::string> socks;  // the SNTP server's workers share one
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string proto, state, recvq, sendq, local;
    if (f >> proto >> state >> recvq >> sendq >> local) socks.insert(proto + " " + local);
  }
  return {socks.begin(), socks.end()};
}

// An SNTP request from a socket bound to `from` (any loopback address) to 127.0.0.1:port.
bool SntpAnswered(const std::string& to, const std::string& from = "", int timeoutMs = 1000) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (!from.empty()) {
    sockaddr_in me{};
    me.sin_family = AF_INET;
    inet_aton(from.c_str(), &me.sin_addr);
    bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(123);
  inet_aton(to.c_str(), &a.sin_addr);
  unsigned char req[48] = {0x23};
  sendto(s, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  pollfd p{s, POLLIN, 0};
  bool ok = poll(&p, 1, timeoutMs) > 0 && recv(s, req, sizeof req, 0) == 48;
  close(s);
  return ok;
}

}  // namespace

// The settings' server address ("LocalIp") binds every server: ss shows them there and nowhere
// else, and a chronyd serving another address's port 123 no longer keeps our SNTP server out.
TEST_F(ServiceServers, ServerAddressBindsEveryServerBesideAChronydOnAnotherAddress) {
  ENTER_PRIVATE_NETWORK();
  kvtest::PeerProcess chronyd;
  ASSERT_TRUE(synctest::StartChronyd(chronyd, stage_.dir(), 123,
                                     "bindaddress 127.0.0.2\nallow 127.0.0.0/8\n"));
  ASSERT_TRUE(WaitUntil([] { return SntpAnswered("127.0.0.2"); }, 10000));
  Configure([](TAKelvaneSettings& s) { s.ServerAddr = "127.0.0.1"; });
  TKelvaneService svc(nullptr);
  ASSERT_TRUE(svc.Start(true));
  const std::vector<std::string> wanted{"tcp 127.0.0.1:13", "tcp 127.0.0.1:37", "udp 127.0.0.1:123",
                                        "udp 127.0.0.1:13", "udp 127.0.0.1:37"};
  // ss is asked again until it lists them: on a busy machine one listing may come back empty.
  std::vector<std::string> ours;
  WaitUntil(
      [&] {
        ours.clear();
        for (const std::string& sock : ListeningAt())
          if (sock.rfind("udp 127.0.0.2:", 0) != 0) ours.push_back(sock);  // chronyd's own
        std::sort(ours.begin(), ours.end());
        return ours == wanted;
      },
      10000);
  EXPECT_EQ(ours, wanted) << ServerLog();
  EXPECT_EQ(Count("Listening to RFC2030 SNTP requests on port 123"), 1) << ServerLog();
  EXPECT_EQ(Count("ERR"), 0) << ServerLog();
  EXPECT_TRUE(SntpAnswered("127.0.0.1"));
  EXPECT_TRUE(SntpAnswered("127.0.0.2"));  // chronyd still serves its address
  EXPECT_FALSE(SntpAnswered("127.0.0.3", "", 200));

  // Back to all addresses: 0.0.0.0:123 clashes with chronyd's 127.0.0.2:123; the error is
  // logged and the other four serve everywhere.
  Save([](TAKelvaneSettings& s) { s.ServerAddr.clear(); });
  ASSERT_TRUE(WaitUntil([&] { return Count("Address already in use") >= 1; }, 5000)) << ServerLog();
  ASSERT_TRUE(WaitUntil([&] {
    auto now = ListeningAt();
    return std::count(now.begin(), now.end(), "tcp 0.0.0.0:13") == 1;
  }));
  svc.Stop();
  EXPECT_TRUE(kvtest::listeningSockets().count("tcp:37") == 0);
}

// A flood of requests at level 2, from one address and from many: the server keeps answering,
// the log keeps within its bound and says how many requests it did not log.
TEST_F(ServiceServers, AFloodAtLevelTwoKeepsTheLogWithinItsBound) {
  ENTER_PRIVATE_NETWORK();
  Configure({});
  TKelvaneService svc(nullptr);
  ASSERT_TRUE(svc.Start(true));
  using kelvane::TKelvaneRequestLog;
  struct Flood {
    int sources;
    int64_t sent = 0, answered = 0;
  };
  for (Flood flood : {Flood{1}, Flood{200}}) {
    const std::string before = ServerLog();
    std::atomic<bool> stop{false};
    // The flood: a window of requests from each source in turn, as fast as answers come.
    std::thread flooder([&] {
      std::vector<int> socks;
      for (int i = 0; i < flood.sources; ++i) {
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in me{};
        me.sin_family = AF_INET;
        me.sin_addr.s_addr = htonl(0x7F000A00u + static_cast<uint32_t>(i));  // 127.0.10.x
        bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me);
        sockaddr_in to = Loopback(123);
        connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
        socks.push_back(s);
      }
      unsigned char req[48] = {0x23}, buf[64];
      while (!stop) {
        for (int s : socks) {
          for (int k = 0; k < 8; ++k) flood.sent += send(s, req, sizeof req, 0) == 48;
        }
        std::this_thread::sleep_for(1ms);
        for (int s : socks)
          while (recv(s, buf, sizeof buf, 0) == 48) ++flood.answered;
      }
      std::this_thread::sleep_for(200ms);
      for (int s : socks) {
        while (recv(s, buf, sizeof buf, 0) == 48) ++flood.answered;
        close(s);
      }
    });
    // Meanwhile a client of its own asks every 100 ms: every request answered.
    auto start = std::chrono::steady_clock::now();
    int probes = 0, probesAnswered = 0;
    while (std::chrono::steady_clock::now() - start < 3s) {
      ++probes;
      probesAnswered += SntpAnswered("127.0.0.1", "127.0.0.5", 1000) ||
                        SntpAnswered("127.0.0.1", "127.0.0.5", 1000);
      std::this_thread::sleep_for(100ms);
    }
    stop = true;
    flooder.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(probesAnswered, probes) << flood.sources << " sources";
    EXPECT_GT(flood.answered, 1000) << flood.sources << " sources";

    // The "not logged" lines of the last second come when it is over.
    std::this_thread::sleep_for(1500ms);
    const std::string log = ServerLog().substr(before.size());
    int64_t logged = 0, notLogged = 0;
    std::map<std::string, int64_t> perSource;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("Sent time: ") != std::string::npos) {
        ++logged;
        ++perSource[line.substr(34, 25)];  // the host column
      }
      auto at = line.find(" requests from ");
      if (at == std::string::npos) at = line.find(" request from ");
      if (at != std::string::npos && line.find(" not logged") != std::string::npos)
        notLogged += std::stoll(line.substr(line.rfind("  ", at) + 2));
    }
    // Within the bound: per second and source, and per second for all (the seconds the log
    // counts need not start with those of the clock).
    for (auto& [host, n] : perSource)
      EXPECT_LE(n, static_cast<int64_t>((seconds + 2) * TKelvaneRequestLog::PerSource)) << host;
    EXPECT_LE(logged, static_cast<int64_t>((seconds + 2) * TKelvaneRequestLog::PerSecond));
    EXPECT_LT(log.size(), 100'000u) << flood.sources << " sources";
    // And what it left out is counted: every request the flooder saw answered (and the
    // probes) is either a line or in a count.
    EXPECT_GE(logged + notLogged, flood.answered + probesAnswered) << flood.sources;
    EXPECT_LE(logged + notLogged, flood.sent + 2 * probes) << flood.sources;
  }
  // A flood cut short by the stop: its count comes before the stop line, not after it.
  {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = Loopback(123);
    connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
    unsigned char req[48] = {0x23}, buf[64];
    timeval tv{1, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (int i = 0; i < 40; ++i) {
      send(s, req, sizeof req, 0);
      recv(s, buf, sizeof buf, 0);
    }
    close(s);
  }
  svc.Stop();
  const std::string log = ServerLog();
  const size_t stopped = log.rfind("Kelvane Server stopped");
  ASSERT_NE(stopped, std::string::npos);
  EXPECT_EQ(log.find("\n", stopped), log.size() - 1) << "lines after the stop line";
  EXPECT_NE(log.rfind(" not logged", stopped), std::string::npos);
}
