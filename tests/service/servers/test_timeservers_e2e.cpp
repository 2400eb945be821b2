// The time servers on their real ports in a network of their own, against the clients
// people run: chronyd -Q, ntpdig, rdate over TCP and UDP, and xinetd's own daytime service
// for the layout. Broadcasts cross a veth pair into a second namespace, where our own time
// client listens.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <future>
#include <queue>
#include <set>
#include <sstream>
#include <vector>

#include "platform/clock/clock.h"
#include "service/servers/MulticastThread.h"
#include "service/servers/TimeServers.h"
#include "tests/components/socket/socket_helpers.h"
#include "tests/harness/harness.h"
#include "tests/harness/text_shape.h"
#include "tests/harness/zone_database.h"
#include "tests/service/servers/server_host.h"

using namespace servertest;
using namespace socktest;
using namespace std::chrono_literals;

namespace {

int Shell(const std::string& cmd, std::string* out = nullptr) {
  std::vector<std::string> argv;
  std::istringstream in(cmd);
  for (std::string w; in >> w;) argv.push_back(w);
  return kvtest::runCommand(argv, out);
}

std::string Slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The service's clock status after a synchronization `agoMs` before now.
TKelvaneServerClock SyncedClock(int64_t agoMs = 60'000) {
  return {true, "192.0.2.10", platform::unixMsToDateTime(platform::nowUtcMs() - agoMs), 0, 8};
}

// The simulated clock, `offsetMs` away from the machine's.
void SetOffset(const kvtest::Stage& stage, long long offsetMs) {
  stage.setClockOffsetMs(offsetMs);
}

// A second network namespace, entered by a thread of this process that runs whatever is
// given to it there (sockets and threads made there stay there).
class PeerNetwork {
 public:
  PeerNetwork() : thread_([this] { Loop(); }) { ready_.get_future().wait(); }
  ~PeerNetwork() {
    {
      std::lock_guard<std::mutex> g(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
    if (!link_.empty()) Shell("ip link del " + link_);  // its other end goes with it
  }
  pid_t Tid() const { return tid_; }
  // Joins this network to ours by a veth pair: our end 10.123.0.1 and the addresses given,
  // its end 10.123.0.2, each the default route of its side. The pair goes with this object.
  bool Link(std::initializer_list<const char*> more = {}) {
    const std::string id = std::to_string(getpid() % 100000);
    const std::string theirs = "kvsb" + id;
    if (Shell("ip link add kvsa" + id + " type veth peer name " + theirs + " netns " +
              std::to_string(tid_)) != 0)
      return false;
    link_ = "kvsa" + id;
    int failed = Shell("ip addr add 10.123.0.1/24 dev " + link_);
    for (const char* address : more)
      failed |= Shell(std::string("ip addr add ") + address + "/24 dev " + link_);
    failed |= Shell("ip link set " + link_ + " up") | Shell("ip route add default dev " + link_);
    failed |= Do([&] {
      return Shell("ip link set lo up") | Shell("ip addr add 10.123.0.2/24 dev " + theirs) |
             Shell("ip link set " + theirs + " up") | Shell("ip route add default dev " + theirs);
    });
    return failed == 0;
  }
  bool Ok() const { return ok_; }
  template <class F>
  auto Do(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto fut = task.get_future();
    {
      std::lock_guard<std::mutex> g(m_);
      tasks_.push([&task] { task(); });
    }
    cv_.notify_all();
    return fut.get();
  }

 private:
  void Loop() {
    tid_ = static_cast<pid_t>(syscall(SYS_gettid));
    ok_ = unshare(CLONE_NEWNET) == 0;
    ready_.set_value();
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
      cv_.wait(lk, [this] { return stop_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      auto t = std::move(tasks_.front());
      tasks_.pop();
      lk.unlock();
      t();
      lk.lock();
    }
  }
  std::promise<void> ready_;
  pid_t tid_ = 0;
  bool ok_ = false;
  std::mutex m_;
  std::condition_variable cv_;
  std::queue<std::function<void()>> tasks_;
  bool stop_ = false;
  std::string link_;
  std::thread thread_;
};

}  // namespace

// chronyd's estimate is held to a millisecond, or to three times the spread of its own
// samples when a loaded machine spread them: a reply that waits for a processor after its
// transmit stamp moves its sample, and one such sample of the three chronyd takes moves the
// estimate (a fitted line's end) by less than that. A server whose time is off moves every
// sample alike and leaves the spread as small as ever.
TEST(TimeServersE2E, ChronydQueryAgreesWithTheSimulatedClock) {
  ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  SetOffset(stage, 2345);
  TestHost host;
  host.SetClock(SyncedClock());
  TKelvaneTimeServers servers(host);
  servers.SntpServer.SetActive(true);
  ASSERT_TRUE(servers.SntpServer.Active());
  std::string conf = stage.dir() + "/chrony.conf";
  std::ofstream(conf) << "server 127.0.0.1 iburst\n"
                      << "port 0\ncmdport 0\n"
                      << "pidfile " << stage.dir() << "/chronyd.pid\n"
                      << "logdir " << stage.dir() << "\nlog statistics\n";
  std::string out;
  int rc = kvtest::runCommand(
      {kvtest::findProgram("chronyd"), "-x", "-Q", "-u", "root", "-f", conf, "-t", "20"}, &out,
      30s);
  ASSERT_EQ(rc, 0) << out;
  // "2026-12-13 09:13:36 127.0.0.1 9.239e-07 -2.345e+00 9.433e-07 ...": the standard
  // deviation of the samples, in the last line chronyd wrote before its estimate.
  const std::string statistics = Slurp(stage.dir() + "/statistics.log");
  std::istringstream lines(statistics);
  double spread = -1;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::vector<std::string> f;
    for (std::string w; in >> w;) f.push_back(w);
    if (f.size() > 4 && f[2] == "127.0.0.1") spread = std::stod(f[3]);
  }
  ASSERT_GE(spread, 0) << statistics;
  // "System clock wrong by 2.345123 seconds (ignored)": the server's time minus ours.
  const auto m = kvtest::matchShape(out, "wrong by {f} seconds", kvtest::ShapeAt::Anywhere);
  ASSERT_TRUE(m) << out;
  EXPECT_NEAR(std::stod(m->at(0)), 2.345, std::max(0.001, 3 * spread)) << out << statistics;
}

TEST(TimeServersE2E, NtpdigAcceptsASynchronizedServerAndDropsAnAlarm) {
  ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  SetOffset(stage, -1500);
  TestHost host;
  host.SetClock(SyncedClock());
  TKelvaneTimeServers servers(host);
  servers.SntpServer.SetActive(true);
  std::string out;
  int rc = kvtest::runCommand({"ntpdig", "-t", "2", "127.0.0.1"}, &out, 20s);
  EXPECT_EQ(rc, 0) << out;
  // "2026-12-12 13:36:17.123456 (+0000) -1.500123 +/- 0.000120 127.0.0.1 s2 no-leap"
  const auto m = kvtest::matchShape(out, ") {f} +/- {f}", kvtest::ShapeAt::Anywhere);
  ASSERT_TRUE(m) << out;
  // One sample only: within its own error bar (25 ms at the least), not the best of several
  // as chronyd's. The bar grows with the round trip, which a loaded machine (or
  // ThreadSanitizer) can stretch to hundreds of milliseconds.
  EXPECT_NEAR(std::stod(m->at(0)), -1.5, std::max(0.025, std::stod(m->at(1)))) << out;
  EXPECT_NE(out.find(" s2 "), std::string::npos) << out;

  host.SetClock({});  // never synchronized: leap indicator 3
  out.clear();
  rc = kvtest::runCommand({"ntpdig", "-t", "2", "127.0.0.1"}, &out, 20s);
  EXPECT_NE(rc, 0) << out;
  EXPECT_EQ(out.find("+/-"), std::string::npos) << out;
}

TEST(TimeServersE2E, RdateGetsTheTimeOverTcpAndUdp) {
  ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  // A year and a day behind the machine, so the answer cannot be the machine's own time.
  const int64_t target = platform::nowUtcMs() - 366LL * 86'400'000;
  SetOffset(stage, target - (platform::nowUtcMs() - stage.clockOffsetMs()));
  // rdate prints local time: UTC, set before any server thread reads the zone.
  const kvtest::ZoneSwitch zone("UTC");
  TestHost host;
  TKelvaneTimeServers servers(host);
  TKelvaneServerSettings s = AllServers();
  servers.SetServers(s);
  ASSERT_TRUE(servers.TimeTcpServer.Active() && servers.TimeUdpServer.Active());
  platform::DateTimeParts p = platform::unixMsToParts(target);
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string expectMonthYear = std::string(months[p.month - 1]);
  for (bool udp : {false, true}) {
    std::string out;
    std::vector<std::string> argv{"rdate", "-p"};
    if (udp) argv.push_back("-u");
    argv.push_back("127.0.0.1");
    int rc = kvtest::runCommand(argv, &out, 20s);
    EXPECT_EQ(rc, 0) << out;
    // "rdate: [127.0.0.1]	Fri Dec 12 13:36:17 2025"
    EXPECT_NE(out.find(expectMonthYear), std::string::npos) << out;
    EXPECT_NE(out.find(std::to_string(p.year)), std::string::npos) << out;
    // The request log writes on a thread of its own: wait for the line.
    EXPECT_EQ(host.WaitFind(1, "-->", udp ? "Time UDP" : "Time TCP").size(), 1u);
  }
}

TEST(TimeServersE2E, DaytimeHasTheLayoutOfXinetdsOwnService) {
  ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;  // offset 0: both tell the machine's time
  std::string conf = stage.dir() + "/xinetd.conf";
  std::ofstream(conf) << "defaults\n{\n}\n"
                      << "service daytime\n{\n type = INTERNAL\n id = daytime-stream\n"
                      << " socket_type = stream\n protocol = tcp\n user = root\n wait = no\n"
                      << " bind = 127.0.0.2\n}\n";
  kvtest::PeerProcess xinetd;
  ASSERT_TRUE(
      xinetd.start({"xinetd", "-dontfork", "-f", conf, "-pidfile", stage.dir() + "/xinetd.pid"},
                   stage.dir() + "/xinetd.log"));
  TestHost host;
  TKelvaneServerPorts ports;
  ports.Daytime = 1013;  // ours beside xinetd's on 13
  TKelvaneTimeServers servers(host, ports);
  servers.DaytimeTcpServer.SetActive(true);
  servers.DaytimeUdpServer.SetActive(true);
  auto theirs = [] {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(13);
    a.sin_addr.s_addr = htonl(0x7F000002);
    for (int i = 0; i < 100 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0; ++i) {
      close(s);
      std::this_thread::sleep_for(20ms);
      s = socket(AF_INET, SOCK_STREAM, 0);
    }
    std::string r = ReadAll(s, 2000);
    close(s);
    return r;
  };
  std::string a, b, c;
  for (int attempt = 0; attempt < 3; ++attempt) {  // the second may turn between the two
    a = theirs();
    b = TcpExchange(1013);
    c = UdpExchange(1013, "");
    if (a == b && b == c) break;
  }
  EXPECT_EQ(b, a) << Slurp(stage.dir() + "/xinetd.log");
  EXPECT_EQ(c, a);
  EXPECT_TRUE(kvtest::matchShape(a, "{n2} {A3} {n4} {n2}:{n2}:{n2} UTC\r\n")) << a;
}

TEST(TimeServersE2E, UdpServersIgnoreTheTimeAndEchoPortsAndAnswerOthers) {
  ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  TestHost host;
  host.SetClock(SyncedClock());
  TKelvaneTimeServers servers(host);
  // One server at a time, so the port we send from is not one of ours.
  for (int port : {13, 37}) {
    TKelvaneServerSettings only;
    (port == 13 ? only.ServerDaytimeUdp : only.ServerTimeUdp) = true;
    servers.SetServers(only);
    for (int from : {7, 13, 19, 37, 123}) {
      if (from == port) continue;
      bool answered = true;
      UdpExchange(port, "x", 100, &answered, from);
      EXPECT_FALSE(answered) << from << " -> " << port;
    }
    servers.DeactivateServers();
  }
  servers.SetServers(AllServers());
  bool answered = false;
  UdpExchange(13, "x", 1000, &answered, 1234);
  EXPECT_TRUE(answered);
  // SNTP clients may well send from port 123.
  std::string req(48, '\0');
  req[0] = 0x1B;
  UdpExchange(123, req, 1000, &answered, 123);
  EXPECT_TRUE(answered);
  // But no request from the echo and chargen ports is answered: that would aim our replies
  // at those services.
  for (int from : {7, 19}) {
    answered = true;
    UdpExchange(123, req, 200, &answered, from);
    EXPECT_FALSE(answered) << from << " -> 123";
  }
}

TEST(TimeServersE2E, ReloadClosesAndReopensAllFiveServersAndStopLeavesNoThread) {
  ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  const int baseline = BaselineThreads();
  TestHost host;
  {
    TKelvaneTimeServers servers(host);
    TKelvaneMulticastThread thread([&] { return host.ServerSettings(); }, 50ms);
    thread.OnMulticast = [&](TKelvaneMulticastThread*) { servers.SendBroadcast(); };
    thread.Resume();
    servers.SetServers(AllServers());
    auto before = kvtest::listeningSockets();
    EXPECT_EQ(before.size(), 5u);
    for (const char* k : {"udp:123", "udp:37", "udp:13", "tcp:37", "tcp:13"})
      EXPECT_EQ(before.count(k), 1u) << k;
    EXPECT_EQ(TcpExchange(37).size(), 4u);  // a served connection lingers in TIME_WAIT
    servers.DeactivateServers();
    EXPECT_TRUE(kvtest::listeningSockets().empty());
    servers.SetServers(AllServers());
    auto after = kvtest::listeningSockets();
    ASSERT_EQ(after.size(), 5u);
    for (auto& [k, ino] : after) EXPECT_NE(before[k], ino) << k << " was not re-opened";
    thread.Terminate();
  }
  EXPECT_TRUE(kvtest::listeningSockets().empty());
  EXPECT_EQ(ThreadCount(), baseline);
}

// A broadcast that cannot go out is said once for its cause, in the words the servers' own
// socket errors use (the system's text, after the address where one is chosen, no code before
// it), and tried again quietly at every interval (86,400 lines a day otherwise); another cause
// is said again.
TEST(TimeServersE2E, FailedBroadcastLogsItsCauseOnce) {
  ENTER_PRIVATE_NETWORK();  // loopback only: no route for a broadcast
  kvtest::Stage stage;
  TestHost host;
  TKelvaneTimeServers servers(host);
  for (int i = 0; i < 5; ++i) servers.SendBroadcast();
  auto errors = host.Find("ERR", "SNTP");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, 1);
  EXPECT_EQ(errors[0].host, "255.255.255.255");
  EXPECT_EQ(errors[0].text, SocketErrorText(ENETUNREACH));

