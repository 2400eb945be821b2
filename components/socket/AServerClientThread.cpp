// The thread that serves one connection of a server socket in blocking mode.
#include "components/socket/AServerClientThread.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "components/socket/AServerSocket.h"
#include "components/socket/detail/SocketCommon.h"

using namespace kv::sockets;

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
