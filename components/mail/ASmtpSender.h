#pragma once
// The SMTP sender delivers one ready message file to one recipient over SMTP (RFC 5321): the
// greeting with HELO, or EHLO with the SIZE parameter and authentication (RFC 4954: PLAIN,
// LOGIN, CRAM-MD5). It works with a blocking IPv4 socket on the calling thread and returns
// when the exchange is over; every wait is bounded (ReplyTimeoutMs of silence ends a reply,
// SocketTimeoutMs bounds the connect and each send).
//
// What it keeps safe: a trace through OnDebug never shows the credentials of an AUTH dialogue
// (they read "****"); an originator, recipient or greeting name holding a line break or
// another control character is refused before anything is sent, so no command can be slipped
// into the dialogue; the message data goes out with CR LF line ends only and every line that
// begins with "." doubled (RFC 5321 section 4.5.2), so no text inside the message can end it.
//
// The enumerations TASmtpClientAuthMethod and TASmtpClientError are shared with the other
// mail components.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum TASmtpClientAuthMethod : uint8_t { saNone, saAuto, saPlain, saLogin, saCramMd5, saNtlm };

enum TASmtpClientError : uint8_t {
  seNone,
  seSuccess,
  seGeneralError,
  seSocketError,
  seConnectError,
  seInvalidMessage,
  seInvalidOriginator,
  seNoRecipients,
  seFileError,
  seHostNotFound,
  seNotAccepted,
  seSyntaxError,
  seSystemError,
  seInvalidMailbox,
  seAuthFailed,
  seTransactionFailed
};

class TASmtpSender {
 public:
  using TNotifyEvent = std::function<void(TASmtpSender* Sender)>;
  using TErrorEvent =
      std::function<void(TASmtpSender* Sender, TASmtpClientError Error, const std::string& Text)>;
  using TErrorExEvent = std::function<void(TASmtpSender* Sender, int ReplyCode,
                                           TASmtpClientError Error, const std::string& Text)>;
  using TDebugEvent = std::function<void(TASmtpSender* Sender, const std::string& Direction,
                                         const std::string& Data)>;
  using TCramMd5Event = std::function<void(TASmtpSender* Sender, const std::string& TimeStamp,
                                           const std::string& Password, std::string& Digest)>;

  // Silence that ends the wait for a reply, and the time-out of the connect and of each send.
  static constexpr int ReplyTimeoutMs = 10000;
  static constexpr int SocketTimeoutMs = 20000;
  // A reply that grows beyond this is no reply (the exchange ends as without one).
  static constexpr size_t MaxReplySize = 64 * 1024;
  // What a trace shows in place of credentials.
  static constexpr const char* HiddenCredentials = "****";

  TASmtpSender();
  ~TASmtpSender();
  TASmtpSender(const TASmtpSender&) = delete;
  TASmtpSender& operator=(const TASmtpSender&) = delete;

  // Delivers the message file (header, empty line, body) from Originator to Recipient; true
  // when the server accepted it. The originator "<>" is the empty reverse path. Blocks until
  // the exchange has ended; the events fire on the calling thread.
  bool Send(const std::string& FileName, const std::string& Originator,
            const std::string& Recipient);

  // ---- properties (getter Name(), setter SetName(v))
  int SocketId() const { return socketId_; }
  // Dotted server address; when set it is used instead of Host.
  const std::string& Address() const { return address_; }
  void SetAddress(const std::string& v) { address_ = v; }
  const std::string& Host() const { return host_; }
  void SetHost(const std::string& v) { host_ = v; }
  // The name sent with EHLO or HELO; the computer's host name at construction.
  const std::string& HostName() const { return hostName_; }
  void SetHostName(const std::string& v) { hostName_ = v; }
  const std::string& RemoteHost() const { return remoteHost_; }
  const std::string& RemoteAddress() const { return remoteAddress_; }
  const std::string& LocalAddress() const { return localAddress_; }
  // "--> " + the command before the last refusal + CR LF + "<-- " + the refusing reply.
  const std::string& LastErrorCommand() const { return lastErrorCommand_; }
  // The exchange replaces saAuto by the method it settles on, and a method the server does
  // not announce by saNone.
  TASmtpClientAuthMethod AuthMethod() const { return authMethod_; }
  void SetAuthMethod(TASmtpClientAuthMethod v) { authMethod_ = v; }
  const std::string& UserName() const { return userName_; }
  void SetUserName(const std::string& v) { userName_ = v; }
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& v) { password_ = v; }
  TASmtpClientError ErrorCode() const { return errorCode_; }
  // Reply code of the last refusal; 0 for local errors, -1 when no final answer came.
  int SmtpErrorCode() const { return smtpErrorCode_; }
  const std::string& ErrorText() const { return errorText_; }
  int Port() const { return port_; }
  void SetPort(int v) { port_ = v; }
  bool EsmtpMode() const { return esmtpMode_; }
  void SetEsmtpMode(bool v) { esmtpMode_ = v; }
  bool EsmtpSize() const { return esmtpSize_; }
  void SetEsmtpSize(bool v) { esmtpSize_ = v; }
  bool StopOnError() const { return stopOnError_; }
  void SetStopOnError(bool v) { stopOnError_ = v; }
  bool DebugData() const { return debugData_; }
  void SetDebugData(bool v) { debugData_ = v; }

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

  // The error value and fixed text of a refusing reply code (state 2 is authentication).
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
    stQuitSent
  };

  bool Exchange();
  bool Connect();
  std::string ReadReply();
  // Interprets one reply in the current state; the command to send (without CR LF), empty
  // for none.
  std::string NextCommand(const std::string& Reply);
  std::string AuthReply(const std::string& Reply, int Code, const std::string& Text);
  std::string MailFrom();
  std::string Refuse(int Code, const std::string& Text, const std::string& Reply);
  void SendMessageData();
  bool SendAll(const char* data, size_t size);
  void SetError(TASmtpClientError Error, const std::string& Text, int ReplyCode);
  void Debug(const std::string& Direction, const std::string& Data);
  void CloseSocket();
  void CloseFile();

  int socketId_ = 0;
  int socket_ = -1;
  int file_ = -1;
  std::string fileName_;
  int64_t fileSize_ = 0;
  std::string address_, host_, hostName_, remoteHost_, remoteAddress_, localAddress_;
  std::string lastErrorCommand_;
  TASmtpClientAuthMethod authMethod_ = saNone;
  std::string userName_, password_;
  TASmtpClientError errorCode_ = seNone;
  int smtpErrorCode_ = 0;
  std::string errorText_;
  int port_ = 25;
  bool esmtpMode_ = false, esmtpSize_ = false, stopOnError_ = false, debugData_ = false;

  // One exchange.
  std::string originator_;
  std::vector<std::string> recipients_;
  size_t nextRecipient_ = 0;
  State state_ = stNotConnected;
  int authStep_ = 0;
  bool extensionsTaken_ = false;
  bool heloFallback_ = false;            // HELO has followed a refused EHLO
  std::vector<std::string> extensions_;  // "[" + line + "]" per line of the EHLO reply
  std::string lastCommand_;
  std::string lastCommandTrace_;  // the last command as the trace shows it
  std::string traceOverride_;     // the trace of a command that carries credentials
  bool success_ = false;
};
