#pragma once
// The event-driven SMTP client (RFC 5321 with EHLO, SIZE of RFC 1870 and AUTH PLAIN, LOGIN
// and CRAM-MD5 of RFC 4954). It owns a client socket whose worker thread raises the read
// and write events, and each reply that arrives moves the dialogue on: greeting, EHLO or
// HELO, authentication, then one job — send the message of the message model (through a
// temporary file), verify an address, expand a list, or only log in and quit. Every event
// of the client fires on the socket's worker thread.
//
// The protocol is the SMTP core's (detail/SmtpProtocol.h), shared with the SMTP sender.
//
// A refused recipient does not stop the others: each refusal is reported through OnError and
// OnErrorEx with the server's reply (LastErrorCommand names the RCPT TO it answered, already
// when the events fire) and kept in RefusedRecipients; the message goes to every accepted
// recipient, and the mail fails only when none was. Recipients the server will not take in
// one transaction ("452 too many recipients") get the message in a following one (RFC 5321
// section 4.5.3.1.10); OnSuccess fires once the message has been taken for some.
//
// Each reply must answer the command before it: its code is its last line's, a positive code
// must be one that command can have, and a reply nobody asked for ends the dialogue, so that
// an extra reply cannot shift every later one onto the wrong command. A reply that comes
// while the message data goes out answers nothing either (a refusal then, such as a 421,
// ends the dialogue with its own words, and the end mark is not sent). When the dialogue ends
// without a final answer once the whole message was sent, the error says it may have been
// delivered.
//
// What it keeps safe: when the server offers STARTTLS the dialogue turns to TLS before
// anything else is said, with the server's certificate checked for Host (or Address); a
// certificate that fails the check ends the dialogue before a command is sent, so no
// password crosses the network in the clear to a server that offered TLS. The trace
// (OnDebug, LastErrorCommand) never shows credentials (they read "****"); a name or address
// that would carry a line break into a command is refused before anything is sent; the
// message goes out with CR LF line ends and every line that begins with "." doubled (RFC
// 5321 section 4.5.2), so nothing in it can end the data early or lose a dot; the temporary
// file is created exclusively (mode 0600) and removed when the connection ends. Waits are
// bounded: the connect and every send by the socket's Timeout, a whole reply by a minute
// however slowly it trickles in or however long the server is silent; a reply of more than
// 64 KB ends the dialogue. Credentials go only over TLS, or to a server on this machine
// (127.0.0.0/8): a server that offers no encryption gets no AUTH, and the mail fails.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/mailtransport/AMailProperties.h"
#include "components/socket/AClientSocket.h"

namespace smtp {
struct Reply;
}

class TARfc822Message;

class TASmtpClient : public TASmtpProperties, public TAMailClientOptions {
 public:
  using TNotifyEvent = mail::NotifyEvent<TASmtpClient>;
  using TProgressEvent = std::function<void(TASmtpClient* Sender, int Percent)>;
  using TErrorEvent = std::function<void(TASmtpClient* Sender, TASmtpClientError Error,
                                         const std::string& ErrorText)>;
  using TErrorExEvent = std::function<void(TASmtpClient* Sender, int ErrorCode,
                                           TASmtpClientError Error, const std::string& ErrorText)>;
  using TTraceEvent = mail::DebugEvent<TASmtpClient>;
  using TNextMessageEvent = std::function<void(TASmtpClient* Sender, bool& NextMessage)>;
  using TTextEvent = std::function<void(TASmtpClient* Sender, const std::string& Text)>;
  using TCramMd5Event = mail::DigestEvent<TASmtpClient>;

  // Scoped: "ss" alone is the service's state (TAServiceStatus).
  enum class TASmtpClientState : uint8_t {
    ssNone,
    ssGreeting,
    ssAuth,
    ssHello,
    ssEnvelope,
    ssData,
    ssSending,
    ssDataEnd,
    ssQuit,
    ssVerify,
    ssExpand,
    ssStartTls
  };

  // Seconds without a byte from the server after which the connection is given up.
  static constexpr int AutoCloseSeconds = 300;

  TASmtpClient();
  ~TASmtpClient();

  // ---- starting a dialogue (each returns false, with OnError, when it cannot start, and
  // false without an error while another dialogue runs). Call them from a thread of the
  // application, not from the client's own events.
  // Sends Message: MAIL FROM its EnvelopeFrom (else the originator's address), RCPT TO each
  // line of EnvelopeTo (else every recipient's address).
  bool Send();
  bool Verify(const std::string& Address);
  bool Expand(const std::string& List);
  // Greeting, hello and authentication, then QUIT.
  bool Quit();
  // A dialogue runs (from the start until the connection has ended).
  bool Busy() const { return busy_.load(); }

  // ---- properties
  bool Connected() const { return connected_.load(); }
  int SocketId() const { return socketId_.load(); }
  TARfc822Message* Message() const { return message_; }
  void SetMessage(TARfc822Message* v) { message_ = v; }
  std::string RemoteHost() { return socket_.RemoteHost(); }
  std::string RemoteAddress() { return socket_.RemoteAddress(); }
  std::string LocalAddress() { return socket_.LocalAddress(); }
  // The dialogue runs over TLS (STARTTLS was offered and the check passed).
  bool Secure() const;
  // The socket, for its Timeout and the like.
  TAClientSocket& Socket() { return socket_; }
  // A recipient the server refused in the last dialogue, with its reply.
  using TRefusedRecipient = smtp::RefusedRecipient;
  // Read once the dialogue has ended (it is filled on the socket's worker).
  const std::vector<TRefusedRecipient>& RefusedRecipients() const { return refused_; }

