// The server socket: listening, accepting and the connections it serves, with or without
// a thread per connection.
#include "components/socket/AServerSocket.h"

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
#include <system_error>
#include <thread>

#include "components/socket/AServerDatagramThread.h"
#include "components/socket/AServerListenThread.h"
#include "components/socket/detail/SocketActive.h"
#include "components/socket/detail/SocketCommon.h"
#include "components/socket/detail/SocketWatch.h"

using namespace kv::sockets;

namespace {
// How long a close waits for connection threads that have not been through their connect
// handler.
constexpr std::chrono::seconds kGreetingWait{2};
}  // namespace

TAServerSocket::TAServerSocket() = default;

TAServerSocket::~TAServerSocket() {
  Close();
  JoinWorkers(true);
  StopTimer();
  std::lock_guard<std::recursive_mutex> g(listLock_);
  threads_.clear();
  clients_.clear();
}

void TAServerSocket::SetActive(bool value) {
  kv::sockets::SwitchActive(*this, value,
                            [this](const std::exception& e) { DoException("SERVERACTIVE", e); });
}

int TAServerSocket::NumClients() {
  std::lock_guard<std::recursive_mutex> g(listLock_);
  return static_cast<int>(clients_.size());
}

int TAServerSocket::NumThreads() {
  std::lock_guard<std::recursive_mutex> g(listLock_);
  return static_cast<int>(threads_.size());
}

TAServerClientSocket* TAServerSocket::Clients(int Index) {
  std::lock_guard<std::recursive_mutex> g(listLock_);
  if (Index < 0 || Index >= static_cast<int>(clients_.size())) return nullptr;
  return clients_[static_cast<size_t>(Index)].get();
}

void TAServerSocket::DoError(TASocketError Error, TAServerClientSocket* Client) {
  int code = lastError_.load();
  if (!OnError || code == 0) return;
  OnError(this, Error, code, SocketErrorText(code), Client);
}

bool TAServerSocket::FailOpen(TASocketError kind, int code) {
  lastError_ = code;
  DoError(kind, nullptr);
  CloseHandle();
  int w = wakeFd_.exchange(-1);
  if (w >= 0) ::close(w);
  return false;
}

void TAServerSocket::Open() {
  if (handle_.load() >= 0) return;
  // Workers of an earlier run that closed itself from inside a handler end here.
  JoinWorkers(true);
  if (int old = wakeFd_.exchange(-1); old >= 0) ::close(old);
  closeRequested_ = false;
  int fd = socket(AF_INET, (type_ == stStream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    lastError_ = errno;
    DoError(seSocketFailed, nullptr);
    return;
  }
  handle_ = fd;
  if (!BindSocket(fd)) return;
  if (type_ == stDatagram) {
    StartDatagrams(fd);
    return;
  }
  // The system's backlog: a burst of clients waits in the queue instead of having its
  // connection attempts dropped (and retried a second later). MaxClients still caps how many
  // are served at once.
  if (listen(fd, SOMAXCONN) != 0) {
    FailOpen(seListenFailed, errno);
    return;
  }
  switch (mode_) {
    case rmThreadBlocking:
      StartListenThread(fd);
      break;
    case rmNonBlocking:
      WatchListening(fd);
      break;
    case rmBlocking:
      AcceptBlocking(fd);
      break;
  }
}

bool TAServerSocket::BindSocket(int fd) {
  sockaddr_in local = LocalEndpoint();
  if (!ChoosePort(local)) return FailOpen(seInvalidService, lastError_.load());
  localEndpoint_ = local;
  if (!UseIpReadable()) return FailOpen(seInvalidLocalAddress, EADDRNOTAVAIL);
  if (type_ == stStream) {
    // Connections this server closed linger in TIME_WAIT on its port; without this a
    // server switched off and on again could not bind until they expire. Two listeners
    // on one port are still refused.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
    return FailOpen(seInvalidLocalAddress, errno);
  if (!ApplyTimeouts(fd, timeout_)) return FailOpen(seTimeoutFailed, lastError_.load());
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_.load() < 0) return FailOpen(seSocketFailed, errno);
  return true;
}

void TAServerSocket::StartDatagrams(int fd) {
  if (receiveBuffer_ > 0) {
    // Memory is taken only while datagrams wait: no failure of ours when the system keeps
    // its own size.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer_, sizeof receiveBuffer_) != 0)
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer_, sizeof receiveBuffer_);
  }
  if (!StartIdleTimer()) {
    FailOpen(seSocketFailed, lastError_.load());
    return;
  }
  active_ = true;
  if (!StartWorker(std::shared_ptr<TASocketThread>(new TAServerDatagramThread(this)))) {
    active_ = false;
    StopTimer();
    FailOpen(seSocketFailed, lastError_.load());
    return;
  }
  ListenStarted();
}

