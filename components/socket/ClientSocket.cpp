// The client socket and the thread that connects and serves it in blocking mode.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "components/socket/AClientSocket.h"
#include "components/socket/detail/SocketCommon.h"

using namespace kv::sockets;

// ---------------------------------------------------------------------------------------
// TAClientThread

TAClientThread::TAClientThread(int fd, const sockaddr_in& remote, std::string lookup, int autoClose,
                               int connectTimeoutMs, bool wantWrite)
    : fd_(fd),
      remote_(remote),
      lookup_(std::move(lookup)),
      lookupState_(lookup_.empty() ? kNoLookup : kLookingUp),
      autoClose_(autoClose),
      connectTimeoutMs_(connectTimeoutMs),
      wantWrite_(wantWrite),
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
// answer passes the connection on to the next, and only the last one's failure is told.
bool TAClientThread::Connect() {
  for (size_t next = 0;; ++next) {
    const bool last = next >= moreAddresses_.size();
    if (ConnectOnce(last)) return true;
    if (last || Terminated() || lastError_.load() == 0 || !RenewSocket()) return false;
    remote_.sin_addr = moreAddresses_[next];
  }
}

namespace {

// A fresh stream socket under the number fd (a failed connect leaves a TCP socket unusable),
// with the time-outs of the old one and bound to Local when given. The descriptor's number
// stays: the owner knows the connection by it.
bool RenewStreamSocket(int fd, const sockaddr_in* Local) {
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

}  // namespace

bool TAClientThread::RenewSocket() {
  return RenewStreamSocket(fd_, bound_ ? &local_ : nullptr);
}

// Connects without blocking past a Terminate; the connection then reads and writes in
// blocking mode, bounded by the socket's time-outs. A failure is told only when Last.
bool TAClientThread::ConnectOnce(bool last) {
  int code = 0;
  int fl = fcntl(fd_, F_GETFL);
  fcntl(fd_, F_SETFL, fl | O_NONBLOCK);
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&remote_), sizeof remote_) != 0) {
    code = errno;
    if (code == EINPROGRESS || code == EINTR) {
      short ev = 0;
      bool woken = false;
      int64_t ns = connectTimeoutMs_ > 0 ? int64_t{connectTimeoutMs_} * 1'000'000 : -1;
      int r;
      do {
        r = WaitFor(fd_, POLLOUT, wakeFd_, ns, &ev, &woken);
      } while (r < 0 && errno == EINTR);
      if (Terminated() || woken) return false;
      if (r == 0) {
        code = ETIMEDOUT;
      } else if (r < 0) {
        code = errno;
      } else {
        socklen_t len = sizeof code;
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &code, &len) != 0) code = errno;
      }
    }
  }
  fcntl(fd_, F_SETFL, fl & ~O_NONBLOCK);
  if (code != 0) {
    lastError_ = code;
    errorLevel_ = seConnectFailed;
    if (last && !Terminated()) Fire(OnError);
    return false;
  }
  return !Terminated();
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
    int32_t lastRead = SocketTick();
    while (!Terminated()) {
      // With nobody to tell that the socket can be written, there is nothing to do until
      // data, the end or the idle limit arrives.
      int64_t waitNs = kHalfMs;
      if (!wantWrite_) {
        waitNs = 1'000'000'000LL;
        if (autoClose_ > 0) {
          int64_t leftMs = int64_t{autoClose_} * 1000 - TickElapsed(lastRead, SocketTick()) + 1;
          waitNs = std::clamp<int64_t>(leftMs, 1, 1000) * 1'000'000;
        }
      }
      short ev = 0;
      bool woken = false;
      int r = WaitFor(fd_, POLLIN, wakeFd_, waitNs, &ev, &woken);
      if (Terminated() || woken) break;
      if (r < 0) {
        if (errno == EINTR) continue;
        Fire(OnDisconnect);
        break;
      }
      if (ev) {
        int n = 0;
        if (ioctl(fd_, FIONREAD, &n) != 0 || n == 0) {
          int err = 0;
          socklen_t len = sizeof err;
          getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
          bool datagram = false;
          int type = 0;
          len = sizeof type;
          if (getsockopt(fd_, SOL_SOCKET, SO_TYPE, &type, &len) == 0) datagram = type == SOCK_DGRAM;
          if (datagram && err == 0 && !(ev & (POLLHUP | POLLNVAL))) {
            // An empty datagram: nothing to read, and no end of anything.
            char none;
            (void)!recv(fd_, &none, 0, MSG_DONTWAIT);
            continue;
          }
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
  Fire(OnTerminateEx);
}

// ---------------------------------------------------------------------------------------
// TAClientSocket

TAClientSocket::TAClientSocket()
    : timerLink_(std::make_shared<std::atomic<TAClientSocket*>>(this)) {}

TAClientSocket::~TAClientSocket() {
  *timerLink_ = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    ReleaseHandle();
  }
  active_ = false;
  JoinWorkers(true);
  if (timer_) {
    // It may be inside its own tick (a handler of OnAutoClose destroying us).
    QMetaObject::invokeMethod(
        timer_, [t = timer_] { t->deleteLater(); }, Qt::QueuedConnection);
    timer_ = nullptr;
  }
}

void TAClientSocket::SetActive(bool value) {
  if (value == active_.load()) return;
  try {
    if (value)
      Open();
    else
      Close();
  } catch (const std::exception& e) {
    DoException("CLIENTACTIVE", e);
  }
}

void TAClientSocket::FailOpen(TASocketError kind) {
  // Closed before OnError runs: a handler that looks at the socket, or opens it again,
  // finds nothing of the failed attempt.
  int fd = handle_.exchange(-1);
  if (fd >= 0) ::close(fd);
  DoError(kind);
}

void TAClientSocket::Open() {
  if (handle_.load() >= 0) return;
  JoinWorkers(false);
  int fd = socket(AF_INET, (type_ == stStream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    lastError_ = errno;
    DoError(seSocketFailed);
    return;
  }
  handle_ = fd;
  connectNotified_ = false;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  if (!ChoosePort(remote)) return FailOpen(seInvalidService);
  // A worker may wait for the name server; the other modes look the name up here.
  const std::string& peer = address_.empty() ? host_ : address_;
  std::string lookup;
  in_addr dotted{};
  // A name with several addresses is served by any of them: the others are kept, to be tried
  // in turn when the first does not take the connection. The address Resolve made the
  // Address brings the name's other ones.
  moreAddresses_.clear();
  nextAddress_ = 0;
  const bool name = !peer.empty() && inet_aton(peer.c_str(), &dotted) == 0;
  if (mode_ == rmThreadBlocking && name) {
    lookup = peer;
  } else if (name && type_ == stStream) {
    std::vector<in_addr> found;
    if (const int code = ResolveAll(peer, found); code != 0) {
      lastError_ = code;
      return FailOpen(seRemoteHostNotFound);
    }
    remote.sin_addr = found.front();
    moreAddresses_.assign(found.begin() + 1, found.end());
    if (OnHostLookup) OnHostLookup(this, DottedAddress(remote.sin_addr));
  } else if (!ChoosePeer(peer, remote, [this](const std::string& a) {
               if (OnHostLookup) OnHostLookup(this, a);
             })) {
    return FailOpen(seRemoteHostNotFound);
  } else if (type_ == stStream && !address_.empty() && address_ == resolvedAddress_) {
    moreAddresses_ = resolvedMore_;
  }
  remoteEndpoint_ = remote;
  sockaddr_in local = LocalEndpoint();
  localEndpoint_ = local;
  if (!UseIpReadable()) {
    lastError_ = EADDRNOTAVAIL;
    return FailOpen(seInvalidLocalAddress);
  }
  if (!useIp_.empty() && bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    lastError_ = errno;
    return FailOpen(seInvalidLocalAddress);
  }
  if (!ApplyTimeouts(fd, timeout_)) return FailOpen(seTimeoutFailed);
  if (OnConnecting) OnConnecting(this);
  if (handle_.load() != fd) return;  // the handler closed us

  switch (mode_) {
    case rmThreadBlocking: {
      std::shared_ptr<TAClientThread> w(new TAClientThread(
          fd, remote, std::move(lookup), autoClose_, timeout_, static_cast<bool>(OnWrite)));
      w->local_ = local;
      w->bound_ = !useIp_.empty();
      if (lookup.empty()) w->moreAddresses_ = moreAddresses_;
      w->OnHostLookup = [this](TAClientThread*, const std::string& a) {
        if (OnHostLookup) OnHostLookup(this, a);
      };
      w->OnConnect = [this](TAClientThread*) { Connected(); };
      w->OnDisconnect = [this](TAClientThread*) { Close(); };
      w->OnRead = [this](TAClientThread*) { DoRead(); };
      w->OnWrite = [this](TAClientThread*) { DoWrite(); };
      w->OnError = [this](TAClientThread* t) { ThreadError(t); };
      w->OnTerminateEx = [this](TAClientThread* t) { ThreadEnded(t); };
      {
        std::lock_guard<std::mutex> g(workersLock_);
        worker_ = w;
        workers_.push_back(w);
      }
      w->Start();
      break;
    }
    case rmNonBlocking:
      StartNonBlocking();
      break;
    case rmBlocking: {
      // Each of the name's addresses in turn until one connects.
      const std::vector<in_addr>& more = moreAddresses_;
      bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0;
      for (size_t next = 0; !connected && next < more.size(); ++next) {
        if (!RenewStreamSocket(fd, useIp_.empty() ? nullptr : &local)) break;
        remote.sin_addr = more[next];
        connected = connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0;
      }
      if (connected) {
        remoteEndpoint_ = remote;
        Connected();
      } else {
        // A blocking connect that ran out of its send time-out says EINPROGRESS: it did
        // not connect.
        lastError_ = errno == EINPROGRESS ? ETIMEDOUT : errno;
        FailOpen(seConnectFailed);
      }
      break;
    }
  }
}

bool TAClientSocket::Resolve() {
  if (!address_.empty()) return true;
  in_addr dotted{};
  if (host_.empty() || inet_aton(host_.c_str(), &dotted) != 0) return true;  // Open's business
  std::vector<in_addr> found;
  if (const int code = ResolveAll(host_, found); code != 0) {
    lastError_ = code;
    DoError(seRemoteHostNotFound);
    return false;
  }
  // The other addresses stay with the name: Open tries them in turn when the first does not
  // take the connection, as it does for a name it looks up itself.
  address_ = DottedAddress(found.front());
  resolvedAddress_ = address_;
  resolvedMore_.assign(found.begin() + 1, found.end());
  if (OnHostLookup) OnHostLookup(this, address_);
  return true;
}

void TAClientSocket::StartNonBlocking() {
  int fd = handle_.load();
  if (!QThread::currentThread()->eventDispatcher() || !SetNonBlocking(fd)) {
    lastError_ = QThread::currentThread()->eventDispatcher() ? errno : EINVAL;
    return FailOpen(seSelectFailed);
  }
  notifier_.reset(new SocketWatch(
      fd, [this] { NotifyReadable(); }, [this] { NotifyWritable(); }));
  if (connect(fd, reinterpret_cast<const sockaddr*>(&remoteEndpoint_), sizeof remoteEndpoint_) ==
          0 ||
      errno == EINPROGRESS) {
    // Established only when the socket turns writable, as the system reports a connect.
    lastError_ = EINPROGRESS;
    return;
  }
  lastError_ = errno;
  ReleaseHandle();
  DoError(seConnectFailed);
}

void TAClientSocket::NotifyWritable() {
  int fd = handle_.load();
  if (fd < 0) return;
  auto* watch = static_cast<SocketWatch*>(notifier_.get());
  if (!connectNotified_) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0 && TryNextAddress(fd)) return;  // reported writable again once it has
    if (err != 0) {
      lastError_ = err;
      {
        std::lock_guard<std::recursive_mutex> g(lock_);
        ReleaseHandle();
      }
      DoError(seConnectFailed);
      return;
    }
    connectNotified_ = true;
    Connected();
    if (autoClose_ > 0) ArmAutoCloseTimer(true);
    if (handle_.load() != fd) return;
  }
  // Like the system's write notification: once the connection can take data, and again
  // only after a send was refused for a full buffer.
  if (watch) watch->SetWriteEnabled(false);
  DoWrite();
}

