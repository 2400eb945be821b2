// The client socket: it connects, reads and writes, on a worker thread or on an event loop.
#include "components/socket/AClientSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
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

#include "components/socket/detail/SocketActive.h"
#include "components/socket/detail/SocketCommon.h"
#include "components/socket/detail/SocketWatch.h"
#include "platform/core/tcp_connect.h"

using namespace kv::sockets;

TAClientSocket::TAClientSocket()
    : timerLink_(std::make_shared<std::atomic<TAClientSocket*>>(this)),
      deadline_(std::make_shared<ConnectionDeadline>()) {}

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
  kv::sockets::SwitchActive(*this, value,
                            [this](const std::exception& e) { DoException("CLIENTACTIVE", e); });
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
  deadline_->atMs = 0;  // a connection begins without one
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
  // A name with several addresses is served by any of them: the others are kept, to be tried
  // in turn when the first does not take the connection. The address Resolve made the
  // Address brings the name's other ones.
  moreAddresses_.clear();
  nextAddress_ = 0;
  const bool name = !peer.empty() && !ParseDottedAddress(peer);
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
      std::shared_ptr<TAClientThread> w(new TAClientThread(fd, remote, std::move(lookup),
                                                           autoClose_, timeout_,
                                                           static_cast<bool>(OnWrite), deadline_));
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
      w->OnBroken = [this](TAClientThread* t) { ThreadBroken(t); };
      w->OnTerminateEx = [this](TAClientThread* t) { ThreadEnded(t); };
      {
        // Started where it is listed: JoinWorkers, on any thread, reads a listed worker's
        // thread, so that thread is in place before the worker is seen.
        std::lock_guard<std::mutex> g(workersLock_);
        worker_ = w;
        workers_.push_back(w);
        w->Start();
      }
      break;
    }
    case rmNonBlocking:
      StartNonBlocking();
      break;
    case rmBlocking:
      ConnectBlocking(remote, local);
      break;
  }
}

// Each of the name's addresses in turn until one connects, in the caller's thread, within the
// one bound of every connect (platform/core/tcp_connect.h); the socket is blocking again
// afterwards.
void TAClientSocket::ConnectBlocking(const sockaddr_in& remote, const sockaddr_in& local) {
  const int fd = handle_.load();
  std::vector<in_addr> addresses{remote.sin_addr};
  addresses.insert(addresses.end(), moreAddresses_.begin(), moreAddresses_.end());
  const int flags = fcntl(fd, F_GETFL);
  platform::ConnectRequest request;
  request.port = ntohs(remote.sin_port);
  request.perAddressMs = timeout_;
  request.open = [&](size_t index) {
    if (index > 0 && !RenewStreamSocket(fd, useIp_.empty() ? nullptr : &local)) return -1;
    return SetNonBlocking(fd) ? fd : -1;
  };
  platform::ConnectResult result;
  const platform::ConnectEnd end = platform::connectEach(addresses, request, result);
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (end != platform::ConnectEnd::Connected) {
    lastError_ = result.error;
    return FailOpen(seConnectFailed);
  }
  remoteEndpoint_.sin_addr = addresses[result.index];
  Connected();
}

bool TAClientSocket::Resolve() {
  if (!address_.empty()) return true;
  if (host_.empty() || ParseDottedAddress(host_)) return true;  // Open's business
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
  // The name's addresses share the one bound of every connect (platform/core/tcp_connect.h).
  connectBudget_.emplace(timeout_);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&remoteEndpoint_), sizeof remoteEndpoint_) ==
          0 ||
      errno == EINPROGRESS) {
    // Established only when the socket turns writable, as the system reports a connect.
    lastError_ = EINPROGRESS;
    ArmConnectDeadline();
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
    if (watch) watch->StopDeadline();
    ArmDeadlineTimer();  // one set while the connect was under way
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
  while (nextAddress_ < moreAddresses_.size() && connectBudget_ &&
         connectBudget_->nextWaitMs() > 0) {
    const sockaddr_in local = localEndpoint_;
    if (!RenewStreamSocket(fd, useIp_.empty() ? nullptr : &local) || !SetNonBlocking(fd))
      return false;
    remoteEndpoint_.sin_addr = moreAddresses_[nextAddress_++];
    if (connect(fd, reinterpret_cast<const sockaddr*>(&remoteEndpoint_), sizeof remoteEndpoint_) ==
            0 ||
        errno == EINPROGRESS) {
      ArmConnectDeadline();
      return true;
    }
  }
  return false;
}

void TAClientSocket::ArmConnectDeadline() {
  if (auto* watch = static_cast<SocketWatch*>(notifier_.get()))
    watch->ArmDeadline(connectBudget_->nextWaitMs(), [this] { ConnectTimedOut(); });
}

