#pragma once
#include <cstdint>
#include <string>

#include "components/mailtransport/AMailSettings.h"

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
