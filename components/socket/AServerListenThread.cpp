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

namespace {

// How long the listener rests when the system is short of descriptors or memory: the
// shortage may pass (a connection ends, the limit is raised), and the queued clients are
// served then.
constexpr int64_t kShortagePauseNs = 100'000'000;
constexpr auto kFullGrace = std::chrono::milliseconds(1000);
constexpr int64_t kFullPollNs = 5'000'000;

// What a failed accept means for the listener.
enum class AcceptFault : uint8_t {
  // Nothing: the next connection is awaited.
  retry,
  // Out of descriptors or memory: no fault of the listening socket. Said once for each
  // shortage; the listener rests a moment and goes on.
  shortage,
  // Pending network errors of the new connection, and a connection that went away between
  // the readiness and the accept: the listening socket is fine.
  connection,
  // Anything else: the listening socket has failed.
  listener,
};

struct AcceptFaultEntry {
  int code;
  AcceptFault fault;
};
constexpr AcceptFaultEntry kAcceptFaults[] = {
    {0, AcceptFault::retry},
    {EINTR, AcceptFault::retry},
    {EMFILE, AcceptFault::shortage},
    {ENFILE, AcceptFault::shortage},
    {ENOBUFS, AcceptFault::shortage},
    {ENOMEM, AcceptFault::shortage},
    {EAGAIN, AcceptFault::connection},
    {ECONNABORTED, AcceptFault::connection},
    {EPROTO, AcceptFault::connection},
    {EPERM, AcceptFault::connection},
    {ENETDOWN, AcceptFault::connection},
    {ENOPROTOOPT, AcceptFault::connection},
    {EHOSTDOWN, AcceptFault::connection},
    {ENONET, AcceptFault::connection},
    {EHOSTUNREACH, AcceptFault::connection},
    {EOPNOTSUPP, AcceptFault::connection},
    {ENETUNREACH, AcceptFault::connection},
};

AcceptFault FaultOf(int code) {
  for (const AcceptFaultEntry& e : kAcceptFaults)
    if (e.code == code) return e.fault;
  return AcceptFault::listener;
}

}  // namespace

void TAServerListenThread::Execute() {
  TAServerSocket* s = server_;
  Backlog backlog;
  while (!Terminated() && s->Active()) {
    const int fd = s->RawHandle();
    if (fd < 0) return;
    if (backlog.waiting) {
      if (!s->AddClient(backlog.waiting)) {
        if (!Rest(kShortagePauseNs)) return;
        continue;
      }
      backlog.waiting.reset();
      backlog.shortageSaid = false;
    }
    short ev = 0;
    bool woken = false;
    const int r = WaitFor(fd, POLLIN, s->WakeHandle(), -1, &ev, &woken);
    if (Terminated() || woken) return;
    if (r < 0) {
      if (errno == EINTR) continue;
      lastError_ = errno;
      errorLevel_ = seAcceptFailed;
      s->ThreadError(this);
      return;
    }
    if (!AwaitPlace() || !AcceptOne(fd, backlog)) return;
  }
}

bool TAServerListenThread::Rest(int64_t ns) {
  short ev = 0;
  bool woken = false;
  WaitFor(-1, 0, server_->WakeHandle(), ns, &ev, &woken);
  return !Terminated() && !woken;
}

bool TAServerListenThread::AwaitPlace() {
  // All places taken: a burst waits a moment in the backlog for one to come free, rather
  // than being accepted only to be closed unanswered. A connection still without a place
  // then is closed, so a flood cannot hold the queue.
  TAServerSocket* s = server_;
  if (s->MaxClients() <= 0 || s->NumClients() < s->MaxClients()) return true;
  const auto until = std::chrono::steady_clock::now() + kFullGrace;
  while (s->NumClients() >= s->MaxClients() && std::chrono::steady_clock::now() < until)
    if (!Rest(kFullPollNs)) return false;
  return true;
}

bool TAServerListenThread::AcceptOne(int fd, Backlog& backlog) {
  TAServerSocket* s = server_;
  // The connection object is made for an accepted connection only: a failed accept costs
  // nothing but its error.
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  const int accepted = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  int code = errno;
  if (accepted >= 0) {
    auto connection = std::make_shared<TAServerClientSocket>(s);
    if (connection->Adopt(accepted, peer)) {
      backlog.shortageSaid = false;
      if (s->MaxClients() > 0 && s->NumClients() >= s->MaxClients()) return true;  // dropped
      if (s->AddClient(connection)) return true;
      // No thread for it (the system's limit): said once, like a shortage of descriptors.
      backlog.waiting = std::move(connection);
      lastError_ = s->LastError();
      errorLevel_ = seAcceptFailed;
      ShortageWarning(backlog);
      return true;
    }
    code = errno;
  }
  return AcceptFailed(code, backlog);
}

bool TAServerListenThread::AcceptFailed(int code, Backlog& backlog) {
  lastError_ = code;
  switch (FaultOf(code)) {
    case AcceptFault::retry:
      return true;
    case AcceptFault::connection:
      errorLevel_ = seAcceptFailed;
      return true;
    case AcceptFault::shortage:
      errorLevel_ = seAcceptFailed;
      ShortageWarning(backlog);
      return Rest(kShortagePauseNs);
    case AcceptFault::listener:
      break;
  }
  errorLevel_ = seAcceptFailed;
  server_->ThreadError(this);
  return false;
}

void TAServerListenThread::ShortageWarning(Backlog& backlog) {
  if (backlog.shortageSaid) return;
  backlog.shortageSaid = true;
  server_->ThreadWarning(this);
}
