#include "components/socket/ASocket.h"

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

namespace {

// Tick count for TimerVal: milliseconds since the first use, 1 .. 2^31-1, wrapping, never 0,
// so "set" and "not yet set" stay apart whatever the machine's uptime.
int32_t SocketTick() {
  static const auto base = std::chrono::steady_clock::now();
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - base)
          .count();
  return static_cast<int32_t>(ms % 0x7FFFFFFF) + 1;
}

int32_t TickElapsed(int32_t from, int32_t to) {
  int64_t d = static_cast<int64_t>(to) - from;
  if (d < 0) d += 0x7FFFFFFF;
  return static_cast<int32_t>(d);
}

std::string DottedAddress(const in_addr& a) {
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

// Like inet_addr: a dotted address (also the short forms) or INADDR_NONE.
in_addr_t ParseAddress(const std::string& text) {
  in_addr a{};
  if (text.empty() || inet_aton(text.c_str(), &a) == 0) return INADDR_NONE;
  return a.s_addr;
}

// Waits until fd has one of events, the wake latch is set, or timeoutNs passes (-1: no
// limit). Returns poll's result; revents of fd (0 when only the latch woke it) in *fdEvents.
int WaitFor(int fd, short events, int wakeFd, int64_t timeoutNs, short* fdEvents, bool* woken) {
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

constexpr int64_t kHalfMs = 500'000;  // ns

// The readiness notifications of non-blocking mode: socket notifiers on the event loop of
// the thread that made them. When the socket is given up on another thread, the watch is
// deleted on its own thread and closes the descriptor then, so the loop never watches a
// descriptor that was closed under it.
class SocketWatch : public QObject {
 public:
  SocketWatch(int fd, std::function<void()> onRead, std::function<void()> onWrite)
      : read_(new QSocketNotifier(fd, QSocketNotifier::Read, this)) {
    connect(read_, &QSocketNotifier::activated, this, [f = std::move(onRead)] { f(); });
    if (onWrite) {
      write_ = new QSocketNotifier(fd, QSocketNotifier::Write, this);
      connect(write_, &QSocketNotifier::activated, this, [f = std::move(onWrite)] { f(); });
    }
  }
  ~SocketWatch() override {
    if (ownedFd_ >= 0) ::close(ownedFd_);
  }
  void SetWriteEnabled(bool on) {
    if (write_ && QThread::currentThread() == thread()) write_->setEnabled(on);
  }
  // Disables the notifications, then deletes the watch and closes fd (when >= 0) on the
  // watch's own thread.
  static void Dispose(std::unique_ptr<QObject>& holder, int fd) {
    auto* w = static_cast<SocketWatch*>(holder.release());
    if (!w) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (QThread::currentThread() == w->thread()) {
      w->read_->setEnabled(false);
      if (w->write_) w->write_->setEnabled(false);
      w->deleteLater();  // it may be inside its own notification right now
      if (fd >= 0) ::close(fd);
    } else {
      w->ownedFd_ = fd;
      w->read_->disconnect();
      if (w->write_) w->write_->disconnect();
      w->deleteLater();
    }
  }

 private:
  QSocketNotifier* read_;
  QSocketNotifier* write_ = nullptr;
  int ownedFd_ = -1;
};

bool SetNonBlocking(int fd) {
  int fl = fcntl(fd, F_GETFL);
  return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

}  // namespace

std::string SocketErrorText(int code) {
  if (code < 0) return gai_strerror(code);  // name resolution failures
  char buf[256];
  return strerror_r(code, buf, sizeof buf);
}

// ---------------------------------------------------------------------------------------
// TASocket

TASocket::TASocket() {
  localEndpoint_.sin_family = AF_INET;
  remoteEndpoint_.sin_family = AF_INET;
}

TASocket::~TASocket() = default;

int TASocket::Handle() const {
  int h = handle_.load();
  return h < 0 ? 0 : h;
}

void TASocket::DoException(const std::string& Topic, const std::exception& E) {
  if (OnException) OnException(this, Topic, E);
}

std::string TASocket::RemoteHost() {
  try {
    int fd = handle_.load();
    if (fd < 0 || !active_) return "";
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return "";
    char host[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<sockaddr*>(&peer), len, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0)
      return "";
    return host;
  } catch (const std::exception& e) {
    DoException("REMOTEHOST", e);
    return "";
  }
}

std::string TASocket::RemoteAddress() {
  try {
    int fd = handle_.load();
    if (fd < 0 || !active_) return "";
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return "";
    return DottedAddress(peer.sin_addr);
  } catch (const std::exception& e) {
    DoException("REMOTEADDR", e);
    return "";
  }
}

int TASocket::RemotePort() {
  try {
    int fd = handle_.load();
    if (fd < 0 || !active_) return -1;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return -1;
    return ntohs(peer.sin_port);
  } catch (const std::exception& e) {
    DoException("REMOTEPORT", e);
    return -1;
  }
}

std::string TASocket::LocalHost() {
  try {
    if (handle_.load() < 0) return "";
    char name[256] = {};
    if (gethostname(name, 255) != 0) return "";
    return name;
  } catch (const std::exception& e) {
    DoException("LOCALHOST", e);
    return "";
  }
}

std::string TASocket::LocalAddress() {
  try {
    int fd = handle_.load();
    if (fd < 0) return "";
    sockaddr_in me{};
    socklen_t len = sizeof me;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len) != 0) return "";
    return DottedAddress(me.sin_addr);
  } catch (const std::exception& e) {
    DoException("LOCALADDR", e);
    return "";
  }
}

