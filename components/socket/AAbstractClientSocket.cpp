// The operations of a connected socket: reading, writing and their errors.
#include "components/socket/AAbstractClientSocket.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <mutex>
#include <string>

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
  // A blocking send may take part of the data and return (a signal, the send time-out running
  // out): the rest follows, so the bytes go whole or the send fails, and says so. A
  // non-blocking one takes what the buffer holds; the caller has the rest.
  const size_t wanted = length > 0 ? static_cast<size_t>(length) : 0;
  size_t sent = 0;
  for (;;) {
    const ssize_t n = send(fd, data + sent, wanted - sent, MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<size_t>(n);
      if (sent < wanted && !NonBlocking()) continue;
      if (sent < wanted) WriteBlocked();  // the buffer is full: told when it takes more
      return static_cast<int>(sent);
    }
    const int code = errno;
    if (code == EINTR) continue;
    lastError_ = code;
    // On a blocking socket EAGAIN means the send time-out ran out: that is a failure.
    if ((code == EAGAIN || code == EWOULDBLOCK) && NonBlocking()) {
      WriteBlocked();
      return -1;
    }
    // The socket goes before OnError runs, so the handler finds it gone.
    CloseHandle();
    DoError(seSendFailed);
    return -1;
  }
}

int TAAbstractClientSocket::SendText(const std::string& text) {
  return SendBuf(text.data(), static_cast<int>(text.size()));
}