void TAClientSocket::ConnectTimedOut() {
  const int fd = handle_.load();
  if (fd < 0 || connectNotified_) return;
  if (TryNextAddress(fd)) return;
  lastError_ = ETIMEDOUT;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    ReleaseHandle();
  }
  DoError(seConnectFailed);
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
  // The connection is over, broken or closed by the peer (an empty datagram ends nothing):
  // closed here before the handler hears of it, as Close does.
  const TASocketError kind = BrokenKind(fd);
  if (const int end = ReadableEnd(fd, POLLIN); end >= 0) Ended(end, kind);
}

void TAClientSocket::Ended(int Code, TASocketError Kind) {
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    active_ = false;
    ReleaseHandle();
    ArmAutoCloseTimer(false);
    deadline_->atMs = 0;
  }
  TellEnd(Code, Kind);
}

void TAClientSocket::TellEnd(int Code, TASocketError Kind) {
  if (Code == 0) {
    if (OnDisconnect) OnDisconnect(this);
    return;
  }
  lastError_ = Code;
  DoError(Kind);
}

void TAClientSocket::SetDeadline(int Ms, TASocketError Kind) {
  deadline_->kind = Kind;
  deadline_->atMs = Ms > 0 ? ConnectionDeadline::NowMs() + Ms : 0;
  std::shared_ptr<TAClientThread> w;
  {
    std::lock_guard<std::mutex> g(workersLock_);
    w = worker_;
  }
  if (w) w->Poke();
  if (mode_ != rmNonBlocking) return;
  // The watch lives on the thread that opened; it is disposed of under the lock only, so it
  // is there while the call is posted to it. (The other modes take no lock here: a handler
  // may set a deadline while it holds a lock of its own that a Close reports to.)
  std::lock_guard<std::recursive_mutex> g(lock_);
  QObject* watch = notifier_.get();
  if (!watch) return;
  if (QThread::currentThread() == watch->thread()) {
    ArmDeadlineTimer();
  } else {
    QMetaObject::invokeMethod(
        watch,
        [link = timerLink_] {
          if (TAClientSocket* s = link->load()) s->ArmDeadlineTimer();
        },
        Qt::QueuedConnection);
  }
}

void TAClientSocket::ArmDeadlineTimer() {
  auto* watch = static_cast<SocketWatch*>(notifier_.get());
  if (!watch || !connectNotified_) return;  // a connect's own wait holds the timer
  const int64_t left = deadline_->LeftMs();
  if (left < 0) {
    watch->StopDeadline();
    return;
  }
  watch->ArmDeadline(static_cast<int>(std::min<int64_t>(left, 1 << 30)),
                     [this] { DeadlineTimedOut(); });
}

void TAClientSocket::DeadlineTimedOut() {
  if (handle_.load() < 0) return;
  // Moved or taken away meanwhile: the timer follows.
  if (deadline_->LeftMs() != 0) return ArmDeadlineTimer();
  Ended(ETIMEDOUT, deadline_->kind.load());
}

bool TAClientSocket::Wait(int Ms) {
  const int fd = handle_.load();
  if (mode_ != rmBlocking || fd < 0) return fd >= 0;
  int64_t wait = Ms;
  const int64_t left = deadline_->LeftMs();
  if (left == 0) {
    Ended(ETIMEDOUT, deadline_->kind.load());
    return false;
  }
  if (left > 0 && (wait < 0 || left < wait)) wait = left;
  pollfd p{fd, POLLIN, 0};
  const int r = poll(&p, 1, wait < 0 ? -1 : static_cast<int>(std::min<int64_t>(wait, 1 << 30)));
  const TASocketError kind = BrokenKind(fd);
  if (r < 0 && errno != EINTR) {
    Ended(errno, kind);
  } else if (r == 0 && deadline_->LeftMs() == 0) {
    Ended(ETIMEDOUT, deadline_->kind.load());
  } else if (r > 0) {
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) == 0 && n > 0)
      DoRead();
    else if (const int end = ReadableEnd(fd, p.revents); end >= 0)
      Ended(end, kind);
  }
  return handle_.load() >= 0;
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
  deadline_->atMs = 0;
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

void TAClientSocket::ThreadBroken(TAClientThread* worker) {
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    {
      std::lock_guard<std::mutex> w(workersLock_);
      if (worker_.get() != worker) return;  // a connection that was closed meanwhile
    }
    // Closed under the same lock: no Close and Open between the look and the end.
    active_ = false;
    ReleaseHandle();
    deadline_->atMs = 0;
  }
  TellEnd(worker->LastError(), worker->ErrorLevel());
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
