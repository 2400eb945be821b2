// Ping and trace route in a private network: the requests on the wire (seen by a sniffer of
// the test's own), the answers of the kernel, time-outs, and ICMP messages the test forges
// to show each status; also through the unprivileged ICMP socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "components/hosttools/APing.h"
#include "tests/harness/harness.h"

namespace {

// Spins the Qt event loop in 10 ms slices until done() holds or ms milliseconds pass, so the
// component's timers and callbacks run on this thread.
void Pump(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Writes an IPv4 setting under /proc; the tests call it only after entering the private network,
// and it returns whether the stream is still good after the write.
bool Sysctl(const std::string& name, const std::string& value) {
  std::ofstream f("/proc/sys/net/ipv4/" + name);
  f << value;
  return static_cast<bool>(f);
}

// One callback's data; trace answers carry no bytes or ttl, ping answers no host.
struct Answer {
  std::string address, host;
  int bytes, ms, ttl;
  TAPingError status;
};

struct Recorder {
  std::vector<Answer> answers;
  std::vector<std::string> errors;
  int opens = 0, closes = 0;
  std::string openAddress, openHost;
  // Either handler can be left unset to show how the component runs without one.
  void Hook(TAPing& p, bool ping = true, bool trace = true) {
    if (ping)
      p.OnPing = [this](TAPing*, const std::string& a, int b, int ms, int ttl, TAPingError s) {
        answers.push_back({a, "", b, ms, ttl, s});
      };
    if (trace)
      p.OnTraceRoute = [this](TAPing*, const std::string& a, const std::string& h, int ms,
                              TAPingError s) {
        answers.push_back({a, h, 0, ms, 0, s});
      };
    p.OnError = [this](TAPing*, int code, const std::string& text) {
      errors.push_back(std::to_string(code) + " " + text);
    };
    p.OnOpen = [this](TAPing*, const std::string& a, const std::string& h, int) {
      ++opens;
      openAddress = a;
      openHost = h;
    };
    p.OnClose = [this](TAPing*) { ++closes; };
  }
};

// Every ICMP message on loopback, as a raw socket sees it (IP header included).
class Sniffer {
 public:
  // The raw socket is opened at construction, so only ICMP messages sent after it are seen.
  Sniffer() : fd_(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP)) {}
  ~Sniffer() { close(fd_); }
  // Drains queued messages without waiting; the header length is the low nibble in 32-bit words (5
  // gives 20 bytes), and only type 8, echo requests, are kept from their ICMP header on.
  std::vector<std::vector<uint8_t>> Requests() {
    std::vector<std::vector<uint8_t>> out;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) break;
      std::vector<uint8_t> b(2048);
      ssize_t n = recv(fd_, b.data(), b.size(), 0);
      if (n <= 0) break;
      const size_t hl = (b[0] & 0x0F) * 4u;
      if (b[hl] == 8) out.emplace_back(b.begin() + static_cast<long>(hl), b.begin() + n);
    }
    return out;
  }

 private:
  int fd_;
};