  // An address that is not on the machine: its own cause, named with the address, once.
  TKelvaneServerSettings s;
  s.ServerAddr = "192.0.2.99";
  servers.SetServers(s);
  for (int i = 0; i < 5; ++i) servers.SendBroadcast();
  errors = host.Find("ERR", "SNTP");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1].text, "192.0.2.99: " + SocketErrorText(EADDRNOTAVAIL));
  servers.DeactivateServers();
}

TEST(TimeServersE2E, BroadcastsAreDecodedByOurClientAcrossAVethPair) {
  ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  SetOffset(stage, 7000);
  PeerNetwork peer;
  ASSERT_TRUE(peer.Ok());
  ASSERT_TRUE(peer.Link());

  // Our client listens for broadcasts in the other namespace.
  std::mutex m;
  std::vector<TASntpData> got;
  std::vector<std::string> from;
  auto client = peer.Do([&] {
    auto c = std::make_unique<TATimeClient>();
    c->SetProtocol(tpMulticastSntp);
    c->OnTime = [&](TATimeClient* s) {
      std::lock_guard<std::mutex> g(m);
      got.push_back(s->SntpData());
      from.push_back(s->ServerAddress());
    };
    c->SetActive(true);
    return c;
  });
  ASSERT_TRUE(client->Active()) << client->LastErrorText();

  TestHost host;
  host.SetClock(SyncedClock());
  TKelvaneServerSettings s;
  s.ServerMulticast = true;
  s.MulticastInterval = 1;
  host.Set(s);
  TKelvaneTimeServers servers(host);
  TKelvaneMulticastThread thread([&] { return host.ServerSettings(); }, 100ms);
  thread.OnMulticast = [&](TKelvaneMulticastThread*) { servers.SendBroadcast(); };
  thread.Resume();
  EXPECT_TRUE(WaitUntil(
      [&] {
        std::lock_guard<std::mutex> g(m);
        return got.size() >= 2;
      },
      5000));
  thread.Terminate();
  thread.WaitFor();
  peer.Do([&] {
    client->SetActive(false);
    client.reset();
    return 0;
  });
  std::lock_guard<std::mutex> g(m);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0].Mode(), smBroadcast);
  EXPECT_EQ(got[0].LeapIndicator(), liNoWarning);
  EXPECT_EQ(got[0].RefID(), "192.0.2.10");
  EXPECT_EQ(from[0], "10.123.0.1");
  // Both ends read the same simulated clock: the packet's time is ours.
  // (The machine's own clock is 7 s away; the rest is the delivery on a loaded machine.)
  EXPECT_LE(std::llabs(got[0].LocalClockOffset()), 250);
  auto sent = host.Find("<--", "SNTP");
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[1].level, 4);
  EXPECT_NE(sent[1].text.find(" UTC to multicast address"), std::string::npos);
}

