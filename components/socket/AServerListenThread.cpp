// The thread that accepts the connections of a server socket in blocking mode.
#include "components/socket/AServerListenThread.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <utility>

#include "components/socket/AServerSocket.h"
#include "components/socket/detail/SocketCommon.h"

using namespace kv::sockets;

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
