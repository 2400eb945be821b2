#include "service/mail/Notification.h"

#include <fcntl.h>
#include <nettle/hmac.h>
#include <nettle/md5.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLocale>
#include <QString>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <random>

#include "components/mail/AQuotedPrintable.h"
#include "components/mail/ARfc822Content.h"
#include "platform/clock/clock.h"
#include "platform/core/paths.h"
#include "platform/core/textfold.h"
#include "platform/files/files.h"
#include "settings/AKelvaneSettings.h"
#include "settings/Protocols.h"
#include "settings/TimeFormats.h"

namespace {

// Whether a template names the result field, in any letter case. An ASCII template is looked
// through byte by byte; only one beyond ASCII needs Unicode's case folding (Qt's tables, which
// stay in memory once read), where other letters can fold to these.
bool NamesResult(const std::string& Template) {
  if (platform::ContainsAsciiFolded(Template, "result_text")) return true;
  return !platform::IsAsciiText(Template) &&
         QString::fromStdString(Template).indexOf("result_text", 0, Qt::CaseInsensitive) >= 0;
}

constexpr const char* kService = "SMTP";
std::string LocalHostName() {
  char name[255] = {};
  if (gethostname(name, 254) != 0) return std::string();
  return name;
}

// Lone CR and lone LF become CR LF, as a message's lines must end.
std::string CrLfLines(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

TKelvaneNotification::TKelvaneNotification(TKelvaneMailHost& Host, std::string FileVersion,
                                           std::string ProgramFolder)
    : host_(Host), fileVersion_(std::move(FileVersion)), programFolder_(std::move(ProgramFolder)) {
  MailSender.OnErrorEx = [this](TASmtpSender* s, int code, TASmtpClientError e,
                                const std::string& t) { OnSmtpError(s, code, e, t); };
  MailSender.OnDebug = [this](TASmtpSender* s, const std::string& d, const std::string& t) {
    OnSmtpDebug(s, d, t);
  };
  MailSender.OnGetCramMd5Digest = [this](TASmtpSender* s, const std::string& c,
                                         const std::string& p,
                                         std::string& d) { GetCramMd5Digest(s, c, p, d); };
  // Fired with the socket made and before its connect.
  MailSender.OnConnecting = [this](TASmtpSender* s) { WatchSocket(s->SocketId()); };
  // The stop reaches a mail that still waits for its server's name.
  MailSender.OnQueryCancel = [this](TASmtpSender*) {
    std::lock_guard<std::mutex> lock(cancelLock_);
    return cancelled_;
  };
}

void TKelvaneNotification::SetCancelled(bool Cancelled) {
  std::lock_guard<std::mutex> lock(cancelLock_);
  cancelled_ = Cancelled;
  if (Cancelled && exchangeSocket_ >= 0) shutdown(exchangeSocket_, SHUT_RDWR);
}

void TKelvaneNotification::WatchSocket(int Socket) {
  std::lock_guard<std::mutex> lock(cancelLock_);
  if (exchangeSocket_ >= 0) close(exchangeSocket_);
  exchangeSocket_ = Socket > 0 ? fcntl(Socket, F_DUPFD_CLOEXEC, 0) : -1;
  if (cancelled_ && exchangeSocket_ >= 0) {
    // Cancelled before the connect began: a shut-down socket would still connect, so the
    // connect gets no time either.
    const timeval none{0, 1000};
    setsockopt(exchangeSocket_, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    setsockopt(exchangeSocket_, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    shutdown(exchangeSocket_, SHUT_RDWR);
  }
}

void TKelvaneNotification::Log(int Level, const std::string& Host, const std::string& Topic,
                               const std::string& Text) {
  host_.LogClient(Level, kService, Host, Topic, Text);
}

std::string TKelvaneNotification::ProtocolName(int32_t Mode) {
  return ProtocolText(Mode);
}

std::string TKelvaneNotification::StandardDateTime(platform::TDateTime DateTime) {
  // The value is a wall-clock time already; it is shown as it is, in the system's short date
  // and long time formats, as the panel shows the clock.
  const int64_t ms = platform::dateTimeToUnixMs(DateTime);
  const time_t seconds = static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  tm parts{};
  if (!gmtime_r(&seconds, &parts)) return {};
  const bool withTime =
      parts.tm_hour != 0 || parts.tm_min != 0 || parts.tm_sec != 0 || (ms % 1000 + 1000) % 1000;
  return StandardDateTimeText(QLocale::system(), parts.tm_year + 1900, parts.tm_mon + 1,
                              parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, withTime)
      .toStdString();
}

std::string TKelvaneNotification::HeaderText(const std::string& Text) {
  std::string out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(Text[i]);
    if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') continue;  // CR LF: one blank
    out += (c < 0x20 && c != '\t') || c == 0x7F ? ' ' : static_cast<char>(c);
  }
  return out;
}

std::string TKelvaneNotification::EncodeQuotedPrintable(const std::string& Text) {
  return ::EncodeQuotedPrintable(Text);
}

std::string TKelvaneNotification::FoldedField(const std::string& Name, const std::string& Value) {
  return FoldHeaderLine(Name + ": " + Value) + "\r\n";
}

std::string TKelvaneNotification::SubjectValue(const std::string& Subject) {
  return UnstructuredValue(AsUtf8Text(HeaderText(Subject)), std::strlen("Subject: "));
}

std::string TKelvaneNotification::MailboxesValue(const std::vector<TAMailbox>& Mailboxes,
                                                 size_t Lead) {
  std::string out;
  for (const TAMailbox& b : Mailboxes) {
    if (!out.empty()) out += ", ";
    const std::string name = AsUtf8Text(HeaderText(b.DisplayName));
    if (name.empty()) {
      out += b.Address;
      continue;
    }
    // The first name shares its line with the field's name; a later one may fold before it.
    out += DisplayNameValue(name, out.empty() ? Lead : 0);
    out += " <" + b.Address + ">";
  }
  return out;
}

std::string TKelvaneNotification::CramMd5Digest(const std::string& Challenge,
                                                const std::string& Password) {
  // Nettle replaces a key longer than the block by its digest, as RFC 2104 says.
  hmac_md5_ctx ctx;
  hmac_md5_set_key(&ctx, Password.size(), reinterpret_cast<const uint8_t*>(Password.data()));
  hmac_md5_update(&ctx, Challenge.size(), reinterpret_cast<const uint8_t*>(Challenge.data()));
  uint8_t digest[MD5_DIGEST_SIZE];
  hmac_md5_digest(&ctx, MD5_DIGEST_SIZE, digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 0x0F];
  }
  return hex;
}

void TKelvaneNotification::GetCramMd5Digest(TASmtpSender*, const std::string& Challenge,
                                            const std::string& Password, std::string& Digest) {
  Digest = CramMd5Digest(Challenge, Password);
}

std::string TKelvaneNotification::ReplyText(int ReplyCode, const std::string& Text) {
  return ReplyCode > 0 ? std::to_string(ReplyCode) + " " + Text : Text;
}

void TKelvaneNotification::OnSmtpError(TASmtpSender*, int ReplyCode, TASmtpClientError,
                                       const std::string& Text) {
  // A stop ends the exchange however far it got; what that leaves behind (no name, a closed
  // connection) is no error of the server's, and the outcome line says "cancelled".
  {
    std::lock_guard<std::mutex> hold(cancelLock_);
    if (cancelled_) return;
  }
  Log(1, smtpServer_, "ERROR", ReplyText(ReplyCode, Text));
}

void TKelvaneNotification::OnSmtpDebug(TASmtpSender*, const std::string& Direction,
                                       const std::string& Data) {
  Log(4, smtpServer_, Direction, Data);
}

std::string TKelvaneNotification::BuildMessage(const TAKelvaneSettings& S, bool Error,
                                               const std::string& Body) {
  std::vector<TAMailbox> from(1), to;
  if (!ParseOriginator(S.SmtpFrom, from.front())) from.clear();
  ParseMailboxList(Error ? S.ErrorEmail : S.SuccessEmail, to);

  std::string m;
  // The zone of this moment: the date object's own was taken when it was made, and a mail
  // sent after a change to or from daylight time must not carry the old offset. A clock set
  // beyond the dates a mail can carry (year 9999) leaves the Date to the server.
  try {
    const int64_t utc = platform::nowUtcMs();
    const int64_t local = platform::utcToLocalMs(utc);
    MailDate.SetTimeZone(static_cast<int>((local - utc) / 60000));
    MailDate.SetDateTime(platform::unixMsToDateTime(local));
    m += "Date: " + MailDate.Rfc822Date() + "\r\n";
  } catch (const ERfc822DateError&) {
    Log(1, S.SmtpServer, "ERR", "The local date can not be written into a mail; it goes without");
  }
  // The system's texts are UTF-8; a byte of a template or a peer's text that is no UTF-8
  // is taken for Latin-1, so that the mail says one charset and keeps to it.
  m += FoldedField("From", MailboxesValue(from, std::strlen("From: ")));
  m += FoldedField("To", MailboxesValue(to, std::strlen("To: ")));
  m += FoldedField("Subject", SubjectValue(S.SmtpSubject));
  m += "Message-ID: " + MessageId() + "\r\n";
  m += FoldedField("X-Mailer", "Kelvane (v" + AsUtf8Text(HeaderText(fileVersion_)) + ")");
  m += "Mime-Version: 1.0\r\n";
  m += "Content-Type: text/plain; charset=utf-8\r\n";
  m += "Content-Transfer-Encoding: quoted-printable\r\n";
  m += "\r\n";
  m += EncodeQuotedPrintable(CrLfLines(AsUtf8Text(Body)));
  return m;
}

std::string TKelvaneNotification::MessageId() {
  // Unique without any state: the moment, and 64 random bits.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char id[64];
  std::snprintf(id, sizeof id, "%lld.%016llx", static_cast<long long>(platform::nowUtcMs()),
                static_cast<unsigned long long>(random()));
  std::string domain;
  for (char c : LocalHostName())
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '-')
      domain += c;
  return '<' + std::string(id) + ".kelvane@" + (domain.empty() ? "localhost" : domain) + '>';
}

std::string TKelvaneNotification::ResultSentence(const std::string& LocalName, int64_t Diff,
                                                 const std::string& LeftAlone, int64_t WalkStepMs) {
  if (LeftAlone.empty() && WalkStepMs > 0)
    return "Kelvane has synchronized the clock of " + LocalName +
           " by successive approximation: it moved the clock by " + std::to_string(Diff) +
           " ms in steps of " + std::to_string(WalkStepMs) + " ms.";
  if (LeftAlone.empty()) return "Kelvane has synchronized the clock of " + LocalName + ".";
  return "Kelvane has found a difference of " + std::to_string(Diff) + " ms on the clock of " +
         LocalName + " and left the clock alone: " + LeftAlone + ".";
}

std::string TKelvaneNotification::ErrorKind(const std::string& ErrorText) {
  // Errors that differ only in their numbers (a difference, a stratum) are one kind; a
  // difference behind and one ahead are too, so a sign in front of a number belongs to it.
  auto isDigit = [&](size_t i) {
    return i < ErrorText.size() && ErrorText[i] >= '0' && ErrorText[i] <= '9';
  };
  std::string kind;
  for (size_t i = 0; i < ErrorText.size(); ++i) {
    const bool sign = (ErrorText[i] == '-' || ErrorText[i] == '+') && isDigit(i + 1);
    const bool digit = sign || isDigit(i);
    if (!digit)
      kind += ErrorText[i];
    else if (kind.empty() || kind.back() != '#')
      kind += '#';
  }
  return kind;
}

bool TKelvaneNotification::TakeUnsolicitedError(const std::string& ErrorText,
                                                const std::string& Server) {
  // The hour is measured on the monotonic clock: the clock of the day is what this service
  // sets, and a step back by a broadcast must not open the hold-back early.
  const int64_t now = platform::clockMonotonicMs();
  const int64_t interval =
      std::chrono::duration_cast<std::chrono::milliseconds>(UnsolicitedErrorInterval).count();
  const std::string kind = ErrorKind(ErrorText);
  auto it = heldErrors_.find(kind);
  if (it != heldErrors_.end() && now - it->second.sentMs < interval) {
    if (it->second.held++ == 0)
      Log(2, Server, "***",
          "Further error notifications for '" + ErrorText +
              "' are held back; at most one goes out an hour");
    return false;
  }
  if (it != heldErrors_.end() && it->second.held > 0)
    Log(1, Server, "***",
        std::to_string(it->second.held) + " error notifications for '" + ErrorText +
            "' were held back in the last hour");
  if (it == heldErrors_.end() && heldErrors_.size() >= MaxHeldErrorTexts) {
    auto oldest = heldErrors_.begin();
    for (auto e = heldErrors_.begin(); e != heldErrors_.end(); ++e)
      if (e->second.sentMs < oldest->second.sentMs) oldest = e;
    heldErrors_.erase(oldest);
  }
  heldErrors_[kind] = HeldErrors{now, 0};
  return true;
}

void TKelvaneNotification::SendNotification(const std::string& HostName,
                                            const std::string& HostAddr, bool Error,
                                            const std::string& ErrorText, int64_t Diff,
                                            int32_t Mode, platform::TDateTime DateTime,
                                            bool Unsolicited, const std::string& LeftAlone,
                                            int64_t WalkStepMs) {
  std::lock_guard<std::mutex> lock(lock_);
  const std::shared_ptr<const TAKelvaneSettings> settings = host_.MailSettings();
  const TAKelvaneSettings& s = *settings;
  smtpServer_ = s.SmtpServer;
  {
    std::lock_guard<std::mutex> hold(cancelLock_);
    if (cancelled_) {
      Log(1, s.SmtpServer, "***", "Notification not sent; the service is stopping");
      return;
    }
  }
  // A peer that sends refused packets does not decide how many mails go out.
  if (Error && Unsolicited && !TakeUnsolicitedError(ErrorText, s.SmtpServer)) return;
  const std::string& recipient = Error ? s.ErrorEmail : s.SuccessEmail;

  Log(2, s.SmtpServer, "***",
      std::string(Error ? "Sending error notification to '" : "Sending success notification to '") +
          recipient + "'");
  if (s.SmtpServer.empty()) {
    Log(1, "", "ERR", "Notification failed; No valid SMTP server is given");
    return;
  }
  TAMailbox from;
  std::vector<TAMailbox> to;
  std::string problem;
  // The dialog judges the field with the same rule: one mailbox.
  if (!ParseOriginator(s.SmtpFrom, from, &problem)) {
    Log(1, s.SmtpServer, "ERR", "Notification failed; Invalid originator: " + problem);
    return;
  }
  if (!ParseMailboxList(recipient, to, &problem)) {
    Log(1, s.SmtpServer, "ERR", "Notification failed; Invalid recipient: " + problem);
    return;
  }

  const std::string localName = LocalHostName();
  std::string body;
  if (!MailBody(s,
                TNotice{HostName, HostAddr, Error, ErrorText, Diff, Mode, DateTime, LeftAlone,
                        WalkStepMs},
                localName, body))
    return;
  const std::string message = BuildMessage(s, Error, body);
  PrepareSender(s, localName);
  Deliver(s, message, from, to);
}

bool TKelvaneNotification::MailBody(const TAKelvaneSettings& s, const TNotice& n,
                                    const std::string& localName, std::string& body) {
  // The template is found without regard to case, a relative path below the installation.
  const std::string path = n.Error ? s.SmtpErrorTemplate : s.SmtpSuccessTemplate;
  const std::string base = s.InstallPath().empty() ? programFolder_ : s.InstallPath();
  const std::string file = platform::resolveCaseInsensitive(base, path);
  if (path.empty() || !platform::fileExists(file)) {
    Log(1, s.SmtpServer, "ERR", "Notification failed; Can not find template '" + path + "'");
    return false;
  }
  MailTemplate.Fields().clear();
  MailTemplate.AddField(
      "local_datetime",
      StandardDateTime(platform::unixMsToDateTime(platform::utcToLocalMs(platform::nowUtcMs()))));
  MailTemplate.AddField("local_name", localName);
  MailTemplate.AddField("local_ip", "");
  MailTemplate.AddField("server_datetime", StandardDateTime(n.DateTime));
  MailTemplate.AddField("server_name", n.HostName);
  MailTemplate.AddField("server_ip", n.HostAddr);
  MailTemplate.AddField("time_diff", std::to_string(n.Diff) + " ms");
  MailTemplate.AddField("error_text", n.ErrorText);
  MailTemplate.AddField("server_proto", ProtocolName(n.Mode));
  const std::string leftAlone = n.Error ? std::string() : n.LeftAlone;
  const std::string result =
      ResultSentence(localName, n.Diff, leftAlone, n.Error ? 0 : n.WalkStepMs);
  MailTemplate.AddField("result_text", result);
  if (!MailTemplate.LoadFromFile(file)) {
    Log(1, s.SmtpServer, "ERR", "Notification failed; Can not read template '" + path + "'");
    return false;
  }
  body = MailTemplate.Text();
  // A template of its own that does not say what happened must not let "synchronized"
  // stand for a clock that was left alone.
  if (!leftAlone.empty() && !NamesResult(MailTemplate.Template()))
    body = result + "\r\n\r\n" + body;
  return true;
}

void TKelvaneNotification::PrepareSender(const TAKelvaneSettings& s, const std::string& localName) {
  MailSender.SetAddress("");
  MailSender.SetHost(s.SmtpServer);
  MailSender.SetPort(s.SmtpPort);
  MailSender.SetHostName(localName);
  // EHLO always: it is how the server offers STARTTLS, which the sender then takes before
  // anything else (a server that does not know EHLO is greeted with HELO).
  MailSender.SetEsmtpMode(true);
  if (s.Flags.test(fSmtpAuth) && !s.SmtpLogin.empty()) {
    MailSender.SetUserName(s.SmtpLogin);
    MailSender.SetPassword(s.SmtpPassword);
    MailSender.SetAuthMethod(saAuto);
  } else {
    MailSender.SetUserName("");
    MailSender.SetPassword("");
    MailSender.SetAuthMethod(saNone);
  }
}

void TKelvaneNotification::Deliver(const TAKelvaneSettings& s, const std::string& message,
                                   const TAMailbox& from, const std::vector<TAMailbox>& to) {
  std::vector<std::string> recipients;
  for (const TAMailbox& b : to) recipients.push_back(b.Address);
  bool sent = false;
  try {
    sent = MailSender.SendMessage(message, from.Address, recipients);
  } catch (const std::exception& e) {
    WatchSocket(-1);
    MailSender.SetPassword("");
    host_.LogServer(1, kService, "", "ERR", e.what());
    return;
  }
  WatchSocket(-1);
  // The password is kept no longer than the exchange.
  MailSender.SetPassword("");
  bool cancelled;
  {
    std::lock_guard<std::mutex> hold(cancelLock_);
    cancelled = cancelled_;
  }
  if (cancelled && !sent) {
    Log(1, s.SmtpServer, "***", "Notification failed; cancelled, the service is stopping");
    return;
  }
  // Whoever the server refused is named with its reply; the others have the mail.
  for (const TASmtpSender::TRefusedRecipient& r : MailSender.RefusedRecipients())
    Log(1, s.SmtpServer, "ERR",
        "Recipient '" + r.Address + "' refused: " + ReplyText(r.ReplyCode, r.ReplyText));
  if (sent && MailSender.ErrorCode() == seSuccess)
    Log(1, s.SmtpServer, "***", "Notification successfully sent");
  else
    Log(1, s.SmtpServer, "***",
        "Notification failed; " + ReplyText(MailSender.SmtpErrorCode(), MailSender.ErrorText()));
}