void TAServerSocket::StartListenThread(int fd) {
  // The listen thread waits for readiness; a connection that vanishes before the
  // accept must not block it.
  if (!SetNonBlocking(fd)) {
    FailOpen(seListenFailed, errno);
    return;
  }
  // No thread to close idle connections with, or none to listen with: a socket that takes
  // connections nobody accepts, or keeps idle ones for ever, would only hold them. Closed,
  // the server counts as failed and can be opened again.
  if (!StartIdleTimer()) {
    FailOpen(seListenFailed, lastError_.load());
    return;
  }
  active_ = true;
  listenThread_.reset(new TAServerListenThread(this));
  if (!StartWorker(listenThread_)) {
    active_ = false;
    listenThread_.reset();
    StopTimer();
    FailOpen(seListenFailed, lastError_.load());
    return;
  }
  ListenStarted();
}

void TAServerSocket::WatchListening(int fd) {
  if (!QCoreApplication::instance() || !SetNonBlocking(fd)) {
    FailOpen(seSelectFailed, QCoreApplication::instance() ? errno : EINVAL);
    return;
  }
  notifier_.reset(new SocketWatch(
      fd, [this] { AcceptNonBlocking(); }, nullptr));
  active_ = true;
  ListenStarted();
}

void TAServerSocket::AcceptBlocking(int fd) {
  ListenStarted();
  auto connection = std::make_shared<TAServerClientSocket>(this);
  if (connection->Accept(fd)) {
    active_ = true;
    AddClient(std::move(connection));
    return;
  }
  int code = errno;
  connection.reset();
  // Nobody can use a listening socket whose only accept failed: close it, so the
  // server can be switched on again. A close that woke the accept is no failure.
  FailOpen(seAcceptFailed, closeRequested_ ? 0 : code);
}

