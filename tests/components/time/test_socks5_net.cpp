// The time client through SOCKS5 proxies in private networks: UDP protocols through a
// scripted relay (the datagram's bytes, the relay headers of every address type, the local
// port), and real proxies: microsocks with user name and password for the TCP protocols,
// dante's UDP relay to a time server in a second network.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "components/time/ATimeClient.h"
#include "platform/clock/clock.h"
#include "tests/components/time/net_fixtures.h"
#include "tests/components/time/peer_network.h"
#include "tests/components/time/socks_fixtures.h"
#include "tests/harness/dante_proxy.h"
#include "tests/harness/harness.h"
#include "tests/harness/silent_network.h"

using socksfix::FakeProxy;
using socksfix::PeerNetwork;
using socksfix::Script;
using tcfix::Bytes;

namespace {

int64_t UtcMs(const TATimeClient& c) {
  return platform::dateTimeToUnixMs(c.UtcTime());
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes SntpAnswer(const Bytes& request) {
  return tcfix::SntpReply(request, 0);
}

// A name server on 127.0.0.1:53 that answers each question `delayMs` late: "proxy.test" has
// the address 127.0.0.1, every other name none.
class SlowNameServer {
 public:
  explicit SlowNameServer(int delayMs) : delayMs_(delayMs) {
    fd_ = socksfix::Listener(SOCK_DGRAM, "127.0.0.1", 53);
    if (fd_ >= 0) thread_ = std::thread([this] { Run(); });
  }
  ~SlowNameServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  void Run() {
    static const Bytes kName = {5, 'p', 'r', 'o', 'x', 'y', 4, 't', 'e', 's', 't', 0};
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      unsigned char q[512];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 12 + static_cast<ssize_t>(kName.size()) + 4) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
      size_t end = 12;
      while (end < static_cast<size_t>(n) && q[end] != 0) end += q[end] + 1u;
      end += 5;  // the root label, type and class
      if (end > static_cast<size_t>(n)) continue;
      const bool ours = Bytes(q + 12, q + end - 4) == kName && q[end - 3] == 1;  // type A
      Bytes reply(q, q + end);
      reply[2] = 0x81, reply[3] = ours ? 0x80 : 0x83;  // an answer; no such name
      reply[4] = 0, reply[5] = 1, reply[6] = 0, reply[7] = ours ? 1 : 0;
      for (int i = 8; i < 12; ++i) reply[i] = 0;
      if (ours) reply.insert(reply.end(), {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4, 127, 0, 0, 1});
      sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  int delayMs_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

TEST(Socks5Udp, SntpThroughTheRelayWithEachHeaderType) {
  ENTER_PRIVATE_NETWORK();
  struct Case {
    const char* what;
    Bytes header;
  };
  const Bytes v6(16, 0x20);
  const Case cases[] = {
      {"IPv4", {0, 0, 0, 0x01, 192, 0, 2, 9, 0, 123}},
      {"name", Concat(Concat({0, 0, 0, 0x03, 15}, Bytes{'N', 'T', 'P', '.', 'e', 'x', 'a', 'm', 'p',
                                                        'l', 'e', '.', 'o', 'r', 'g'}),
                      {0, 123})},
      {"IPv6", Concat(Concat({0, 0, 0, 0x04}, v6), {0, 123})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Script s;
    s.boundPort = 0;  // the relay's own
    s.relayHeader = k.header;
    s.udpAnswer = SntpAnswer;
    FakeProxy proxy(s);
    TATimeClient c;
    c.SetProtocol(tpSntp);
    c.SetHost("ntp.example.org");
    c.SetProxyHost("127.0.0.1");
    c.SetProxyPort(proxy.port());
    ASSERT_TRUE(c.GetTime()) << c.LastErrorText();
    EXPECT_NEAR(UtcMs(c), tcfix::RealNowMs(), 1000);
    EXPECT_EQ(c.ServerAddress(), "127.0.0.1");  // the relay answered
    EXPECT_EQ(c.ProxyRelayPort(), proxy.relayPort());
    socksfix::Seen seen = proxy.seen();
    // The association names no address; the datagram names the server and carries the
    // request, sent from the protocol's own port.
    EXPECT_EQ(seen.request, (Bytes{0x05, 0x03, 0x00, 0x01, 0, 0, 0, 0, 0, 0}));
    const std::string name = "ntp.example.org";
    Bytes head{0, 0, 0, 0x03, static_cast<unsigned char>(name.size())};
    head.insert(head.end(), name.begin(), name.end());
    head.insert(head.end(), {0, 123});
    ASSERT_EQ(seen.datagram.size(), head.size() + 48);
    EXPECT_EQ(Bytes(seen.datagram.begin(), seen.datagram.begin() + head.size()), head);
    EXPECT_EQ(seen.datagram[head.size()], 0x1B);
    EXPECT_EQ(seen.datagramSourcePort, 123);
  }
}

// Any host can send to the relay's port for us, and the relay names it in the header. An
// answer 9 s ahead, relayed 1 ms before the right one, is passed over when its header names
// another sender than the server asked; a server asked by name was looked up by the proxy,
// so only its port, or a name in the header, can tell a stray.
TEST(Socks5Udp, ARelayedAnswerFromAnotherSenderIsPassedOver) {
  ENTER_PRIVATE_NETWORK();
  const Bytes name{'n', 't', 'p', '.', 'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'o', 'r', 'g'};
  Bytes upper = name;
  upper[0] = 'N', upper[4] = 'E';
  Bytes other = name;
  other.back() = 't';
  auto named = [](const Bytes& n, int port) {
    Bytes h{0, 0, 0, 0x03, static_cast<unsigned char>(n.size())};
    h.insert(h.end(), n.begin(), n.end());
    return Concat(h, {0, static_cast<unsigned char>(port)});
  };
  struct Case {
    const char* what;
    const char* host;  // the server asked, by address or by name
    Bytes header;      // of the answer 9 s ahead
    bool passedOver;
    std::string reason = "";  // why, when its header is none we read
  };
  const Case cases[] = {
      {"address: another address", "192.0.2.9", {0, 0, 0, 0x01, 192, 0, 2, 10, 0, 123}, true},
      {"address: another port", "192.0.2.9", {0, 0, 0, 0x01, 192, 0, 2, 9, 0, 124}, true},
      {"address: a name", "192.0.2.9", named(name, 123), true},
      {"address: IPv6", "192.0.2.9", Concat(Concat({0, 0, 0, 0x04}, Bytes(16, 0x20)), {0, 123}),
       true},
      {"name: another name", "ntp.example.org", named(other, 123), true},
      {"name: another port", "ntp.example.org", {0, 0, 0, 0x01, 192, 0, 2, 9, 0, 124}, true},
      // A header we cannot read names nobody: a fragment (a piece of a datagram, never a
      // whole answer), an address of no known type, a name that runs past the datagram.
      {"address: a fragment of its datagram",
       "192.0.2.9",
       {0, 0, 1, 0x01, 192, 0, 2, 9, 0, 123},
       true,
       "a fragment of a relayed datagram (number 1), which is not put together"},
      {"address: an address of type 5",
       "192.0.2.9",
       {0, 0, 0, 0x05, 192, 0, 2, 9, 0, 123},
       true,
       "the relay's header has an address of unknown type 5"},
      {"name: a fragment of its datagram", "ntp.example.org",
       [&] {
         Bytes h = named(name, 123);
         h[2] = 2;
         return h;
       }(),
       true, "a fragment of a relayed datagram (number 2), which is not put together"},
      {"name: a name longer than the datagram", "ntp.example.org",
       [&] {
         Bytes h = named(name, 123);
         h[4] = 255;
         return h;
       }(),
       true, "the relay's datagram is too short for its header"},
      {"name: the name in capitals", "ntp.example.org", named(upper, 123), false},
      {"name: the address it has for the proxy",
       "ntp.example.org",
       {0, 0, 0, 0x01, 192, 0, 2, 9, 0, 123},
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Script s;
    s.boundPort = 0;
    s.udpAnswer = SntpAnswer;
    s.udpStrays = [&](const Bytes&, const Bytes& request) {
      return std::vector<Bytes>{Concat(k.header, tcfix::SntpReply(request, 9000))};
    };
    FakeProxy proxy(s);
    TATimeClient c;
    c.SetProtocol(tpSntp);
    c.SetHost(k.host);
    c.SetProxyHost("127.0.0.1");
    c.SetProxyPort(proxy.port());
    std::vector<TATimePassedOver> passed;
    c.OnPassedOver = [&](TATimeClient*, const TATimePassedOver& p) { passed.push_back(p); };
    ASSERT_TRUE(c.GetTime()) << c.LastErrorText();
    EXPECT_NEAR(UtcMs(c), tcfix::RealNowMs() + (k.passedOver ? 0 : 9000), 1000);
    ASSERT_EQ(passed.size(), k.passedOver ? 1u : 0u);
    if (k.passedOver) {
      EXPECT_EQ(passed[0].Reason, k.reason);
    }
  }
}

TEST(Socks5Udp, TimeAndDaytimeThroughTheRelay) {
  ENTER_PRIVATE_NETWORK();
  // A Time answer of 4 bytes and a Daytime text, each behind an IPv4 header.
  const uint32_t now1900 = static_cast<uint32_t>(tcfix::RealNowMs() / 1000 + 2208988800LL);
  Script time;
  time.boundPort = 0;
  time.udpAnswer = [&](const Bytes& request) {
    EXPECT_EQ(request, Bytes(4, 0));
    return Bytes{static_cast<unsigned char>(now1900 >> 24),
                 static_cast<unsigned char>(now1900 >> 16),
                 static_cast<unsigned char>(now1900 >> 8), static_cast<unsigned char>(now1900)};
  };
  FakeProxy timeProxy(time);
  TATimeClient c;
  c.SetProtocol(tpTimeUdp);
  c.SetAddress("192.0.2.10");
  c.SetProxyHost("127.0.0.1");
  c.SetProxyPort(timeProxy.port());
  ASSERT_TRUE(c.GetTime()) << c.LastErrorText();
  EXPECT_EQ(c.RawTime(), now1900);
  EXPECT_EQ(timeProxy.seen().datagramSourcePort, 37);
  const Bytes sent = timeProxy.seen().datagram;
  ASSERT_EQ(sent.size(), 14u);
  EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 10), (Bytes{0, 0, 0, 0x01, 192, 0, 2, 10, 0, 37}));

  // A relay datagram too short for its own header is no answer.
  Script bad;
  bad.boundPort = 0;
  bad.relayHeader = {0, 0, 0, 0x03, 200};
  bad.udpAnswer = [](const Bytes&) { return Bytes{1, 2, 3}; };
  FakeProxy badProxy(bad);
  c.SetProxyPort(badProxy.port());
  EXPECT_FALSE(c.GetTime());
  EXPECT_EQ(c.ErrorStatus(), esInvalidFormat);
}

// A proxy given by name is looked up again for every relay datagram. However long the
// resolver takes, that wait is no part of the way to the time server: the SNTP request is
// stamped after it, and a server that keeps our time gives an offset near zero. The name
// server answers each question 200 ms late (with both address families asked, 400 ms a
// lookup, which an early stamp would have read as 200 ms of offset).
TEST(Socks5Udp, ASlowLookupOfTheProxysNameIsNoPartOfTheOffset) {
  ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  const std::string hosts = stage.dir() + "/hosts", resolv = stage.dir() + "/resolv.conf";
  std::ofstream(hosts) << "127.0.0.1 localhost\n";
  std::ofstream(resolv) << "nameserver 127.0.0.1\noptions timeout:3 attempts:1\n";
  // The hosts file and name server of this test, in a mount namespace of a child's own.
  const pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0 ||
        mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
      _exit(77);
    int rc = 3;
    {
      SlowNameServer names(200);
      Script s;
      s.boundPort = 0;
      s.udpAnswer = SntpAnswer;
      FakeProxy proxy(s);
      TATimeClient c;
      c.SetProtocol(tpSntp);
      c.SetAddress("192.0.2.10");
      c.SetProxyHost("proxy.test");
      c.SetProxyPort(proxy.port());
      if (!names.ok()) {
        rc = 4;
      } else if (!c.GetTime()) {
        std::fprintf(stderr, "no time: %s\n", c.LastErrorText().c_str());
        rc = 2;
      } else {
        const int64_t offset = c.SntpData().LocalClockOffset();
        std::fprintf(stderr, "offset %lld ms\n", static_cast<long long>(offset));
        rc = std::llabs(offset) <= 50 ? 0 : 1;
      }
    }
    _exit(rc);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the offset is off; 2: no answer (see above)";
}

// Another time service on this machine (our own SNTP server, chronyd, xinetd) holds the
// protocol's port: the relay datagrams go from another port, as a direct query's would.
TEST(Socks5Udp, TakenLocalPortFallsBackToAnotherPort) {
  ENTER_PRIVATE_NETWORK();
  const struct {
    TATimeProtocol protocol;
    int port;
  } cases[] = {{tpSntp, 123}, {tpTimeUdp, 37}, {tpDayTimeUdp, 13}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.port);
    int taken = socksfix::Listener(SOCK_DGRAM, "0.0.0.0", k.port);
    ASSERT_GE(taken, 0);
    Script s;
    s.boundPort = 0;
    s.udpAnswer = [&](const Bytes& request) {
      if (k.protocol == tpSntp) return SntpAnswer(request);
      if (k.protocol == tpTimeUdp) return Bytes{0xEE, 0xC5, 0x12, 0xC0};
      const std::string text = "10 DEC 2026 12:00:00 UTC\r\n";
      return Bytes(text.begin(), text.end());
    };
    FakeProxy proxy(s);
    TATimeClient c;
    c.SetProtocol(k.protocol);
    c.SetAddress("192.0.2.1");
    c.SetProxyHost("127.0.0.1");
    c.SetProxyPort(proxy.port());
    EXPECT_TRUE(c.GetTime()) << c.LastErrorText();
    EXPECT_EQ(c.ErrorStatus(), esNoError);
    const int from = proxy.seen().datagramSourcePort;
    EXPECT_NE(from, k.port);
    EXPECT_GT(from, 0);
    close(taken);
  }
}

// A name is served by any of its addresses: a time server's or proxy's name whose first
// address has nothing listening (127.0.0.9) is reached at its second (127.0.0.5), for the
// TCP protocols direct and through the proxy, and for the relay of a datagram, which is at
// the address that took the proxy's connection.
TEST(TimeQueryNames, EveryAddressOfTheServersOrProxysNameIsTried) {
  ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  const struct Case {
    const char* what;
    TATimeProtocol protocol;
    bool proxied;
  } cases[] = {
      {"Time TCP", tpTimeTcp, false},
      {"Daytime TCP", tpDayTimeTcp, false},
      {"Time TCP through the proxy", tpTimeTcp, true},
      {"SNTP through the proxy's relay", tpSntp, true},
  };
  const std::string orders[] = {"127.0.0.9 srv.kelvane.test\n127.0.0.5 srv.kelvane.test\n",
                                "127.0.0.5 srv.kelvane.test\n127.0.0.9 srv.kelvane.test\n"};
  const std::string timeAnswer("\xEE\xC5\x12\xC0", 4);
  const std::string daytime = "10 DEC 2026 12:00:00 UTC\r\n";
  for (const Case& k : cases)
    for (const std::string& order : orders) {
      SCOPED_TRACE(std::string(k.what) + ": " + order);
      const std::string dir =
          stage.dir() + "/" + std::to_string(&k - cases) + std::to_string(&order - orders);
      std::filesystem::create_directories(dir);
      std::ofstream(dir + "/hosts") << "127.0.0.1 localhost\n" << order;
      std::ofstream(dir + "/resolv.conf") << "nameserver 127.0.0.1\n";
      const pid_t pid = fork();
      if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
            mount((dir + "/hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0 ||
            mount((dir + "/resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) !=
                0)
          _exit(77);
        int rc = 0;
        {
          tcfix::TcpServer server("127.0.0.5", k.protocol == tpTimeTcp ? 37 : 13, [&](int fd) {
            tcfix::SendAll(fd, k.protocol == tpTimeTcp ? timeAnswer : daytime);
          });
          Script s;
          s.boundPort = 0;
          s.tcpAnswer = Bytes(timeAnswer.begin(), timeAnswer.end());
          s.udpAnswer = SntpAnswer;
          FakeProxy proxy(s, "127.0.0.5");
          TATimeClient c;
          c.SetProtocol(k.protocol);
          if (k.proxied) {
            c.SetAddress("192.0.2.10");
            c.SetProxyHost("srv.kelvane.test");
            c.SetProxyPort(proxy.port());
          } else {
            c.SetHost("srv.kelvane.test");
          }
          if (!server.ok() || proxy.port() <= 0) {
            rc = 4;
          } else if (!c.GetTime()) {
            std::fprintf(stderr, "no time: %s\n", c.LastErrorText().c_str());
            rc = 2;
          } else if (!k.proxied && c.ServerAddress() != "127.0.0.5") {
            std::fprintf(stderr, "server address %s\n", c.ServerAddress().c_str());
            rc = 3;
          }
        }
        _exit(rc);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
      EXPECT_EQ(WEXITSTATUS(status), 0)
          << "2: no answer (see above); 3: the wrong server address; 4: no server";
    }
}

// A name of four thousand addresses that refuse, each listed twice, and one last that serves
// (the resolver keeps it last: it shares the shortest prefix with our own address): each
// refusal passes the query on at once, each address is tried once, and the whole costs what
// the list's length does, well inside the one connect bound.
TEST(TimeQueryNames, ThousandsOfRefusingAddressesPassTheQueryOn) {
  ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  const std::string hosts = stage.dir() + "/hosts", resolv = stage.dir() + "/resolv.conf";
  {
    std::ofstream out(hosts);
    out << "127.0.0.1 localhost\n";
    for (int round = 0; round < 2; ++round)
      for (int i = 0; i < 4000; ++i)
        out << "127.1." << (i >> 8) << "." << (i & 255) + 1 << " srv.kelvane.test\n";
    out << "127.2.0.5 srv.kelvane.test\n";
  }
  std::ofstream(resolv) << "nameserver 127.0.0.1\n";
  const pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0 ||
        mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
      _exit(77);
    int rc = 0;
    {
      std::atomic<int> served{0};
      tcfix::TcpServer server("127.2.0.5", 37, [&](int fd) {
        ++served;
        tcfix::SendAll(fd, std::string("\xEE\xC5\x12\xC0", 4));
      });
      TATimeClient c;
      c.SetProtocol(tpTimeTcp);
      c.SetHost("srv.kelvane.test");
      if (!server.ok()) {
        rc = 4;
      } else if (!c.GetTime()) {
        std::fprintf(stderr, "no time: %s\n", c.LastErrorText().c_str());
        rc = 2;
      } else if (c.ServerAddress() != "127.2.0.5" || served != 1) {
        std::fprintf(stderr, "server address %s, served %d\n", c.ServerAddress().c_str(),
                     served.load());
        rc = 3;
      }
    }
    _exit(rc);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "2: no answer (see above); 3: the wrong server; 4: no server";
}

// A name of thirty addresses that never answer, as a server's name or as the proxy's: the
// query fails within twice the answer time (20 s), not thirty times it. Both paths run at
// once, each on a thread of its own.
TEST(TimeQueryNames, SilentAddressesOfANameCostTwiceTheAnswerTime) {
  ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  const std::string hosts = stage.dir() + "/hosts", resolv = stage.dir() + "/resolv.conf";
  std::ofstream(hosts) << kvtest::SilentHosts("srv.kelvane.test", 30);
  std::ofstream(resolv) << "nameserver 127.0.0.1\n";
  const pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0 ||
        mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
      _exit(77);
    if (!kvtest::RouteIntoSilence()) _exit(78);
    const struct {
      bool proxied;
      TAErrorStatus status;
    } cases[] = {{false, esConnectFailed}, {true, esInvalidProxy}};
    std::atomic<int> rc{0};
    std::vector<std::thread> queries;
    for (const auto& k : cases)
      queries.emplace_back([&rc, k] {
        TATimeClient c;
        c.SetProtocol(tpTimeTcp);
        if (k.proxied) {
          c.SetAddress("192.0.2.10");
          c.SetProxyHost("srv.kelvane.test");
          c.SetProxyPort(1080);
        } else {
          c.SetHost("srv.kelvane.test");
        }
        const auto start = std::chrono::steady_clock::now();
        const bool got = c.GetTime();
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        std::fprintf(stderr, "%s: %lld ms, %s\n", k.proxied ? "proxied" : "direct", ms,
                     c.LastErrorText().c_str());
        // Below by what it waits for, above by one address more: no load fills that margin.
        const long long bound = 2LL * TATimeClient::AnswerTimeoutMs;
        if (got || c.ErrorStatus() != k.status) rc |= k.proxied ? 2 : 1;
        if (ms < bound - 5 || ms >= bound + TATimeClient::AnswerTimeoutMs) rc |= k.proxied ? 8 : 4;
      });
    for (auto& q : queries) q.join();
    _exit(rc.load());
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1, 2: direct, proxied did not fail as a connect; 4, 8: "
                                       "direct, proxied outside the bound; 78: no silent route";
}

TEST(Socks5Peers, MicrosocksWithUserNameAndPassword) {
  ENTER_PRIVATE_NETWORK();
  if (kvtest::findProgram("microsocks").empty()) GTEST_SKIP() << "microsocks is not installed";
  tcfix::TcpServer timeServer("127.0.0.1", 37, [](int fd) {
    uint32_t v = static_cast<uint32_t>(tcfix::RealNowMs() / 1000 + 2208988800LL);
    unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    (void)!send(fd, b, 4, MSG_NOSIGNAL);
  });
  ASSERT_TRUE(timeServer.ok());
  kvtest::PeerProcess proxy;
  ASSERT_TRUE(
      proxy.start({"microsocks", "-i", "127.0.0.1", "-p", "1080", "-u", "kelvane", "-P", "pw 1"}));
  ASSERT_TRUE(kvtest::waitForTcpPort(1080, std::chrono::seconds(5)));

  TATimeClient c;
  c.SetProtocol(tpTimeTcp);
  c.SetHost("localhost");  // looked up by the proxy
  c.SetProxyHost("127.0.0.1");
  c.SetProxyPort(1080);
  c.SetProxyLogin("kelvane");
  c.SetProxyPassword("pw 1");
  ASSERT_TRUE(c.GetTime()) << c.LastErrorText();
  EXPECT_NEAR(UtcMs(c), tcfix::RealNowMs(), 2000);

  struct Case {
    std::string login, password;
    TAErrorStatus status;
    std::string text;
  };
  for (const Case& k :
       {Case{"kelvane", "wrong", esProxyLoginFailed, "The proxy server login failed"},
        Case{"", "", esProxyDenied, "The connection was denied by the proxy server"}}) {
    c.SetProxyLogin(k.login);
    c.SetProxyPassword(k.password);
    EXPECT_FALSE(c.GetTime());
    EXPECT_EQ(c.ErrorStatus(), k.status) << k.login;
    EXPECT_EQ(c.LastErrorText(), k.text);
  }

  // It relays no datagrams, and says so.
  c.SetProxyLogin("kelvane");
  c.SetProxyPassword("pw 1");
  c.SetProtocol(tpSntp);
  EXPECT_FALSE(c.GetTime());
  EXPECT_EQ(c.ErrorStatus(), esProxyDenied);
  EXPECT_EQ(c.LastErrorText(), "Proxy server command failed; Command not supported");
}

TEST(Socks5Peers, DanteRelaysSntpToAServerInAnotherNetwork) {
  ENTER_PRIVATE_NETWORK();
  if (kvtest::findProgram("danted").empty()) GTEST_SKIP() << "dante-server is not installed";
  PeerNetwork peer;
  ASSERT_TRUE(peer.Start());
  // The time server lives over there: this network's port 123 is the client's own.
  std::unique_ptr<tcfix::UdpServer> server;
  peer.Inside([&] {
    server = std::make_unique<tcfix::UdpServer>(
        "10.77.0.2", 123, [](int fd, const Bytes& req, const sockaddr_in& from) {
          tcfix::UdpServer::Send(fd, tcfix::SntpReply(req, 1500), from);
        });
  });
  ASSERT_TRUE(server && server->ok());

  kvtest::Stage stage;
  kvtest::DanteProxy dante;
  ASSERT_TRUE(dante.start({.folder = stage.dir(), .port = 1080, .external = "kvnc0"}))
      << dante.error();

  TATimeClient c;
  c.SetProtocol(tpSntp);
  c.SetAddress("10.77.0.2");
  c.SetProxyHost("127.0.0.1");
  c.SetProxyPort(1080);
  // Beside an SNTP server of this machine, which holds port 123, and then alone.
  int taken = socksfix::Listener(SOCK_DGRAM, "0.0.0.0", 123);
  ASSERT_GE(taken, 0);
  for (int asked = 1; asked <= 2; ++asked) {
    SCOPED_TRACE(asked);
    ASSERT_TRUE(c.GetTime()) << c.LastErrorText();
    EXPECT_EQ(server->requests.load(), asked);
    // The server's clock runs 1.5 s ahead.
    EXPECT_NEAR(c.SntpData().LocalClockOffset(), 1500, 200);
    EXPECT_EQ(c.ServerAddress(), "127.0.0.1");
    if (taken >= 0) close(taken);
    taken = -1;
  }
}

// A Daytime or NIST answer is read whole on every path: all a TCP server sent before it
// closed, the whole datagram over UDP, directly and through dante. Words after its first line
// or a zero byte inside it refuse it, however the TCP segments fall: read up to a line end or
// a zero byte, each of these would have set the clock hours off. A line split across segments
// is read as one. Over UDP a refused answer is a stray, passed over with its reason and its
// sender (through the proxy: the server the relay names, and the relay), and the good answer
// that follows it is taken.
TEST(TextAnswers, ReadWholeOnEveryTransportDirectAndThroughDante) {
  ENTER_PRIVATE_NETWORK();
  if (kvtest::findProgram("danted").empty()) GTEST_SKIP() << "dante-server is not installed";
  const std::string nist = "\n61384 26-12-10 12:00:45 00 0 0 50.0 UTC(NIST) *\n";
  const std::string secondLine = "a second line follows the first";
  const std::string zeroByte = "a zero byte stands inside the answer";
  const struct Row {
    const char* what;
    bool isNist;
    std::vector<std::string> pieces;  // TCP segments 100 ms apart; one datagram over UDP
    std::string refusal;              // empty: read as 12:00:45 of 10 Dec 2026
  } rows[] = {
      {"one line", false, {"10 DEC 2026 12:00:45 UTC\r\n"}, ""},
      {"split across segments", false, {"10 DEC 2026 12:0", "0:45 UT", "C\r\n"}, ""},
      {"a zone on a second line", false, {"10 DEC 2026 12:00:45 UTC\r\n+0500\r\n"}, secondLine},
      {"a zone in the next segment", false, {"14 Dec 2026 01:49:48\n", "-0500"}, secondLine},
      {"a zone after a bare CR", false, {"14 Dec 2026 01:49:48\r -0500"}, secondLine},
      {"a zero byte before the zone",
       false,
       {std::string("14 Dec 2026 01:49:48\0 -0500", 27)},
       zeroByte},
      {"a zero byte, the zone in the next segment",
       false,
       {std::string("14 Dec 2026 01:49:48\0", 21), " -0500\r\n"},
       zeroByte},
      // One bound on an answer's length, whatever brought it: 254 bytes, blanks after the
      // line among them.
      {"the longest answer there is",
       false,
       {std::string("10 DEC 2026 12:00:45 UTC\r\n") + std::string(254 - 26, ' ')},
       ""},
      {"one byte longer",
       false,
       {std::string("10 DEC 2026 12:00:45 UTC\r\n") + std::string(255 - 26, ' ')},
       "the answer is longer than the 254 bytes read of it"},
      {"NIST line", true, {nist}, ""},
      {"NIST split across segments", true, {nist.substr(0, 20), nist.substr(20)}, ""},
      {"NIST and a second line with another date",
       true,
       {nist, "61385 26-12-11 12:00:45 00 0 0 50.0 UTC(NIST) *\n"},
       secondLine},
      {"NIST, a zero byte before a zone",
       true,
       {nist.substr(0, nist.size() - 1) + std::string(1, '\0') + "-0500\n"},
       zeroByte},
  };
  const int64_t named = 1'796'904'045'000LL;  // 2026-12-10 12:00:45 UTC
  const std::string good = "10 DEC 2026 12:00:00 UTC\r\n";
  const int64_t goodMs = 1'796'904'000'000LL;

  PeerNetwork peer;
  ASSERT_TRUE(peer.Start());
  std::mutex mu;
  const Row* current = nullptr;
  auto row = [&] {
    std::lock_guard<std::mutex> lock(mu);
    return current;
  };
  std::unique_ptr<tcfix::TcpServer> tcp;
  std::unique_ptr<tcfix::UdpServer> udp;
  peer.Inside([&] {
    tcp = std::make_unique<tcfix::TcpServer>("10.77.0.2", 13, [&](int fd) {
      const Row* r = row();
      for (size_t i = 0; i < r->pieces.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        tcfix::SendAll(fd, r->pieces[i]);
      }
    });
    udp = std::make_unique<tcfix::UdpServer>(
        "10.77.0.2", 13, [&](int fd, const Bytes&, const sockaddr_in& from) {
          const Row* r = row();
          std::string all;
          for (const std::string& piece : r->pieces) all += piece;
          tcfix::UdpServer::Send(fd, Bytes(all.begin(), all.end()), from);
          if (r->refusal.empty()) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          tcfix::UdpServer::Send(fd, Bytes(good.begin(), good.end()), from);
        });
  });
  ASSERT_TRUE(tcp && tcp->ok() && udp && udp->ok());
  kvtest::Stage stage;
  kvtest::DanteProxy dante;
  ASSERT_TRUE(dante.start({.folder = stage.dir(), .port = 1080, .external = "kvnc0"}))
      << dante.error();

  for (const bool proxied : {false, true}) {
    for (const Row& r : rows) {
      {
        std::lock_guard<std::mutex> lock(mu);
        current = &r;
      }
      for (TATimeProtocol protocol : {tpDayTimeTcp, tpDayTimeUdp, tpNist}) {
        if ((protocol == tpNist) != r.isNist) continue;
        SCOPED_TRACE(std::string(proxied ? "through dante, " : "direct, ") + r.what +
                     (protocol == tpDayTimeUdp ? ", UDP" : ", TCP"));
        TATimeClient c;
        c.SetProtocol(protocol);
        c.SetAddress("10.77.0.2");
        if (proxied) {
          c.SetProxyHost("127.0.0.1");
          c.SetProxyPort(1080);
        }
        std::vector<TATimePassedOver> passed;
        c.OnPassedOver = [&](TATimeClient*, const TATimePassedOver& p) { passed.push_back(p); };
        const bool ok = c.GetTime();
        std::string all;
        for (const std::string& piece : r.pieces) all += piece;
        if (r.refusal.empty()) {
          ASSERT_TRUE(ok) << c.LastErrorText();
          EXPECT_EQ(UtcMs(c), named);
          EXPECT_EQ(c.ReceivedText(), all);
          EXPECT_TRUE(passed.empty());
        } else if (protocol == tpDayTimeUdp) {
          // The refused datagram was a stray; the good answer after it was taken.
          ASSERT_TRUE(ok) << c.LastErrorText();
          EXPECT_EQ(UtcMs(c), goodMs);
          ASSERT_EQ(passed.size(), 1u);
          EXPECT_EQ(passed[0].Reason, r.refusal);
          EXPECT_EQ(passed[0].Why, trMalformed);
          EXPECT_EQ(passed[0].From, "10.77.0.2");
          EXPECT_EQ(passed[0].Relay, proxied ? "127.0.0.1" : "");
        } else {
          EXPECT_FALSE(ok);
          EXPECT_EQ(c.ErrorStatus(), esInvalidFormat);
          EXPECT_EQ(c.LastErrorText(), "The received data format is invalid: " + r.refusal);
          EXPECT_EQ(c.ReceivedText(), all.substr(0, 254));
        }
      }
    }
  }
}

// Directly, a connection that breaks off is seen as a reset; through dante the same break is
// only a close, the proxy's, like the close that ends a whole answer. So on both paths a
// Daytime or NIST answer shows its own end, the end of its line (for NIST its on-time mark
// too), or it is refused: read up to a close the proxy made, a line cut after its seconds
// would be taken without its zone, hours off. (A Daytime line cut short, whole before a
// reset, or without its end, are rows of the every-boundary table.)
TEST(TextAnswers, ALineIsWholeAtItsOwnEndOnEveryPath) {
  ENTER_PRIVATE_NETWORK();
  if (kvtest::findProgram("danted").empty()) GTEST_SKIP() << "dante-server is not installed";
  const std::string nist = "\n61384 26-12-10 12:00:45 00 0 0 50.0 UTC(NIST) *";
  const std::string noEnd = "The received data format is invalid: its line has no end";
  const std::string reset = "Connection reset by peer";
  const struct Row {
    const char* what;
    TATimeProtocol protocol;
    std::string sent;
    bool reset;           // else closed after it
    std::string direct;   // empty: accepted as 12:00:45 of 10 Dec 2026
    std::string proxied;  // the same through dante
  } rows[] = {
      {"NIST cut after its health", tpNist, nist.substr(0, 31), true, reset, noEnd},
      {"NIST cut after its health, closed", tpNist, nist.substr(0, 31), false, noEnd, noEnd},
      {"NIST ending in its on-time mark", tpNist, nist, false, "", ""},
      {"NIST ending in its on-time mark, zero bytes after it", tpNist, nist + std::string(2, '\0'),
       false, "", ""},
  };
  const int64_t named = 1'796'904'045'000LL;  // 2026-12-10 12:00:45 UTC

  PeerNetwork peer;
  ASSERT_TRUE(peer.Start());
  std::atomic<const Row*> current{nullptr};
  std::unique_ptr<tcfix::TcpServer> tcp;
  peer.Inside([&] {
    tcp = std::make_unique<tcfix::TcpServer>("10.77.0.2", 13, [&](int fd) {
      const Row* r = current.load();
      tcfix::SendAll(fd, r->sent);
      if (!r->reset) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const linger now{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    });
  });
  ASSERT_TRUE(tcp && tcp->ok());
  kvtest::Stage stage;
  kvtest::DanteProxy dante;
  ASSERT_TRUE(dante.start({.folder = stage.dir(), .port = 1080, .external = "kvnc0"}))
      << dante.error();

  for (const Row& r : rows) {
    current = &r;
    for (const bool proxied : {false, true}) {
      SCOPED_TRACE(std::string(proxied ? "through dante, " : "direct, ") + r.what);
      TATimeClient c;
      c.SetProtocol(r.protocol);
      c.SetAddress("10.77.0.2");
      if (proxied) {
        c.SetProxyHost("127.0.0.1");
        c.SetProxyPort(1080);
      }
      const bool ok = c.GetTime();
      const std::string& refusal = proxied ? r.proxied : r.direct;
      if (refusal.empty()) {
        ASSERT_TRUE(ok) << c.LastErrorText();
        EXPECT_EQ(UtcMs(c), named);
      } else {
        EXPECT_FALSE(ok);
        EXPECT_FALSE(c.TimeValid());
        EXPECT_EQ(c.LastErrorText(), refusal);
      }
    }
  }
}
