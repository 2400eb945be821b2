#pragma once
// The event-driven SMTP client (RFC 5321 with EHLO, SIZE of RFC 1870 and AUTH PLAIN, LOGIN
// and CRAM-MD5 of RFC 4954). It owns a client socket whose worker thread raises the read
// and write events, and each reply that arrives moves the dialogue on: greeting, EHLO or
// HELO, authentication, then one job — send the message of the message model (through a
// temporary file), verify an address, expand a list, or only log in and quit. Every event
// of the client fires on the socket's worker thread.
//
// What it keeps safe: the trace (OnDebug, LastErrorCommand) never shows credentials (they
// read "****"); a name or address that would carry a line break into a command is refused
// before anything is sent; the message goes out with CR LF line ends and every line that
// begins with "." doubled (RFC 5321 section 4.5.2), so nothing in it can end the data early
// or lose a dot; the temporary file is created exclusively (mode 0600) and removed when the
// connection ends. Waits are bounded: the connect and every send by the socket's Timeout,
// a silent server by AutoCloseSeconds.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "components/mail/ASmtpSender.h"
#include "components/socket/ASocket.h"

class TARfc822Message;

class TASmtpClient {
 public:
  using TNotifyEvent = std::function<void(TASmtpClient* Sender)>;
  using TProgressEvent = std::function<void(TASmtpClient* Sender, int Percent)>;
  using TErrorEvent = std::function<void(TASmtpClient* Sender, TASmtpClientError Error,
                                         const std::string& ErrorText)>;
  using TErrorExEvent = std::function<void(TASmtpClient* Sender, int ErrorCode,
                                           TASmtpClientError Error, const std::string& ErrorText)>;
  using TTraceEvent = std::function<void(TASmtpClient* Sender, const std::string& Direction,
                                         const std::string& Data)>;
  using TNextMessageEvent = std::function<void(TASmtpClient* Sender, bool& NextMessage)>;
  using TTextEvent = std::function<void(TASmtpClient* Sender, const std::string& Text)>;
  using TCramMd5Event = std::function<void(TASmtpClient* Sender, const std::string& TimeStamp,
                                           const std::string& Password, std::string& Digest)>;

  enum TASmtpClientState : uint8_t {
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
    ssExpand
  };

  // Seconds without a byte from the server after which the connection is given up.
  static constexpr int AutoCloseSeconds = 300;
  // What a trace shows in place of credentials.
  static constexpr const char* HiddenCredentials = "****";