// The broadcast sender binds to the settings' server address: the packets leave from it.
TEST(TimeServersE2E, BroadcastsLeaveFromTheServerAddress) {
  ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  PeerNetwork peer;
  ASSERT_TRUE(peer.Ok());
  ASSERT_TRUE(peer.Link({"10.123.0.5"}));
  std::mutex m;
  std::vector<std::string> from;
  auto client = peer.Do([&] {
    auto c = std::make_unique<TATimeClient>();
    c->SetProtocol(tpMulticastSntp);
    c->OnTime = [&](TATimeClient* s) {
      std::lock_guard<std::mutex> g(m);
      from.push_back(s->ServerAddress());
    };
    c->SetActive(true);
    return c;
  });
  ASSERT_TRUE(client->Active()) << client->LastErrorText();
  TestHost host;
  host.SetClock(SyncedClock());
  TKelvaneTimeServers servers(host);
  for (const char* address : {"10.123.0.5", "10.123.0.1", "10.123.0.5"}) {
    TKelvaneServerSettings s;
    s.ServerAddr = address;
    servers.SetServers(s);  // no server on: the address is for the broadcasts alone
    EXPECT_TRUE(WaitUntil(
        [&] {
          servers.SendBroadcast();
          std::lock_guard<std::mutex> g(m);
          return !from.empty() && from.back() == address;
        },
        3000))
        << address;
    servers.DeactivateServers();
  }
  peer.Do([&] {
    client->SetActive(false);
    client.reset();
    return 0;
  });
}