  // ---- events
  TNotifyEvent OnConnect, OnConnecting, OnDisconnect, OnSuccess;
  TProgressEvent OnProgress;
  TErrorEvent OnError;
  TErrorExEvent OnErrorEx;
  TTraceEvent OnTrace;  // never raised
  // "<--" each piece of reply text, "-->" each command.
  TTraceEvent OnDebug;
  TNextMessageEvent OnNextMessage;
  TTextEvent OnVerify, OnExpand, OnEhlo;
  TCramMd5Event OnGetCramMd5Digest;

 private:
  [[nodiscard]] bool Start(int job);
  bool PrepareMessage();
  void SocketConnecting();
  void SocketConnect();
  void SocketRead();
  void SocketWrite();
  void SocketDisconnect();
  void SocketError(TASocketError Error, int Code, const std::string& Text);
  void CleanUp();
  void HandleReply(const std::string& reply);
  // The command for a reply in the current state ("" for none); *trace is how the trace
  // shows it.
  std::string Evaluate(const std::string& reply, const smtp::Reply& r, std::string* trace);
  // The reply to EHLO or HELO: STARTTLS, the authentication or the job's first command.
  std::string HelloReply(const std::string& reply, const smtp::Reply& r, std::string* trace);
  // The extensions a positive reply to EHLO names, told to OnEhlo.
  void TakeExtensions(const std::string& reply);
  // The reply to MAIL FROM or to a RCPT TO: the next recipient, DATA, or the transaction's end.
  std::string EnvelopeReply(const smtp::Reply& r);
  // The reply to the message's data: the deferred recipients' transaction, or the next message.
  std::string DataEndReply(const smtp::Reply& r);
  std::string Authenticate(const smtp::Reply& r, std::string* trace);
  std::string StartTls();
  std::string JobCommand();
  // MAIL FROM for the transaction of transaction_.
  std::string MailFrom();
  std::string Fail(const smtp::Reply& r);
  // The reply to the RCPT TO of transaction_[recipientIndex_ - 1].
  void TakeRecipientReply(const smtp::Reply& r);
  // A refusal of a whole transaction: after an earlier transaction of the message went
  // out, it refuses only this one's recipients, and the message is done.
  std::string FailTransaction(const smtp::Reply& r);
  // The message has gone to the recipients that took it: the next message, or success.
  std::string MessageDone();
  // The message file is sent again from its start.
  void RewindMessage();
  // A reply that does not answer the command before it, or that nobody asked for.
  void OutOfStep(const std::string& reply);
  // Text, and when the whole message was sent and its answer has not come, that it may have
  // arrived all the same.
  std::string AfterData(const std::string& Text) const;
  // Sends over the connection; a failure of the TLS session ends the dialogue.
  int Transmit(const char* data, int size);
  // A reply that has not come within its time ends the dialogue.
  void CheckReplyTime();
  void SendData();
  // A reply that arrived while the message data goes out ends the dialogue (true).
  bool ReplyDuringData();
  void SetError(int Code, TASmtpClientError Error, const std::string& Text);
  void SetReplyError(TASmtpClientState State, int Code, const std::string& Text);
  void CloseFile();

  std::atomic<bool> connected_{false};
  std::atomic<bool> busy_{false};
  std::atomic<bool> destroying_{false};
  std::atomic<int> socketId_{0};
  TARfc822Message* message_ = nullptr;

  // One dialogue.
  bool ownsFile_ = false;
  int file_ = -1;
  int64_t bytesSent_ = 0;   // file bytes sent
  int64_t bytesRead_ = 0;   // file bytes read into outPending_
  int64_t chunkBytes_ = 0;  // file bytes behind outPending_
  int64_t messageSize_ = 0;
  bool eightBit_ = false;   // the message data holds bytes beyond ASCII
  std::string outPending_;  // prepared data not yet taken by the socket
  size_t recipientIndex_ = 0;
  bool heloSent_ = false;  // HELO has followed a refused EHLO
  bool extensionsTaken_ = false;
  std::string fileName_;
  std::string argument_;  // of VRFY or EXPN
  std::string expandLines_;
  std::vector<std::string> extensions_;  // the lines of the EHLO reply after their codes
  std::string originator_;
  std::string lastCommand_;  // as the trace shows it
  std::string lastReply_;
  std::vector<std::string> recipients_;
  // The transaction in progress: its recipients (RCPT TO is sent for each in turn), those
  // that took the message, and those a 452 left for the next transaction.
  std::vector<std::string> transaction_, acceptedList_, deferred_;
  std::vector<TRefusedRecipient> refused_;
  bool delivered_ = false;  // a transaction of this message has been accepted
  // The command whose reply is awaited ("" the greeting, "." the end of the message data);
  // awaiting_ is false while no reply may come.
  std::string awaited_;
  bool awaiting_ = false;
  int job_ = 0;
  TASmtpClientState state_ = TASmtpClientState::ssNone;

  // Closes (and removes) the message file.
  mail::CleanUpGuard<TASmtpClient, &TASmtpClient::CloseFile> fileGuard_{this};
  // The protocol's own state: the connection (bound to the socket, used only once it is
  // open), the reply being collected and its clock, the authentication, the dot rule.
  struct Protocol;
  std::unique_ptr<Protocol> p_;
  TAClientSocket socket_;  // last: destroyed first, while everything its worker uses lives
};
