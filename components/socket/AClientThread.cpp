// The thread that connects a client socket and serves it in blocking mode.
#include "components/socket/AClientThread.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "components/socket/detail/SocketCommon.h"
#include "platform/core/tcp_connect.h"

using namespace kv::sockets;

TAClientThread::TAClientThread(int fd, const sockaddr_in& remote, std::string lookup, int autoClose,
                               int connectTimeoutMs, bool wantWrite,
                               std::shared_ptr<ConnectionDeadline> deadline)
    : fd_(fd),
      remote_(remote),
      lookup_(std::move(lookup)),
      lookupState_(lookup_.empty() ? kNoLookup : kLookingUp),
      autoClose_(autoClose),
      connectTimeoutMs_(connectTimeoutMs),
      wantWrite_(wantWrite),
      deadline_(std::move(deadline)),
      wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TAClientThread::~TAClientThread() {
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void TAClientThread::Terminate() {
  terminated_ = true;
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    // A wake-up fails only where one is already waiting or no one is left to wake.
    (void)!write(wakeFd_, &one, sizeof one);
  }
}

void TAClientThread::Poke() {
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    // A wake-up fails only where one is already waiting or no one is left to wake.
    (void)!write(wakeFd_, &one, sizeof one);
  }
}

void TAClientThread::Start() {
  // The thread holds the object until it has left Execute: it frees itself when it ends.
  thread_ = std::thread([self = shared_from_this()] {
    try {
      self->Execute();
    } catch (...) {
      // A handler's exception ends the connection, never the process.
    }
    if (self->fd_ >= 0) ::close(self->fd_);
    self->fd_ = -1;
  });
}

void TAClientThread::Fire(const TNotifyEvent& event) {
  if (event && !orphaned_) event(this);
}

bool TAClientThread::Abandon() {
  int expected = kLookingUp;
  return lookupState_.compare_exchange_strong(expected, kAbandoned);
}

// The resolver may wait seconds for a silent name server; a Terminate meanwhile takes
// effect when it returns.
bool TAClientThread::LookUp() {
  std::vector<in_addr> addresses;
  const int code = ResolveAll(lookup_, addresses);
  int expected = kLookingUp;
  if (!lookupState_.compare_exchange_strong(expected, kNoLookup)) return false;  // abandoned
  if (Terminated()) return false;
  if (code != 0) {
    lastError_ = code;
    errorLevel_ = seRemoteHostNotFound;
    Fire(OnError);
    return false;
  }
  remote_.sin_addr = addresses.front();
  moreAddresses_.assign(addresses.begin() + 1, addresses.end());
  if (OnHostLookup && !orphaned_) OnHostLookup(this, DottedAddress(remote_.sin_addr));
  return !Terminated();
}

// A name with several addresses is served by any of them: one that refuses or does not
// answer passes the connection on to the next, all of them within the one bound of every
// connect (platform/core/tcp_connect.h), and only the last one's failure is told. The connect
// does not block past a Terminate; the connection then reads and writes in blocking mode,
// bounded by the socket's time-outs.
bool TAClientThread::Connect() {
  std::vector<in_addr> addresses{remote_.sin_addr};
  addresses.insert(addresses.end(), moreAddresses_.begin(), moreAddresses_.end());
  const int flags = fcntl(fd_, F_GETFL);
  platform::ConnectRequest request;
  request.port = ntohs(remote_.sin_port);
  request.perAddressMs = connectTimeoutMs_;
  request.cancelFd = wakeFd_;
  request.open = [this, flags](size_t index) {
    if (index > 0 && !RenewSocket()) return -1;
    return fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0 ? fd_ : -1;
  };
  request.stop = [this] { return Terminated(); };
  platform::ConnectResult result;
  const platform::ConnectEnd end = platform::connectEach(addresses, request, result);
  fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  if (end == platform::ConnectEnd::Connected) {
    remote_.sin_addr = addresses[result.index];
    return !Terminated();
  }
  if (end == platform::ConnectEnd::Cancelled || Terminated()) return false;
  lastError_ = result.error;
  errorLevel_ = seConnectFailed;
  Fire(OnError);
  return false;
}

bool TAClientThread::RenewSocket() {
  return RenewStreamSocket(fd_, bound_ ? &local_ : nullptr);
}

void TAClientThread::Execute() {
  if (!lookup_.empty() && !LookUp()) {
    // Abandoned by a component that did not wait: nobody is left to tell.
    if (lookupState_.load() != kAbandoned) Fire(OnTerminateEx);
    return;
  }
  if (Connect()) {
    Fire(OnConnect);
    if (!Terminated()) Fire(OnWrite);
    Serve();
  }
  Fire(OnTerminateEx);
}

void TAClientThread::Break(int code, TASocketError kind) {
  lastError_ = code;
  errorLevel_ = kind;
  Fire(OnBroken);
}

void TAClientThread::Serve() {
  int32_t lastRead = SocketTick();
  while (!Terminated()) {
    // With nobody to tell that the socket can be written, there is nothing to do until
    // data, the end, the idle limit or the deadline arrives.
    int64_t waitNs = kHalfMs;
    if (!wantWrite_) {
      waitNs = 1'000'000'000LL;
      if (autoClose_ > 0) {
        int64_t leftMs = int64_t{autoClose_} * 1000 - TickElapsed(lastRead, SocketTick()) + 1;
        waitNs = std::clamp<int64_t>(leftMs, 1, 1000) * 1'000'000;
      }
    }
    const int64_t deadlineMs = deadline_ ? deadline_->LeftMs() : -1;
    if (deadlineMs == 0) return Break(ETIMEDOUT, deadline_->kind.load());
    if (deadlineMs > 0) waitNs = std::min(waitNs, deadlineMs * 1'000'000);
    short ev = 0;
    bool woken = false;
    int r = WaitFor(fd_, POLLIN, wakeFd_, waitNs, &ev, &woken);
    if (Terminated()) break;
    if (woken) {
      // Poked: the deadline moved. The latch is emptied, and the wait begins anew.
      uint64_t count = 0;
      // Emptying the latch: what it held does not matter, only that it is empty.
      (void)!read(wakeFd_, &count, sizeof count);
      continue;
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      Fire(OnDisconnect);
      break;
    }
    if (ev) {
      int n = 0;
      if (ioctl(fd_, FIONREAD, &n) != 0 || n == 0) {
        const int end = ReadableEnd(fd_, ev);
        if (end < 0) continue;  // an empty datagram: nothing to read, and no end of anything
        // A broken connection ends with its error, as in the other modes.
        if (end > 0) return Break(end, BrokenKind(fd_));
        Fire(OnDisconnect);
        break;
      }
      lastRead = SocketTick();
      Fire(OnRead);
      if (Terminated()) break;
    }
    if (wantWrite_) {
      pollfd w{fd_, POLLOUT, 0};
      int rw = poll(&w, 1, 0);
      if (rw < 0 && errno != EINTR) {
        Fire(OnDisconnect);
        break;
      }
      if (rw > 0 && (w.revents & POLLOUT) && !Terminated()) Fire(OnWrite);
    }
    if (autoClose_ > 0 && TickElapsed(lastRead, SocketTick()) > int64_t{autoClose_} * 1000) {
      // The idle close of this mode: the socket's Close, without OnAutoClose.
      Fire(OnDisconnect);
      break;
    }
  }
}