// While the client listens for broadcasts, the SNTP server holds port 123 in its place: it
// hears the group 224.0.1.1 and 255.255.255.255 as the listener would, on all addresses and
// bound to one, with one worker and with several.
TEST(TimeServersE2E, SntpServerHearsTheGroupAndTheLimitedBroadcastForTheClient) {
  ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  PeerNetwork peer;
  ASSERT_TRUE(peer.Ok());
  ASSERT_TRUE(peer.Link({"10.123.0.5"}));
  // A good broadcast of another server, sent from the other end; each with a transmit time
  // of its own, so that none is taken for a copy of the one before.
  int64_t stampUs = platform::nowUtcMs() * 1000;
  auto send = [&](const char* to, uint8_t stratum = 2, int64_t againUs = 0) {
    unsigned char p[TASntpData::PacketSize] = {};
    p[0] = TASntpData::HeaderByte(liNoWarning, 4, smBroadcast);
    p[1] = stratum;
    if (!againUs) stampUs += 1000;
    const int64_t sentUs = againUs ? againUs : stampUs;
    TASntpData::EncodeTimestampUs(p, TASntpData::OfsRefTime, sentUs - 1'000'000);
    TASntpData::EncodeTimestampUs(p, TASntpData::OfsTransTime, sentUs);
    return peer.Do([&] {
      const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      const int on = 1;
      setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
      sockaddr_in dst{};
      dst.sin_family = AF_INET;
      dst.sin_port = htons(123);
      inet_pton(AF_INET, to, &dst.sin_addr);
      const bool sent = sendto(fd, p, sizeof p, 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst) ==
                        static_cast<ssize_t>(sizeof p);
      close(fd);
      return sent;
    });
  };
  for (int workers : {1, 3}) {
    for (const char* address : {"", "10.123.0.5"}) {
      SCOPED_TRACE(std::to_string(workers) + " worker(s), address \"" + address + "\"");
      TestHost host;
      host.SetClock(SyncedClock());
      TKelvaneServerSettings s;
      s.ServerSntp = true;
      s.ClientMulticast = true;
      s.ServerAddr = address;
      host.Set(s);
      TKelvaneServerPorts ports;
      ports.UdpWorkers = workers;
      TKelvaneTimeServers servers(host, ports);
      servers.SetServers(s);
      ASSERT_TRUE(servers.SntpServer.Active());
      size_t expected = 0;
      for (const char* to : {"224.0.1.1", "255.255.255.255"}) {
        ASSERT_TRUE(send(to)) << to;
        ++expected;
        EXPECT_TRUE(host.WaitResults(expected)) << to;
        expected = host.ResultCount();
      }
      // A refused broadcast is one refusal, however many workers take a copy of it; sent
      // again a while later, it is refused again. A good one after it shows it was handled.
      const int64_t refusedUs = stampUs + 500;
      for (const bool again : {false, true}) {
        if (again) std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        ASSERT_TRUE(send("255.255.255.255", 16, refusedUs));
        ASSERT_TRUE(send("255.255.255.255"));
        EXPECT_TRUE(host.WaitResults(++expected));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(host.Refusals().size(), again ? 2u : 1u);
      }
      servers.DeactivateServers();
      EXPECT_EQ(host.Refusals(),
                std::vector<std::string>(
                    2, "10.123.0.2 " + std::string(TATimeGate::RefusalName(trStratum))));
      ASSERT_EQ(host.results.size(), 4u);
      for (const TKelvaneMulticastTime& t : host.results) {
        EXPECT_EQ(t.HostAddr, "10.123.0.2");
        EXPECT_EQ(t.Data.Mode(), smBroadcast);
      }
      EXPECT_TRUE(host.Find("ERR").empty());
    }
  }
}

