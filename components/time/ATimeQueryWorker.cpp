// The time client's activity thread: periodic ticks, or listening for SNTP broadcast and
// multicast packets.
#include "components/time/ATimeQueryWorker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "components/time/ATimeClient.h"
#include "components/time/detail/TimeClientCommon.h"
#include "platform/core/dottedaddress.h"

using namespace kv::timeclient;

// The thread's own state; its descriptors close with its last reference, so a thread that
// stopped itself from a handler still reads from open ones until it returns.
struct TATimeQueryWorker::TState {
  std::atomic<bool> stop{false};
  int wakeFd = -1;
  int listenFd = -1;  // -1 for periodic ticks
  ~TState() {
    if (wakeFd >= 0) ::close(wakeFd);
    if (listenFd >= 0) ::close(listenFd);
  }
};

TATimeQueryWorker::TATimeQueryWorker(THandlers handlers) : handlers_(std::move(handlers)) {}

TATimeQueryWorker::~TATimeQueryWorker() {
  Stop();
}

bool TATimeQueryWorker::Start(bool listening, const std::string& localIp,
                              const std::function<void()>& beforeThread) {
  // A thread that stopped itself from one of its own handlers may still be finishing.
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
  auto fail = [this](int code, const std::string& text = std::string()) {
    if (handlers_.OnFailure) handlers_.OnFailure(code, text);
    return false;
  };
  auto s = std::make_shared<TState>();
  if (listening) {
    s->listenFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s->listenFd < 0) return fail(errno);
    StampArrivals(s->listenFd);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kProtocolPort[tpMulticastSntp]);
    if (!localIp.empty()) {
      const auto chosen = platform::ParseDottedAddress(localIp);
      if (!chosen) return fail(EADDRNOTAVAIL);
      local.sin_addr = *chosen;
    }
    if (::bind(s->listenFd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      return fail(errno);
    ip_mreq group{};
    inet_pton(AF_INET, TATimeClient::MulticastGroup, &group.imr_multiaddr);
    group.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(s->listenFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
      // Without a route for the group (a network with no default route) it cannot be
      // joined, yet broadcasts to 255.255.255.255 still reach the port: say so once, and
      // listen for them.
      const int err = errno;
      if (handlers_.OnListenProblem)
        handlers_.OnListenProblem(TATimeClient::GroupJoinFailureText(err));
    }
  }
  s->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s->wakeFd < 0) return fail(errno);
  if (beforeThread) beforeThread();
  {
    std::lock_guard<std::mutex> lock(mu_);
    state_ = s;
  }
  thread_ = std::thread(&TATimeQueryWorker::Loop, this, s);
  return true;
}

void TATimeQueryWorker::Stop() {
  std::shared_ptr<TState> s;
  {
    std::lock_guard<std::mutex> lock(mu_);
    s.swap(state_);
  }
  if (s) {
    s->stop = true;
    uint64_t one = 1;
    // A wake-up fails only where one is already waiting or no one is left to wake.
    (void)!::write(s->wakeFd, &one, sizeof one);
  }
  if (!thread_.joinable()) return;
  // From one of its own handlers the thread cannot be joined; it ends when the handler
  // returns.
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

void TATimeQueryWorker::Wake() {
  std::shared_ptr<TState> s;
  {
    std::lock_guard<std::mutex> lock(mu_);
    s = state_;
  }
  if (!s) return;
  uint64_t one = 1;
  // A wake-up fails only where one is already waiting or no one is left to wake.
  (void)!::write(s->wakeFd, &one, sizeof one);
}

bool TATimeQueryWorker::Listening() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_ && state_->listenFd >= 0;
}

bool TATimeQueryWorker::WithListenSocket(const std::function<void(int fd)>& f) const {
  std::shared_ptr<TState> s;
  {
    std::lock_guard<std::mutex> lock(mu_);
    s = state_;
  }
  if (!s || s->listenFd < 0) return false;
  f(s->listenFd);
  return true;
}

void TATimeQueryWorker::Loop(std::shared_ptr<TState> s) {
  while (!s->stop) {
    pollfd fds[2] = {{s->wakeFd, POLLIN, 0}, {s->listenFd, POLLIN, 0}};
    int timeout = -1;
    if (s->listenFd < 0) {
      const int interval = handlers_.Interval ? handlers_.Interval() : 0;
      timeout = interval > 0 ? interval : -1;
    }
    const int r = ::poll(fds, s->listenFd >= 0 ? 2 : 1, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (s->stop) break;
    if (fds[0].revents) {
      uint64_t count;
      // Emptying the latch: what it held does not matter, only that it is empty.
      (void)!::read(s->wakeFd, &count, sizeof count);
      continue;
    }
    try {
      if (s->listenFd >= 0) {
        if (fds[1].revents && handlers_.OnDatagram) handlers_.OnDatagram(s->listenFd);
      } else if (r == 0 && handlers_.OnTick) {
        handlers_.OnTick();
      }
    } catch (...) {
      // A handler's exception must not end the process from this thread; the activity goes on.
    }
  }
}
