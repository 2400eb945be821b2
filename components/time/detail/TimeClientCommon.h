#pragma once
// What the time client's files share and nobody else sees: the cancellable wait, the connect
// to each address in turn and the failure texts. The epoch and byte-order helpers of the wire
// formats are in ASntpData.h, for the time servers too.
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "components/time/ASntpData.h"
#include "components/time/ATimeClient.h"
#include "components/time/detail/Fd.h"
#include "platform/clock/clock.h"
#include "platform/core/dottedaddress.h"
#include "platform/core/tcp_connect.h"

namespace kv::timeclient {

using platform::TDateTime;

inline constexpr const char* kTimedOutText = "The server has timed out";
inline constexpr const char* kIncompleteText =
    "The server's answer was not complete when it timed out";
inline constexpr const char* kInvalidFormatText = "The received data format is invalid";
inline constexpr const char* kCancelledText = "The query was cancelled";

// Ports of the query kinds, in the order of TATimeProtocol.
inline constexpr uint16_t kProtocolPort[] = {37, 37, 13, 13, 123, 123, 123, 13};

inline bool IsTcp(TATimeProtocol p) {
  return p == tpTimeTcp || p == tpDayTimeTcp || p == tpNist;
}

// Thrown by a wait when the owner has aborted the client; GetTime ends the query with it.
struct QueryCancelled {};

// Waits until fd is ready for `events` (or has an error or a hang-up) before the monotonic
// deadline; false when the deadline passed first. A signalled cancel descriptor ends the
// query at once, whatever it waits for.
inline bool PollUntil(int fd, short events, int64_t deadline, int cancelFd) {
  for (;;) {
    const int64_t left = std::max<int64_t>(deadline - platform::monotonicMs(), 0);
    pollfd p[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
    const int r =
        ::poll(p, cancelFd >= 0 ? 2 : 1,
               static_cast<int>(std::min<int64_t>(left, std::numeric_limits<int>::max())));
    if (r < 0 && errno == EINTR) continue;
    if (cancelFd >= 0 && r > 0 && (p[1].revents & POLLIN)) throw QueryCancelled{};
    if (r <= 0) return false;
    return (p[0].revents & (events | POLLERR | POLLHUP)) != 0;
  }
}

// A receive that fails says why: a server (or its host, or the way there) that refused or
// could not be reached, as an ICMP error on our socket reports it, is a failed connection,
// not a server that was too slow.
inline constexpr int kConnectionErrors[] = {ECONNREFUSED, EHOSTUNREACH, ENETUNREACH,
                                            EHOSTDOWN,    ENETDOWN,     ECONNRESET};
inline TAErrorStatus ReceiveFailure(int err) {
  return std::find(std::begin(kConnectionErrors), std::end(kConnectionErrors), err) !=
                 std::end(kConnectionErrors)
             ? esConnectFailed
             : esTimeout;
}

inline int64_t SteadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline int64_t PreciseUtcUs() {
  return platform::nowUtcUs();
}

// The Unix milliseconds that stand for TDateTime 0 ("never").
inline int64_t NeverMs() {
  return platform::dateTimeToUnixMs(0.0);
}

inline TDateTime ToDateTime(int64_t unixMs) {
  return platform::unixMsToDateTime(unixMs);
}

inline int32_t Saturate32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

inline std::string Dotted(const in_addr& a) {
  return platform::DottedAddress(a);
}

inline std::string ErrnoText(int code) {
  return code ? std::strerror(code) : std::string();
}

// The resolver's failures by their own names: its codes are not errno values, and a bare
// negative number in the log reads as one.
inline constexpr struct {
  int code;
  const char* name;
} kResolverErrors[] = {
    {EAI_NONAME, "EAI_NONAME"}, {EAI_AGAIN, "EAI_AGAIN"},           {EAI_FAIL, "EAI_FAIL"},
    {EAI_FAMILY, "EAI_FAMILY"}, {EAI_MEMORY, "EAI_MEMORY"},         {EAI_SERVICE, "EAI_SERVICE"},
    {EAI_NODATA, "EAI_NODATA"}, {EAI_ADDRFAMILY, "EAI_ADDRFAMILY"},
};

inline std::string ResolverText(int rc) {
  std::string name = std::to_string(rc);
  for (const auto& e : kResolverErrors)
    if (e.code == rc) name = e.name;
  return std::string(gai_strerror(rc)) + " (resolver: " + name + ")";
}

inline constexpr const char* kIpv4OnlyText = "the time client speaks IPv4 only";

// A time server's or proxy's name or dotted address as its IPv4 addresses, in the
// resolver's order, each once. Empty on success; else why not, with `code` the errno where
// the system gave one, 0 otherwise. An IPv6 address ("::1", "[::1]", "fe80::1%lo") is said
// to be one; no host name holds a ":".
inline std::string ResolveIpv4All(const std::string& name, std::vector<in_addr>& out, int& code) {
  code = 0;
  out.clear();
  in_addr given{};
  if (inet_pton(AF_INET, name.c_str(), &given) == 1) {
    out.push_back(given);
    return std::string();
  }
  if (name.find(':') != std::string::npos) return name + " is an IPv6 address; " + kIpv4OnlyText;
  // Both families asked at once: a name that has IPv6 addresses only is told apart from one
  // that has none, without a second wait on the resolver.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (rc == EAI_SYSTEM) {
    code = errno;
    return std::strerror(code);
  }
  if (rc != 0) return ResolverText(rc);
  out = platform::distinctIpv4(found);
  bool v6Only = false;
  for (const addrinfo* a = found; a; a = a->ai_next) v6Only = v6Only || a->ai_family == AF_INET6;
  if (found) freeaddrinfo(found);
  if (!out.empty()) return std::string();
  return v6Only ? name + " has IPv6 addresses only; " + kIpv4OnlyText : ResolverText(EAI_NODATA);
}

// The first of them, for a datagram: nothing tells a dead address from a slow one there.
inline std::string ResolveIpv4(const std::string& name, in_addr& out, int& code) {
  std::vector<in_addr> all;
  const std::string why = ResolveIpv4All(name, all, code);
  if (why.empty()) out = all.front();
  return why;
}

// Binds `fd` to a port the system picks on 127.0.0.1; `at` gets the address bound. False when
// either step fails.
inline bool BindLoopback(int fd, sockaddr_in& at) {
  at = sockaddr_in{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  return ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
         ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) == 0;
}

// Asks the kernel to stamp each datagram with its arrival on `fd`.
inline void StampArrivals(int fd) {
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

// A TCP connection to `port` of the first of `addresses` that takes one: a name is served
// by any of its addresses, so one that refuses or does not answer within timeoutMs passes
// the connection on to the next, and all of them together get the one bound of every
// connect (platform/core/tcp_connect.h). Returns the non-blocking descriptor, with the address in
// `used`; -1 with `err` the last address's failure, and `noSocket` set when no socket could
// be made at all. Arrivals are stamped from the start: a server may answer at once.
inline int ConnectEach(const std::vector<in_addr>& addresses, uint16_t port, int timeoutMs,
                       int cancelFd, in_addr& used, int& err, bool& noSocket) {
  int current = -1;  // the socket of the address being tried; it goes when the next comes
  platform::ConnectRequest request;
  request.port = port;
  request.perAddressMs = timeoutMs;
  request.cancelFd = cancelFd;
  request.open = [&current](size_t) {
    if (current >= 0) ::close(current);
    current = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (current >= 0) StampArrivals(current);
    return current;
  };
  platform::ConnectResult result;
  const platform::ConnectEnd end = platform::connectEach(addresses, request, result);
  if (end != platform::ConnectEnd::Connected && current >= 0) ::close(current);
  if (end == platform::ConnectEnd::Cancelled) throw QueryCancelled{};
  err = result.error;
  noSocket = result.noSocket;
  if (end != platform::ConnectEnd::Connected) return -1;
  used = addresses[result.index];
  return current;
}

// recvfrom that also gives the datagram's arrival in Unix microseconds of this process's
// clock: the kernel's stamp when the socket has them (so a datagram that waited in the
// queue is dated when it came, not when it was read), else the moment it was read. With
// arrivalMonoMs, the same moment on the monotonic clock (platform::clockMonotonicMs), worked
// out as it is read from the age of the kernel's stamp on the machine's own clock: a step of
// the system clock after the read (someone setting the clock while a server keeps its
// connection open, or while an SNTP request is out) moves it no more. The monotonic clock is
// taken as it stood before the read, with the machine's clocks beside it: the bytes were there
// then, and a monotonic clock moved on while they were being taken in (a simulated one, by
// whoever waited for them to be read) does not date them.
inline ssize_t ReceiveStamped(int fd, unsigned char* buf, size_t size, int flags, sockaddr_in& from,
                              int64_t& arrivalUs, int64_t* arrivalMonoMs = nullptr) {
  iovec io{buf, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr h{};
  h.msg_name = &from;
  h.msg_namelen = sizeof from;
  h.msg_iov = &io;
  h.msg_iovlen = 1;
  h.msg_control = control;
  h.msg_controllen = sizeof control;
  const int64_t monoBeforeMs = arrivalMonoMs != nullptr ? platform::clockMonotonicMs() : 0;
  timespec realBefore{};
  clock_gettime(CLOCK_REALTIME, &realBefore);
  const int64_t steadyBeforeUs = SteadyUs();
  const ssize_t n = ::recvmsg(fd, &h, flags);
  const int64_t readAt = SteadyUs();
  if (n < 0) return n;
  // The monotonic clock when the read returned, and at a moment on the machine's own clocks.
  const int64_t readMonoMs = monoBeforeMs + (readAt - steadyBeforeUs) / 1000;
  for (cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec ts;
      std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
      const int64_t stampUs = int64_t{ts.tv_sec} * 1'000'000 + ts.tv_nsec / 1000;
      arrivalUs = stampUs + platform::machineOffsetUs();
      if (arrivalMonoMs != nullptr) {
        const int64_t beforeUs = int64_t{realBefore.tv_sec} * 1'000'000 + realBefore.tv_nsec / 1000;
        // Bytes that came during the read are dated by their stamp, yet never after the read.
        *arrivalMonoMs = std::min(monoBeforeMs + (stampUs - beforeUs) / 1000, readMonoMs);
      }
      return n;
    }
  }
  // The precise clock, less the time it took to read it.
  const int64_t sinceReadUs = SteadyUs() - readAt;
  arrivalUs = PreciseUtcUs() - sinceReadUs;
  if (arrivalMonoMs != nullptr) *arrivalMonoMs = readMonoMs;
  return n;
}

}  // namespace kv::timeclient
