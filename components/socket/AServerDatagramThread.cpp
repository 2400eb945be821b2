// The thread that takes the datagrams of a datagram server and hands them to it.
#include "components/socket/AServerDatagramThread.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include "components/socket/AServerSocket.h"
#include "components/socket/detail/SocketCommon.h"

using namespace kv::sockets;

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