int TASocket::LocalPort() {
  try {
    int fd = handle_.load();
    if (fd < 0) return -1;
    sockaddr_in me{};
    socklen_t len = sizeof me;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len) != 0) return -1;
    return ntohs(me.sin_port);
  } catch (const std::exception& e) {
    DoException("LOCALPORT", e);
    return -1;
  }
}

bool TASocket::ChoosePort(sockaddr_in& endpoint) {
  if (port_ >= 1 && port_ <= 65534) {
    endpoint.sin_port = htons(static_cast<uint16_t>(port_));
    return true;
  }
  // The system gives no error code for a missing or unknown service name.
  lastError_ = 0;
  if (service_.empty()) return false;
  servent entry{}, *found = nullptr;
  char buf[1024];
  if (getservbyname_r(service_.c_str(), nullptr, &entry, buf, sizeof buf, &found) != 0 || !found)
    return false;
  endpoint.sin_port = static_cast<in_port_t>(found->s_port);
  if (OnServiceLookup) OnServiceLookup(this, ntohs(endpoint.sin_port));
  return true;
}

bool TASocket::ChoosePeer(const std::string& text, sockaddr_in& endpoint,
                          const std::function<void(const std::string&)>& onHostLookup) {
  in_addr a{};
  if (!text.empty() && inet_aton(text.c_str(), &a) != 0) {
    endpoint.sin_addr = a;
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(text.c_str(), nullptr, &hints, &res);
  if (rc != 0 || !res) {
    lastError_ = rc == EAI_SYSTEM ? errno : (rc != 0 ? rc : EAI_NONAME);
    if (res) freeaddrinfo(res);
    return false;
  }
  endpoint.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  if (onHostLookup) onHostLookup(DottedAddress(endpoint.sin_addr));
  return true;
}

sockaddr_in TASocket::LocalEndpoint() const {
  sockaddr_in ep{};
  ep.sin_family = AF_INET;
  ep.sin_port = 0;
  ep.sin_addr.s_addr = useIp_.empty() ? htonl(INADDR_ANY) : ParseAddress(useIp_);
  return ep;
}

bool TASocket::ApplyTimeouts(int fd, int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    lastError_ = errno;
    return false;
  }
  return true;
}

void TASocket::CloseHandle() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  int fd = handle_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

// ---------------------------------------------------------------------------------------
// TAAbstractClientSocket

void TAAbstractClientSocket::DoError(TASocketError Error) {
  int code = lastError_.load();
  if (!OnError || code == 0) return;
  OnError(this, Error, code, SocketErrorText(code));
}

