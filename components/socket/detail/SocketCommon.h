#pragma once
// What the socket family's files share and nobody else sees: the tick count of the idle
// timers, address helpers, the wait on a socket and a wake latch, and the renewal of a stream
// socket after a failed connect.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "components/socket/ASocket.h"
#include "components/socket/detail/ConnectionDeadline.h"
#include "platform/core/dottedaddress.h"
#include "platform/core/tcp_connect.h"

namespace kv::sockets {

// Tick count for TimerVal: milliseconds since the first use, 1 .. 2^31-1, wrapping, never 0,
// so "set" and "not yet set" stay apart whatever the machine's uptime.
inline int32_t SocketTick() {
  static const auto base = std::chrono::steady_clock::now();
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - base)
          .count();
  return static_cast<int32_t>(ms % 0x7FFFFFFF) + 1;
}

inline int32_t TickElapsed(int32_t from, int32_t to) {
  int64_t d = static_cast<int64_t>(to) - from;
  if (d < 0) d += 0x7FFFFFFF;
  return static_cast<int32_t>(d);
}

using platform::DottedAddress;
using platform::ParseDottedAddress;

// The IPv4 addresses of a host name, asked of the system's resolver (it may wait for a name
// server), in the resolver's order, each once. Returns 0, or the failure's code: negative
// for the resolver's own (EAI_*), the errno of a system failure.
inline int ResolveAll(const std::string& name, std::vector<in_addr>& addresses) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // each address once, not once for every socket type
  addrinfo* res = nullptr;
  int rc = getaddrinfo(name.c_str(), nullptr, &hints, &res);
  if (rc != 0 || !res) {
    int code = rc == EAI_SYSTEM ? errno : (rc != 0 ? rc : EAI_NONAME);
    if (res) freeaddrinfo(res);
    return code;
  }
  addresses = platform::distinctIpv4(res);
  freeaddrinfo(res);
  return 0;
}

// The first IPv4 address of a host name; as ResolveAll.
inline int ResolveName(const std::string& name, in_addr& address) {
  std::vector<in_addr> all;
  const int code = ResolveAll(name, all);
  if (code == 0) address = all.front();
  return code;
}

// Waits until fd has one of events, the wake latch is set, or timeoutNs passes (-1: no
// limit). Returns poll's result; revents of fd (0 when only the latch woke it) in *fdEvents.
inline int WaitFor(int fd, short events, int wakeFd, int64_t timeoutNs, short* fdEvents,
                   bool* woken) {
  pollfd p[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
  int n = wakeFd >= 0 ? 2 : 1;
  if (fd < 0) p[0].fd = -1;  // poll ignores it
  timespec ts{}, *tsp = nullptr;
  if (timeoutNs >= 0) {
    ts.tv_sec = timeoutNs / 1'000'000'000;
    ts.tv_nsec = timeoutNs % 1'000'000'000;
    tsp = &ts;
  }
  int r = ppoll(p, n, tsp, nullptr);
  *fdEvents = r > 0 ? p[0].revents : 0;
  *woken = r > 0 && n == 2 && (p[1].revents & POLLIN);
  return r;
}

inline constexpr int64_t kHalfMs = 500'000;  // ns

// What a socket that the system reports readable with nothing to read tells: -1 nothing
// ended (an empty datagram, taken off the queue), 0 the peer closed the connection, else the
// error that broke it (read off the socket). Revents are the readiness poll found.
inline int ReadableEnd(int fd, short revents) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  int type = 0;
  len = sizeof type;
  const bool datagram = getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_DGRAM;
  if (err != 0) return err;
  if (datagram && !(revents & (POLLHUP | POLLNVAL))) {
    char none;
    // Takes the empty datagram off the queue: there is nothing in it to lose.
    (void)!recv(fd, &none, 0, MSG_DONTWAIT);
    return -1;
  }
  return 0;
}

// The kind of error a broken connection is reported with: a datagram socket's failed read,
// a stream's failed close.
inline TASocketError BrokenKind(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_DGRAM
             ? seReceiveFailed
             : seClosingFailed;
}

inline bool SetNonBlocking(int fd) {
  int fl = fcntl(fd, F_GETFL);
  return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

// A fresh stream socket under the number fd (a failed connect leaves a TCP socket unusable),
// with the time-outs of the old one and bound to Local when given. The descriptor's number
// stays: the owner knows the connection by it.
inline bool RenewStreamSocket(int fd, const sockaddr_in* Local) {
  timeval send{}, receive{};
  socklen_t size = sizeof send;
  getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, &size);
  size = sizeof receive;
  getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, &size);
  const int fresh = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fresh < 0) return false;
  bool ok = setsockopt(fresh, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send) == 0 &&
            setsockopt(fresh, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive) == 0 &&
            (!Local || bind(fresh, reinterpret_cast<const sockaddr*>(Local), sizeof *Local) == 0);
  ok = ok && dup3(fresh, fd, O_CLOEXEC) == fd;
  ::close(fresh);
  return ok;
}

}  // namespace kv::sockets
