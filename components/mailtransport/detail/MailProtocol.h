#pragma once
// What the mail protocols (SMTP and POP3) share inside the transports: the checks that keep a
// value inside one command line, Base64 on one line for the
// login exchanges, how a trace shows a reply, a buffer that collects a reply with a limit on
// its size, and the connection of an event-driven client that can turn to TLS once the
// server agrees (STARTTLS, STLS).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/mailtransport/AMailProperties.h"
#include "components/mailtransport/detail/MailTls.h"
#include "components/socket/AClientSocket.h"

namespace mail {

// How long a TLS handshake may take.
constexpr int kTlsTimeoutMs = 20000;
// What one read event of a client takes from its connection at most.
constexpr size_t kReceivePiece = 64 * 1024;

// A text that may stand inside one command line: no line break and no other control
// character, which would end the command and start one of the sender's choosing.
bool FitsInCommand(const std::string& Text);
// Every byte of Text is ASCII.
bool IsAscii(const std::string& Text);
// Calls Visit with each line of Text, split at LF, without its CR. The lines are not copied:
// a reply of millions of empty lines costs no more memory than the reply itself.
void ForEachLine(std::string_view Text, const std::function<void(std::string_view Line)>& Visit);
// A password, or anything it can be read from (PASS, AUTH PLAIN, AUTH LOGIN), goes only over
// TLS, or to a server on this machine (PeerAddress in host order), where nothing crosses a
// network. Digests (CRAM-MD5, APOP) may go anywhere.
bool MaySendCredentials(bool Secure, uint32_t PeerAddress);
constexpr const char* kNoEncryption = "the server offers no encryption; the password was not sent";
// Base64 of Data on one line, however long.
std::string Base64Line(const std::string& Data);
// A reply as a trace shows it: without the line end of its last line, CR LF or a bare LF.
std::string WithoutLineEnd(const std::string& Text);

// Collects what the server sends until a whole reply is there. More than MaxSize bytes
// without a whole reply is no reply (Overflow). The protocol's reader looks for the end of a
// reply from Scanned() on, where it stopped looking before, so that a reply that comes in
// many small pieces costs time in proportion to its size.
class ReplyBuffer {
 public:
  explicit ReplyBuffer(size_t MaxSize) : maxSize_(MaxSize) {}
  void Add(const std::string& Text);
  // Takes the first Length bytes (a whole reply the reader has found).
  std::string Take(size_t Length);
  // What has come and is not taken yet.
  std::string_view Text() const { return std::string_view(text_).substr(start_); }
  size_t* Scanned() { return &scanned_; }
  bool Overflow() const { return text_.size() - start_ > maxSize_; }
  void Clear() { text_.clear(), start_ = 0, scanned_ = 0; }

 private:
  size_t maxSize_;
  std::string text_;
  size_t start_ = 0;  // taken replies stay in front until the next Add: never moved one by one
  size_t scanned_ = 0;
};

// When a reply that is being waited for must have come: the whole reply, however slowly it
// trickles in, gets its time and no more.
class ReplyClock {
 public:
  explicit ReplyClock(int LimitMs) : limit_(LimitMs) {}
  void Start() {
    deadline_ = std::chrono::steady_clock::now() + limit_;
    running_ = true;
  }
  void Stop() { running_ = false; }
  bool Expired() const { return running_ && std::chrono::steady_clock::now() > deadline_; }
  int LeftMs() const;

 private:
  std::chrono::milliseconds limit_;
  std::chrono::steady_clock::time_point deadline_{};
  bool running_ = false;
};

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
  bool StartTls(const std::string& Peer);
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