// A burst of broadcasts, each of its own, gives one result or one refusal each, however far
// one worker's socket runs ahead of another's copies of it.
TEST(TimeServersE2E, ABurstOfBroadcastsIsOneOutcomeEachWhateverTheWorkers) {
  ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  PeerNetwork peer;
  ASSERT_TRUE(peer.Ok());
  ASSERT_TRUE(peer.Link());
  constexpr int kBurst = 150;  // well within the sockets' queues: the kernel drops none
  int64_t stampUs = platform::nowUtcMs() * 1000;
  auto burst = [&](uint8_t stratum) {
    return peer.Do([&] {
      const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      const int on = 1;
      setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
      sockaddr_in dst{};
      dst.sin_family = AF_INET;
      dst.sin_port = htons(123);
      inet_pton(AF_INET, "255.255.255.255", &dst.sin_addr);
      int sent = 0;
      for (int i = 0; i < kBurst; ++i) {
        unsigned char p[TASntpData::PacketSize] = {};
        p[0] = TASntpData::HeaderByte(liNoWarning, 4, smBroadcast);
        p[1] = stratum;
        stampUs += 1000;
        TASntpData::EncodeTimestampUs(p, TASntpData::OfsRefTime, stampUs - 1'000'000);
        TASntpData::EncodeTimestampUs(p, TASntpData::OfsTransTime, stampUs);
        sent += sendto(fd, p, sizeof p, 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst) ==
                static_cast<ssize_t>(sizeof p);
      }
      close(fd);
      return sent == kBurst;
    });
  };
  struct Row {
    uint8_t stratum;
    size_t results, refusals;
  };
  for (const Row& row : {Row{16, 0, kBurst}, Row{2, kBurst, 0}}) {
    SCOPED_TRACE("stratum " + std::to_string(row.stratum));
    TestHost host;
    host.SetClock(SyncedClock());
    TKelvaneServerSettings s;
    s.ServerSntp = true;
    s.ClientMulticast = true;
    host.Set(s);
    TKelvaneServerPorts ports;
    ports.UdpWorkers = 3;
    TKelvaneTimeServers servers(host, ports);
    servers.SetServers(s);
    ASSERT_TRUE(servers.SntpServer.Active());
    ASSERT_TRUE(burst(row.stratum));
    // Every copy is handled once the sockets are empty and the outcomes stop coming.
    size_t seen = SIZE_MAX;
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const size_t now = host.ResultCount() + host.Refusals().size();
      if (now == seen && now >= kBurst) break;
      seen = now;
    }
    servers.DeactivateServers();
    // The queue of results drops what a burst brings beyond its bound, never a refusal; what
    // is taken is taken once.
    EXPECT_EQ(host.Refusals().size(), row.refusals);
    EXPECT_LE(host.results.size(), row.results);
    std::set<int64_t> stamps;
    for (const TKelvaneMulticastTime& t : host.results)
      EXPECT_TRUE(stamps.insert(t.Data.DateTimeMs()).second) << t.Data.DateTimeMs();
    EXPECT_EQ(host.results.empty(), row.results == 0);
  }
}