// Sends a forged ICMP message to 127.0.0.1 every 10 ms while it lives.
class Forger {
 public:
  // The thread sends the same bytes until the destructor sets stop_ and joins, so it ends before
  // icmp_ is destroyed.
  explicit Forger(std::vector<uint8_t> icmp) : icmp_(std::move(icmp)) {
    thread_ = std::thread([this] {
      int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      while (!stop_) {
        sendto(fd, icmp_.data(), icmp_.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      close(fd);
    });
  }
  ~Forger() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::vector<uint8_t> icmp_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Ones' complement sum of byte pairs taken low byte first, with an odd last byte added alone and
// carries folded back until it fits 16 bits; over a message with a right checksum it is 0xFFFF.
uint16_t Sum(const uint8_t* d, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i + 1 < n; i += 2) s += static_cast<uint32_t>(d[i] | (d[i + 1] << 8));
  if (n & 1) s += d[n - 1];
  while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
  return static_cast<uint16_t>(s);
}

// Whether this thread may use CAP_NET_RAW (threads it starts later inherit that).
bool SetRawCapability(bool on) {
  // Version 3 of the capability calls uses two 32-bit words per set, and the bit index modulo 32
  // selects the bit within its word.
  __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct d[2]{};
  if (syscall(SYS_capget, &h, d) != 0) return false;
  const uint32_t bit = 1u << (CAP_NET_RAW % 32);
  if (on)
    d[CAP_NET_RAW / 32].effective |= bit;
  else
    d[CAP_NET_RAW / 32].effective &= ~bit;
  // Only the effective set changes; the permitted set is untouched, so the capability can be
  // raised again.
  return syscall(SYS_capset, &h, d) == 0;
}

// CAP_NET_RAW out of use while it lives. It stays permitted and comes back at the end, so
// the tests that run after this one in the same process still open raw sockets.
class WithoutRawCapability {
 public:
  // dropped_ is true only if capset succeeded, and only then is the capability restored.
  WithoutRawCapability() : dropped_(SetRawCapability(false)) {}
  ~WithoutRawCapability() {
    if (dropped_) SetRawCapability(true);
  }
  bool dropped() const { return dropped_; }

 private:
  bool dropped_;
};

}  // namespace

// Trace route turns the default count of 4 into 30, keeps a count set by hand, and turning it off
// gives 4 again.
TEST(Ping, NewComponentAndTraceRouteCount) {
  TAPing p;
  EXPECT_EQ(p.Blocksize, 64);
  EXPECT_EQ(p.Delay, 1000);
  EXPECT_EQ(p.Count, 4);
  EXPECT_EQ(p.Timeout, 1000u);
  EXPECT_EQ(p.TimeToLive, 30);
  EXPECT_FALSE(p.Active());
  p.SetTraceRoute(true);
  EXPECT_EQ(p.Count, 30);
  p.Count = 7;
  p.SetTraceRoute(true);
  EXPECT_EQ(p.Count, 7);
  p.SetTraceRoute(false);
  EXPECT_EQ(p.Count, 4);
}

TEST(Ping, RequestsAndAnswersOfLoopback) {
  ASSERT_TRUE(kvtest::enterPrivateNetwork());
  Sniffer sniffer;
  TAPing p;
  Recorder r;
  r.Hook(p);
  p.SetHost("127.0.0.1");
  p.Delay = 20;
  p.SetActive(true);
  // The open event fires inside SetActive with the address and its resolved name.
  EXPECT_EQ(r.opens, 1);
  EXPECT_EQ(r.openAddress, "127.0.0.1");
  EXPECT_EQ(r.openHost, "localhost");
  Pump([&] { return r.closes > 0; });
  ASSERT_EQ(r.closes, 1);
  EXPECT_FALSE(p.Active());
  ASSERT_EQ(r.answers.size(), 4u);
  for (const Answer& a : r.answers) {
    EXPECT_EQ(a.address, "127.0.0.1");
    // A block size of 64 gives 76-byte requests, echoed back, so each answer counts the 20-byte IP
    // header plus 76.
    EXPECT_EQ(a.bytes, 20 + 76);
    EXPECT_EQ(a.ttl, 64);
    EXPECT_GE(a.ms, 0);
    EXPECT_LT(a.ms, 1000);
    EXPECT_EQ(a.status, peNoError);
  }
  auto requests = sniffer.Requests();
  ASSERT_EQ(requests.size(), 4u);
  for (size_t i = 0; i < requests.size(); ++i) {
    const std::vector<uint8_t>& q = requests[i];
    ASSERT_EQ(q.size(), 76u);
    // Code 0, identifier from the process id, sequence number from 0 in byte 6 with byte 7 zero.
    EXPECT_EQ(q[1], 0);
    const uint16_t pid = static_cast<uint16_t>(getpid());
    EXPECT_EQ(q[4], pid & 0xFF);  // least significant byte first
    EXPECT_EQ(q[5], pid >> 8);
    EXPECT_EQ(q[6], i);
    EXPECT_EQ(q[7], 0);
    for (size_t k = 12; k < 64; ++k) EXPECT_EQ(q[k], 0x45) << k;
    for (size_t k = 64; k < 76; ++k) EXPECT_EQ(q[k], 0) << k;
    EXPECT_EQ(Sum(q.data(), q.size()), 0xFFFF);  // the checksum makes the sum all ones
  }
}

TEST(Ping, TimeOutsLetTheRunGoOn) {
  ASSERT_TRUE(kvtest::enterPrivateNetwork());
  ASSERT_TRUE(Sysctl("icmp_echo_ignore_all", "1"));
  TAPing p;
  Recorder r;
  r.Hook(p);
  p.SetHost("127.0.0.1");
  p.Delay = 10;
  p.Count = 2;
  p.Timeout = 100;
  p.SetActive(true);
  Pump([&] { return r.closes > 0; });
  ASSERT_EQ(r.answers.size(), 2u);
  for (const Answer& a : r.answers) {
    EXPECT_EQ(a.address, "0.0.0.0");
    EXPECT_EQ(a.bytes, 0);
    EXPECT_EQ(a.ms, 0);
    EXPECT_EQ(a.ttl, 0);
    EXPECT_EQ(a.status, peTimeout);
  }
  EXPECT_TRUE(r.errors.empty());
}

TEST(Ping, StatusOfForgedMessages) {
  ASSERT_TRUE(kvtest::enterPrivateNetwork());
  ASSERT_TRUE(Sysctl("icmp_echo_ignore_all", "1"));  // only the forged messages answer
  // An identifier one above the process's own makes the forged reply belong to another process.
  const uint16_t other = static_cast<uint16_t>(getpid() + 1);
  struct Case {
    const char* what;
    std::vector<uint8_t> icmp;
    TAPingError status;
  } cases[] = {
      {"echo reply of another process",
       {0, 0, 0, 0, static_cast<uint8_t>(other), static_cast<uint8_t>(other >> 8), 0, 0, 1, 2, 3,
        4},
       peForeignReply},
      {"destination unreachable", {3, 1, 0, 0, 0, 0, 0, 0}, peUnreachable},
      {"time exceeded", {11, 0, 0, 0, 0, 0, 0, 0}, peNoError},
      {"an unknown type", {42, 0, 0, 0, 0, 0, 0, 0}, peOtherType},
      // (An ICMP message shorter than 8 bytes never reaches a raw socket on Linux.)
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The checksum is computed over the message with its field zero, complemented, and stored low
    // byte first in bytes 2 and 3.
    uint32_t s = 0;
    for (size_t i = 0; i + 1 < c.icmp.size(); i += 2) s += c.icmp[i] | (c.icmp[i + 1] << 8);
    while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
    const uint16_t sum = static_cast<uint16_t>(~s);
    c.icmp[2] = static_cast<uint8_t>(sum);
    c.icmp[3] = static_cast<uint8_t>(sum >> 8);
    Forger forger(c.icmp);
    TAPing p;
    Recorder r;
    r.Hook(p);
    p.SetHost("127.0.0.1");
    p.Delay = 10;
    p.Count = 1;
    p.SetActive(true);
    Pump([&] { return r.closes > 0; });
    ASSERT_EQ(r.answers.size(), 1u);
    EXPECT_EQ(r.answers[0].status, c.status);
    EXPECT_EQ(r.answers[0].address, "127.0.0.1");
    // The reported size is the 20-byte IP header plus the forged message.
    EXPECT_EQ(r.answers[0].bytes, 20 + static_cast<int>(c.icmp.size()));
  }
}

TEST(Ping, TraceRouteEndsAtTheDestination) {
  ASSERT_TRUE(kvtest::enterPrivateNetwork());
  TAPing p;
  Recorder r;
  r.Hook(p);
  p.SetHost("127.0.0.1");
  p.SetTraceRoute(true);
  p.ResolveHostname = true;
  p.TimeToLive = 9;
  p.Delay = 10;
  p.SetActive(true);
  Pump([&] { return r.closes > 0; });
  ASSERT_EQ(r.answers.size(), 1u);
  EXPECT_EQ(r.answers[0].address, "127.0.0.1");
  EXPECT_EQ(r.answers[0].host, "localhost");
  EXPECT_EQ(r.answers[0].status, peNoError);
  // The hops start at 1 and loopback answers at the first, so one answer ends the route and
  // TimeToLive is left at 2.
  EXPECT_EQ(p.TimeToLive, 2);  // started from 1 whatever it was
}

TEST(Ping, WithoutHandlerOneRequestEndsTheRun) {
  ASSERT_TRUE(kvtest::enterPrivateNetwork());
  Sniffer sniffer;
  TAPing p;
  Recorder r;
  // With neither answer handler set, one request is sent and the run closes.
  r.Hook(p, false, false);
  p.SetHost("127.0.0.1");
  p.Delay = 10;
  p.SetActive(true);
  Pump([&] { return r.closes > 0; });
  EXPECT_EQ(r.closes, 1);
  EXPECT_EQ(sniffer.Requests().size(), 1u);
}

TEST(Ping, StartFailures) {
  ASSERT_TRUE(kvtest::enterPrivateNetwork());
  struct Case {
    std::string host;
    int blocksize;
    std::string error;
  } cases[] = {
      {"no-such-host.invalid", 64, "-1 Unable to resolve hostname: no-such-host.invalid"},
      {"", 64, "-1 Unable to resolve hostname: "},
      {"127.0.0.1", 11, "-1 Invalid block size: 11 (12 to 1012 bytes)"},
      {"127.0.0.1", 1013, "-1 Invalid block size: 1013 (12 to 1012 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    TAPing p;
    Recorder r;
    r.Hook(p);
    p.SetHost(c.host);
    p.Blocksize = c.blocksize;
    p.SetActive(true);
    EXPECT_FALSE(p.Active());
    // A failed start opens nothing, leaves the component inactive and reports code -1 with its
    // text.
    EXPECT_EQ(r.opens, 0);
    EXPECT_EQ(r.errors, std::vector<std::string>{c.error});
  }
  // Unreachable network: sending fails, reported with the system's text; the run ends.
  TAPing p;
  Recorder r;
  r.Hook(p);
  // Inside the private network this address has no route, so sending fails with ENETUNREACH and no
  // answer is reported.
  p.SetHost("192.0.2.1");
  p.Delay = 10;
  p.SetActive(true);
  Pump([&] { return r.closes > 0; });
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0], std::to_string(ENETUNREACH) + " " + strerror(ENETUNREACH));
  EXPECT_TRUE(r.answers.empty());
}

