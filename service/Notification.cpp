#include "service/Notification.h"

#include <fcntl.h>
#include <nettle/hmac.h>
#include <nettle/md5.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <random>

#include "components/mail/ARfc822Content.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "settings/Protocols.h"
#include "settings/TimeFormats.h"
#include "settings/data.h"

namespace {

constexpr const char* kService = "SMTP";
// Names tried for a message file when the first is taken (another mail of the same
// millisecond, or a name someone else holds).
constexpr int kFileNameTries = 16;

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

// A header value in UTF-8, non-ASCII text as encoded words.
std::string EncodedHeaderText(const std::string& text) {
  return EncodeWords(AsUtf8Text(text));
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
  // The value is a wall-clock time already; it is shown as it is.
  const QDateTime wall =
      QDateTime::fromMSecsSinceEpoch(platform::dateTimeToUnixMs(DateTime), QTimeZone::utc());
  const QLocale locale = QLocale::system();
  QString text = locale.toString(wall.date(), QLocale::ShortFormat);
  if (wall.time() != QTime(0, 0))
    text += u' ' + locale.toString(wall.time(), LongTimeFormat(locale));
  return text.toStdString();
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
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(Text.size() + Text.size() / 8);
  int column = 0;
  for (unsigned char c : Text) {
    if ((c >= 0x21 && c <= 0x3C) || (c >= 0x3E && c <= 0x7E) || c == '\t' || c == ' ' ||
        c == '\r' || c == '\n') {
      out += static_cast<char>(c);
      column = c == '\n' ? 0 : column + 1;
    } else {
      out += '=';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
      column += 3;
    }
    // No soft break right after a line end's CR: it would split the CR LF.
    if (column > 77 && out.back() != '\r' && out.back() != '\n') {
      out += "=\r\n";
      column = 0;
    }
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

void TKelvaneNotification::OnSmtpError(TASmtpSender*, int, TASmtpClientError,
                                       const std::string& Text) {
  Log(1, smtpServer_, "ERROR", Text);
}

void TKelvaneNotification::OnSmtpDebug(TASmtpSender*, const std::string& Direction,
                                       const std::string& Data) {
  Log(4, smtpServer_, Direction, Data);
}

std::string TKelvaneNotification::BuildMessage(const TAKelvaneSettings& S, bool Error,
                                               const std::string& Body) {
  // The zone of this moment: the date object's own was taken when it was made, and a mail
  // sent after a change to or from daylight time must not carry the old offset.
  const int64_t utc = platform::nowUtcMs();
  const int64_t local = platform::utcToLocalMs(utc);
  MailDate.SetTimeZone(static_cast<int>((local - utc) / 60000));
  MailDate.SetDateTime(platform::unixMsToDateTime(local));

  // The system's texts are UTF-8; a byte of a template or a peer's text that is no UTF-8
  // is taken for Latin-1, so that the mail says one charset and keeps to it.
  std::string m;
  m += "Date: " + MailDate.Rfc822Date() + "\r\n";
  m += "From: " + HeaderText(S.SmtpFrom) + "\r\n";
  m += "To: " + HeaderText(Error ? S.ErrorEmail : S.SuccessEmail) + "\r\n";
  m += "Subject: " + EncodedHeaderText(HeaderText(S.SmtpSubject)) + "\r\n";
  m += "Message-ID: " + MessageId() + "\r\n";
  m += "X-Mailer: Kelvane (v" + HeaderText(fileVersion_) + ")\r\n";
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
  return "<" + std::string(id) + ".kelvane@" + (domain.empty() ? "localhost" : domain) + ">";
}

std::string TKelvaneNotification::WriteMessageFile(const std::string& Data) {
  const uint32_t tick = platform::tickCount();
  for (int i = 0; i < kFileNameTries; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "KV%08X.tmp", static_cast<unsigned>(tick + i));
    const std::string path = programFolder_ + "/" + name;
    // O_EXCL: a name that exists, a link among them, is never written through.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::string();
    }
    const bool written = platform::writeAll(fd, Data);
    const int err = errno;
    if (close(fd) != 0 || !written) {
      unlink(path.c_str());
      if (!written) errno = err;
      return std::string();
    }
    return path;
  }
  errno = EEXIST;
  return std::string();
}

void TKelvaneNotification::SendNotification(const std::string& HostName,
                                            const std::string& HostAddr, bool Error,
                                            const std::string& ErrorText, int64_t Diff,
                                            int32_t Mode, platform::TDateTime DateTime) {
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
  const std::string& recipient = Error ? s.ErrorEmail : s.SuccessEmail;

  Log(2, s.SmtpServer, "***",
      std::string(Error ? "Sending error notification to '" : "Sending success notification to '") +
          recipient + "'");
  if (s.SmtpServer.empty()) {
    Log(1, "", "ERR", "Notification failed; No valid SMTP server is given");
    return;
  }

  // The template is found without regard to case, a relative path below the installation.
  const std::string path = Error ? s.SmtpErrorTemplate : s.SmtpSuccessTemplate;
  const std::string base = s.InstallPath().empty() ? programFolder_ : s.InstallPath();
  const std::string file = platform::resolveCaseInsensitive(base, path);
  if (path.empty() || !platform::fileExists(file)) {
    Log(1, s.SmtpServer, "ERR", "Notification failed; Can not find template '" + path + "'");
    return;
  }

  const std::string localName = LocalHostName();
  MailTemplate.Fields().clear();
  MailTemplate.AddField(
      "local_datetime",
      StandardDateTime(platform::unixMsToDateTime(platform::utcToLocalMs(platform::nowUtcMs()))));
  MailTemplate.AddField("local_name", localName);
  MailTemplate.AddField("local_ip", "");
  MailTemplate.AddField("server_datetime", StandardDateTime(DateTime));
  MailTemplate.AddField("server_name", HostName);
  MailTemplate.AddField("server_ip", HostAddr);
  MailTemplate.AddField("time_diff", std::to_string(Diff) + " ms");
  MailTemplate.AddField("error_text", ErrorText);
  MailTemplate.AddField("server_proto", ProtocolName(Mode));
  if (!MailTemplate.LoadFromFile(file)) {
    Log(1, s.SmtpServer, "ERR", "Notification failed; Can not read template '" + path + "'");
    return;
  }

  const std::string message = BuildMessage(s, Error, MailTemplate.Text());
  const std::string messageFile = WriteMessageFile(message);
  if (messageFile.empty()) {
    Log(1, s.SmtpServer, "ERR",
        "Notification failed; Can not create message file in '" + programFolder_ +
            "': " + platform::systemErrorText(errno));
    return;
  }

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

  bool sent = false;
  try {
    sent = MailSender.Send(messageFile, s.SmtpFrom, recipient);
  } catch (const std::exception& e) {
    WatchSocket(-1);
    unlink(messageFile.c_str());
    host_.LogServer(1, kService, "", "ERR", e.what());
    return;
  }
  WatchSocket(-1);
  unlink(messageFile.c_str());
  // The password is kept no longer than the exchange.
  MailSender.SetPassword("");
  if (sent && MailSender.ErrorCode() == seSuccess)
    Log(1, s.SmtpServer, "***", "Notification successfuly sent");
  else
    Log(1, s.SmtpServer, "***", "Notification failed; " + MailSender.ErrorText());
}