  TASmtpClient();
  ~TASmtpClient();
  TASmtpClient(const TASmtpClient&) = delete;
  TASmtpClient& operator=(const TASmtpClient&) = delete;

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
  const std::string& Address() const { return socket_.Address(); }
  void SetAddress(const std::string& v) { socket_.SetAddress(v); }
  const std::string& Host() const { return socket_.Host(); }
  void SetHost(const std::string& v) { socket_.SetHost(v); }
  int Port() const { return socket_.Port(); }
  void SetPort(int v) { socket_.SetPort(v); }
  // The name sent with EHLO and HELO; the machine's host name at construction.
  const std::string& HostName() const { return hostName_; }
  void SetHostName(const std::string& v) { hostName_ = v; }
  std::string RemoteHost() { return socket_.RemoteHost(); }
  std::string RemoteAddress() { return socket_.RemoteAddress(); }
  std::string LocalAddress() { return socket_.LocalAddress(); }
  // "--> " + the command that failed + CR LF + "<-- " + its reply (credentials hidden).
  const std::string& LastErrorCommand() const { return lastErrorCommand_; }
  // The wanted mechanism; a dialogue replaces it by the one it used (saAuto settles on one
  // the server announces, never on NTLM, which has no exchange here).
  TASmtpClientAuthMethod AuthMethod() const { return authMethod_; }
  void SetAuthMethod(TASmtpClientAuthMethod v) { authMethod_ = v; }
  const std::string& UserName() const { return userName_; }
  void SetUserName(const std::string& v) { userName_ = v; }
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& v) { password_ = v; }
  TASmtpClientError ErrorCode() const { return errorCode_; }
  int SmtpErrorCode() const { return smtpErrorCode_; }
  const std::string& ErrorText() const { return errorText_; }
  // Stored only: the socket always runs thread-blocking.
  TARunningMode Mode() const { return mode_; }
  void SetMode(TARunningMode v) { mode_ = v; }
  // Folder of the temporary message file; the program's folder at construction.
  const std::string& TempDirectory() const { return tempDirectory_; }
  void SetTempDirectory(const std::string& v) { tempDirectory_ = v; }
  bool EsmtpMode() const { return esmtpMode_; }
  void SetEsmtpMode(bool v) { esmtpMode_ = v; }
  bool EsmtpSize() const { return esmtpSize_; }
  void SetEsmtpSize(bool v) { esmtpSize_ = v; }
  // Stored only.
  bool StopOnError() const { return stopOnError_; }
  void SetStopOnError(bool v) { stopOnError_ = v; }
  // Also reports the message data through OnDebug ("DATA").
  bool DebugData() const { return debugData_; }
  void SetDebugData(bool v) { debugData_ = v; }
  // The socket, for its Timeout and the like.
  TAClientSocket& Socket() { return socket_; }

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
  bool Start(int job);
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
  std::string Evaluate(const std::string& reply, int code, const std::string& text,
                       std::string* trace);
  std::string AuthStep(const std::string& text, std::string* trace);
  std::string JobCommand();
  std::string Fail(int code, const std::string& text);
  void SendData();
  std::string Stuff(const char* data, size_t size);
  void SetError(int Code, TASmtpClientError Error, const std::string& Text);
  void SetReplyError(TASmtpClientState State, int Code, const std::string& Text);
  void CloseFile();

  std::atomic<bool> connected_{false};
  std::atomic<bool> busy_{false};
  std::atomic<bool> destroying_{false};
  std::atomic<int> socketId_{0};
  TARfc822Message* message_ = nullptr;
  std::string hostName_;
  std::string lastErrorCommand_;
  TASmtpClientAuthMethod authMethod_ = saNone;
  std::string userName_, password_;
  TASmtpClientError errorCode_ = seNone;
  int smtpErrorCode_ = 0;
  std::string errorText_;
  TARunningMode mode_ = rmThreadBlocking;
  std::string tempDirectory_;
  bool esmtpMode_ = false, esmtpSize_ = false, stopOnError_ = false, debugData_ = false;

  // One dialogue.
  bool ownsFile_ = false;
  int file_ = -1;
  int64_t bytesSent_ = 0;   // file bytes sent
  int64_t bytesRead_ = 0;   // file bytes read into outPending_
  int64_t chunkBytes_ = 0;  // file bytes behind outPending_
  int64_t messageSize_ = 0;
  std::string outPending_;  // prepared data not yet taken by the socket
  bool lineStart_ = true, pendingCr_ = false;
  size_t recipientIndex_ = 0;
  int authStep_ = 0;
  bool heloSent_ = false;  // HELO has followed a refused EHLO
  std::string fileName_;
  std::string argument_;  // of VRFY or EXPN
  std::string expandLines_;
  std::string capabilities_;  // "[" + line + "]" per line of the EHLO reply, CR LF between
  std::string originator_;
  std::string lastCommand_;  // as the trace shows it
  std::string lastReply_;
  std::string pending_;  // reply text received, not yet complete
  std::vector<std::string> recipients_;
  int job_ = 0;
  TASmtpClientState state_ = ssNone;

  // Closes (and removes) the message file once the socket and its worker are gone.
  struct FileGuard {
    TASmtpClient* owner;
    ~FileGuard() { owner->CloseFile(); }
  } fileGuard_{this};
  TAClientSocket socket_;  // last: destroyed first, while everything its worker uses lives
};
