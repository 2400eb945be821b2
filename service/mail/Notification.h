#pragma once
// The notification mails of the service: after a synchronization result it can mail a
// success or an error notification. The text comes from a template file whose placeholders
// are filled with the facts of the result; the message (header and a quoted-printable body)
// is built in memory and handed to the SMTP sender, so a service that may not write its
// program's folder mails all the same. The mail is UTF-8 throughout (a non-ASCII subject and
// display names as encoded words, the body declared charset=utf-8), carries a Message-ID,
// and no line of it is longer than 78 characters where a blank allows a fold, never longer
// than 998. The addresses are read as users type them ("Name <a@b>", several separated by
// commas): the envelope takes the address parts, one RCPT TO each. The sender greets with
// EHLO so that a server's STARTTLS is taken before the password. The outcome, the sender's
// errors and, at the detail level, its dialogue go to the client log; the password never
// does.
//
// Error mails for results nobody asked for (refused broadcast packets from any peer) go out
// at most once an hour for the same kind of error (the text apart from its numbers); the
// ones held back are counted in the log.
//
// The originator must be one mailbox (ParseOriginator, the settings dialog's rule too). A
// recipient the server refuses is logged with the server's reply; the mail fails only when
// nobody got it.
//
// Results arrive on several threads; the mails go out one at a time, each blocking its
// caller for the exchange with the mail server (every wait of it bounded). The service's
// stop cancels the exchange in progress, so it never waits for a mail server.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "components/mail/AMailboxList.h"
#include "components/mail/ARfc822DateTime.h"
#include "components/mail/ATemplateHandler.h"
#include "components/mailtransport/ASmtpSender.h"
#include "platform/core/datetime.h"
#include "service/mail/MailHost.h"

class TAKelvaneSettings;
class TKelvaneService;

class TKelvaneNotification {
 public:
  // ProgramFolder is where relative template paths are found without an installation path;
  // FileVersion goes into "X-Mailer".
  TKelvaneNotification(TKelvaneMailHost& Host, std::string FileVersion, std::string ProgramFolder);
  TKelvaneNotification(const TKelvaneNotification&) = delete;
  TKelvaneNotification& operator=(const TKelvaneNotification&) = delete;

  // Error mails for unsolicited results with the same error text: one in this time.
  static constexpr std::chrono::minutes UnsolicitedErrorInterval{60};
  // Error texts whose held-back mails are counted; beyond them the oldest is forgotten.
  static constexpr size_t MaxHeldErrorTexts = 64;

  // Mails one result: an error mail to ErrorEmail when Error is set, else a success mail to
  // SuccessEmail. DateTime is the result's (the server's UTC time on success, the local time
  // of the report on failure); Diff the difference in milliseconds after the result.
  // Unsolicited marks a result of a packet nobody asked for (a broadcast): its error mail is
  // held back when one of the same kind (ErrorKind) went out within UnsolicitedErrorInterval.
  // The outcome is logged; nothing is retried. LeftAlone, not empty, says why a success left
  // the clock alone (clock setting is off, the difference is below the least one corrected):
  // its mail says the difference was found and the clock left alone, and why (the field
  // "result_text"; a template without it gets the sentence in front). WalkStepMs, above 0,
  // says the clock was walked there by successive approximation in steps of that many ms.
  void SendNotification(const std::string& HostName, const std::string& HostAddr, bool Error,
                        const std::string& ErrorText, int64_t Diff, int32_t Mode,
                        platform::TDateTime DateTime, bool Unsolicited = false,
                        const std::string& LeftAlone = "", int64_t WalkStepMs = 0);

  // While cancelled, the mail in progress ends at once (its connection is shut down, so every
  // wait of the exchange returns) and no other one is sent; from any thread.
  void SetCancelled(bool Cancelled);

  // The sender's handlers.
  void OnSmtpError(TASmtpSender* Sender, int ReplyCode, TASmtpClientError Error,
                   const std::string& Text);
  void OnSmtpDebug(TASmtpSender* Sender, const std::string& Direction, const std::string& Data);
  void GetCramMd5Digest(TASmtpSender* Sender, const std::string& Challenge,
                        const std::string& Password, std::string& Digest);