// Where the group cannot be joined (no route for it), the client's log says so once, and the
// server still serves.
TEST(TimeServersE2E, SntpServerSaysOnceThatTheGroupCannotBeJoined) {
  ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  TestHost host;
  host.SetClock(SyncedClock());
  TKelvaneServerSettings s;
  s.ServerSntp = true;
  s.ClientMulticast = true;
  host.Set(s);
  TKelvaneTimeServers servers(host);
  servers.SetServers(s);
  ASSERT_TRUE(servers.SntpServer.Active());
  servers.SetServers(s);  // the same settings again: nothing new to say
  servers.DeactivateServers();
  auto errors = host.Find("ERR", "SNTP");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].prefix, "c");
  EXPECT_EQ(errors[0].text.find("The multicast group 224.0.1.1 could not be joined ("), 0u)
      << errors[0].text;
  EXPECT_NE(errors[0].text.find("); listening for broadcasts only"), std::string::npos);
}

// An address that a link of this machine gets only after the servers were set up (a link that
// comes up late at boot, a dial-up connection) is tried again until the servers have it, and
// its refusal is said once, not at every try. One that comes as a link's broadcast address
// stays refused.
TEST(TimeServersE2E, AnAddressThatComesLaterIsServedOnceItComes) {
  ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  for (const char* cmd :
       {"ip link add kvc0 type veth peer name kvc1", "ip link set kvc1 up", "ip link set kvc0 up"})
    ASSERT_EQ(Shell(cmd), 0) << cmd;
  auto boundTo = [](const std::string& address) {
    std::string out;
    kvtest::runCommand({"ss", "-lntuH"}, &out);
    return out.find(address + ":") != std::string::npos;
  };
  TestHost host;
  TKelvaneTimeServers servers(host);
  servers.SetRetryInterval(200ms);
  TKelvaneServerSettings s = AllServers();
  s.ServerAddr = "10.79.0.1";
  servers.SetServers(s);
  EXPECT_FALSE(servers.AnyServerActive());
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(Shell("ip addr add 10.79.0.1/24 dev kvc0"), 0);
  EXPECT_TRUE(WaitUntil(
      [&] {
        return servers.SntpServer.Active() && servers.TimeUdpServer.Active() &&
               servers.DaytimeUdpServer.Active() && servers.TimeTcpServer.Serving() &&
               servers.DaytimeTcpServer.Serving();
      },
      5000));
  // ss is asked again until it lists them: on a busy machine one listing may come back empty.
  EXPECT_TRUE(WaitUntil([&] { return boundTo("10.79.0.1"); }, 10000));
  EXPECT_EQ(host.Find("ERR").size(), 5u);

  s.ServerAddr = "10.79.1.255";
  servers.SetServers(s);
  ASSERT_EQ(Shell("ip addr add 10.79.1.1/24 brd + dev kvc0"), 0);
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(servers.AnyServerActive());
  EXPECT_FALSE(boundTo("10.79.1.255"));
  EXPECT_EQ(host.Find("ERR").size(), 10u);
  servers.DeactivateServers();
}