void TAServerSocket::Close() {
  active_ = false;
  closeRequested_ = true;
  // Wakes an accept that blocks in the caller's thread (blocking mode).
  if (int fd = handle_.load(); fd >= 0 && type_ == stStream && mode_ == rmBlocking)
    shutdown(fd, SHUT_RDWR);
  std::shared_ptr<TASocketThread> listener = std::move(listenThread_);
  {
    std::lock_guard<std::mutex> g(workersLock_);
    for (auto& w : workers_)
      if (!dynamic_cast<TAServerClientThread*>(w.get())) w->Terminate();
  }
  int w = wakeFd_.load();
  if (w >= 0) {
    uint64_t one = 1;
    // A wake-up fails only where one is already waiting or no one is left to wake.
    (void)!write(w, &one, sizeof one);
  }
  // The listen and datagram workers first, so no connection is added behind our back.
  JoinWorkers(false);
  // A connection accepted is answered: its thread goes through its connect handler (where a
  // server greets or answers) before it is ended. On a loaded machine a thread may not have
  // started yet; it is given a moment, not ended with its connection unanswered. A handler
  // that holds its connection longer is ended as before.
  const auto until = std::chrono::steady_clock::now() + kGreetingWait;
  for (;;) {
    bool waiting = false;
    {
      std::lock_guard<std::mutex> g(workersLock_);
      for (auto& w : workers_)
        if (auto* t = dynamic_cast<TAServerClientThread*>(w.get()))
          waiting = waiting || (!t->Greeted() && t->ThreadId() != std::this_thread::get_id());
    }
    if (!waiting || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    ClearThreads();
    ClearClients();
  }
  JoinWorkers(true);
  StopTimer();
  if (notifier_) {
    int fd = handle_.exchange(-1);
    SocketWatch::Dispose(notifier_, fd);
  }
  CloseHandle();
  // Keep the latch while a worker that closed us from its own handler is still running.
  bool selfWorker = false;
  {
    std::lock_guard<std::mutex> g(workersLock_);
    for (auto& wk : workers_)
      if (wk->ThreadId() == std::this_thread::get_id()) selfWorker = true;
  }
  if (!selfWorker) {
    int old = wakeFd_.exchange(-1);
    if (old >= 0) ::close(old);
  }
}

bool TAServerSocket::StartWorker(std::shared_ptr<TASocketThread> worker) {
  {
    std::lock_guard<std::mutex> g(workersLock_);
    // Reap the workers that have ended since.
    for (auto it = workers_.begin(); it != workers_.end();) {
      if ((*it)->Finished() && (*it)->ThreadId() != std::this_thread::get_id()) {
        (*it)->Join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
    workers_.push_back(worker);
    try {
      worker->Start();
    } catch (const std::system_error& e) {
      // The system has no thread to give (EAGAIN at its thread limit): nothing was started.
      workers_.pop_back();
      lastError_ = e.code().value() ? e.code().value() : EAGAIN;
      return false;
    }
  }
  return true;
}

void TAServerSocket::JoinWorkers(bool everything) {
  const auto self = std::this_thread::get_id();
  for (;;) {
    std::vector<std::shared_ptr<TASocketThread>> batch;
    {
      std::lock_guard<std::mutex> g(workersLock_);
      for (auto it = workers_.begin(); it != workers_.end();) {
        bool isConnection = dynamic_cast<TAServerClientThread*>(it->get()) != nullptr;
        // A worker cannot join itself; it leaves at its next look at Terminated.
        if ((*it)->ThreadId() != self && (everything || !isConnection)) {
          (*it)->Terminate();
          batch.push_back(std::move(*it));
          it = workers_.erase(it);
        } else {
          ++it;
        }
      }
    }
    if (batch.empty()) return;
    int w = wakeFd_.load();
    if (w >= 0) {
      uint64_t one = 1;
      // A wake-up fails only where one is already waiting or no one is left to wake.
      (void)!write(w, &one, sizeof one);
    }
    for (auto& b : batch) b->Join();
  }
}

void TAServerSocket::ListenStarted() {
  if (autoClose_ > 0) StartTimer();
  if (OnListen) OnListen(this);
}

bool TAServerSocket::StartIdleTimer() {
  if (autoClose_ <= 0) return true;
  try {
    StartTimer();
  } catch (const std::system_error& e) {
    // The system has no thread to give (EAGAIN at its thread limit).
    lastError_ = e.code().value() ? e.code().value() : EAGAIN;
    return false;
  }
  return true;
}

void TAServerSocket::StartTimer() {
  if (timer_.joinable()) return;
  {
    std::lock_guard<std::mutex> g(timerLock_);
    timerStop_ = false;
  }
  timer_ = std::thread([this] {
    std::unique_lock<std::mutex> lk(timerLock_);
    while (!timerStop_) {
      if (timerWake_.wait_for(lk, std::chrono::milliseconds(5000), [this] { return timerStop_; }))
        break;
      lk.unlock();
      AutoCloseTimer();
      lk.lock();
    }
  });
}

void TAServerSocket::StopTimer() {
  if (!timer_.joinable()) return;
  {
    std::lock_guard<std::mutex> g(timerLock_);
    timerStop_ = true;
  }
  timerWake_.notify_all();
  if (timer_.get_id() == std::this_thread::get_id())
    timer_.detach();
  else
    timer_.join();
}

void TAServerSocket::AutoCloseTimer() {
  try {
    int32_t now = SocketTick();
    std::shared_ptr<TAServerClientSocket> idle;
    {
      std::lock_guard<std::recursive_mutex> g(listLock_);
      for (auto it = clients_.rbegin(); it != clients_.rend(); ++it) {
        int32_t tv = (*it)->TimerVal();
        if (tv > 0 && TickElapsed(tv, now) > static_cast<int64_t>(autoClose_) * 1000) {
          idle = *it;
          break;
        }
      }
    }
    if (!idle) return;
    if (OnAutoClose) OnAutoClose(this, idle.get());
    ClientDisconnected(idle.get());
  } catch (const std::exception& e) {
    DoException("TIMER", e);
  }
}

bool TAServerSocket::AddClient(std::shared_ptr<TAServerClientSocket> connection) {
  TAServerClientSocket* c = connection.get();
  {
    std::lock_guard<std::recursive_mutex> g(listLock_);
    clients_.push_back(connection);
    c->SetTimerVal(0);
  }
  if (mode_ == rmThreadBlocking) {
    std::shared_ptr<TAServerClientThread> thread(new TAServerClientThread(this, connection));
    {
      std::lock_guard<std::recursive_mutex> g(listLock_);
      threads_.push_back(thread);
    }
    if (OnThreadStart) OnThreadStart(this, thread.get());
    if (StartWorker(thread)) return true;
    // Listed as if it had never come: the caller keeps the connection for a later try.
    std::lock_guard<std::recursive_mutex> g(listLock_);
    if (auto t = std::find(threads_.begin(), threads_.end(), thread); t != threads_.end())
      threads_.erase(t);
    if (auto k = std::find(clients_.begin(), clients_.end(), connection); k != clients_.end())
      clients_.erase(k);
    return false;
  }
  if (mode_ == rmNonBlocking) {
    std::weak_ptr<TAServerClientSocket> weak = connection;
    auto onRead = [this, weak] {
      auto conn = weak.lock();
      if (!conn || conn->fd_ < 0) return;
      int n = 0;
      if (ioctl(conn->fd_, FIONREAD, &n) == 0 && n > 0) {
        ClientRead(conn.get());
        return;
      }
      // Readable with nothing to read: the peer closed, or an error is pending.
      int err = 0;
      socklen_t len = sizeof err;
      getsockopt(conn->fd_, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0)
        ClientError(conn.get(), seReceiveFailed, err);
      else
        ClientDisconnected(conn.get());
    };
    auto onWrite = [this, weak] {
      auto conn = weak.lock();
      if (!conn) return;
      // Like the system's write notification: once when the connection can take data,
      // again only after a send was refused for a full buffer.
      static_cast<SocketWatch*>(conn->notifier_.get())->SetWriteEnabled(false);
      ClientWrite(conn.get());
    };
    c->notifier_.reset(new SocketWatch(c->fd_, onRead, onWrite));
  }
  bool accept = true;
  if (OnAccept) OnAccept(this, c);
  if (OnAcceptEx) OnAcceptEx(this, c, accept);
  if (accept)
    ClientConnected(c);
  else
    ClientDisconnected(c);
  return true;
}

void TAServerSocket::AcceptNonBlocking() {
  int fd = handle_.load();
  if (fd < 0 || !active_) return;
  auto connection = std::make_shared<TAServerClientSocket>(this);
  if (connection->Accept(fd)) {
    if (maxClients_ > 0 && NumClients() >= maxClients_) return;  // dropped
    AddClient(std::move(connection));
    return;
  }
  int code = errno;
  if (code == EAGAIN || code == EWOULDBLOCK || code == EINTR || code == ECONNABORTED) return;
  lastError_ = code;
  DoError(seAcceptFailed, connection.get());
}

void TAServerSocket::ClientConnected(TAServerClientSocket* connection) {
  connection->SetTimerVal(SocketTick());
  if (OnClientConnect) OnClientConnect(this, connection);
}

void TAServerSocket::ClientRead(TAServerClientSocket* connection) {
  connection->SetTimerVal(SocketTick());
  if (OnClientRead) OnClientRead(this, connection);
}

void TAServerSocket::ClientWrite(TAServerClientSocket* connection) {
  if (OnClientWrite) OnClientWrite(this, connection);
}

void TAServerSocket::ClientDisconnected(TAServerClientSocket* connection) {
  if (mode_ == rmThreadBlocking) {
    if (TAServerClientThread* t = FindThread(connection)) RemoveThread(t);
  }
  RemoveClient(connection);
}

void TAServerSocket::ClientError(TAServerClientSocket* connection, TASocketError kind, int code) {
  lastError_ = code;
  DoError(kind, connection);
  RemoveClient(connection);
}

TAServerClientThread* TAServerSocket::FindThread(TAServerClientSocket* connection) {
  std::lock_guard<std::recursive_mutex> g(listLock_);
  try {
    for (auto& t : threads_)
      if (t->Client() == connection) return t.get();
  } catch (const std::exception& e) {
    DoException("GETTHREAD", e);
  }
  return nullptr;
}

void TAServerSocket::RemoveThread(TAServerClientThread* thread) {
  std::lock_guard<std::recursive_mutex> g(listLock_);
  try {
    for (auto it = threads_.begin(); it != threads_.end(); ++it) {
      if (it->get() != thread) continue;
      std::shared_ptr<TAServerClientThread> keep = *it;
      threads_.erase(it);
      if (OnThreadEnd) OnThreadEnd(this, thread);
      thread->Terminate();
      return;
    }
  } catch (const std::exception& e) {
    DoException("DELETETHREAD", e);
  }
}

void TAServerSocket::RemoveClient(TAServerClientSocket* connection) {
  std::lock_guard<std::recursive_mutex> g(listLock_);
  try {
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
      if (it->get() != connection) continue;
      std::shared_ptr<TAServerClientSocket> keep = *it;
      if (OnClientDisconnect) OnClientDisconnect(this, connection);
      clients_.erase(it);
      keep->Disconnect();
      return;  // keep goes here: freed unless its thread still holds it
    }
  } catch (const std::exception& e) {
    DoException("DELETESOCKET", e);
  }
}

void TAServerSocket::ClearThreads() {
  std::lock_guard<std::recursive_mutex> g(listLock_);
  try {
    for (auto& t : threads_) t->Terminate();
  } catch (const std::exception& e) {
    DoException("CLEARTHREADS", e);
  }
  threads_.clear();
}

void TAServerSocket::ClearClients() {
  std::lock_guard<std::recursive_mutex> g(listLock_);
  try {
    for (auto& c : clients_) c->Disconnect();
  } catch (const std::exception& e) {
    DoException("CLEARSOCKETS", e);
  }
  clients_.clear();
}

bool TAServerSocket::DatagramReceived(const TAServerDatagramSocket::TDatagram* taken) {
  if (!OnDatagram) return false;
  TAServerDatagramSocket view(this, taken);
  OnDatagram(this, &view);
  return view.Received();
}

void TAServerSocket::ThreadWarning(TASocketThread* worker) {
  lastError_ = worker->LastError();
  DoError(worker->ErrorLevel(), nullptr);
}

void TAServerSocket::ThreadError(TASocketThread* worker) {
  lastError_ = worker->LastError();
  DoError(worker->ErrorLevel(), nullptr);
  try {
    CloseHandle();
  } catch (const std::exception& e) {
    DoException("THREADERROR", e);
  }
}

void TAServerSocket::ThreadEnded(TASocketThread* thread, const std::string& topic,
                                 std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    DoException(topic, ex);
  } catch (...) {
    DoException(topic, std::runtime_error("unknown exception"));
  }
  if (auto* ct = dynamic_cast<TAServerClientThread*>(thread)) {
    if (!ct->Terminated()) ClientDisconnected(ct->Client());
  } else if (!thread->Terminated()) {
    CloseHandle();  // the server's worker is gone: it is failed until switched off
  }
}
