// One connection a server socket accepted.
#include "components/socket/AServerClientSocket.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <exception>

#include "components/socket/AServerSocket.h"
#include "components/socket/detail/SocketCommon.h"
#include "components/socket/detail/SocketWatch.h"

using namespace kv::sockets;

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
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int fd = accept4(listeningHandle, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  if (fd < 0) return false;
  return Adopt(fd, peer);
}

bool TAServerClientSocket::Adopt(int fd, const sockaddr_in& peer) {
  try {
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
