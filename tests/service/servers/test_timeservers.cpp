// The time servers on loopback ports of their own: SNTP replies and what gets one, Time and
// Daytime answers with their log lines, results taken from broadcasts, the broadcast thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "components/time/ATimeClient.h"
#include "platform/clock/clock.h"
#include "service/servers/MulticastThread.h"
#include "service/servers/TimeServers.h"
#include "tests/components/socket/socket_helpers.h"
#include "tests/harness/harness.h"
#include "tests/harness/zone_database.h"
#include "tests/service/servers/server_host.h"

using namespace servertest;
using namespace socktest;

namespace {

TKelvaneServerPorts FreePorts() {
  TKelvaneServerPorts p;
  p.Sntp = FreePort(SOCK_DGRAM);
  // Time and Daytime need the same number free for TCP and UDP.
  p.Time = FreePort(SOCK_STREAM);
  p.Daytime = FreePort(SOCK_STREAM);
  return p;
}

int64_t Ms(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  platform::DateTimeParts p;
  p.year = y, p.month = mo, p.day = d, p.hour = h, p.minute = mi, p.second = s, p.millisecond = ms;
  return platform::partsToUnixMs(p);
}

// Lets the simulated clock read `utcMs` now.
void SetClockTo(const kvtest::Stage& stage, int64_t utcMs) {
  auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  stage.setClockOffsetMs(utcMs - real);
}

std::string Request(int mode, size_t size, int64_t transmitMs = 0) {
  std::string r(size, '\0');
  if (size > 0) r[0] = static_cast<char>((3 << 3) | mode);
  if (size >= 48 && transmitMs)
    TASntpData::EncodeTimestampMs(reinterpret_cast<unsigned char*>(r.data()), 40, transmitMs);
  return r;
}

const unsigned char* U(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

uint32_t Be32(const std::string& s, int ofs) {
  const unsigned char* p = U(s) + ofs;
  return (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

}  // namespace

TEST(SntpReply, EchoesTheRequestAndDescribesTheLastSynchronization) {
  kvtest::Stage stage;
  TestHost host;
  host.SetClock(
      {true, "192.168.1.20", platform::unixMsToDateTime(platform::nowUtcMs() - 100'000), 0, 40});
  auto ports = FreePorts();
  TKelvaneTimeServers servers(host, ports);
  servers.SntpServer.SetActive(true);
  const int64_t stamped = Ms(2026, 12, 10, 10, 0, 0, 250);
  std::string req = Request(3, 48, stamped);
  bool answered = false;
  std::string reply = UdpExchange(ports.Sntp, req, 1000, &answered);
  ASSERT_EQ(reply.size(), 48u);
  EXPECT_EQ(reply.substr(24, 8), req.substr(40, 8));  // originate, byte for byte
  EXPECT_EQ(static_cast<uint8_t>(reply[0]), 0x1C);    // leap 0, version 3, mode 4
  EXPECT_EQ(reply[1], 2);
  EXPECT_EQ(reply[2], 10);
  EXPECT_EQ(static_cast<uint8_t>(reply[3]), 0xFA);
  EXPECT_EQ(reply.substr(12, 4), std::string("\xC0\xA8\x01\x14", 4));
  // Root delay: the last round trip. Root dispersion: 1 ms plus 15 ppm of the 100 s since.
  EXPECT_NEAR(Be32(reply, 4) / 65.536, 40.0, 0.1);
  EXPECT_NEAR(Be32(reply, 8) / 65.536, 2.5, 0.1);
  TASntpData d;
  ASSERT_TRUE(d.Decode(U(reply)));
  EXPECT_EQ(d.Mode(), smServer);
  EXPECT_EQ(d.Stratum(), TASntpStratum::ssSecondary);
  EXPECT_LE(
      std::llabs(platform::dateTimeToUnixMs(d.RefTimeStamp()) - (platform::nowUtcMs() - 100'000)),
      2000);
  EXPECT_LE(platform::dateTimeToUnixMs(d.RecTimeStamp()),
            platform::dateTimeToUnixMs(d.TransTimeStamp()));
  auto sent = host.WaitFind(2, "<--", "SNTP");
  ASSERT_EQ(sent.size(), 2u);  // the dump, then the line
  EXPECT_EQ(sent[0].level, 4);
  EXPECT_EQ(sent[1].level, 2);
  EXPECT_EQ(sent[1].host, "127.0.0.1");
  EXPECT_EQ(sent[1].text.substr(0, 11), "Sent time: ");
  EXPECT_EQ(sent[1].text.substr(sent[1].text.size() - 4), " UTC");
}

TEST(SntpReply, NeverSynchronizedCarriesTheAlarmAndNoReference) {
  kvtest::Stage stage;
  TestHost host;  // Sync false, no address, DateTime 0
  TKelvaneTimeServers servers(host, FreePorts());
  unsigned char packet[48] = {};
  packet[0] = 0x1B;
  servers.BuildSntpReply(packet, false, platform::nowUtcUs());
  EXPECT_EQ(packet[0], 0xDC);                                  // leap 3, version 3, mode 4
  for (int i = 12; i < 24; ++i) EXPECT_EQ(packet[i], 0) << i;  // reference id and time
  unsigned char bc[48] = {};
  servers.BuildSntpReply(bc, true, platform::nowUtcUs());
  EXPECT_EQ(bc[0], 0xDD);  // broadcast, alarm
  TASntpData d;
  ASSERT_TRUE(d.Decode(bc));
  EXPECT_LE(std::llabs(platform::dateTimeToUnixMs(d.OrigTimeStamp()) - platform::nowUtcMs()),
            1000);  // a broadcast's originate is its own time
}

TEST(SntpReply, ReferenceIdentifierFromTheDottedAddress) {
  struct Case {
    std::string addr;
    std::array<int, 4> bytes;
  } cases[] = {{"192.168.1.20", {192, 168, 1, 20}}, {"", {0, 0, 0, 0}},
               {"10.0.0", {10, 0, 0, 0}},           {"1.2", {1, 0, 0, 0}},
               {"300.x.7.1", {44, 0, 7, 1}},        {"1.2.3.4.5", {1, 2, 3, 0}},
               {"time.example", {0, 0, 0, 0}}};
  for (auto& c : cases) {
    unsigned char out[4];
    RefIdFromAddress(c.addr, out);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.bytes[static_cast<size_t>(i)]) << c.addr;
  }
}

// Which datagrams the SNTP server answers: client requests of at least 48 bytes, with 48.
TEST(SntpServer, MalformedDatagramsGetSilenceAndRequestsNeverMoreThanTheyHad) {
  kvtest::Stage stage;
  TestHost host;
  host.SetClock({true, "10.0.0.1", platform::nowUtc(), 0, 5});
  auto ports = FreePorts();
  TKelvaneTimeServers servers(host, ports);
  servers.SntpServer.SetActive(true);
  for (bool listening : {false, true}) {
    TKelvaneServerSettings s;
    s.ClientMulticast = listening;
    host.Set(s);
    for (int mode : {3, 4, 5}) {
      for (size_t size : {0, 1, 47, 48, 49, 68}) {
        bool answered = false;
        std::string reply =
            UdpExchange(ports.Sntp, Request(mode, size, platform::nowUtcMs()), 150, &answered);
        bool expected = mode == 3 && size >= 48;
        EXPECT_EQ(answered, expected) << "mode " << mode << " size " << size;
        if (answered) {
          EXPECT_EQ(reply.size(), 48u);
        }
      }
    }
  }
  // While listening, none became a result: server packets never do, and these broadcasts
  // name no stratum (the client's rule for broadcasts refuses them).
  EXPECT_FALSE(host.WaitResults(1, 300));
  EXPECT_EQ(host.ResultCount(), 0u);
  EXPECT_TRUE(servers.SntpServer.Active());
}

TEST(SntpServer, BroadcastPacketWhileListeningBecomesAResultNotAnAnswer) {
  kvtest::Stage stage;
  TestHost host;
  TKelvaneServerSettings s;
  s.ClientMulticast = true;
  host.Set(s);
  // The result handling is slow (a mail): the server must go on answering meanwhile.
  host.resultDelay = std::chrono::milliseconds(1500);
  auto ports = FreePorts();
  TKelvaneTimeServers servers(host, ports);
  servers.SntpServer.SetActive(true);

  unsigned char bc[48] = {};
  const int64_t serverTime = platform::nowUtcMs() + 60'000;  // a server a minute ahead
  bc[0] = 0x1D;
  bc[1] = 2;
  TASntpData::EncodeTimestampMs(bc, 24, serverTime);
  TASntpData::EncodeTimestampMs(bc, 32, serverTime);
  TASntpData::EncodeTimestampMs(bc, 40, serverTime);
  bool answered = true;
  UdpExchange(ports.Sntp, std::string(reinterpret_cast<char*>(bc), 48), 200, &answered);
  EXPECT_FALSE(answered);
  auto t0 = std::chrono::steady_clock::now();
  std::string reply =
      UdpExchange(ports.Sntp, Request(3, 48, platform::nowUtcMs()), 1000, &answered);
  EXPECT_TRUE(answered);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));

  ASSERT_TRUE(host.WaitResults(1));
  const TKelvaneMulticastTime& r = host.results[0];
  EXPECT_EQ(r.HostAddr, "127.0.0.1");
  EXPECT_NEAR(static_cast<double>(platform::dateTimeToUnixMs(r.DateTime) - serverTime), 0.0,
              1000.0);
  auto received = host.WaitFind(3, "-->", "SNTP");
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].text, "Multicast packet received");
  EXPECT_EQ(received[0].prefix, "c");
  EXPECT_EQ(received[1].level, 4);  // the dump, into the client log
  EXPECT_EQ(received[2].text.substr(0, 15), "Received time: ");
}

// RFC 4330: the reply carries the request's version; versions that do not exist get no
// answer; a server whose leap indicator says alarm has stratum 16.
TEST(SntpReply, RequestsVersionAndStratum16WhileUnsynchronized) {
  kvtest::Stage stage;
  TestHost host;
  auto ports = FreePorts();
  ports.UdpWorkers = 2;
  TKelvaneTimeServers servers(host, ports);
  servers.SntpServer.SetActive(true);
  ASSERT_TRUE(servers.SntpServer.Active());
  struct Case {
    bool synced;
    int version;
    bool answered;
    uint8_t header, stratum;
  } cases[] = {
      {true, 0, false, 0, 0},   {true, 1, true, 0x0C, 2},   {true, 2, true, 0x14, 2},
      {true, 3, true, 0x1C, 2}, {true, 4, true, 0x24, 2},   {true, 5, false, 0, 0},
      {true, 7, false, 0, 0},   {false, 4, true, 0xE4, 16}, {false, 1, true, 0xCC, 16},
      {false, 6, false, 0, 0},
  };
  for (const Case& c : cases) {
    host.SetClock(c.synced ? TKelvaneServerClock{true, "10.0.0.1", platform::nowUtc(), 0, 5}
                           : TKelvaneServerClock{});
    std::string req = Request(3, 48, platform::nowUtcMs());
    req[0] = static_cast<char>((c.version << 3) | 3);
    bool answered = false;
    std::string reply = UdpExchange(ports.Sntp, req, c.answered ? 1000 : 150, &answered);
    EXPECT_EQ(answered, c.answered) << "version " << c.version;
    if (!answered) continue;
    EXPECT_EQ(static_cast<uint8_t>(reply[0]), c.header) << "version " << c.version;
    EXPECT_EQ(static_cast<uint8_t>(reply[1]), c.stratum) << "version " << c.version;
    EXPECT_EQ(reply.substr(24, 8), req.substr(40, 8));
  }
  // A broadcast while unsynchronized says the same.
  unsigned char bc[48] = {};
  servers.BuildSntpReply(bc, true, platform::nowUtcUs());
  EXPECT_EQ(bc[0], 0xDD);
  EXPECT_EQ(bc[1], 16);
}

namespace {

// Holds up the first look at the clock status (the SNTP server takes it once per batch,
// after the batch arrived and before the replies are stamped), and the first question whether
// a request is logged, as a log that waits for a processor or a lock would.
class SlowStatusHost : public TestHost {
 public:
  TKelvaneServerClock ServerClock() override {
    if (!slept_.exchange(true)) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return TestHost::ServerClock();
  }
  bool LogWanted(int Level, const std::string& Prefix) override {
    if (!logSlept_.exchange(true)) std::this_thread::sleep_for(std::chrono::seconds(1));
    return TestHost::LogWanted(Level, Prefix);
  }

 private:
  std::atomic<bool> slept_{false}, logSlept_{false};
};

// One request to a loopback port and its reply, with the machine's clock (Unix us) read
// before the request went and the kernel's stamp of the reply's arrival: the two ends of the
// exchange as no wait for a processor on this side can move them.
struct StampedExchange {
  std::string reply;
  int64_t sentUs = 0, replyArrivalUs = 0;
};
StampedExchange ExchangeStamped(int port, const std::string& request) {
  StampedExchange x;
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(s, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  sockaddr_in a = Loopback(port);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  x.sentUs = static_cast<int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
  sendto(s, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  pollfd p{s, POLLIN, 0};
  if (poll(&p, 1, 10'000) > 0) {
    char buf[2048];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    iovec iov{buf, sizeof buf};
    msghdr h{};
    h.msg_iov = &iov;
    h.msg_iovlen = 1;
    h.msg_control = control;
    h.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(s, &h, 0);
    if (n >= 0) x.reply.assign(buf, static_cast<size_t>(n));
    for (cmsghdr* c = CMSG_FIRSTHDR(&h); n >= 0 && c; c = CMSG_NXTHDR(&h, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
      timespec ts;
      std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
      x.replyArrivalUs = static_cast<int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
    }
  }
  close(s);
  return x;
}

}  // namespace

// The receive timestamp is the kernel's stamp of the arrival, the transmit timestamp the
// clock read when the reply is complete, right before it goes (the log of the request waits
// until it went); both in the simulated clock's time.
TEST(SntpServer, ReceiveTimeIsTheArrivalAndTransmitTimeTheSend) {
  kvtest::Stage stage;
  stage.setClockOffsetMs(-3 * 3'600'000LL);  // three hours behind the machine
  const int64_t offsetUs = stage.clockOffsetMs() * 1000;
  SlowStatusHost host;
  host.SetClock({true, "10.0.0.1", platform::nowUtc(), 0, 5});
  auto ports = FreePorts();
  TKelvaneTimeServers servers(host, ports);
  servers.SntpServer.SetActive(true);
  const StampedExchange x = ExchangeStamped(ports.Sntp, Request(3, 48, platform::nowUtcMs()));
  ASSERT_EQ(x.reply.size(), 48u);
  ASSERT_NE(x.replyArrivalUs, 0);
  const int64_t sentAt = x.sentUs + offsetUs, backAt = x.replyArrivalUs + offsetUs;
  const int64_t received = TASntpData::DecodeTimestampUs(U(x.reply), 32);
  const int64_t transmitted = TASntpData::DecodeTimestampUs(U(x.reply), 40);
  EXPECT_GE(received, sentAt - 2000);
  EXPECT_LE(received, backAt - 250'000);  // long before the server got round to it
  EXPECT_GE(transmitted - received, 250'000);
  EXPECT_LE(transmitted, backAt + 2000);
  // Not stamped before the second the log took: the client would take half of it as offset.
  EXPECT_GE(transmitted, backAt - 500'000);
  // The log still has the request, once it went.
  EXPECT_EQ(host.WaitFind(2, "<--", "SNTP").size(), 2u);
}

// Several workers, each with its own socket on the port, answer every request; a socket that
// someone else adds to the port later gets none of them.
TEST(SntpServer, WorkersShareThePortAndALaterSocketGetsNothing) {
  kvtest::Stage stage;
  TestHost host;
  host.SetClock({true, "10.0.0.1", platform::nowUtc(), 0, 5});
  auto ports = FreePorts();
  ports.UdpWorkers = 3;
  TKelvaneTimeServers servers(host, ports);
  servers.SntpServer.SetActive(true);
  ASSERT_EQ(servers.SntpServer.RunningWorkers(), 3);
  int intruder = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  int on = 1;
  setsockopt(intruder, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in a = Loopback(ports.Sntp);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(intruder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

  // Many clients, many requests each: every one answered, with its own originate.
  constexpr int kClients = 20, kEach = 10;
  int answered = 0;
  for (int c = 0; c < kClients; ++c) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = Loopback(ports.Sntp);
    connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
    for (int i = 0; i < kEach; ++i) {
      std::string req = Request(3, 48, 1000 + c * 100 + i);
      send(s, req.data(), req.size(), 0);
    }
    std::set<int64_t> seen;
    for (int i = 0; i < kEach; ++i) {
      pollfd p{s, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) break;
      unsigned char buf[128];
      if (recv(s, buf, sizeof buf, 0) == 48) seen.insert(TASntpData::DecodeTimestampMs(buf, 24));
    }
    answered += static_cast<int>(seen.size());
    close(s);
  }
  EXPECT_EQ(answered, kClients * kEach);
  char buf[128];
  EXPECT_LT(recv(intruder, buf, sizeof buf, MSG_DONTWAIT), 0) << "the intruder got a request";
  close(intruder);
}

// Every datagram of one sender (address and port) goes to one worker, while the senders use
// several: senders whose datagrams carry the kernel's hash (connected sockets), senders that
// differ in the port alone and senders that differ in the address alone. A socket someone
// else adds to the port later still gets nothing.
TEST(UdpServer, OneSenderStaysWithOneWorkerAndSendersUseSeveral) {
  TKelvaneUdpServer server;
  server.SetPort(FreePort(SOCK_DGRAM));
  server.SetWorkers(4);
  std::mutex lock;
  std::map<std::pair<uint32_t, uint16_t>, std::set<std::thread::id>> workersOf;
  std::map<std::pair<uint32_t, uint16_t>, int> taken;
  int total = 0;
  server.OnBatch = [&](TKelvaneUdpServer*, TKelvaneUdpBatch& batch) {
    std::lock_guard<std::mutex> hold(lock);
    for (int i = 0; i < batch.Count; ++i) {
      const auto sender =
          std::make_pair(batch.Items[i].Sender.sin_addr.s_addr, batch.Items[i].Sender.sin_port);
      workersOf[sender].insert(std::this_thread::get_id());
      ++taken[sender];
      ++total;
    }
  };
  server.SetActive(true);
  ASSERT_EQ(server.RunningWorkers(), 4);
  int intruder = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  int on = 1;
  setsockopt(intruder, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in any = Loopback(server.Port());
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(intruder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);

  constexpr int kEach = 12, kRounds = 32;
  enum { Connected, PortAlone, AddressAlone, Kinds };
  std::vector<int> clients[Kinds];
  const sockaddr_in to = Loopback(server.Port());
  for (int i = 0; i < kEach; ++i) {
    for (int kind = 0; kind < Kinds; ++kind) {
      int s = socket(AF_INET, SOCK_DGRAM, 0);
      ASSERT_GE(s, 0);
      if (kind == Connected) {
        ASSERT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
      } else {
        // Port alone: 127.0.0.1 and a port of the kernel's choice. Address alone: one port
        // (the first one's) on 127.0.0.2, 127.0.0.3, ...
        sockaddr_in from = Loopback(0);
        if (kind == AddressAlone) {
          from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + i);
          if (i > 0) {
            socklen_t len = sizeof from;
            sockaddr_in first{};
            getsockname(clients[AddressAlone][0], reinterpret_cast<sockaddr*>(&first), &len);
            from.sin_port = first.sin_port;
          }
        }
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
      }
      clients[kind].push_back(s);
    }
  }
  // Round by round, each sender one datagram, and the next round once the server took them
  // all: each round wakes the workers afresh, and nothing is lost for want of room.
  const std::string request = Request(3, 48, 1000);
  for (int r = 0; r < kRounds; ++r) {
    for (int kind = 0; kind < Kinds; ++kind)
      for (int s : clients[kind])
        ASSERT_EQ(sendto(s, request.data(), request.size(), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  48);
    const int expected = (r + 1) * Kinds * kEach;
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> hold(lock);
      return total == expected;
    })) << "round "
        << r;
  }

  std::lock_guard<std::mutex> hold(lock);
  for (int kind = 0; kind < Kinds; ++kind) {
    std::set<std::thread::id> used;
    for (int s : clients[kind]) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      getsockname(s, reinterpret_cast<sockaddr*>(&from), &len);
      const auto sender = std::make_pair(from.sin_addr.s_addr, from.sin_port);
      EXPECT_EQ(taken[sender], kRounds) << "kind " << kind;
      EXPECT_EQ(workersOf[sender].size(), 1u)
          << "kind " << kind << ", port " << ntohs(from.sin_port);
      used.insert(workersOf[sender].begin(), workersOf[sender].end());
      close(s);
    }
    EXPECT_GE(used.size(), 2u) << "kind " << kind << ": every sender went to one worker";
  }
  char buf[128];
  EXPECT_LT(recv(intruder, buf, sizeof buf, MSG_DONTWAIT), 0) << "the intruder got a request";
  close(intruder);
}

// A worker that falls behind with one sender's datagrams (slow batches here) gets help from
// the others; once the backlog is gone, the sender is back with one worker.
TEST(UdpServer, AWorkerBehindGetsHelpUntilItCaughtUp) {
  TKelvaneUdpServer server;
  server.SetPort(FreePort(SOCK_DGRAM));
  server.SetWorkers(4);
  std::mutex lock;
  std::set<std::thread::id> workers;
  int total = 0;
  std::atomic<bool> slow{true};
  server.OnBatch = [&](TKelvaneUdpServer*, TKelvaneUdpBatch& batch) {
    {
      std::lock_guard<std::mutex> hold(lock);
      workers.insert(std::this_thread::get_id());
      total += batch.Count;
    }
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  server.SetActive(true);
  ASSERT_EQ(server.RunningWorkers(), 4);
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  const sockaddr_in to = Loopback(server.Port());
  ASSERT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  const std::string request = Request(3, 48, 1000);

  // About 60 batches at 10 ms each: more than half a second for one worker. Sent a hundred at
  // a time, never more than 300 waiting: room enough in any receive buffer, also one of the
  // system's usual size.
  constexpr int kBurst = 2000;
  for (int sent = 0; sent < kBurst;) {
    ASSERT_TRUE(WaitUntil(
        [&] {
          std::lock_guard<std::mutex> hold(lock);
          return total >= sent - 200;
        },
        10'000));
    for (int i = 0; i < 100; ++i, ++sent) ASSERT_EQ(send(s, request.data(), request.size(), 0), 48);
  }
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::lock_guard<std::mutex> hold(lock);
        return total == kBurst;
      },
      10'000));
  {
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_GE(workers.size(), 2u) << "no worker helped";
  }

  // Caught up: one datagram at a time, each taken before the next, all by one worker.
  slow = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard<std::mutex> hold(lock);
    workers.clear();
  }
  for (int i = 1; i <= 50; ++i) {
    ASSERT_EQ(send(s, request.data(), request.size(), 0), 48);
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> hold(lock);
      return total == kBurst + i;
    }));
  }
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(workers.size(), 1u) << "still helped after the backlog was gone";
  close(s);
}

// With a server address, every server binds to it alone; one that cannot bind is logged and
// tried again until it can.
TEST(TimeServers, ServerAddressIsBoundAndAFailedBindIsRetried) {
  kvtest::Stage stage;
  TestHost host;
  auto ports = FreePorts();
  // Another program holds the SNTP port on our address.
  int holder = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = Loopback(ports.Sntp);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  TKelvaneTimeServers servers(host, ports);
  servers.SetRetryInterval(std::chrono::milliseconds(100));
  TKelvaneServerSettings s = AllServers();
  s.ServerAddr = "127.0.0.1";
  servers.SetServers(s);
  EXPECT_FALSE(servers.SntpServer.Active());
  EXPECT_TRUE(servers.TimeTcpServer.Active() && servers.DaytimeUdpServer.Active());
  auto errors = host.Find("ERR", "SNTP");
  ASSERT_GE(errors.size(), 1u);
  EXPECT_EQ(errors[0].text,
            "127.0.0.1:" + std::to_string(ports.Sntp) + ": " + SocketErrorText(EADDRINUSE));
  EXPECT_EQ(servers.TimeTcpServer.LocalAddress(), "127.0.0.1");
  // Tried again while the port is taken, and serving once it is free.
  EXPECT_TRUE(WaitUntil([&] { return host.Find("ERR", "SNTP").size() >= 2; }, 3000));
  close(holder);
  ASSERT_TRUE(WaitUntil([&] { return servers.SntpServer.Active(); }, 3000));
  bool answered = false;
  UdpExchange(ports.Sntp, Request(3, 48, platform::nowUtcMs()), 1000, &answered);
  EXPECT_TRUE(answered);
  // An address that is none of this machine's: nothing listens, every server says why. (Not
  // tried again while the lines are counted: each retry says it again, and a test held up for
  // a retry interval would count those too.)
  servers.DeactivateServers();
  servers.SetRetryInterval(std::chrono::hours(1));
  s.ServerAddr = "192.0.2.99";
  const size_t before = host.Find("ERR").size();
  servers.SetServers(s);
  EXPECT_FALSE(servers.AnyServerActive());
  EXPECT_EQ(host.Find("ERR").size(), before + 5);
  servers.DeactivateServers();
}

// The TCP servers queue a burst of connections in the system's backlog; the cap on
// connections served at once stays.
TEST(TimeServers, TcpServersTakeABurstOfConnections) {
  kvtest::Stage stage;
  TestHost host;
  auto ports = FreePorts();
  TKelvaneTimeServers servers(host, ports);
  servers.TimeTcpServer.SetActive(true);
  EXPECT_EQ(servers.TimeTcpServer.MaxClients(), TKelvaneTimeServers::MaxTcpClients);
  std::string out;
  kvtest::runCommand({"ss", "-ltnH", "sport", "=", ":" + std::to_string(ports.Time)}, &out);
  std::istringstream in(out);
  std::string state, recvq, sendq;
  in >> state >> recvq >> sendq;
  EXPECT_GE(std::atoi(sendq.c_str()), 128) << out;  // the listen backlog
  // A hundred clients connect at once; every one gets its answer.
  std::vector<int> clients;
  for (int i = 0; i < 100; ++i) clients.push_back(Connect(ports.Time));
  int answered = 0;
  for (int s : clients) {
    if (s < 0) continue;
    bool closed = false;
    if (ReadAll(s, 3000, &closed).size() == 4) ++answered;
    close(s);
  }
  EXPECT_EQ(answered, 100);
}

TEST(ResultQueue, KeepsArrivalOrderAndDropsBeyondItsBound) {
  std::mutex m;
  std::vector<std::string> seen;
  std::atomic<bool> release{false};
  std::optional<TKelvaneResultQueue> q;
  q.emplace([&](const TKelvaneMulticastTime& t) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard<std::mutex> g(m);
    seen.push_back(t.HostAddr);
  });
  std::vector<std::string> accepted;
  for (int i = 0; i < 40; ++i) {
    TKelvaneMulticastTime t;
    t.HostAddr = std::to_string(i);
    if (q->Push(t)) accepted.push_back(t.HostAddr);
  }
  // At most one being handled and MaxPending waiting; the rest were dropped.
  EXPECT_LE(accepted.size(), TKelvaneResultQueue::MaxPending + 1);
  EXPECT_GE(accepted.size(), TKelvaneResultQueue::MaxPending);
  release = true;
  q.reset();                  // hands over what was queued
  EXPECT_EQ(seen, accepted);  // all of them, in arrival order
}

TEST(TimeServer, AnswersTheSecondsSince1900AndLogsThemAsTheSpecimenSays) {
  kvtest::Stage stage;
  SetClockTo(stage, Ms(2026, 12, 10, 12, 0, 0, 100));
  TestHost host;
  auto ports = FreePorts();
  TKelvaneTimeServers servers(host, ports);
  servers.TimeTcpServer.SetActive(true);
  servers.TimeUdpServer.SetActive(true);
  bool closed = false;
  EXPECT_EQ(TcpExchange(ports.Time, "", &closed), std::string("\xEE\xC5\x12\xC0", 4));
  EXPECT_TRUE(closed);
  bool answered = false;
  EXPECT_EQ(UdpExchange(ports.Time, "", 1000, &answered), std::string("\xEE\xC5\x12\xC0", 4));
  EXPECT_TRUE(answered);  // an empty datagram (rdate -u) is a request too
  for (const char* service : {"Time TCP", "Time UDP"}) {
    auto in = host.WaitFind(1, "-->", service);
    ASSERT_EQ(in.size(), 1u) << service;
    EXPECT_EQ(in[0].text, std::string(service) + " Client request");
    EXPECT_EQ(in[0].host, "127.0.0.1");
    auto out = host.WaitFind(2, "<--", service);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].level, 4);
    EXPECT_EQ(out[0].text, "4005892800");  // 0xEEC512C0: the seconds sent, not read backwards
    EXPECT_EQ(out[1].text, "Sent time: 2026-12-10 12:00:00 UTC");
  }
  EXPECT_EQ(servers.TimeTcpServer.NumClients(), 0);
}

TEST(DaytimeServer, AnswersInUtcOrInLocalTimeWithTheRealZone) {
  kvtest::Stage stage;
  const kvtest::ZoneSwitch zone("Europe/Berlin");
  SetClockTo(stage, Ms(2026, 12, 10, 14, 5, 9, 100));
  TestHost host;
  auto ports = FreePorts();
  TKelvaneTimeServers servers(host, ports);
  servers.DaytimeTcpServer.SetActive(true);
  servers.DaytimeUdpServer.SetActive(true);
  EXPECT_EQ(TcpExchange(ports.Daytime), "10 DEC 2026 14:05:09 UTC\r\n");
  TKelvaneServerSettings s;
  s.ServerDaytimeLcl = true;
  host.Set(s);
  EXPECT_EQ(TcpExchange(ports.Daytime), "10 DEC 2026 15:05:09 CET\r\n");
  EXPECT_EQ(UdpExchange(ports.Daytime, "?"), "10 DEC 2026 15:05:09 CET\r\n");
  auto out = host.WaitFind(2, "<--", "Daytime UDP");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].text, "10 DEC 2026 15:05:09 CET\r\n");
  EXPECT_EQ(out[1].text, "Sent time: 2026-12-10 15:05:09 UTC");
}

// Our Daytime server in local time under zones whose abbreviations are ambiguous, missing
// from the table or numeric: our own client reads every answer back to the second.
TEST(DaytimeServer, OurClientReadsTheLocalAnswerBackInEveryZone) {
  kvtest::Stage stage;
  const char* zones[] = {"Asia/Kolkata",      "Asia/Shanghai",    "Africa/Johannesburg",
                         "America/Sao_Paulo", "Europe/Moscow",    "Australia/Sydney",
                         "Europe/Berlin",     "America/New_York", "UTC",
                         "Asia/Jerusalem",    "Europe/Dublin",    "America/Chicago"};
  const int64_t instants[] = {Ms(2026, 12, 10, 14, 5, 9, 100), Ms(2026, 6, 10, 3, 59, 58, 900)};
  kvtest::ZoneSwitch switched;
  for (const char* zone : zones) {
    for (const int64_t at : instants) {
      SCOPED_TRACE(std::string(zone) + " at " + std::to_string(at));
      // The zone is set before the servers' threads exist.
      switched.To(zone);
      SetClockTo(stage, at);
      TestHost host;
      TKelvaneServerSettings s;
      s.ServerDaytimeLcl = true;
      host.Set(s);
      auto ports = FreePorts();
      std::string answer;
      {
        TKelvaneTimeServers servers(host, ports);
        servers.DaytimeTcpServer.SetActive(true);
        answer = TcpExchange(ports.Daytime);
      }
      TATimeClient client;
      client.CalcDayTime(answer);
      ASSERT_TRUE(client.TimeValid()) << answer;
      const int64_t read = platform::dateTimeToUnixMs(client.UtcTime());
      // The answer names the whole second it was made in; the exchange takes well under one.
      EXPECT_LE(read, at + 1000) << answer;
      EXPECT_GE(read, at / 1000 * 1000) << answer;
    }
  }
}

TEST(TimeServers, ListenLinesAndErrorsOfTheServersOwnSockets) {
  kvtest::Stage stage;
  TestHost host;
  auto ports = FreePorts();
  // Something already holds the SNTP and Daytime TCP ports.
  int udp = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = Loopback(ports.Sntp);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  int tcp = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in b = Loopback(ports.Daytime);
  b.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(tcp, reinterpret_cast<sockaddr*>(&b), sizeof b), 0);
  listen(tcp, 1);
  TKelvaneTimeServers servers(host, ports);
  servers.SetServers(AllServers());
  EXPECT_FALSE(servers.SntpServer.Active());
  EXPECT_FALSE(servers.DaytimeTcpServer.Active());
  EXPECT_TRUE(servers.TimeTcpServer.Active() && servers.TimeUdpServer.Active() &&
              servers.DaytimeUdpServer.Active());
  auto listening = host.Find("***");
  ASSERT_EQ(listening.size(), 3u);
  EXPECT_EQ(listening[0].service, "Time TCP");
  EXPECT_EQ(listening[0].host, "SERVER");
  EXPECT_EQ(listening[0].text,
            "Listening to RFC868 Time TCP requests on port " + std::to_string(ports.Time));
  EXPECT_EQ(listening[2].text,
            "Listening to RFC867 Daytime UDP requests on port " + std::to_string(ports.Daytime));
  auto errors = host.Find("ERR");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].service, "SNTP");
  EXPECT_EQ(errors[1].service, "Daytime TCP");
  for (auto& e : errors) {
    EXPECT_EQ(e.level, 1);
    EXPECT_EQ(e.host, "");
    const int port = e.service == "SNTP" ? ports.Sntp : ports.Daytime;
    EXPECT_EQ(e.text, "0.0.0.0:" + std::to_string(port) + ": " + SocketErrorText(EADDRINUSE));
  }
  close(udp);
  close(tcp);
}