// On a machine with two addresses and the servers on all of them, a request to the second is
// answered from the second, not from the address the route back would pick: chronyd and rdate
// in a network of their own take nothing else. The same for an address on loopback that a
// host of the network reaches over its link.
TEST(TimeServersE2E, ARequestToAnotherAddressIsAnsweredFromThatAddress) {
  ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  SetOffset(stage, 4321);
  PeerNetwork peer;
  ASSERT_TRUE(peer.Ok());
  ASSERT_TRUE(peer.Link({"10.123.0.5"}));  // 10.123.0.1 first, the link's own source
  ASSERT_EQ(Shell("ip addr add 10.124.0.9/32 dev lo"), 0);
  TestHost host;
  host.SetClock(SyncedClock());
  TKelvaneTimeServers servers(host);
  servers.SetServers(AllServers());
  ASSERT_TRUE(servers.SntpServer.Active() && servers.TimeUdpServer.Active() &&
              servers.DaytimeUdpServer.Active());
  for (const std::string address : {"10.123.0.5", "10.124.0.9"}) {
    SCOPED_TRACE(address);
    const std::string conf = stage.dir() + "/chrony.conf";
    std::ofstream(conf) << "server " << address << " iburst\nport 0\ncmdport 0\n"
                        << "pidfile " << stage.dir() << "/chronyd.pid\n";
    std::string out;
    int rc = peer.Do([&] {
      return kvtest::runCommand(
          {kvtest::findProgram("chronyd"), "-x", "-Q", "-u", "root", "-f", conf, "-t", "20"}, &out,
          30s);
    });
    EXPECT_EQ(rc, 0) << out;
    const auto m = kvtest::matchShape(out, "wrong by {f} seconds", kvtest::ShapeAt::Anywhere);
    ASSERT_TRUE(m) << out;
    EXPECT_NEAR(std::stod(m->at(0)), 4.321, 0.25) << out;

    rc = peer.Do([&] { return kvtest::runCommand({"rdate", "-p", "-u", address}, &out, 20s); });
    EXPECT_EQ(rc, 0) << out;  // nothing but a time it took: it waits for it otherwise

    // Daytime over UDP through a connected socket: it takes a datagram only from the address
    // it asked.
    const std::string day = peer.Do([&] {
      const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(13);
      inet_pton(AF_INET, address.c_str(), &to.sin_addr);
      char buf[64] = {};
      ssize_t n = -1;
      if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
          send(fd, "x", 1, 0) == 1) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 3000) > 0) n = recv(fd, buf, sizeof buf, 0);
      }
      close(fd);
      return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    });
    EXPECT_TRUE(kvtest::matchShape(day, "{n2} {A3} {n4} {n2}:{n2}:{n2} UTC\r\n")) << day;
  }
  servers.DeactivateServers();
}