bool TAClientSocket::TryNextAddress(int fd) {
  // The name has another address: the connect goes on there, under the same descriptor,
  // which the notifier keeps watching.
  while (nextAddress_ < moreAddresses_.size()) {
    const sockaddr_in local = localEndpoint_;
    if (!RenewStreamSocket(fd, useIp_.empty() ? nullptr : &local) || !SetNonBlocking(fd))
      return false;
    remoteEndpoint_.sin_addr = moreAddresses_[nextAddress_++];
    if (connect(fd, reinterpret_cast<const sockaddr*>(&remoteEndpoint_), sizeof remoteEndpoint_) ==
            0 ||
        errno == EINPROGRESS)
      return true;
  }
  return false;
}

void TAClientSocket::WriteBlocked() {
  if (auto* watch = static_cast<SocketWatch*>(notifier_.get())) watch->SetWriteEnabled(true);
}

void TAClientSocket::NotifyReadable() {
  int fd = handle_.load();
  if (fd < 0 || !connectNotified_) return;  // a failing connect is reported as writable
  int n = 0;
  if (ioctl(fd, FIONREAD, &n) == 0 && n > 0) {
    DoRead();
    return;
  }
  int err = 0;
  socklen_t len = sizeof err;
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
  if (type_ == stDatagram) {
    if (err != 0) {
      lastError_ = err;
      DoError(seReceiveFailed);
    } else {
      char none;
      (void)!recv(fd, &none, 0, MSG_DONTWAIT);  // an empty datagram
    }
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    active_ = false;
    ReleaseHandle();
    ArmAutoCloseTimer(false);
  }
  // The connection is over, broken or closed by the peer: closed here before the handler
  // hears of it, as Close does.
  if (err != 0) {
    lastError_ = err;
    DoError(seClosingFailed);
    return;
  }
  if (OnDisconnect) OnDisconnect(this);
}

