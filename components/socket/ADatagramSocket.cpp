// The datagram socket that sends UDP packets.
#include "components/socket/ADatagramSocket.h"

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

#include "components/socket/detail/SocketCommon.h"

using namespace kv::sockets;

// The 5000 ms default becomes the send time-out that Prepare sets, as timeval {5, 0}.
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

// On any failed step the new descriptor is closed and the error recorded while handle_ stays
// unset, so the next SendBuf runs Prepare again.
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
  // fail gets whatever code lastError_ holds at this point, so LastErrorText matches that code.
  if (!ChoosePort(dest)) return fail(lastError_.load());
  // Broadcast ignores Host and Address; otherwise a non-empty Address is used before Host.
  if (broadcast_) {
    dest.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  } else if (!ChoosePeer(address_.empty() ? host_ : address_, dest, [this](const std::string& a) {
               if (OnHostLookup) OnHostLookup(this, a);
             })) {
    return fail(lastError_.load());
  }
  if (!UseIpReadable()) return fail(EADDRNOTAVAIL);
  sockaddr_in local = LocalEndpoint();
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return fail(errno);
  if (broadcast_) {
    int on = 1, ttl = 128;
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return fail(errno);
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) return fail(errno);
  }
  // The send time-out, so a full send buffer cannot hold the sending thread for long.
  timeval tv{timeout_ / 1000, (timeout_ % 1000) * 1000};
  // A negative time-out leaves the system default; 2500 ms, for example, gives timeval {2,
  // 500000}.
  if (timeout_ >= 0 && setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
    return fail(errno);
  // Nothing is stored until every step has succeeded, and handle_ comes last because SendBuf takes
  // it as the sign that the socket is prepared.
  destination_ = dest;
  remoteEndpoint_ = dest;
  localEndpoint_ = local;
  handle_ = fd;
  return true;
}

int TADatagramSocket::SendBuf(const char* data, int length) {
  // The first send prepares the socket, and a failure there returns 0 with the error already
  // recorded.
  if (handle_.load() < 0 && !Prepare()) return 0;
  // A negative length sends an empty datagram, and MSG_NOSIGNAL keeps a failed send from raising
  // SIGPIPE.
  ssize_t n =
      sendto(handle_.load(), data, length > 0 ? static_cast<size_t>(length) : 0, MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&destination_), sizeof destination_);
  if (n < 0) {
    SetErrorText(errno);
    return 0;
  }
  return static_cast<int>(n);
}
