#pragma once
// Small servers for the time client's tests, run on a thread inside the test's private
// network: a UDP server that hands every datagram to a handler, a TCP server that hands
// every connection to one, and the SNTP reply a well-behaved server would send.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "components/time/ATimeClient.h"

namespace tcfix {

using Bytes = std::vector<unsigned char>;

inline int64_t RealNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline int64_t RealNowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline sockaddr_in Addr(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

inline int BoundSocket(int type, const char* ip, uint16_t port) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = Addr(ip, port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct FdGuard {
  int fd;
  explicit FdGuard(int f) : fd(f) {}
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
};

// The reply of a synchronized stratum-2 server whose clock is `shiftMs` ahead of the machine.
inline Bytes SntpReply(const Bytes& request, int64_t shiftMs = 0) {
  Bytes r(48, 0);
  r[0] = TASntpData::HeaderByte(liNoWarning, 3, smServer);
  r[1] = 2;
  r[2] = 6;
  r[3] = 0xEC;
  r[12] = 127, r[15] = 1;
  int64_t now = RealNowUs() + shiftMs * 1000;
  TASntpData::EncodeTimestampUs(r.data(), 16, now - 30'000'000);
  if (request.size() >= 48) std::memcpy(r.data() + 24, request.data() + 40, 8);
  TASntpData::EncodeTimestampUs(r.data(), 32, now);
  TASntpData::EncodeTimestampUs(r.data(), 40, RealNowUs() + shiftMs * 1000);
  return r;
}

// Runs `body` on a thread until the object goes; `wake` ends a poll early.
class Loop {
 public:
  ~Loop() { Stop(); }
  void Start(std::function<void(int wakeFd)> body) {
    wake_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this, body] { body(wake_); });
  }
  void Stop() {
    if (!thread_.joinable()) return;
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
    ::close(wake_);
  }

 private:
  std::thread thread_;
  int wake_ = -1;
};

// Waits for `fd` or the wake descriptor; true when fd is readable.
inline bool WaitReadable(int fd, int wakeFd) {
  pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  while (::poll(p, 2, -1) < 0) {
  }
  return !(p[1].revents & POLLIN) && (p[0].revents & POLLIN);
}

class UdpServer {
 public:
  using Handler = std::function<void(int fd, const Bytes& request, const sockaddr_in& from)>;
  UdpServer(const char* ip, uint16_t port, Handler handler) {
    fd_ = BoundSocket(SOCK_DGRAM, ip, port);
    if (fd_ < 0) return;
    loop_.Start([this, handler](int wake) {
      while (WaitReadable(fd_, wake)) {
        unsigned char buf[512];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) continue;
        ++requests;
        lastSourcePort = ntohs(from.sin_port);
        lastSourceAddress = ntohl(from.sin_addr.s_addr);
        handler(fd_, Bytes(buf, buf + n), from);
      }
    });
  }
  ~UdpServer() {
    loop_.Stop();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  static void Send(int fd, const Bytes& b, const sockaddr_in& to) {
    sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  std::atomic<int> requests{0};
  std::atomic<int> lastSourcePort{0};
  std::atomic<uint32_t> lastSourceAddress{0};

 private:
  int fd_ = -1;
  Loop loop_;
};

class TcpServer {
 public:
  using Handler = std::function<void(int client)>;
  TcpServer(const char* ip, uint16_t port, Handler handler) {
    fd_ = BoundSocket(SOCK_STREAM, ip, port);
    if (fd_ < 0 || ::listen(fd_, 8) != 0) return;
    loop_.Start([this, handler](int wake) {
      while (WaitReadable(fd_, wake)) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        handler(c);
        ::close(c);
      }
    });
  }
  ~TcpServer() {
    loop_.Stop();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  Loop loop_;
};

inline void SendAll(int fd, const std::string& s) {
  (void)!::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
}

}  // namespace tcfix
