#pragma once
// The SMTP sender delivers one ready message to its recipients over SMTP (RFC 5321): the
// greeting with HELO, or EHLO with STARTTLS, the SIZE parameter and authentication (RFC 4954:
// PLAIN, LOGIN, CRAM-MD5). It works with a blocking IPv4 socket on the calling thread and
// returns when the exchange is over; every wait is bounded (ReplyTimeoutMs of silence or
// a minute in all ends a reply, SocketTimeoutMs bounds the connect and each send). The
// protocol itself is the SMTP core's (detail/SmtpProtocol.h), shared with the SMTP client.
//
// A name with several addresses is tried address by address until one answers; a numeric
// host is used as it is, and no name is looked up for the server once connected.
//
// Every recipient gets its own RCPT TO, once however often it was given. A refused recipient
// does not stop the others: the message goes to every accepted one, the refused ones are
// kept in RefusedRecipients with the server's reply, and the exchange fails only when no
// recipient was accepted. Recipients the server will not take in this transaction ("452 too
// many recipients") get the message in a following one (RFC 5321 section 4.5.3.1.10).
//
// Each reply must answer the command before it: its code is its last line's, a positive
// code must be one that command can have, and a reply nobody asked for ends the exchange.
//
// What it keeps safe: when the server offers STARTTLS the session turns to TLS before
// anything else is said, with the server's certificate checked for Host (or Address); a
// certificate that fails the check ends the exchange before a command is sent. Credentials
// go only over TLS: a server that offers none (or whose offer was taken out on the way) gets
// no AUTH and the exchange fails, unless it is on this machine (127.0.0.0/8). A trace through
// OnDebug never shows the credentials of an AUTH dialogue (they read "****"); an originator,
// recipient or greeting name holding a line break or another control character is refused
// before anything is sent; the message data goes out with CR LF line ends only and every
// line that begins with "." doubled (RFC 5321 section 4.5.2), so no text inside the message
// can end it.
#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/mailtransport/AMailProperties.h"

namespace mail {
class ReplyClock;
}

namespace smtp {
struct Reply;
}

class TASmtpSender : public TASmtpProperties {
 public:
  using TNotifyEvent = mail::NotifyEvent<TASmtpSender>;
  using TErrorEvent =
      std::function<void(TASmtpSender* Sender, TASmtpClientError Error, const std::string& Text)>;
  using TErrorExEvent = std::function<void(TASmtpSender* Sender, int ReplyCode,
                                           TASmtpClientError Error, const std::string& Text)>;
  using TDebugEvent = mail::DebugEvent<TASmtpSender>;
  using TCramMd5Event = mail::DigestEvent<TASmtpSender>;

  // Silence that ends the wait for a reply, and the time-out of the connect and of each send.
  static constexpr int ReplyTimeoutMs = smtp::kReplySilenceMs;
  static constexpr int SocketTimeoutMs = 20000;
  // A reply that grows beyond this is no reply (the exchange ends as without one).
  static constexpr size_t MaxReplySize = smtp::kMaxReplySize;
  // What a trace shows in place of credentials.
  static constexpr const char* HiddenCredentials = mail::kHiddenCredentials;

  TASmtpSender();
  ~TASmtpSender();
  TASmtpSender(const TASmtpSender&) = delete;
  TASmtpSender& operator=(const TASmtpSender&) = delete;

  // Delivers the message file (header, empty line, body) from Originator to Recipient; true
  // when the server accepted it. The originator "<>" is the empty reverse path. Blocks until
  // the exchange has ended; the events fire on the calling thread.
  [[nodiscard]] bool Send(const std::string& FileName, const std::string& Originator,
                          const std::string& Recipient);
  // The same for a message in memory, to every one of Recipients (one RCPT TO each). An
  // address with bytes beyond ASCII goes only to a server that offers SMTPUTF8.
  [[nodiscard]] bool SendMessage(const std::string& Message, const std::string& Originator,
                                 const std::vector<std::string>& Recipients);

  // ---- properties of this face (the shared ones are TASmtpProperties')
  int SocketId() const { return socketId_; }
  // Dotted server address; when set it is used instead of Host to connect.
  const std::string& Address() const { return address_; }
  void SetAddress(const std::string& v) { address_ = v; }
  // The server; its certificate must carry this name (or Address, when Host is empty).
  const std::string& Host() const { return host_; }
  void SetHost(const std::string& v) { host_ = v; }
  const std::string& RemoteHost() const { return remoteHost_; }
  const std::string& RemoteAddress() const { return remoteAddress_; }
  const std::string& LocalAddress() const { return localAddress_; }
  int Port() const { return port_; }
  void SetPort(int v) { port_ = v; }
  // The exchange runs over TLS (STARTTLS was offered and the check passed).
  bool Secure() const;
  // A recipient the server refused in the last exchange, with its reply.
  using TRefusedRecipient = smtp::RefusedRecipient;
  const std::vector<TRefusedRecipient>& RefusedRecipients() const { return refused_; }