void TAClientSocket::ArmAutoCloseTimer(bool on) {
  if (!timer_) {
    if (!on || !QThread::currentThread()->eventDispatcher()) return;
    auto* t = new QTimer;
    t->setInterval(5000);
    std::shared_ptr<std::atomic<TAClientSocket*>> link = timerLink_;
    QObject::connect(t, &QTimer::timeout, t, [link] {
      if (TAClientSocket* s = link->load()) s->AutoCloseTimer();
    });
    timer_ = t;
  }
  QTimer* t = static_cast<QTimer*>(timer_);
  if (QThread::currentThread() == t->thread()) {
    if (on)
      t->start();
    else
      t->stop();
  } else {
    QMetaObject::invokeMethod(
        t, [t, on] { on ? t->start() : t->stop(); }, Qt::QueuedConnection);
  }
}

void TAClientSocket::AutoCloseTimer() {
  try {
    int32_t last = lastActivity_.load();
    if (autoClose_ <= 0 || last <= 0) return;
    if (TickElapsed(last, SocketTick()) <= int64_t{autoClose_} * 1000) return;
    if (OnAutoClose) OnAutoClose(this);
    Close();
  } catch (const std::exception& e) {
    DoException("TIMER", e);
  }
}

void TAClientSocket::ReleaseHandle() {
  int fd = handle_.exchange(-1);
  std::shared_ptr<TAClientThread> w;
  {
    std::lock_guard<std::mutex> g(workersLock_);
    w = std::move(worker_);
  }
  if (w) {
    w->Terminate();  // it closes the descriptor it owns
    return;
  }
  if (notifier_)
    SocketWatch::Dispose(notifier_, fd);
  else if (fd >= 0)
    ::close(fd);
}