TEST(Ping, UnprivilegedIcmpSocket) {
  ASSERT_TRUE(kvtest::enterPrivateNetwork());
  // Letting every group use the unprivileged ICMP socket, while raw sockets now fail, makes the
  // component run without them.
  ASSERT_TRUE(Sysctl("ping_group_range", "0 2147483647"));
  // Declared before the components, so it ends after their threads do.
  WithoutRawCapability unprivileged;
  ASSERT_TRUE(unprivileged.dropped());
  ASSERT_LT(socket(AF_INET, SOCK_RAW, IPPROTO_ICMP), 0);
  TAPing p;
  Recorder r;
  r.Hook(p);
  p.SetHost("127.0.0.1");
  p.Delay = 10;
  p.Count = 2;
  p.SetActive(true);
  Pump([&] { return r.closes > 0; });
  ASSERT_EQ(r.answers.size(), 2u) << (r.errors.empty() ? "" : r.errors[0]);
  for (const Answer& a : r.answers) {
    EXPECT_EQ(a.address, "127.0.0.1");
    EXPECT_EQ(a.bytes, 20 + 76);
    EXPECT_EQ(a.ttl, 64);
    EXPECT_EQ(a.status, peNoError);
  }
  // Trace route also works through the unprivileged socket.
  TAPing t;
  Recorder tr;
  tr.Hook(t);
  t.SetHost("127.0.0.1");
  t.SetTraceRoute(true);
  t.Delay = 10;
  t.SetActive(true);
  Pump([&] { return tr.closes > 0; });
  ASSERT_EQ(tr.answers.size(), 1u);
  EXPECT_EQ(tr.answers[0].status, peNoError);
}

int main(int argc, char** argv) {
  // The application object lets Pump process the component's events.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
