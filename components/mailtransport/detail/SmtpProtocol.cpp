#include "components/mailtransport/detail/SmtpProtocol.h"

#include <unistd.h>

#include <climits>
#include <string_view>

#include "components/mail/ABase64.h"
#include "components/mailtransport/detail/MailProtocol.h"
#include "platform/core/texttrim.h"

namespace {

struct ReplyText {
  int code;
  TASmtpClientError error;
  const char* text;
};
// 504 means "Authentication failed" while authenticating; see ReplyError.
constexpr ReplyText kReplyErrors[] = {
    {421, seNotAccepted, "Service not available"},
    {450, seInvalidMailbox, "Requested mail action not taken: mailbox unavailable"},
    {451, seSystemError, "Requested action aborted: local error in processing"},
    {452, seSystemError, "Requested action not taken: insufficient system storage"},
    {500, seSyntaxError, "Syntax error, command unrecognized"},
    {501, seSyntaxError, "Syntax error in parameters or arguments"},
    {502, seSyntaxError, "Command not implemented"},
    {503, seSyntaxError, "Bad sequence of commands"},
    {504, seSyntaxError, "Command parameter not implemented"},
    {550, seInvalidMailbox, "Requested action not taken: mailbox unavailable"},
    {551, seInvalidMailbox, "User not local; please try <forward-path>"},
    {552, seSystemError, "Requested mail action aborted: exceeded storage allocation"},
    {553, seInvalidMailbox, "Requested action not taken: mailbox name not allowed"},
    {554, seTransactionFailed, "Transaction failed"},
};

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

namespace smtp {

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

size_t ReplyLength(std::string_view Text, size_t* Scanned) {
  size_t start = std::min(*Scanned, Text.size());
  for (;;) {
    const size_t lf = Text.find('\n', start);
    if (lf == std::string_view::npos) {
      *Scanned = start;  // the line begun here is not complete yet
      return 0;
    }
    const bool more = lf - start > 3 && Text[start + 3] == '-';
    if (!more) return lf + 1;
    start = lf + 1;
  }
}

namespace {
// The code of one reply line: three digits standing alone or before a blank, "-" or the
// line end; 0 when it has none.
int LineCode(std::string_view t) {
  if (t.size() >= 3 && IsDigit(t[0]) && IsDigit(t[1]) && IsDigit(t[2]) &&
      (t.size() == 3 || t[3] == ' ' || t[3] == '-' || t[3] == '\r' || t[3] == '\n'))
    return (t[0] - '0') * 100 + (t[1] - '0') * 10 + (t[2] - '0');
  return 0;
}

// Calls Each with every line of Text, without its line end, read in place: a server may
// send a flood of short replies, and each costs no more than its bytes.
template <typename F>
void EachLine(std::string_view Text, F&& Each) {
  for (size_t i = 0; i < Text.size();) {
    const size_t lf = Text.find('\n', i);
    const size_t next = lf == std::string_view::npos ? Text.size() : lf + 1;
    std::string_view line = Text.substr(i, next - i);
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Each(line, i == 0);
    i = next;
  }
}
}  // namespace

Reply ParseReply(const std::string& Text) {
  Reply r;
  std::string_view first, last;  // the last line that is not empty
  bool any = false;
  EachLine(Text, [&](std::string_view line, bool isFirst) {
    if (isFirst) first = line;
    if (line.empty()) return;
    last = line;
    any = true;
  });
  if (!any) return r;
  // A reply says what its last line says (RFC 5321 section 4.2.1): a "250-" line in front
  // of "554 rejected" does not make a refusal a success.
  r.code = LineCode(last);
  // The text of the first line, unless the last line speaks with another code.
  const std::string_view said = LineCode(first) == r.code ? first : last;
  r.text = said.size() > 4 ? platform::TrimBlanks(std::string(said.substr(4))) : std::string();
  r.positive = (r.code >= 200 && r.code <= 299) || r.code == 334 || r.code == 354;
  return r;
}

bool Answers(const std::string& Command, int Code) {
  // A refusal may answer anything; a positive reply must be one this command can have.
  if (Code >= 400) return true;
  const std::string verb = Upper(Command.substr(0, Command.find(' ')));
  struct Expect {
    const char* verb;
    int low, high;
  };
  static constexpr Expect kExpected[] = {
      {"", 220, 220},     {"EHLO", 250, 250}, {"HELO", 250, 250}, {"STARTTLS", 220, 220},
      {"MAIL", 250, 250}, {"RCPT", 250, 251}, {"DATA", 354, 354}, {".", 250, 250},
      {"RSET", 250, 250}, {"VRFY", 250, 252}, {"EXPN", 250, 250}, {"QUIT", 221, 221},
      {"NOOP", 250, 250},
  };
  for (const Expect& e : kExpected)
    if (verb == e.verb) return Code >= e.low && Code <= e.high;
  // AUTH and the lines of an authentication: a challenge or the end of it.
  return Code == 334 || Code == 235;
}

bool TooManyRecipients(int Code) {
  // A 552 that means a full mailbox is deferred as well; in the following transaction it
  // comes first, and a refusal of the first recipient stands.
  return Code == 452 || Code == 552;
}

std::vector<std::string> ReplyLines(const std::string& Reply) {
  std::vector<std::string> lines;
  EachLine(Reply, [&](std::string_view line, bool) {
    if (!line.empty())
      lines.push_back(
          platform::TrimBlanks(line.size() > 4 ? std::string(line.substr(4)) : std::string()));
  });
  return lines;
}

const std::string* Extension(const std::vector<std::string>& Extensions, const char* Keyword) {
  const std::string key = Keyword;
  // The first line names the server (RFC 5321 section 4.1.1.1): "250-auth.example.org"
  // offers nothing. A keyword stands whole: alone, before its parameters, or before the "="
  // of the old "AUTH=LOGIN".
  for (size_t i = 1; i < Extensions.size(); ++i) {
    const std::string& e = Extensions[i];
    if (Upper(e.substr(0, key.size())) != key) continue;
    if (e.size() == key.size() || e[key.size()] == ' ' || e[key.size()] == '=') return &e;
  }
  return nullptr;
}

bool OffersStartTls(const std::vector<std::string>& Extensions) {
  return Extension(Extensions, "STARTTLS") != nullptr;
}

bool NamesMechanism(const std::string& Offer, const char* Name) {
  // The names after the keyword, each whole: "PLAIN-CLIENTTOKEN" does not offer PLAIN.
  const std::string names = Upper(Offer) + " ";
  const std::string name = Name;
  for (size_t at = names.find(name); at != std::string::npos; at = names.find(name, at + 1)) {
    const char before = at > 0 ? names[at - 1] : ' ';
    const char after = names[at + name.size()];
    if ((before == ' ' || before == '=') && (after == ' ' || after == '=')) return true;
  }
  return false;
}

std::string Hello(bool Esmtp, const std::string& HostName) {
  return (Esmtp ? "EHLO " : "HELO ") + HostName;
}

std::string HeloAfterRefusal(bool Esmtp, bool& Retried, const std::string& HostName, int Code) {
  // Only a server that does not know EHLO (a permanent refusal) is asked again; a 421 closes
  // the session, and whatever else it says stands.
  if (!Esmtp || Retried || Code < 500) return std::string();
  Retried = true;
  return Hello(false, HostName);
}

TASmtpClientError ReplyError(int Code, bool Authenticating, std::string* Text) {
  if (Code == 504 && Authenticating) {
    if (Text) *Text = "Authentication failed";
    return seAuthFailed;
  }
  for (const ReplyText& r : kReplyErrors) {
    if (r.code != Code) continue;
    if (Text) *Text = r.text;
    return r.error;
  }
  if (Text) *Text = "General Error";
  return seGeneralError;
}

}  // namespace smtp