TEST(TimeServers, DeactivateAndSetAgainReopenEveryServer) {
  kvtest::Stage stage;
  const int baseline = BaselineThreads();
  TestHost host;
  auto ports = FreePorts();
  {
    TKelvaneTimeServers servers(host, ports);
    for (int i = 0; i < 3; ++i) {
      servers.SetServers(AllServers());
      ASSERT_TRUE(servers.AnyServerActive());
      EXPECT_EQ(TcpExchange(ports.Time).size(), 4u);
      EXPECT_EQ(UdpExchange(ports.Daytime, "x").size(), 26u);
      servers.DeactivateServers();
      EXPECT_FALSE(servers.AnyServerActive());
      EXPECT_EQ(Connect(ports.Time), -1);
      EXPECT_EQ(ThreadCount(), baseline);  // no worker, timer or queue thread is left
    }
    TKelvaneServerSettings some;
    some.ServerTimeUdp = true;
    servers.SetServers(some);
    EXPECT_TRUE(servers.TimeUdpServer.Active());
    EXPECT_FALSE(servers.SntpServer.Active() || servers.TimeTcpServer.Active());
  }
  EXPECT_EQ(ThreadCount(), baseline);
}

// A TCP listener that ends after its start (its socket failed under it) still counts as
// switched on; the retry finds it not serving and opens it again.
TEST(TimeServers, AListenerThatEndedIsReopenedByTheRetry) {
  kvtest::Stage stage;
  TestHost host;
  auto ports = FreePorts();
  TKelvaneTimeServers servers(host, ports);
  servers.SetRetryInterval(std::chrono::milliseconds(100));
  TKelvaneServerSettings s;
  s.ServerTimeTcp = true;
  servers.SetServers(s);
  ASSERT_TRUE(servers.TimeTcpServer.Serving());
  ASSERT_EQ(TcpExchange(ports.Time).size(), 4u);
  // Shut under the listener: its accept fails for good and the listener ends.
  shutdown(servers.TimeTcpServer.Handle(), SHUT_RDWR);
  EXPECT_TRUE(WaitUntil([&] { return !servers.TimeTcpServer.Serving(); }, 3000));
  EXPECT_TRUE(servers.TimeTcpServer.Active()) << "still switched on";
  EXPECT_TRUE(WaitUntil([&] { return servers.TimeTcpServer.Serving(); }, 3000));
  EXPECT_EQ(TcpExchange(ports.Time).size(), 4u);
  servers.DeactivateServers();
}