void TAClientSocket::CloseHandle() {
  // A failed send: the socket goes, the component stays as it is until Close.
  std::lock_guard<std::recursive_mutex> g(lock_);
  int fd = handle_.load();
  if (fd < 0) return;
  std::lock_guard<std::mutex> w(workersLock_);
  if (worker_) {
    // The worker's next look finds the end and closes the connection.
    handle_ = -1;
    shutdown(fd, SHUT_RDWR);
    return;
  }
  handle_ = -1;
  if (notifier_)
    SocketWatch::Dispose(notifier_, fd);
  else
    ::close(fd);
}

void TAClientSocket::Close() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  const bool open = handle_.load() >= 0;
  if (open) {
    ReleaseHandle();
  } else {
    // After a failed send the worker may still own a descriptor: let it go too.
    std::shared_ptr<TAClientThread> w;
    {
      std::lock_guard<std::mutex> wl(workersLock_);
      w = std::move(worker_);
    }
    if (w) w->Terminate();
  }
  handle_ = -1;
  const bool wasActive = active_.exchange(false);
  if (timer_) ArmAutoCloseTimer(false);
  // The component is closed before OnDisconnect runs: a worker fires it on its own thread,
  // and whoever sees the event, there or on another thread, must find Active() false.
  if (open && wasActive && OnDisconnect) OnDisconnect(this);
}