int TAAbstractClientSocket::ReceiveLength() {
  if (handle_.load() < 0) {
    lastError_ = ENOTCONN;
    DoError(seNotConnected);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> g(lock_);
  int fd = handle_.load();
  int n = 0;
  if (fd < 0 || ioctl(fd, FIONREAD, &n) != 0) return 0;
  return n;
}

int TAAbstractClientSocket::ReceiveBuf(char* buffer, int size) {
  if (handle_.load() < 0) {
    lastError_ = ENOTCONN;
    DoError(seNotConnected);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (ReceiveLength() <= 0 || size <= 0) return 0;
  int fd = handle_.load();
  if (fd < 0) return 0;
  ssize_t n = recv(fd, buffer, static_cast<size_t>(size), 0);
  return n < 0 ? -1 : static_cast<int>(n);
}

std::string TAAbstractClientSocket::ReceiveText() {
  int n = ReceiveLength();
  if (n <= 0) return "";
  std::string buf(static_cast<size_t>(n) + 1, '\0');
  int r = ReceiveBuf(buf.data(), n);
  if (r <= 0) return "";
  buf[static_cast<size_t>(r)] = '\0';
  return std::string(buf.c_str());
}

int TAAbstractClientSocket::SendBuf(const char* data, int length) {
  if (handle_.load() < 0) {
    lastError_ = ENOTCONN;
    DoError(seNotConnected);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> g(lock_);
  int fd = handle_.load();
  if (fd < 0) {
    lastError_ = ENOTCONN;
    DoError(seNotConnected);
    return 0;
  }
  ssize_t n = send(fd, data, length > 0 ? static_cast<size_t>(length) : 0, MSG_NOSIGNAL);
  if (n < 0) {
    int code = errno;
    lastError_ = code;
    // On a blocking socket EAGAIN means the send time-out ran out: that is a failure.
    if ((code == EAGAIN || code == EWOULDBLOCK) && NonBlocking()) {
      WriteBlocked();
    } else {
      DoError(seSendFailed);
      CloseHandle();
    }
    return -1;
  }
  return static_cast<int>(n);
}

int TAAbstractClientSocket::SendText(const std::string& text) {
  return SendBuf(text.data(), static_cast<int>(text.size()));
}

// ---------------------------------------------------------------------------------------
// TAServerClientSocket

TAServerClientSocket::TAServerClientSocket(TAServerSocket* server) : server_(server) {}

TAServerClientSocket::~TAServerClientSocket() {
  handle_ = -1;
  if (notifier_)
    SocketWatch::Dispose(notifier_, fd_);
  else if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
}

bool TAServerClientSocket::NonBlocking() const {
  return server_->Mode() == rmNonBlocking;
}

void TAServerClientSocket::WriteBlocked() {
  if (auto* watch = static_cast<SocketWatch*>(notifier_.get())) watch->SetWriteEnabled(true);
}

bool TAServerClientSocket::Accept(int listeningHandle) {
  try {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = accept4(listeningHandle, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) return false;
    fd_ = fd;
    remoteEndpoint_ = peer;
    // A connection is held no longer than the server's time-out by a peer that stops reading.
    timeval tv{server_->Timeout() / 1000, (server_->Timeout() % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (server_->Mode() == rmNonBlocking && !SetNonBlocking(fd)) return false;
    handle_ = fd;
    active_ = true;
    return true;
  } catch (const std::exception& e) {
    DoException("SERVERCLIENTINIT", e);
    return false;
  }
}

void TAServerClientSocket::Disconnect() {
  if (handle_.exchange(-1) >= 0) {
    active_ = false;
    // Wakes a thread that polls or sends on it; the descriptor stays reserved until the
    // object goes.
    shutdown(fd_, SHUT_RDWR);
  }
  active_ = false;
}

void TAServerClientSocket::Close() {
  if (handle_.load() < 0) return;
  Disconnect();
  server_->ClientDisconnected(this);  // frees this object (or drops the list's share of it)
}

// ---------------------------------------------------------------------------------------
// Worker threads

TASocketThread::~TASocketThread() {
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

void TASocketThread::Start() {
  thread_ = std::thread([this] {
    std::string topic =
        dynamic_cast<TAServerClientThread*>(this) ? "CLIENTTERMINATE" : "LISTENTERMINATE";
    try {
      Execute();
    } catch (...) {
      server_->ThreadEnded(this, topic, std::current_exception());
    }
    finished_ = true;
  });
}

void TASocketThread::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TAServerClientThread::Execute() {
  TAServerSocket* s = server_;
  TAServerClientSocket* c = client_.get();
  bool accept = true;
  if (s->OnAccept) s->OnAccept(s, c);
  if (Terminated()) return;
  if (s->OnAcceptEx) s->OnAcceptEx(s, c, accept);
  if (Terminated()) return;
  if (!accept) {
    if (s->Active()) s->ClientDisconnected(c);
    return;
  }
  s->ClientConnected(c);
  if (Terminated()) return;
  s->ClientWrite(c);
  if (Terminated()) return;
  while (!Terminated() && c->Active()) {
    bool wantWrite = static_cast<bool>(s->OnClientWrite);
    short ev = 0;
    bool woken = false;
    // Without a write handler there is nothing to do until data or a close arrives; the
    // one-second cap is only a safety net for a missed wake.
    int r = WaitFor(c->fd_, POLLIN, s->WakeHandle(), wantWrite ? kHalfMs : 1'000'000'000LL, &ev,
                    &woken);
    if (Terminated() || woken) return;
    if (r < 0) {
      if (errno == EINTR) continue;
      s->ClientDisconnected(c);
      return;
    }
    if (ev) {
      int n = 0;
      if (ioctl(c->fd_, FIONREAD, &n) != 0 || n == 0) {
        s->ClientDisconnected(c);
        return;
      }
      s->ClientRead(c);
      if (Terminated()) return;
    }
    if (wantWrite && c->Active()) {
      pollfd w{c->fd_, POLLOUT, 0};
      int rw = poll(&w, 1, 0);
      if (rw < 0 && errno != EINTR) {
        if (!Terminated()) s->ClientDisconnected(c);
        return;
      }
      if (rw > 0 && (w.revents & POLLOUT) && !Terminated()) s->ClientWrite(c);
    }
  }
  // The connection went inactive under us (a failed send closed it): remove it rather
  // than leave it listed for ever.
  if (!Terminated()) s->ClientDisconnected(c);
}

void TAServerListenThread::Execute() {
  TAServerSocket* s = server_;
  while (!Terminated() && s->Active()) {
    int fd = s->RawHandle();
    if (fd < 0) return;
    short ev = 0;
    bool woken = false;
    int r = WaitFor(fd, POLLIN, s->WakeHandle(), -1, &ev, &woken);
    if (Terminated() || woken) return;
    if (r < 0) {
      if (errno == EINTR) continue;
      lastError_ = errno;
      errorLevel_ = seAcceptFailed;
      s->ThreadError(this);
      return;
    }
    auto connection = std::make_shared<TAServerClientSocket>(s);
    if (connection->Accept(fd)) {
      if (s->MaxClients() > 0 && s->NumClients() >= s->MaxClients()) continue;  // dropped
      s->AddClient(std::move(connection));
      continue;
    }
    int code = errno;
    lastError_ = code;
    connection.reset();
    switch (code) {
      case 0:
      case EINTR:
        continue;
      // Pending network errors of the new connection, and a connection that went away
      // between the readiness and the accept: the listening socket is fine.
      case EAGAIN:
      case ECONNABORTED:
      case EPROTO:
      case EPERM:
      case ENETDOWN:
      case ENOPROTOOPT:
      case EHOSTDOWN:
      case ENONET:
      case EHOSTUNREACH:
      case EOPNOTSUPP:
      case ENETUNREACH:
        errorLevel_ = seAcceptFailed;
        continue;
      default:
        errorLevel_ = seAcceptFailed;
        s->ThreadError(this);
        return;
    }
  }
}

void TAServerDatagramThread::Execute() {
  TAServerSocket* s = server_;
  // Datagrams are taken in batches while they keep coming, so a busy server makes one
  // receive call for several of them and waits only when none is left.
  constexpr int kBatch = 8;
  constexpr int kSlot = 65536;  // any datagram fits whole
  std::vector<char> space;
  mmsghdr msgs[kBatch];
  iovec iov[kBatch];
  sockaddr_in from[kBatch];
  TAServerDatagramSocket::TDatagram taken[kBatch];
  int count = 0, next = 0;  // taken datagrams not yet handed over: [next, count)
  bool backoff = false;
  while (!Terminated() && s->Active()) {
    int fd = s->RawHandle();
    if (fd < 0) return;
    short ev = 0;
    bool woken = false;
    if (backoff) {
      // The datagram was not taken by a handler: offer it again half a millisecond later.
      WaitFor(-1, 0, s->WakeHandle(), kHalfMs, &ev, &woken);
      backoff = false;
      if (Terminated() || woken) return;
    }
    if (next < count) {
      // Every datagram is handed over, an empty one too.
      if (!s->DatagramReceived(&taken[next]))
        backoff = true;
      else
        ++next;
      continue;
    }
    if (!s->OnDatagram) {
      // Without a handler nothing is taken from the socket: the datagrams stay queued.
      int r = WaitFor(fd, POLLIN, s->WakeHandle(), -1, &ev, &woken);
      if (Terminated() || woken) return;
      if (r > 0 && (ev & POLLIN)) backoff = !s->DatagramReceived();
      continue;
    }
    if (space.empty()) space.resize(static_cast<size_t>(kBatch) * kSlot);
    for (int i = 0; i < kBatch; ++i) {
      iov[i] = {space.data() + static_cast<size_t>(i) * kSlot, kSlot};
      msgs[i].msg_hdr = {};
      msgs[i].msg_hdr.msg_name = &from[i];
      msgs[i].msg_hdr.msg_namelen = sizeof from[i];
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_len = 0;
    }
    int n = recvmmsg(fd, msgs, kBatch, MSG_DONTWAIT, nullptr);
    if (n > 0) {
      for (int i = 0; i < n; ++i)
        taken[i] = {static_cast<const char*>(iov[i].iov_base), static_cast<int>(msgs[i].msg_len),
                    from[i]};
      count = n;
      next = 0;
      continue;
    }
    int code = n < 0 ? errno : EAGAIN;
    if (code == EINTR) continue;
    if (code != EAGAIN && code != EWOULDBLOCK) {
      // A pending error report of the socket (an ICMP message) is read by the failed
      // receive and gone; anything else means the socket itself is broken.
      if (code == ECONNREFUSED || code == EHOSTUNREACH || code == ENETUNREACH ||
          code == EHOSTDOWN || code == ENETDOWN)
        continue;
      lastError_ = code;
      errorLevel_ = seReceiveFailed;
      s->ThreadError(this);
      return;
    }
    int r = WaitFor(fd, POLLIN, s->WakeHandle(), -1, &ev, &woken);
    if (Terminated() || woken) return;
    if (r < 0 && errno != EINTR) {
      lastError_ = errno;
      errorLevel_ = seSelectFailed;
      s->ThreadError(this);
      return;
    }
    if (ev & POLLNVAL) return;
  }
}

// ---------------------------------------------------------------------------------------
// TAServerDatagramSocket

int TAServerDatagramSocket::ReceiveBuf(char* buffer, int size) {
  received_ = true;
  if (taken_) {
    // As recvfrom does: the bytes that fit, the rest of the datagram is gone.
    int n = std::min(size > 0 ? size : 0, taken_->length);
    if (n > 0) std::memcpy(buffer, taken_->data, static_cast<size_t>(n));
    sender_ = taken_->sender;
    return n;
  }
  socklen_t len = sizeof sender_;
  int fd = server_->RawHandle();
  ssize_t n = recvfrom(fd, buffer, size > 0 ? static_cast<size_t>(size) : 0, MSG_DONTWAIT,
                       reinterpret_cast<sockaddr*>(&sender_), &len);
  return n < 0 ? -1 : static_cast<int>(n);
}

int TAServerDatagramSocket::SendBuf(const char* data, int length) {
  if (!received_) return 0;
  int fd = server_->RawHandle();
  ssize_t n = sendto(fd, data, length > 0 ? static_cast<size_t>(length) : 0, MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&sender_), sizeof sender_);
  return n < 0 ? -1 : static_cast<int>(n);
}

std::string TAServerDatagramSocket::RemoteAddress() const {
  return DottedAddress(sender_.sin_addr);
}

int TAServerDatagramSocket::RemotePort() const {
  return ntohs(sender_.sin_port);
}

// ---------------------------------------------------------------------------------------
// TAServerSocket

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
  if (value == active_.load()) return;
  try {
    if (value)
      Open();
    else
      Close();
  } catch (const std::exception& e) {
    DoException("SERVERACTIVE", e);
  }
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
  sockaddr_in local = LocalEndpoint();
  if (!ChoosePort(local)) {
    FailOpen(seInvalidService, lastError_.load());
    return;
  }
  localEndpoint_ = local;
  if (type_ == stStream) {
    // Connections this server closed linger in TIME_WAIT on its port; without this a
    // server switched off and on again could not bind until they expire. Two listeners
    // on one port are still refused.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    FailOpen(seInvalidLocalAddress, errno);
    return;
  }
  if (!ApplyTimeouts(fd, timeout_)) {
    FailOpen(seTimeoutFailed, lastError_.load());
    return;
  }
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_.load() < 0) {
    FailOpen(seSocketFailed, errno);
    return;
  }
  if (type_ == stDatagram) {
    active_ = true;
    StartWorker(std::shared_ptr<TASocketThread>(new TAServerDatagramThread(this)));
    ListenStarted();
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
    case rmThreadBlocking: {
      // The listen thread waits for readiness; a connection that vanishes before the
      // accept must not block it.
      SetNonBlocking(fd);
      active_ = true;
      listenThread_.reset(new TAServerListenThread(this));
      StartWorker(listenThread_);
      ListenStarted();
      break;
    }
    case rmNonBlocking: {
      if (!QCoreApplication::instance() || !SetNonBlocking(fd)) {
        FailOpen(seSelectFailed, QCoreApplication::instance() ? errno : EINVAL);
        return;
      }
      notifier_.reset(new SocketWatch(
          fd, [this] { AcceptNonBlocking(); }, nullptr));
      active_ = true;
      ListenStarted();
      break;
    }
    case rmBlocking: {
      ListenStarted();
      auto connection = std::make_shared<TAServerClientSocket>(this);
      if (connection->Accept(fd)) {
        active_ = true;
        AddClient(std::move(connection));
      } else {
        int code = errno;
        connection.reset();
        // Nobody can use a listening socket whose only accept failed: close it, so the
        // server can be switched on again. A close that woke the accept is no failure.
        FailOpen(seAcceptFailed, closeRequested_ ? 0 : code);
      }
      break;
    }
  }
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
    for (auto& w : workers_) w->Terminate();
  }
  int w = wakeFd_.load();
  if (w >= 0) {
    uint64_t one = 1;
    (void)!write(w, &one, sizeof one);
  }
  // The listen and datagram workers first, so no connection is added behind our back.
  JoinWorkers(false);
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

void TAServerSocket::StartWorker(std::shared_ptr<TASocketThread> worker) {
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
    worker->Start();
  }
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
      (void)!write(w, &one, sizeof one);
    }
    for (auto& b : batch) b->Join();
  }
}