// Where the system lets a socket bind to an address it does not have
// (net.ipv4.ip_nonlocal_bind, in this test's own network only), an address that a link gets
// later is still none of ours until then: refused once, and served as soon as it comes, as
// without that setting. Its broadcast address stays refused either way.
TEST(TimeServersE2E, AnAddressThatComesLaterIsServedWhateverBindsAllow) {
  ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  ASSERT_EQ(Shell("ip link add kvn0 type veth peer name kvn1"), 0);
  ASSERT_EQ(Shell("ip link set kvn1 up"), 0);
  ASSERT_EQ(Shell("ip link set kvn0 up"), 0);
  for (const char* nonlocal : {"0", "1"}) {
    SCOPED_TRACE(std::string("ip_nonlocal_bind ") + nonlocal);
    std::ofstream("/proc/sys/net/ipv4/ip_nonlocal_bind") << nonlocal;
    ASSERT_EQ(Slurp("/proc/sys/net/ipv4/ip_nonlocal_bind"), std::string(nonlocal) + "\n");
    const std::string net = std::string("10.80.") + nonlocal;
    TestHost host;
    TKelvaneTimeServers servers(host);
    servers.SetRetryInterval(200ms);
    TKelvaneServerSettings s = AllServers();
    s.ServerAddr = net + ".1";
    servers.SetServers(s);
    EXPECT_FALSE(servers.AnyServerActive());
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(servers.AnyServerActive()) << "bound to an address this machine has not";
    ASSERT_EQ(Shell("ip addr add " + net + ".1/24 dev kvn0"), 0);
    EXPECT_TRUE(WaitUntil(
        [&] {
          return servers.SntpServer.Active() && servers.TimeUdpServer.Active() &&
                 servers.DaytimeUdpServer.Active() && servers.TimeTcpServer.Serving() &&
                 servers.DaytimeTcpServer.Serving();
        },
        5000));
    EXPECT_EQ(host.Find("ERR").size(), 5u);

    s.ServerAddr = net + ".255";
    servers.SetServers(s);
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(servers.AnyServerActive());
    EXPECT_EQ(host.Find("ERR").size(), 10u);
    servers.DeactivateServers();
  }
}