TEST(MulticastThread, SendsEveryIntervalPassesAndFollowsTheSettings) {
  using namespace std::chrono;
  std::mutex m;
  std::condition_variable cv;
  TKelvaneServerSettings s;
  s.ServerMulticast = true;
  s.MulticastInterval = 3;
  int pass = 0;             // every pass reads the settings once
  std::vector<int> sentAt;  // the pass of each broadcast
  auto settings = [&] {
    std::lock_guard<std::mutex> g(m);
    ++pass;
    // The script of the test, by pass: broadcasting off for a while, then on again with
    // an interval of 0.
    if (pass == 12) s.ServerMulticast = false;
    if (pass == 20) s.ServerMulticast = true, s.MulticastInterval = 0;
    cv.notify_all();
    return s;
  };
  TKelvaneMulticastThread t(settings, milliseconds(5));
  t.OnMulticast = [&](TKelvaneMulticastThread*) {
    std::lock_guard<std::mutex> g(m);
    sentAt.push_back(pass);
  };
  t.Resume();
  {
    std::unique_lock<std::mutex> lk(m);
    ASSERT_TRUE(cv.wait_for(lk, seconds(5), [&] { return pass >= 23; }));
  }
  auto t0 = steady_clock::now();
  t.Terminate();
  t.WaitFor();
  EXPECT_LT(steady_clock::now() - t0, milliseconds(100));  // woken, not left to its pass
  std::lock_guard<std::mutex> g(m);
  // Interval + 1 passes to the first, then every interval; nothing while off; on again
  // after a long pause: at once, and with interval 0 at every pass.
  std::vector<int> head(sentAt.begin(), sentAt.begin() + 6);
  EXPECT_EQ(head, (std::vector<int>{4, 7, 10, 20, 21, 22}));
}
