#pragma once
// What the mail transports (the SMTP sender, the SMTP client and the POP3 client) publish
// alike: the login data, the server options of the event-driven clients, the shapes of their
// events, the SMTP authentication methods and error values, the properties both SMTP faces
// share, and the limits of a reply. The protocol code itself stays in detail/.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "components/socket/AClientSocket.h"

// What the mail components publish alike: the login data and StopOnError.
class TAMailSettings {
 public:
  const std::string& UserName() const { return userName_; }
  void SetUserName(const std::string& v) { userName_ = v; }
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& v) { password_ = v; }
  // POP3 ends the dialogue at a failed transfer; the SMTP components only keep it.
  bool StopOnError() const { return stopOnError_; }
  void SetStopOnError(bool v) { stopOnError_ = v; }

 protected:
  std::string userName_, password_;
  bool stopOnError_ = false;
};

// What the event-driven mail clients publish alike besides: the server (read and written
// straight through to the client's socket), the running mode and the temporary folder.
class TAMailClientOptions {
 public:
  explicit TAMailClientOptions(TAClientSocket& Socket) : server_(Socket) {}
  const std::string& Address() const { return server_.Address(); }
  void SetAddress(const std::string& v) { server_.SetAddress(v); }
  const std::string& Host() const { return server_.Host(); }
  void SetHost(const std::string& v) { server_.SetHost(v); }
  int Port() const { return server_.Port(); }
  void SetPort(int v) { server_.SetPort(v); }
  // Stored only: the socket always runs thread-blocking.
  TARunningMode Mode() const { return mode_; }
  void SetMode(TARunningMode v) { mode_ = v; }
  // Folder of temporary message files; the program's folder at construction.
  const std::string& TempDirectory() const { return tempDirectory_; }
  void SetTempDirectory(const std::string& v) { tempDirectory_ = v; }

 protected:
  TAClientSocket& server_;  // a member of the client, bound before it is made
  TARunningMode mode_ = rmThreadBlocking;
  std::string tempDirectory_;
};

namespace mail {

// Event shapes the mail components publish, for the component class S.
template <class S>
using NotifyEvent = std::function<void(S* Sender)>;
template <class S>
using DebugEvent =
    std::function<void(S* Sender, const std::string& Direction, const std::string& Data)>;
template <class S>
using DigestEvent = std::function<void(S* Sender, const std::string& TimeStamp,
                                       const std::string& Password, std::string& Digest)>;

// Runs the owner's clean-up when it is destroyed. Declared before the client's socket, it
// runs once the socket and its worker are gone.
template <class O, void (O::*CleanUp)()>
struct CleanUpGuard {
  O* owner;
  ~CleanUpGuard() { (owner->*CleanUp)(); }
};

// What a trace shows in place of credentials.
constexpr const char* kHiddenCredentials = "****";

}  // namespace mail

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

// What both SMTP faces publish alike (getter Name(), setter SetName(v)).
class TASmtpProperties : public TAMailSettings {
 public:
  // The name sent with EHLO or HELO; the computer's host name at construction.
  const std::string& HostName() const { return hostName_; }
  void SetHostName(const std::string& v) { hostName_ = v; }
  // "--> " + the command before the last refusal + CR LF + "<-- " + the refusing reply
  // (credentials hidden).
  const std::string& LastErrorCommand() const { return lastErrorCommand_; }
  // A dialogue replaces saAuto by the method it settles on, and a method the server does
  // not announce by saNone.
  TASmtpClientAuthMethod AuthMethod() const { return authMethod_; }
  void SetAuthMethod(TASmtpClientAuthMethod v) { authMethod_ = v; }
  TASmtpClientError ErrorCode() const { return errorCode_; }
  // Reply code of the last refusal; 0 for local errors, -1 when no final answer came.
  int SmtpErrorCode() const { return smtpErrorCode_; }
  const std::string& ErrorText() const { return errorText_; }
  // EHLO instead of HELO: the extension list, STARTTLS, authentication and SIZE.
  bool EsmtpMode() const { return esmtpMode_; }
  void SetEsmtpMode(bool v) { esmtpMode_ = v; }
  bool EsmtpSize() const { return esmtpSize_; }
  void SetEsmtpSize(bool v) { esmtpSize_ = v; }
  // Also trace the message data ("DATA").
  bool DebugData() const { return debugData_; }
  void SetDebugData(bool v) { debugData_ = v; }

 protected:
  TASmtpProperties();

  std::string hostName_;
  std::string lastErrorCommand_;
  TASmtpClientAuthMethod authMethod_ = saNone;
  TASmtpClientError errorCode_ = seNone;
  int smtpErrorCode_ = 0;
  std::string errorText_;
  bool esmtpMode_ = false, esmtpSize_ = false, debugData_ = false;
};

namespace smtp {

// Silence that ends the wait for a reply (the sender's), and the time a whole reply may take
// however it trickles in (both faces).
constexpr int kReplySilenceMs = 10000;
constexpr int kReplyTotalMs = 60000;
// A reply that grows beyond this without ending is no reply.
constexpr size_t kMaxReplySize = 64 * 1024;

}  // namespace smtp
