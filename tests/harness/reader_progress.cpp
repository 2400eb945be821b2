/*
 * Implements ReaderProgress from the kernel's counters for a socket it finds among this process's
 * own descriptors. Attach scans /proc/self/fd for the TCP socket whose peer is the given address,
 * stores the descriptor and the bytes already read, and wakes WaitAttached. WaitRead then polls
 * the bytes received, less those still queued, until the count since Attach reaches its target.
 * Every reading first checks that the descriptor is still a stream socket to that peer, so a
 * closed and reused number reads as -1 rather than as another connection's count.
 */
#include "tests/harness/reader_progress.h"

#include <dirent.h>
#include <linux/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace kvtest {

namespace {

// Compares family, port and address only; both sides keep port and address in network byte order,
// so no conversion is needed.
bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
         a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// Whether fd is a TCP socket connected to `peer`.
bool ConnectedTo(int fd, const sockaddr_in& peer) {
  int type = 0;
  socklen_t typeLength = sizeof type;
  sockaddr_in other{};
  socklen_t length = sizeof other;
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_STREAM &&
         ::getpeername(fd, reinterpret_cast<sockaddr*>(&other), &length) == 0 &&
         length == sizeof other && SameEndpoint(other, peer);
}

}  // namespace

int64_t ReaderProgress::ReadSoFar(int fd) const {
  if (fd < 0 || !ConnectedTo(fd, peer_)) return -1;
  tcp_info info{};
  socklen_t length = sizeof info;
  int waiting = 0;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      ::ioctl(fd, FIONREAD, &waiting) != 0)
    return -1;
  // tcpi_bytes_received counts what arrived and FIONREAD what still waits, e.g. 1500 received with
  // 200 waiting gives 1300 taken by the owner.
  return static_cast<int64_t>(info.tcpi_bytes_received) - waiting;
}

bool ReaderProgress::Attach(const sockaddr_in& peer) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return false;
  int found = -1;
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == ::dirfd(dir)) continue;
    // There is no break, so the last matching descriptor in the listing wins.
    if (ConnectedTo(static_cast<int>(fd), peer)) found = static_cast<int>(fd);
  }
  ::closedir(dir);
  if (found < 0) return false;
  std::lock_guard<std::mutex> hold(lock_);
  fd_ = found;
  peer_ = peer;
  start_ = ReadSoFar(found);
  attached_.notify_all();
  return start_ >= 0;
}

bool ReaderProgress::WaitAttached(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(lock_);
  return attached_.wait_for(hold, timeout, [this] { return fd_ >= 0; });
}

bool ReaderProgress::WaitRead(int64_t bytes, std::chrono::milliseconds timeout) {
  int fd;
  int64_t start;
  {
    std::lock_guard<std::mutex> hold(lock_);
    fd = fd_;
    start = start_;
  }
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const int64_t read = ReadSoFar(fd);
    if (read < 0) return false;
    if (read - start >= bytes) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    // Polls, because nothing here is signalled when the owner takes bytes from the socket.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

int ReaderProgress::Waiting() const {
  std::lock_guard<std::mutex> hold(lock_);
  int waiting = 0;
  if (fd_ < 0 || !ConnectedTo(fd_, peer_) || ::ioctl(fd_, FIONREAD, &waiting) != 0) return -1;
  return waiting;
}

void ReaderProgress::Reset() {
  std::lock_guard<std::mutex> hold(lock_);
  fd_ = -1;
  start_ = 0;
}

}  // namespace kvtest