void TAServerSocket::ListenStarted() {
  if (autoClose_ > 0) StartTimer();
  if (OnListen) OnListen(this);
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

void TAServerSocket::AddClient(std::shared_ptr<TAServerClientSocket> connection) {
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
    StartWorker(thread);
    return;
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

// ---------------------------------------------------------------------------------------
// TADatagramSocket

TADatagramSocket::TADatagramSocket() {
  timeout_ = 5000;
  type_ = stDatagram;
}

TADatagramSocket::~TADatagramSocket() {
  CloseHandle();
}

void TADatagramSocket::SetErrorText(int code) {
  lastError_ = code;
  lastErrorText_ = SocketErrorText(code);
}

bool TADatagramSocket::Prepare() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetErrorText(errno);
    return false;
  }
  auto fail = [&](int code) {
    SetErrorText(code);
    ::close(fd);
    return false;
  };
  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  if (!ChoosePort(dest)) return fail(lastError_.load());
  if (broadcast_) {
    dest.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  } else if (!ChoosePeer(address_.empty() ? host_ : address_, dest, [this](const std::string& a) {
               if (OnHostLookup) OnHostLookup(this, a);
             })) {
    return fail(lastError_.load());
  }
  sockaddr_in local = LocalEndpoint();
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return fail(errno);
  if (broadcast_) {
    int on = 1, ttl = 128;
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return fail(errno);
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) return fail(errno);
  }
  // The send time-out, so a full send buffer cannot hold the sending thread for long.
  timeval tv{timeout_ / 1000, (timeout_ % 1000) * 1000};
  if (timeout_ >= 0 && setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
    return fail(errno);
  destination_ = dest;
  remoteEndpoint_ = dest;
  localEndpoint_ = local;
  handle_ = fd;
  return true;
}