  // What a success mail says happened: "Kelvane has synchronized the clock of " + the host,
  // with WalkStepMs how it walked there; or, with LeftAlone, that the difference was found
  // and the clock left alone, and why.
  static std::string ResultSentence(const std::string& LocalName, int64_t Diff,
                                    const std::string& LeftAlone, int64_t WalkStepMs = 0);
  // An error text with its numbers, signs included, as "#": the kind of error the hold-back of
  // unsolicited error mails counts, so that a difference or a stratum that changes with
  // every packet, either way, does not make every mail a new one.
  static std::string ErrorKind(const std::string& ErrorText);
  // A reply of the server as the log shows it: its code in front of its text (none for a
  // local error).
  static std::string ReplyText(int ReplyCode, const std::string& Text);
  // HMAC-MD5 (RFC 2104) of the challenge keyed with the password, as 32 lower-case hex
  // digits: the CRAM-MD5 answer of RFC 2195.
  static std::string CramMd5Digest(const std::string& Challenge, const std::string& Password);
  // The body's transfer encoding (RFC 2045 section 6.7): printable characters and line ends
  // as they are, every other byte, "=" and a blank or tab at a line's end as "=" and two hex
  // digits; a soft break "=" CR LF keeps every line within 76 characters.
  static std::string EncodeQuotedPrintable(const std::string& Text);
  // One header field, folded at blanks so that its lines keep within 78 characters where a
  // blank allows (RFC 5322 section 2.2.3); each line ends with CR LF.
  static std::string FoldedField(const std::string& Name, const std::string& Value);
  // The Subject's value: the text as it is when it is plain ASCII of short words; else, and
  // whenever it could be taken for an encoded word, as encoded words.
  static std::string SubjectValue(const std::string& Subject);
  // Mailboxes for a header field, separated by ", ": display names as the message model
  // writes them (DisplayNameValue); Lead is the field's name with its ": ".
  static std::string MailboxesValue(const std::vector<TAMailbox>& Mailboxes, size_t Lead);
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
  // The message's bytes: header, empty line and the quoted-printable body, in UTF-8. The
  // addresses must have been read by ParseMailboxList.
  std::string BuildMessage(const TAKelvaneSettings& Settings, bool Error, const std::string& Body);

  TASmtpSender MailSender;
  TARfc822DateTime MailDate;
  TATemplateHandler MailTemplate;

 private:
  // What one notification tells, as SendNotification was given it.
  struct TNotice {
    const std::string& HostName;
    const std::string& HostAddr;
    bool Error;
    const std::string& ErrorText;
    int64_t Diff;
    int32_t Mode;
    platform::TDateTime DateTime;
    const std::string& LeftAlone;
    int64_t WalkStepMs;
  };
  // The mail's text: its template filled with the notice's fields. False, logged, when the
  // template cannot be found or read.
  bool MailBody(const TAKelvaneSettings& S, const TNotice& N, const std::string& LocalName,
                std::string& Body);
  // The sender set for the settings' server, port and login.
  void PrepareSender(const TAKelvaneSettings& S, const std::string& LocalName);
  // Sends the message and logs how it went, recipient by recipient.
  void Deliver(const TAKelvaneSettings& S, const std::string& Message, const TAMailbox& From,
               const std::vector<TAMailbox>& To);
  // Whether an unsolicited error mail with this text may go now; counts it when it may not.
  bool TakeUnsolicitedError(const std::string& ErrorText, const std::string& Server);
  void Log(int Level, const std::string& Host, const std::string& Topic, const std::string& Text);
  // Keeps a reference of our own to the sender's new connection, for SetCancelled; without
  // a socket, lets the last one go.
  void WatchSocket(int Socket);

  TKelvaneMailHost& host_;
  std::string fileVersion_;
  std::string programFolder_;
  // Per kind of error of unsolicited results: when its last mail went, how many were held back.
  // The hour is counted on the monotonic clock: the system clock is the one the service sets,
  // and a broadcast that sets it back must not let the next mail go.
  struct HeldErrors {
    int64_t sentMs = 0;  // monotonic ms
    uint64_t held = 0;
  };
  std::map<std::string, HeldErrors> heldErrors_;
  std::mutex lock_;         // one mail at a time
  std::string smtpServer_;  // host column of the mail being sent
  std::mutex cancelLock_;   // cancelled_ and exchangeSocket_
  bool cancelled_ = false;
  // A duplicate of the sender's socket while a mail is out: shutting it down can never hit
  // a descriptor that the sender has closed and someone else has reused meanwhile.
  int exchangeSocket_ = -1;
};