  // ---- events
  TNotifyEvent OnConnect;
  TNotifyEvent OnConnecting;
  TNotifyEvent OnDisconnect;
  TNotifyEvent OnSuccess;
  TErrorEvent OnError;
  TErrorExEvent OnErrorEx;
  // "<--" each reply, "-->" each command (credentials hidden), "DATA" each piece of message
  // data and the end mark while DebugData is on.
  TDebugEvent OnDebug;
  TCramMd5Event OnGetCramMd5Digest;
  // Asked while the server's name is looked up (every 100 ms): true gives the exchange up.
  std::function<bool(TASmtpSender* Sender)> OnQueryCancel;

  // The error value and fixed text of a refusing reply code.
  static TASmtpClientError ReplyError(int Code, bool Authenticating, std::string* Text);

 private:
  enum State {
    stNotConnected,
    stGreeting,
    stAuthenticating,
    stHelloSent,
    stEnvelope,
    stDataSent,
    stSendingData,
    stEndOfData,
    stQuitSent,
    stStartTls
  };

  bool Exchange();
  bool Connect();
  // The server's addresses by name, looked up where OnQueryCancel can end the wait.
  bool Resolve(const std::string& Name, std::vector<in_addr>& Addresses);
  // A fresh non-blocking socket for the next connection attempt, with the time-outs of the
  // exchange; -1 with the failure recorded.
  int OpenSocket();
  // Why ReadReply gave no reply.
  enum ReplyEnd { reNone, reSilence, reTooSlow, reClosed, reTooLong, reOutOfStep };
  std::string ReadReply();
  // Interprets one reply in the current state; the command to send (without CR LF), empty
  // for none.
  std::string NextCommand(const std::string& Reply);
  std::string Authenticate(const smtp::Reply& Reply);
  std::string StartTls();
  std::string MailFrom();
  std::string Refuse(const smtp::Reply& Reply, const std::string& Raw);
  // The reply to RCPT TO for the recipient before nextRecipient_.
  void TakeRecipientReply(const smtp::Reply& Reply, const std::string& Raw);
  // The command after the last RCPT TO of a transaction: DATA, or QUIT when nobody was
  // accepted.
  std::string AfterRecipients();
  // A refusal of the whole transaction: after an earlier transaction delivered the message,
  // it is a refusal of this transaction's recipients, not of the exchange.
  std::string RefuseTransaction(const smtp::Reply& Reply, const std::string& Raw);
  // The recipients still without the message count as refused with this reply.
  void RefusePending(int ReplyCode, const std::string& Text);
  void SendMessageData();
  // The message could not be sent whole: the time ran out, or the connection failed.
  void FailData(const mail::ReplyClock& Clock);
  // Sends all of data, each send waiting at most SocketTimeoutMs and, when a clock is given,
  // none begun after it has run out.
  bool SendAll(const char* data, size_t size, const mail::ReplyClock* Clock = nullptr);
  void SetError(TASmtpClientError Error, const std::string& Text, int ReplyCode);
  void Debug(const std::string& Direction, const std::string& Data);
  void CloseSocket();

  int socketId_ = 0;
  int socket_ = -1;
  std::string message_;  // the message data of this exchange
  ReplyEnd replyEnd_ = reNone;
  std::string address_, host_, remoteHost_, remoteAddress_, localAddress_;
  int port_ = 25;

  // One exchange.
  std::string originator_;
  std::vector<std::string> recipients_;    // of the transaction in progress
  std::vector<std::string> deferred_;      // for the next transaction (452)
  std::vector<std::string> acceptedList_;  // accepted in the transaction in progress
  std::vector<TRefusedRecipient> refused_;
  size_t nextRecipient_ = 0;
  bool mailAccepted_ = false;  // MAIL FROM of this transaction was accepted
  uint32_t peerAddress_ = 0;   // the server's address, host order
  std::string lastCommand_;    // what the reply being read must answer
  // The last refused recipient's reply and LastErrorCommand, should nobody be accepted.
  int lastRefusalCode_ = 0;
  std::string lastRefusalText_, lastRefusalTrace_;
  State state_ = stNotConnected;
  bool extensionsTaken_ = false;
  bool heloFallback_ = false;            // HELO has followed a refused EHLO
  std::vector<std::string> extensions_;  // the lines of the EHLO reply after their codes
  std::string lastCommandTrace_;         // the last command as the trace shows it
  std::string traceOverride_;            // the trace of a command that carries credentials
  // The protocol's own state: authentication, the reply being collected, the TLS session.
  struct Protocol;
  std::unique_ptr<Protocol> p_;
  bool success_ = false;
};
