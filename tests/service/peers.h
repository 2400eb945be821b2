#pragma once
// Time sources for the synchronization tests inside a private network: chronyd and xinetd as
// the real peers, and small servers of our own where a test needs a source it controls (a
// NIST daytime server, an SNTP server whose clock is off, SNTP broadcasts).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "components/time/ATimeClient.h"
#include "platform/core/datetime.h"
#include "tests/harness/harness.h"

#define SYNC_ENTER_PRIVATE_NETWORK()                                              \
  do {                                                                            \
    if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no network namespaces"; \
    ASSERT_TRUE(kvtest::enterPrivateNetwork());                                   \
  } while (0)

#define SYNC_REQUIRE_PROGRAM(name) \
  if (kvtest::findProgram(name).empty()) GTEST_SKIP() << name " is not installed"

namespace synctest {

using Bytes = std::vector<uint8_t>;

// The machine's own clock: what the peers serve, whatever the stage's clock says.
inline int64_t MachineNowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}
inline int64_t MachineNowMs() {
  return MachineNowUs() / 1000;
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
}
inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline sockaddr_in Address(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// A server on a thread of its own that hands each datagram, or each accepted connection, to
// its handler until it goes.
class Responder {
 public:
  using DatagramHandler = std::function<void(int fd, const Bytes& data, const sockaddr_in& from)>;
  using ConnectionHandler = std::function<void(int fd)>;

  Responder(int type, const char* ip, uint16_t port) {
    fd_ = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = Address(ip, port);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
          (type != SOCK_STREAM || ::listen(fd_, 8) == 0);
    wake_ = eventfd(0, EFD_CLOEXEC);
  }
  static std::unique_ptr<Responder> Udp(const char* ip, uint16_t port, DatagramHandler h) {
    auto r = std::make_unique<Responder>(SOCK_DGRAM, ip, port);
    r->Run([fd = r->fd_, h] {
      Bytes buf(2048);
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n =
          ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n >= 0) h(fd, Bytes(buf.begin(), buf.begin() + n), from);
    });
    return r;
  }
  static std::unique_ptr<Responder> Tcp(const char* ip, uint16_t port, ConnectionHandler h) {
    auto r = std::make_unique<Responder>(SOCK_STREAM, ip, port);
    r->Run([fd = r->fd_, h] {
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      h(c);
      ::close(c);
    });
    return r;
  }
  ~Responder() {
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    ::close(wake_);
  }
  bool ok() const { return ok_; }
  int count() const { return count_; }

 private:
  void Run(std::function<void()> one) {
    thread_ = std::thread([this, one] {
      for (;;) {
        pollfd p[2] = {{wake_, POLLIN, 0}, {fd_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        if (p[0].revents) return;
        if (p[1].revents) {
          // Counted before the answer goes: the client may look as soon as it has it.
          ++count_;
          one();
        }
      }
    });
  }
  int fd_ = -1, wake_ = -1;
  bool ok_ = false;
  std::atomic<int> count_{0};
  std::thread thread_;
};

// The answer of a stratum-2 server whose clock is shiftMs ahead of the machine's.
inline Bytes SntpReply(const Bytes& request, int64_t shiftMs = 0) {
  Bytes r(48, 0);
  r[0] = TASntpData::HeaderByte(liNoWarning, 3, smServer);
  r[1] = 2;
  r[2] = 6;
  r[3] = 0xEC;
  const int64_t now = MachineNowUs() + shiftMs * 1000;
  TASntpData::EncodeTimestampUs(r.data(), 16, now - 30'000'000);
  if (request.size() >= 48) std::memcpy(r.data() + 24, request.data() + 40, 8);
  TASntpData::EncodeTimestampUs(r.data(), 32, now);
  TASntpData::EncodeTimestampUs(r.data(), 40, MachineNowUs() + shiftMs * 1000);
  return r;
}

// A scripted SNTP server whose clock is shiftMs ahead of the machine's.
inline std::unique_ptr<Responder> SntpServer(const char* ip, int64_t shiftMs) {
  return Responder::Udp(ip, 123, [shiftMs](int fd, const Bytes& req, const sockaddr_in& from) {
    const Bytes reply = SntpReply(req, shiftMs);
    ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from),
             sizeof from);
  });
}

// Asks an SNTP server once; the reply's first two bytes (header, stratum), or {} for none.
inline Bytes AskSntp(const char* ip, uint16_t port = 123) {
  Bytes reply;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  timeval wait{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  Bytes request(48, 0);
  request[0] = 0x23;  // version 4, client
  sockaddr_in to = Address(ip, port);
  ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  unsigned char buf[64];
  const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ::close(fd);
  if (n >= 2) reply.assign(buf, buf + 2);
  return reply;
}

// A broadcast packet (mode 5) that says it is utcUs.
inline Bytes SntpBroadcast(int64_t utcUs) {
  Bytes r(48, 0);
  r[0] = TASntpData::HeaderByte(liNoWarning, 4, smBroadcast);
  r[1] = 2;
  r[2] = 6;
  r[3] = 0xEC;
  TASntpData::EncodeTimestampUs(r.data(), 16, utcUs - 30'000'000);
  TASntpData::EncodeTimestampUs(r.data(), 40, utcUs);
  return r;
}

inline bool SendUdp(const char* ip, uint16_t port, const Bytes& data) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  // From loopback's own address: routes of lo pick none for the group or a broadcast.
  sockaddr_in self = Address("127.0.0.1", 0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self);
  sockaddr_in a = Address(ip, port);
  bool ok = ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
            static_cast<ssize_t>(data.size());
  ::close(fd);
  return ok;
}

// A NIST daytime line for the machine's time now.
inline std::string NistLine() {
  const int64_t ms = MachineNowMs();
  const platform::DateTimeParts p = platform::unixMsToParts(ms);
  const int64_t mjd = ms / platform::kMsPerDay + 40587;
  char text[96];
  std::snprintf(
      text, sizeof text, "\n%05lld %02d-%02d-%02d %02d:%02d:%02d 00 0 0 123.4 UTC(NIST) *\n",
      static_cast<long long>(mjd), p.year % 100, p.month, p.day, p.hour, p.minute, p.second);
  return text;
}

// Lets lo carry the multicast group and local broadcasts.
inline bool OpenLoopbackToGroups() {
  return kvtest::runCommand({"ip", "link", "set", "lo", "multicast", "on"}) == 0 &&
         kvtest::runCommand({"ip", "route", "add", "224.0.0.0/4", "dev", "lo"}) == 0 &&
         kvtest::runCommand({"ip", "route", "add", "broadcast", "255.255.255.255", "dev", "lo",
                             "table", "local"}) == 0;
}

// chronyd serving its own clock on UDP `port` (never steering it), all its files in dir.
inline bool StartChronyd(kvtest::PeerProcess& peer, const std::string& dir, int port = 123,
                         const std::string& extra = "") {
  WriteFile(dir + "/chrony.conf", "local stratum 5\nallow 127.0.0.1\nport " + std::to_string(port) +
                                      "\ncmdport 0\nbindcmdaddress /\npidfile " + dir +
                                      "/chronyd.pid\ndriftfile " + dir + "/drift\n" + extra);
  return peer.start({"chronyd", "-x", "-d", "-u", "root", "-f", dir + "/chrony.conf"},
                    dir + "/chronyd.log");
}

// Waits until an SNTP server at 127.0.0.1 answers (a fresh chronyd may call itself
// unsynchronized for a moment).
inline bool WaitSntpAnswers(std::chrono::milliseconds timeout) {
  TATimeClient c;
  c.SetProtocol(tpSntp);
  c.SetHost("127.0.0.1");
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (c.GetTime()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// xinetd's internal Time and Daytime services over TCP and UDP on 127.0.0.1, in UTC.
inline bool StartXinetd(kvtest::PeerProcess& peer, const std::string& dir) {
  std::string conf = "defaults\n{\n}\n";
  for (const char* service : {"time", "daytime"}) {
    for (const char* kind : {"stream", "dgram"}) {
      const bool stream = std::string(kind) == "stream";
      conf += std::string("service ") + service + "\n{\n  type = INTERNAL\n  id = " + service +
              "-" + kind + "\n  socket_type = " + kind +
              "\n  protocol = " + (stream ? "tcp" : "udp") +
              "\n  user = root\n  wait = " + (stream ? "no" : "yes") + "\n  bind = 127.0.0.1\n}\n";
    }
  }
  WriteFile(dir + "/xinetd.conf", conf);
  setenv("TZ", "UTC0", 1);  // xinetd's Daytime text is in its own zone
  return peer.start(
             {"xinetd", "-dontfork", "-f", dir + "/xinetd.conf", "-pidfile", dir + "/xinetd.pid"},
             dir + "/xinetd.log") &&
         kvtest::waitForTcpPort(37, std::chrono::seconds(5)) &&
         kvtest::waitForTcpPort(13, std::chrono::seconds(5)) &&
         kvtest::waitForUdpPort(37, std::chrono::seconds(5)) &&
         kvtest::waitForUdpPort(13, std::chrono::seconds(5));
}

}  // namespace synctest
