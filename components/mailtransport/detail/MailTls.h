#pragma once
// TLS for the mail protocols (STARTTLS of SMTP, STLS of POP3): one client session that the
// protocol code drives over its own connected socket. The session never touches the socket
// by itself except in the blocking helpers; bytes from the network go in with Decrypt, text
// to the peer goes out with Send. The peer's certificate is checked against the system's
// trust store (SSL_CERT_FILE and SSL_CERT_DIR are honoured) and against the name the
// connection was asked for (a host name, or a dotted address); a session whose check fails
// never carries a byte of the protocol.
#include <functional>
#include <memory>
#include <string>

#include "components/mailtransport/detail/ReplyClock.h"

class MailTls {
 public:
  MailTls();
  ~MailTls();
  MailTls(const MailTls&) = delete;
  MailTls& operator=(const MailTls&) = delete;

  // Runs the handshake over the connected descriptor fd, waiting at most TimeoutMs for the
  // peer; Stop, when given, is asked every 100 ms whether the wait is to be given up. Peer
  // is the name the certificate must carry. False with Error() on any failure.
  bool Connect(int fd, const std::string& Peer, int TimeoutMs,
               const std::function<bool()>& Stop = {});
  // Ends the session without a word to the peer (the connection is going anyway).
  void Reset();
  // The session carries data (the handshake has succeeded and nothing failed since).
  bool Active() const { return active_; }
  // Why the last operation failed, in words a log can show.
  const std::string& Error() const { return error_; }

  // Takes bytes received from the network and appends the text they complete to Plain.
  // False when the session failed (a peer that closes it in good order is no failure).
  bool Decrypt(const char* Data, size_t Size, std::string& Plain);
  // Encrypts Data and sends all of it over fd, each wait bounded by TimeoutMs and all of
  // them by Clock, when given. False on failure.
  bool Send(int fd, const char* Data, size_t Size, int TimeoutMs,
            const mail::ReplyClock* Clock = nullptr);

 private:
  bool Flush(int fd, int TimeoutMs, const mail::ReplyClock* Clock = nullptr);
  void Fail(const std::string& What);

  struct State;
  std::unique_ptr<State> state_;
  bool active_ = false;
  std::string error_;
};
