// The activity of the time client: periodic queries, or listening for SNTP broadcast and
// multicast packets, on a thread of its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "components/time/ATimeClient.h"
#include "components/time/detail/TimeClientCommon.h"
#include "platform/clock.h"

using namespace kv::timeclient;

void TATimeClient::SetInterval(int ms) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    interval_ = ms;
  }
  // A running timer picks up the new period at once.
  std::shared_ptr<Worker> w = CurrentWorker();
  if (w) {
    uint64_t one = 1;
    (void)!::write(w->wakeFd, &one, sizeof one);
  }
}

void TATimeClient::SetActive(bool value) {
  std::lock_guard<std::recursive_mutex> guard(activeMu_);
  if (value == active_) return;
  if (!value) {
    std::shared_ptr<Worker> w = CurrentWorker();
    bool wasListening = w && w->listenFd >= 0;
    StopWorker();
    active_ = false;
    if (wasListening) busy_ = false;  // queries are possible again
    return;
  }
  bool listening = Protocol() == tpMulticastSntp;
  if (StartWorker(listening)) active_ = true;
}

bool TATimeClient::StartWorker(bool listening) {
  // A worker that stopped itself from one of its own events may still be finishing.
  if (workerThread_.joinable()) {
    if (workerThread_.get_id() == std::this_thread::get_id())
      workerThread_.detach();
    else
      workerThread_.join();
  }
  auto w = std::make_shared<Worker>();
  if (listening) {
    ResetError();
    w->listenFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (w->listenFd < 0) return Fail(esSocketError, errno);
    StampArrivals(w->listenFd);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kProtocolPort[tpMulticastSntp]);
    std::string localIp = LocalIp();
    if (!localIp.empty() && inet_pton(AF_INET, localIp.c_str(), &local.sin_addr) != 1)
      return Fail(esSocketError, EADDRNOTAVAIL);
    if (::bind(w->listenFd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      return Fail(esSocketError, errno);
    ip_mreq group{};
    inet_pton(AF_INET, MulticastGroup, &group.imr_multiaddr);
    group.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(w->listenFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
      // Without a route for the group (a network with no default route) it cannot be
      // joined, yet broadcasts to 255.255.255.255 still reach the port: say so once, and
      // listen for them.
      const int err = errno;
      Fail(esSocketError, err,
           std::string("The multicast group ") + MulticastGroup + " could not be joined (" +
               ErrnoText(err) + "); listening for broadcasts only");
    }
  }
  w->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (w->wakeFd < 0) return Fail(esSocketError, errno);
  if (listening) busy_ = true;  // no query while the port is ours
  {
    std::lock_guard<std::mutex> lock(mu_);
    worker_ = w;
  }
  workerThread_ = std::thread(&TATimeClient::WorkerLoop, this, w);
  return true;
}

void TATimeClient::StopWorker() {
  std::shared_ptr<Worker> w;
  {
    std::lock_guard<std::mutex> lock(mu_);
    w.swap(worker_);
  }
  if (w) {
    w->stop = true;
    uint64_t one = 1;
    (void)!::write(w->wakeFd, &one, sizeof one);
  }
  if (!workerThread_.joinable()) return;
  // From one of its own events the worker cannot be joined; it ends when the event returns
  // and its sockets close with its last reference.
  if (workerThread_.get_id() == std::this_thread::get_id())
    workerThread_.detach();
  else
    workerThread_.join();
}

void TATimeClient::WorkerLoop(std::shared_ptr<Worker> w) {
  while (!w->stop) {
    pollfd fds[2] = {{w->wakeFd, POLLIN, 0}, {w->listenFd, POLLIN, 0}};
    int timeout = -1;
    if (w->listenFd < 0) {
      int interval = Interval();
      timeout = interval > 0 ? interval : -1;
    }
    int r = ::poll(fds, w->listenFd >= 0 ? 2 : 1, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (w->stop) break;
    if (fds[0].revents) {
      uint64_t count;
      (void)!::read(w->wakeFd, &count, sizeof count);
      continue;
    }
    try {
      if (w->listenFd >= 0) {
        if (fds[1].revents) ReadDatagram(w->listenFd);
      } else if (r == 0) {
        GetTime();
      }
    } catch (...) {
      // A handler's exception must not end the process from this thread; the activity goes on.
    }
  }
}

void TATimeClient::OnTimer() {
  std::shared_ptr<Worker> w = CurrentWorker();
  if (w && w->listenFd >= 0) {
    int waiting = 0;
    if (::ioctl(w->listenFd, FIONREAD, &waiting) == 0 && waiting > 0) ReadDatagram(w->listenFd);
    return;
  }
  GetTime();
}

void TATimeClient::ReadDatagram(int fd) {
  unsigned char buf[100];
  sockaddr_in from{};
  int64_t arrivalUs = 0;
  const ssize_t n = ReceiveStamped(fd, buf, sizeof buf, MSG_DONTWAIT, from, arrivalUs);
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return;
    Fail(esSocketError, errno);
    return;
  }
  ResetError();
  {
    std::lock_guard<std::mutex> lock(mu_);
    serverAddress_ = Dotted(from.sin_addr);
    timeValid_ = false;
  }
  DecodeSntp(buf, static_cast<int>(n), true, arrivalUs);
  if (!TimeValid()) {
    Fail(esInvalidFormat, 0, RefusedText());
    return;
  }
  if (SetTime()) ApplyClock();
}
