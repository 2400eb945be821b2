// The server socket's worker threads: one per connection, the listening thread and the
// datagram thread, and the datagram a server receives.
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
#include <memory>
#include <stdexcept>

#include "components/socket/AServerDatagramThread.h"
#include "components/socket/AServerListenThread.h"
#include "components/socket/AServerSocket.h"
#include "components/socket/detail/SocketCommon.h"

using namespace kv::sockets;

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
  // However it leaves, a server that closes no longer waits for it to greet.
  struct Greets {
    std::atomic<bool>& greeted;
    ~Greets() { greeted = true; }
  } greets{greeted_};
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
  greeted_ = true;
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
  // How long the listener rests when the system is short of descriptors or memory: the
  // shortage may pass (a connection ends, the limit is raised), and the queued clients are
  // served then.
  constexpr int64_t kShortagePauseNs = 100'000'000;
  constexpr auto kFullGrace = std::chrono::milliseconds(1000);
  constexpr int64_t kFullPollNs = 5'000'000;
  bool shortageSaid = false;
  // A connection accepted when no thread could be made for it: it waits here, as the ones in
  // the backlog wait, and is served once the system has a thread again.
  std::shared_ptr<TAServerClientSocket> waiting;
  while (!Terminated() && s->Active()) {
    int fd = s->RawHandle();
    if (fd < 0) return;
    short ev = 0;
    bool woken = false;
    if (waiting) {
      if (!s->AddClient(waiting)) {
        WaitFor(-1, 0, s->WakeHandle(), kShortagePauseNs, &ev, &woken);
        if (Terminated() || woken) return;
        continue;
      }
      waiting.reset();
      shortageSaid = false;
    }
    int r = WaitFor(fd, POLLIN, s->WakeHandle(), -1, &ev, &woken);
    if (Terminated() || woken) return;
    if (r < 0) {
      if (errno == EINTR) continue;
      lastError_ = errno;
      errorLevel_ = seAcceptFailed;
      s->ThreadError(this);
      return;
    }
    // All places taken: a burst waits a moment in the backlog for one to come free, rather
    // than being accepted only to be closed unanswered. A connection still without a place
    // then is closed, so a flood cannot hold the queue.
    if (s->MaxClients() > 0 && s->NumClients() >= s->MaxClients()) {
      const auto until = std::chrono::steady_clock::now() + kFullGrace;
      while (s->NumClients() >= s->MaxClients() && std::chrono::steady_clock::now() < until) {
        WaitFor(-1, 0, s->WakeHandle(), kFullPollNs, &ev, &woken);
        if (Terminated() || woken) return;
      }
    }
    // The connection object is made for an accepted connection only: a failed accept costs
    // nothing but its error.
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int accepted = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    int code = errno;
    if (accepted >= 0) {
      auto connection = std::make_shared<TAServerClientSocket>(s);
      if (connection->Adopt(accepted, peer)) {
        shortageSaid = false;
        if (s->MaxClients() > 0 && s->NumClients() >= s->MaxClients()) continue;  // dropped
        if (s->AddClient(connection)) continue;
        // No thread for it (the system's limit): said once, like a shortage of descriptors.
        waiting = std::move(connection);
        lastError_ = s->LastError();
        errorLevel_ = seAcceptFailed;
        if (!shortageSaid) {
          shortageSaid = true;
          s->ThreadWarning(this);
        }
        continue;
      }
      code = errno;
    }
    lastError_ = code;
    switch (code) {
      case 0:
      case EINTR:
        continue;
      // Out of descriptors or memory: no fault of the listening socket. Said once for each
      // shortage; the listener rests a moment and goes on.
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM:
        errorLevel_ = seAcceptFailed;
        if (!shortageSaid) {
          shortageSaid = true;
          s->ThreadWarning(this);
        }
        WaitFor(-1, 0, s->WakeHandle(), kShortagePauseNs, &ev, &woken);
        if (Terminated() || woken) return;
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
  constexpr int kBatch = 32;
  constexpr int kSlot = 65536;  // any datagram fits whole
  // Left uninitialized: a page is taken only where a datagram was written, and requests are
  // short.
  std::unique_ptr<char[]> space;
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
    if (!space) space.reset(new char[static_cast<size_t>(kBatch) * kSlot]);
    for (int i = 0; i < kBatch; ++i) {
      iov[i] = {space.get() + static_cast<size_t>(i) * kSlot, kSlot};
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
