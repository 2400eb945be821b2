#include "components/mailtransport/detail/SmtpProtocol.h"

#include <unistd.h>

#include <climits>

#include "components/mail/ABase64.h"
#include "components/mailtransport/detail/MailProtocol.h"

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

// The mechanisms automatic choice looks for, in the order it prefers them.
constexpr struct {
  const char* name;
  TASmtpClientAuthMethod method;
} kMechanisms[] = {
    {"CRAM-MD5", saCramMd5}, {"NTLM", saNtlm}, {"LOGIN", saLogin}, {"PLAIN", saPlain}};

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

TASmtpProperties::TASmtpProperties() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) == 0) hostName_ = name;
}

namespace smtp {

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

Reply ParseReply(const std::string& Text) {
  Reply r;
  // The code: three digits standing alone or before a blank, "-" or the line end.
  const std::string& t = Text;
  if (t.size() >= 3 && IsDigit(t[0]) && IsDigit(t[1]) && IsDigit(t[2]) &&
      (t.size() == 3 || t[3] == ' ' || t[3] == '-' || t[3] == '\r' || t[3] == '\n'))
    r.code = (t[0] - '0') * 100 + (t[1] - '0') * 10 + (t[2] - '0');
  const std::string body = mail::WithoutLineEnd(Text);
  r.text = body.size() > 4 ? Trim(body.substr(4)) : std::string();
  r.positive = (r.code >= 200 && r.code <= 299) || r.code == 334 || r.code == 354;
  return r;
}

std::vector<std::string> ReplyLines(const std::string& Reply) {
  std::vector<std::string> lines;
  for (const std::string& line : mail::SplitLines(Reply))
    if (!line.empty()) lines.push_back(Trim(line.size() > 4 ? line.substr(4) : std::string()));
  return lines;
}

const std::string* Extension(const std::vector<std::string>& Extensions, const char* Keyword) {
  const std::string key = Keyword;
  for (const std::string& e : Extensions)
    if (Upper(e.substr(0, key.size())) == key) return &e;
  return nullptr;
}

bool OffersStartTls(const std::vector<std::string>& Extensions) {
  for (const std::string& e : Extensions)
    if (Upper(e) == "STARTTLS") return true;
  return false;
}

std::string Hello(bool Esmtp, const std::string& HostName) {
  return (Esmtp ? "EHLO " : "HELO ") + HostName;
}

std::string HeloAfterRefusal(bool Esmtp, bool& Retried, const std::string& HostName) {
  if (!Esmtp || Retried) return std::string();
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

Authentication::Step Authentication::Next(TASmtpClientAuthMethod& Method,
                                          const std::vector<std::string>& Extensions,
                                          const std::string& User, const std::string& Password,
                                          const std::string& ReplyText,
                                          const DigestFunction& Digest) {
  if (step_ == 0) {
    const std::string* offered = Extension(Extensions, "AUTH");
    const TASmtpClientAuthMethod wanted = Method;
    Method = saNone;
    if (offered) {
      const std::string names = Upper(offered->substr(4));
      for (const auto& m : kMechanisms) {
        if (names.find(m.name) == std::string::npos) continue;
        // Automatic choice passes NTLM over: there is no NTLM exchange to run.
        if (wanted == saAuto ? m.method != saNtlm : m.method == wanted) {
          Method = m.method;
          break;
        }
      }
    }
  }
  const int step = step_++;
  auto send = [](std::string command, std::string trace = std::string()) {
    Step s;
    s.trace = trace.empty() ? command : trace;
    s.command = std::move(command);
    return s;
  };
  const std::string hidden = mail::kHiddenCredentials;
  switch (Method) {
    case saPlain:
      if (step == 0)
        return send("AUTH PLAIN " + mail::Base64Line(User + '\0' + User + '\0' + Password),
                    "AUTH PLAIN " + hidden);
      break;
    case saLogin:
      if (step == 0) return send("AUTH LOGIN");
      if (step == 1) return send(mail::Base64Line(User), hidden);
      if (step == 2) return send(mail::Base64Line(Password), hidden);
      break;
    case saCramMd5:
      if (step == 0) return send("AUTH CRAM-MD5");
      if (step == 1) {
        const std::string digest = Digest ? Digest(DecodeBase64(ReplyText), Password) : "";
        return send(mail::Base64Line(User + " " + digest), hidden);
      }
      break;
    case saNtlm: {
      Step s;
      s.failed = true;
      return s;
    }
    default:
      break;
  }
  return Step{};
}

std::string DotStuffer::Stuff(const char* Data, size_t Size) {
  std::string out;
  out.reserve(Size + Size / 16 + 4);
  for (size_t i = 0; i < Size; ++i) {
    const char c = Data[i];
    if (pendingCr_) {
      pendingCr_ = false;
      out += "\r\n";
      lineStart_ = true;
      if (c == '\n') continue;
    }
    if (c == '\r') {
      pendingCr_ = true;
    } else if (c == '\n') {
      out += "\r\n";
      lineStart_ = true;
    } else {
      if (lineStart_ && c == '.') out += '.';
      out += c;
      lineStart_ = false;
    }
  }
  return out;
}

std::string DotStuffer::End() {
  std::string end;
  if (pendingCr_) {
    end = "\r\n";
    pendingCr_ = false;
    lineStart_ = true;
  }
  end += lineStart_ ? ".\r\n" : "\r\n.\r\n";
  return end;
}

}  // namespace smtp
