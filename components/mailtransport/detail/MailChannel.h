#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "components/mailtransport/detail/MailTls.h"
#include "components/socket/AClientSocket.h"

namespace mail {

// How long a TLS handshake may take.
constexpr int kTlsTimeoutMs = 20000;
// What one read event of a client takes from its connection at most.
constexpr size_t kReceivePiece = 64 * 1024;

// The connection of a client that runs on a client socket's worker: plain text until
// StartTls, then TLS over the same socket.
class MailChannel {
 public:
  explicit MailChannel(TAClientSocket& Socket) : socket_(Socket) {}
  // Waits (a few seconds at most) until the connection before has been let go by the
  // socket, whose end is reported from inside its Close; false when it has not.
  bool Closed();
  // Opens a new connection in plain text; Busy is set first, as the socket's events may
  // follow at once. True.
  bool Open(std::atomic<bool>& Busy);
  // What has arrived, as text, about Max bytes at most (the rest waits for the next read
  // event, so a reply's limit is checked before a server without end can fill memory);
  // empty when nothing has.
  std::string Receive(size_t Max = kReceivePiece);
  // Up to Size bytes of what has arrived: the count, 0 when nothing waits, -1 when the
  // connection failed or the TLS session ended.
  int Read(char* Buffer, int Size);
  // Waits up to Ms for data: 1 data waits, 0 none came, -1 the connection has ended.
  int Wait(int Ms);
  // Sends the text: the byte count taken, -1 on failure.
  int Send(const char* Data, int Size);
  int Send(const std::string& Text) { return Send(Text.data(), static_cast<int>(Text.size())); }
  // Turns to TLS: handshake and the check of the certificate for Peer. False with
  // TlsError() when the server cannot be trusted or the handshake fails.
  [[nodiscard]] bool StartTls(const std::string& Peer);
  bool Secure() const { return tls_ && tls_->Active(); }
  // TLS was started on this connection (whether or not it still runs).
  bool TlsStarted() const { return tls_ != nullptr; }
  const std::string& TlsError() const;

 private:
  bool Fill();

  TAClientSocket& socket_;
  std::unique_ptr<MailTls> tls_;  // from StartTls on
  std::string plain_;             // decrypted, not yet read
};

}  // namespace mail
