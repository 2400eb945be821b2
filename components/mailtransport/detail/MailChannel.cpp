#include "components/mailtransport/detail/MailChannel.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "components/socket/ASocket.h"

namespace mail {

bool MailChannel::Closed() {
  for (int waited = 0; socket_.Active() && waited < 5000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return !socket_.Active();
}

bool MailChannel::Open(std::atomic<bool>& Busy) {
  tls_.reset();
  plain_.clear();
  Busy = true;
  socket_.SetActive(true);
  return true;
}

const std::string& MailChannel::TlsError() const {
  static const std::string none;
  return tls_ ? tls_->Error() : none;
}

bool MailChannel::Fill() {
  // Everything waiting on the socket goes through the session at once: nothing decrypted
  // is left inside it where a poll of the socket would not see it.
  char piece[16 * 1024];
  for (;;) {
    // A server that sends without end is read a piece at a time like a plain one.
    if (plain_.size() >= kReceivePiece) return true;
    const int n = socket_.ReceiveBuf(piece, sizeof piece);
    if (n == 0) return true;
    if (n < 0 || !tls_->Decrypt(piece, static_cast<size_t>(n), plain_)) return false;
    if (n < static_cast<int>(sizeof piece)) return true;
  }
}

int MailChannel::Read(char* Buffer, int Size) {
  if (!tls_) return socket_.ReceiveBuf(Buffer, Size);
  if (plain_.empty() && !Fill() && plain_.empty()) return -1;
  const int n = static_cast<int>(std::min<size_t>(plain_.size(), static_cast<size_t>(Size)));
  std::memcpy(Buffer, plain_.data(), static_cast<size_t>(n));
  plain_.erase(0, static_cast<size_t>(n));
  return n;
}

std::string MailChannel::Receive(size_t Max) {
  // What is already decrypted is all taken: the socket's next read event would not come
  // for it. That is bounded by Fill.
  std::string text;
  char piece[4096];
  while (text.size() < Max || !plain_.empty()) {
    const int n = Read(piece, sizeof piece);
    if (n <= 0) break;
    text.append(piece, static_cast<size_t>(n));
  }
  return text;
}

int MailChannel::Wait(int Ms) {
  if (!plain_.empty()) return 1;
  const int fd = socket_.Handle();
  if (fd <= 0) return -1;
  pollfd p{fd, POLLIN, 0};
  const int ready = poll(&p, 1, Ms);
  if (ready <= 0) return 0;
  // Readable with nothing to read: the server has closed.
  return socket_.ReceiveLength() > 0 ? 1 : -1;
}

int MailChannel::Send(const char* Data, int Size) {
  if (!tls_) return socket_.SendBuf(Data, Size);
  const int fd = socket_.Handle();
  if (fd <= 0 || !tls_->Send(fd, Data, static_cast<size_t>(Size), socket_.Timeout())) return -1;
  return Size;
}

bool MailChannel::StartTls(const std::string& Peer) {
  tls_ = std::make_unique<MailTls>();
  plain_.clear();
  const int fd = socket_.Handle();
  return fd > 0 && tls_->Connect(fd, Peer, kTlsTimeoutMs, [this] { return !socket_.Active(); });
}

}  // namespace mail