int TADatagramSocket::SendBuf(const char* data, int length) {
  if (handle_.load() < 0 && !Prepare()) return 0;
  ssize_t n =
      sendto(handle_.load(), data, length > 0 ? static_cast<size_t>(length) : 0, MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&destination_), sizeof destination_);
  if (n < 0) {
    SetErrorText(errno);
    return 0;
  }
  return static_cast<int>(n);
}

// ---------------------------------------------------------------------------------------
// TAClientThread

TAClientThread::TAClientThread(int fd, const sockaddr_in& remote, int autoClose,
                               int connectTimeoutMs, bool wantWrite)
    : fd_(fd),
      remote_(remote),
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

// Connects without blocking past a Terminate; the connection then reads and writes in
// blocking mode, bounded by the socket's time-outs.
bool TAClientThread::Connect() {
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
    if (!Terminated()) Fire(OnError);
    return false;
  }
  return !Terminated();
}

void TAClientThread::Execute() {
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
  DoError(kind);
  int fd = handle_.exchange(-1);
  if (fd >= 0) ::close(fd);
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
  if (!ChoosePeer(address_.empty() ? host_ : address_, remote, [this](const std::string& a) {
        if (OnHostLookup) OnHostLookup(this, a);
      }))
    return FailOpen(seRemoteHostNotFound);
  remoteEndpoint_ = remote;
  sockaddr_in local = LocalEndpoint();
  localEndpoint_ = local;
  if (!useIp_.empty() && bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    lastError_ = errno;
    return FailOpen(seInvalidLocalAddress);
  }
  if (!ApplyTimeouts(fd, timeout_)) return FailOpen(seTimeoutFailed);
  if (OnConnecting) OnConnecting(this);
  if (handle_.load() != fd) return;  // the handler closed us

  switch (mode_) {
    case rmThreadBlocking: {
      std::shared_ptr<TAClientThread> w(
          new TAClientThread(fd, remote, autoClose_, timeout_, static_cast<bool>(OnWrite)));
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
      if (connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0) {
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
  DoError(seConnectFailed);
  ReleaseHandle();
}

void TAClientSocket::NotifyWritable() {
  int fd = handle_.load();
  if (fd < 0) return;
  auto* watch = static_cast<SocketWatch*>(notifier_.get());
  if (!connectNotified_) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) {
      lastError_ = err;
      DoError(seConnectFailed);
      std::lock_guard<std::recursive_mutex> g(lock_);
      ReleaseHandle();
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
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (err != 0) {
    lastError_ = err;
    DoError(seClosingFailed);
    ReleaseHandle();
    return;
  }
  // The peer closed the connection.
  active_ = false;
  if (OnDisconnect) OnDisconnect(this);
  ReleaseHandle();
  ArmAutoCloseTimer(false);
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
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (handle_.load() >= 0) {
      ReleaseHandle();
      if (active_ && OnDisconnect) OnDisconnect(this);
    } else {
      // After a failed send the worker may still own a descriptor: let it go too.
      std::shared_ptr<TAClientThread> w;
      {
        std::lock_guard<std::mutex> wl(workersLock_);
        w = std::move(worker_);
      }
      if (w) w->Terminate();
    }
  }
  handle_ = -1;
  active_ = false;
  if (timer_) ArmAutoCloseTimer(false);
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
    std::lock_guard<std::mutex> g(workersLock_);
    if (worker_.get() != worker) return;
  }
  lastError_ = worker->LastError();
  DoError(worker->ErrorLevel());
  Close();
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
