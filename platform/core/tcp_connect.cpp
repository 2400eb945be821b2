// A name's addresses in turn under one bound (tcpconnect.h).
#include "platform/core/tcp_connect.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

namespace platform {
namespace {

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

enum class Wait { Ready, TimedOut, Cancelled };

// Waits for the connect on fd to end, at most ms, or for cancelFd to turn readable.
Wait awaitConnect(int fd, int ms, int cancelFd) {
  // The deadline is fixed once, so a poll cut short by a signal retries with only the time that is
  // left, not the whole ms again.
  const int64_t end = steadyMs() + ms;
  for (;;) {
    pollfd p[2] = {{fd, POLLOUT, 0}, {cancelFd, POLLIN, 0}};
    const int64_t left = std::max<int64_t>(end - steadyMs(), 0);
    // With no cancelFd only the socket's entry is passed, so poll watches one descriptor.
    const int r = ::poll(p, cancelFd >= 0 ? 2 : 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    // Cancellation is checked before readiness, so an abort that comes together with the connect's
    // end still wins.
    if (cancelFd >= 0 && r > 0 && (p[1].revents & POLLIN)) return Wait::Cancelled;
    if (r > 0 && (p[0].revents & (POLLOUT | POLLERR | POLLHUP))) return Wait::Ready;
    // A poll failure other than EINTR is reported as a timeout too.
    if (r <= 0) return Wait::TimedOut;
  }
}

// One address: 0 when the socket connected, else why not.
int connectOne(int fd, const in_addr& address, uint16_t port, int waitMs, int cancelFd,
               bool& cancelled) {
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  remote.sin_addr = address;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0) return 0;
  // EINTR is taken like EINPROGRESS: the connect goes on in the background, and its end is waited
  // for.
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  switch (awaitConnect(fd, waitMs, cancelFd)) {
    case Wait::Cancelled:
      cancelled = true;
      return ECANCELED;
    case Wait::TimedOut:
      return ETIMEDOUT;
    case Wait::Ready:
      break;
  }
  int err = 0;
  socklen_t len = sizeof err;
  // Readiness says only that the attempt ended; SO_ERROR holds its outcome, 0 when it connected.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  return err;
}

}  // namespace

std::vector<in_addr> distinctIpv4(const addrinfo* list) {
  // Each address with its place, sorted by address (then place): the first of each run is
  // the one kept, and the kept ones go back into the resolver's order.
  std::vector<std::pair<uint32_t, size_t>> byAddress;
  std::vector<in_addr> all;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_family != AF_INET || !a->ai_addr) continue;
    all.push_back(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr);
    byAddress.emplace_back(all.back().s_addr, all.size() - 1);
  }
  std::sort(byAddress.begin(), byAddress.end());
  std::vector<bool> keep(all.size(), false);
  for (size_t i = 0; i < byAddress.size(); ++i)
    if (i == 0 || byAddress[i].first != byAddress[i - 1].first) keep[byAddress[i].second] = true;
  std::vector<in_addr> out;
  for (size_t i = 0; i < all.size(); ++i)
    if (keep[i]) out.push_back(all[i]);
  return out;
}

ConnectEnd connectEach(const std::vector<in_addr>& addresses, const ConnectRequest& request,
                       ConnectResult& result) {
  result = ConnectResult{};
  // Stays the error only when addresses is empty, so no attempt was made.
  result.error = EADDRNOTAVAIL;
  const ConnectBudget budget(request.perAddressMs);
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0 && request.stop && request.stop()) return ConnectEnd::Cancelled;
    // A wait of 0 or less means the total has run out: the loop ends with ETIMEDOUT, and no
    // further address is tried.
    const int waitMs = budget.nextWaitMs();
    if (waitMs <= 0) {
      result.error = ETIMEDOUT;
      break;
    }
    const int fd = request.open(i);
    // A socket that cannot be made ends the whole connection, not just this address.
    if (fd < 0) {
      result.error = errno;
      result.noSocket = true;
      return ConnectEnd::Failed;
    }
    bool cancelled = false;
    result.error = connectOne(fd, addresses[i], request.port, waitMs, request.cancelFd, cancelled);
    // Cancelled returns at once, leaving the socket with the caller, as open's contract has it.
    if (cancelled) return ConnectEnd::Cancelled;
    if (result.error == 0) {
      result.fd = fd;
      result.index = i;
      return ConnectEnd::Connected;
    }
  }
  return ConnectEnd::Failed;
}

}  // namespace platform
