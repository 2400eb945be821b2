#pragma once
// The SMTP protocol core (RFC 5321 with the EHLO extensions SIZE, STARTTLS of RFC 3207 and
// AUTH of RFC 4954) that both SMTP faces speak: the blocking sender of the notification mails
// (TASmtpSender) and the event-driven client component (TASmtpClient). Here live what the
// two do alike: finding and reading a reply with its
// limits, the extension list of the EHLO reply, choosing and running the authentication
// (PLAIN, LOGIN, CRAM-MD5), the refusal table, and the message data with CR LF line ends,
// the dot rule and the end mark. Each face keeps its own dialogue states, events and ways of
// waiting.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "components/mailtransport/detail/Authentication.h"
#include "components/mailtransport/detail/DotStuffer.h"
#include "components/mailtransport/detail/MailProtocol.h"

namespace smtp {

// The text with its ASCII letters in capitals.
std::string Upper(std::string s);

// The reply reader. Length of the first whole reply in Text (through the line end of its last
// line: a line whose fourth character is not "-"); 0 while it is incomplete. *Scanned is
// where an earlier call stopped (0 at first: lines before it announced more), and is updated.
size_t ReplyLength(std::string_view Text, size_t* Scanned);

// One reply taken apart.
struct Reply {
  int code = 0;           // its three digits; 0 when it has none
  std::string text;       // after the code and separator of the first line, trimmed
  bool positive = false;  // 2xx, 334 and 354
};
Reply ParseReply(const std::string& Reply);
// The reply's code can answer Command (the greeting for an empty command, "." for the end
// of the message data): each command has its own positive codes, and a refusal answers any.
// A reply that cannot is one the dialogue has lost step with.
bool Answers(const std::string& Command, int Code);
// What a dialogue says when a reply does not belong to the command before it.
constexpr const char* kOutOfStep = "the server's reply does not answer the command sent";

// Credentials go only over TLS, or to a server on this machine: mail's rule for every
// protocol (MailProtocol.h).
using mail::kNoEncryption;
using mail::MaySendCredentials;

// The refusal of a RCPT TO because the transaction holds as many recipients as the server
// takes: 452, and the 552 older servers give for it (RFC 5321 section 4.5.3.1.10 has it read
// as 452). The recipient and those after it go in a following transaction.
bool TooManyRecipients(int Code);

// The lines of a reply after their codes and separators, trimmed: "250-a\r\n250 b" gives
// {"a", "b"}. The extension list of an EHLO reply, and the lines of an EXPN reply.
std::vector<std::string> ReplyLines(const std::string& Reply);
// The first extension of an EHLO reply's lines (ReplyLines; the first names the server)
// whose keyword is Keyword (any case), or nullptr.
const std::string* Extension(const std::vector<std::string>& Extensions, const char* Keyword);
// The extension list offers STARTTLS.
bool OffersStartTls(const std::vector<std::string>& Extensions);
// The AUTH extension Offer ("AUTH LOGIN PLAIN", "AUTH=LOGIN") names the mechanism Name.
bool NamesMechanism(const std::string& Offer, const char* Name);

// The greeting: EHLO with Esmtp, else HELO.
std::string Hello(bool Esmtp, const std::string& HostName);
// The answer to a refused greeting: a server that does not know EHLO (a 5xx reply) is
// greeted with HELO, once (Retried remembers it); empty when the refusal stands.
std::string HeloAfterRefusal(bool Esmtp, bool& Retried, const std::string& HostName, int Code);

// The error value and fixed text of a refusing reply code (504 while authenticating is
// "Authentication failed").
TASmtpClientError ReplyError(int Code, bool Authenticating, std::string* Text);

}  // namespace smtp
