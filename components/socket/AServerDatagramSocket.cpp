// The datagram a datagram server received, and the answer to its sender.
#include "components/socket/AServerDatagramSocket.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "components/socket/AServerSocket.h"
#include "components/socket/detail/SocketCommon.h"

using namespace kv::sockets;

int TAServerDatagramSocket::ReceiveBuf(char* buffer, int size) {
  received_ = true;
  // A datagram the worker already took is copied from memory, so the socket is not read again.
  if (taken_) {
    // As recvfrom does: the bytes that fit, the rest of the datagram is gone.
    int n = std::min(size > 0 ? size : 0, taken_->length);
    // For example, size 100 with a 300-byte datagram copies 100 bytes.
    if (n > 0) std::memcpy(buffer, taken_->data, static_cast<size_t>(n));
    sender_ = taken_->sender;
    return n;
  }
  // len is reset on each call because recvfrom overwrites it along with sender_.
  socklen_t len = sizeof sender_;
  int fd = server_->RawHandle();
  // MSG_DONTWAIT makes the call return -1 instead of blocking the handler when no datagram is
  // waiting.
  ssize_t n = recvfrom(fd, buffer, size > 0 ? static_cast<size_t>(size) : 0, MSG_DONTWAIT,
                       reinterpret_cast<sockaddr*>(&sender_), &len);
  return n < 0 ? -1 : static_cast<int>(n);
}

int TAServerDatagramSocket::SendBuf(const char* data, int length) {
  // sender_ is only filled in once a receive has happened.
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
