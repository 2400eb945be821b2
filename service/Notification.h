#pragma once
// The notification mails of the service: after a synchronization result it can mail a
// success or an error notification. The text comes from a template file whose placeholders
// are filled with the facts of the result; the message (header and a quoted-printable body)
// is written to a temporary file "KV" + 8 hex digits + ".tmp" in the program's folder, handed
// to the SMTP sender and deleted. The mail is UTF-8 throughout (a non-ASCII subject as encoded
// words, the body declared charset=utf-8) and carries a Message-ID; the sender greets with
// EHLO so that a server's STARTTLS is taken before the password. The outcome, the sender's
// errors and, at the detail level, its dialogue go to the client log; the password never
// does.
//
// Results arrive on several threads; the mails go out one at a time, each blocking its
// caller for the exchange with the mail server (every wait of it bounded). The service's
// stop cancels the exchange in progress, so it never waits for a mail server.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "components/mail/ARfc822DateTime.h"
#include "components/mail/ATemplateHandler.h"
#include "components/mailtransport/ASmtpSender.h"
#include "platform/datetime.h"

class TAKelvaneSettings;
class TKelvaneService;

// What the notification needs from the service.
class TKelvaneMailHost {
 public:
  virtual ~TKelvaneMailHost() = default;
  // The settings in force (server, port, login, addresses, subject, templates).
  virtual std::shared_ptr<const TAKelvaneSettings> MailSettings() = 0;
  virtual void LogClient(int Level, const std::string& Service, const std::string& Host,
                         const std::string& Topic, const std::string& Text) = 0;
  virtual void LogServer(int Level, const std::string& Service, const std::string& Host,
                         const std::string& Topic, const std::string& Text) = 0;
};

class TKelvaneNotification {
 public:
  // ProgramFolder holds the temporary message files; FileVersion goes into "X-Mailer".
  TKelvaneNotification(TKelvaneMailHost& Host, std::string FileVersion, std::string ProgramFolder);
  TKelvaneNotification(const TKelvaneNotification&) = delete;
  TKelvaneNotification& operator=(const TKelvaneNotification&) = delete;

  // Mails one result: an error mail to ErrorEmail when Error is set, else a success mail to
  // SuccessEmail. DateTime is the result's (the server's UTC time on success, the local time
  // of the report on failure); Diff the difference in milliseconds after the result. The
  // outcome is logged; nothing is retried.
  void SendNotification(const std::string& HostName, const std::string& HostAddr, bool Error,
                        const std::string& ErrorText, int64_t Diff, int32_t Mode,
                        platform::TDateTime DateTime);

  // While cancelled, the mail in progress ends at once (its connection is shut down, so every
  // wait of the exchange returns) and no other one is sent; from any thread.
  void SetCancelled(bool Cancelled);

  // The sender's handlers.
  void OnSmtpError(TASmtpSender* Sender, int ReplyCode, TASmtpClientError Error,
                   const std::string& Text);
  void OnSmtpDebug(TASmtpSender* Sender, const std::string& Direction, const std::string& Data);
  void GetCramMd5Digest(TASmtpSender* Sender, const std::string& Challenge,
                        const std::string& Password, std::string& Digest);

  // HMAC-MD5 (RFC 2104) of the challenge keyed with the password, as 32 lower-case hex
  // digits: the CRAM-MD5 answer of RFC 2195.
  static std::string CramMd5Digest(const std::string& Challenge, const std::string& Password);
  // The body's transfer encoding: printable characters, blanks and line ends as they are,
  // every other byte as "=" and two hex digits, a soft break "=" CR LF once a line has run
  // past 77 characters.
  static std::string EncodeQuotedPrintable(const std::string& Text);
  // "SNTP", "Time TCP", "Time UDP", "Daytime TCP", "Daytime UDP", "NIST"; "SNTP" for any
  // other index.
  static std::string ProtocolName(int32_t Mode);
  // A date and time as the system writes it: its short date, and its long time unless the
  // moment is exactly midnight.
  static std::string StandardDateTime(platform::TDateTime DateTime);
  // A text that may stand in a header field: line breaks and other control characters
  // become blanks, so no setting and no peer can add a header line of its own.
  static std::string HeaderText(const std::string& Text);
  // A new Message-ID: "<" + the moment and random digits + "@" + this host + ">".
  static std::string MessageId();
  // The message file's bytes: header, empty line and the quoted-printable body, in UTF-8.
  std::string BuildMessage(const TAKelvaneSettings& Settings, bool Error, const std::string& Body);

  TASmtpSender MailSender;
  TARfc822DateTime MailDate;
  TATemplateHandler MailTemplate;

 private:
  // Creates the temporary message file with the data, never through an existing name or
  // link; the path, or empty (errno set) when it cannot be created.
  std::string WriteMessageFile(const std::string& Data);
  void Log(int Level, const std::string& Host, const std::string& Topic, const std::string& Text);
  // Keeps a reference of our own to the sender's new connection, for SetCancelled; without
  // a socket, lets the last one go.
  void WatchSocket(int Socket);

  TKelvaneMailHost& host_;
  std::string fileVersion_;
  std::string programFolder_;
  std::mutex lock_;         // one mail at a time
  std::string smtpServer_;  // host column of the mail being sent
  std::mutex cancelLock_;   // cancelled_ and exchangeSocket_
  bool cancelled_ = false;
  // A duplicate of the sender's socket while a mail is out: shutting it down can never hit
  // a descriptor that the sender has closed and someone else has reused meanwhile.
  int exchangeSocket_ = -1;
};

// The service as the notification's host.
class TKelvaneServiceMailHost : public TKelvaneMailHost {
 public:
  explicit TKelvaneServiceMailHost(TKelvaneService& Service) : service_(Service) {}
  std::shared_ptr<const TAKelvaneSettings> MailSettings() override;
  void LogClient(int Level, const std::string& Service, const std::string& Host,
                 const std::string& Topic, const std::string& Text) override;
  void LogServer(int Level, const std::string& Service, const std::string& Host,
                 const std::string& Topic, const std::string& Text) override;

 private:
  TKelvaneService& service_;
};