void TAClientSocket::Connected() {
  lastActivity_ = SocketTick();
  active_ = true;
  if (OnConnect) OnConnect(this);
}

void TAClientSocket::DoRead() {
  lastActivity_ = SocketTick();
  if (OnRead) OnRead(this);
}

void TAClientSocket::DoWrite() {
  lastActivity_ = SocketTick();
  if (OnWrite) OnWrite(this);
}

void TAClientSocket::ThreadError(TAClientThread* worker) {
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    {
      std::lock_guard<std::mutex> w(workersLock_);
      if (worker_.get() != worker) return;
    }
    lastError_ = worker->LastError();
    // Nothing was connected, so no OnDisconnect; the worker lets its descriptor go.
    Close();
  }
  // Closed before OnError runs, as OnDisconnect is: a handler on this worker's thread or
  // another one finds no handle, and an Open it makes is not undone behind it.
  DoError(worker->ErrorLevel());
}

void TAClientSocket::ThreadEnded(TAClientThread* worker) {
  std::lock_guard<std::mutex> g(workersLock_);
  if (worker_.get() == worker) worker_.reset();
}

void TAClientSocket::JoinWorkers(bool everything) {
  const auto self = std::this_thread::get_id();
  std::vector<std::shared_ptr<TAClientThread>> batch;
  {
    std::lock_guard<std::mutex> g(workersLock_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      TAClientThread* t = it->get();
      bool ended = t->Terminated() || t != worker_.get();
      if (everything || (ended && t->ThreadId() != self)) {
        if (everything) {
          t->orphaned_ = true;
          t->Terminate();
        }
        // A worker still in its lookup is let go rather than waited for.
        if (t->thread_.joinable() && t->Abandon()) t->thread_.detach();
        batch.push_back(std::move(*it));
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
    if (everything) worker_.reset();
  }
  // The calling worker itself cannot be joined: it touches nothing of ours once its
  // handler returns, and frees itself when it ends.
  for (auto& t : batch)
    if (t->thread_.joinable() && t->ThreadId() != self) t->thread_.join();
}
