#include "components/mailtransport/ASmtpSender.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "components/mailtransport/detail/MailProtocol.h"
#include "components/mailtransport/detail/SmtpProtocol.h"

namespace {

// Pieces of the message file sent at a time.
constexpr size_t kDataPiece = 2046;

std::string Dotted(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return text;
}

}  // namespace

struct TASmtpSender::Protocol {
  smtp::Authentication auth;
  mail::ReplyBuffer received{smtp::kMaxReplySize};
  MailTls tls;
};

TASmtpSender::TASmtpSender() : p_(std::make_unique<Protocol>()) {}

bool TASmtpSender::Secure() const {
  return p_->tls.Active();
}

TASmtpClientError TASmtpSender::ReplyError(int Code, bool Authenticating, std::string* Text) {
  return smtp::ReplyError(Code, Authenticating, Text);
}

TASmtpSender::~TASmtpSender() {
  CloseSocket();
  CloseFile();
}

void TASmtpSender::SetError(TASmtpClientError Error, const std::string& Text, int ReplyCode) {
  errorCode_ = Error;
  errorText_ = Text;
  smtpErrorCode_ = ReplyCode;
  if (OnError) OnError(this, Error, Text);
  if (OnErrorEx) OnErrorEx(this, ReplyCode, Error, Text);
}

void TASmtpSender::Debug(const std::string& Direction, const std::string& Data) {
  if (OnDebug) OnDebug(this, Direction, Data);
}

void TASmtpSender::CloseSocket() {
  p_->tls.Reset();
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
}

void TASmtpSender::CloseFile() {
  if (file_ >= 0) close(file_);
  file_ = -1;
}

bool TASmtpSender::Send(const std::string& FileName, const std::string& Originator,
                        const std::string& Recipient) {
  // What goes into a command line must not carry a line break: it would add commands of its
  // own to the dialogue.
  if (Originator.empty() || !mail::FitsInCommand(Originator)) {
    SetError(seInvalidOriginator, "Invalid Originator Address", 0);
    return false;
  }
  if (Recipient.empty()) {
    SetError(seNoRecipients, "Message has no Recipients", 0);
    return false;
  }
  if (!mail::FitsInCommand(Recipient)) {
    SetError(seInvalidMailbox, "Invalid Recipient Address", 0);
    return false;
  }
  if (!mail::FitsInCommand(hostName_)) {
    SetError(seGeneralError, "Invalid Host Name", 0);
    return false;
  }
  originator_ = Originator == "<>" ? std::string() : Originator;
  recipients_.assign(1, Recipient);
  fileName_ = FileName;
  return Exchange();
}

bool TASmtpSender::Exchange() {
  CloseSocket();
  CloseFile();
  nextRecipient_ = 0;
  state_ = stNotConnected;
  p_->auth.Reset();
  extensionsTaken_ = false;
  heloFallback_ = false;
  extensions_.clear();
  lastCommandTrace_.clear();
  p_->received.Clear();
  errorCode_ = seNone;
  errorText_.clear();
  smtpErrorCode_ = 0;
  lastErrorCommand_.clear();
  localAddress_.clear();
  remoteAddress_.clear();
  remoteHost_.clear();
  success_ = false;

  file_ = open(fileName_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (file_ >= 0 && fstat(file_, &st) != 0) CloseFile();
  if (file_ >= 0 && !S_ISREG(st.st_mode)) {
    CloseFile();
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  }
  if (file_ < 0) {
    SetError(seFileError, "File Error [" + std::to_string(errno) + "]", 0);
    return false;
  }
  fileSize_ = st.st_size;
  if (fileSize_ == 0) {
    CloseFile();
    SetError(seFileError, "File Error; File has no data", 0);
    return false;
  }

  if (!Connect()) {
    CloseFile();
    CloseSocket();
    return false;
  }

  for (;;) {
    const std::string reply = ReadReply();
    if (reply.empty()) break;
    traceOverride_.clear();
    const std::string command = NextCommand(reply);
    if (socket_ < 0) break;  // the transfer of the message data or TLS failed
    if (command.empty()) continue;
    lastCommandTrace_ = traceOverride_.empty() ? command : traceOverride_;
    Debug("-->", lastCommandTrace_);
    const std::string line = command + "\r\n";
    if (!SendAll(line.data(), line.size())) {
      SetError(seSocketError, "Socket Error", 0);
      break;
    }
    if (command == "QUIT") break;  // its reply is not awaited
  }

  CloseFile();
  CloseSocket();
  if (!success_ && (errorCode_ == seNone || errorCode_ == seSuccess)) {
    std::string text;
    const TASmtpClientError error = ReplyError(-1, false, &text);
    SetError(error, text, -1);
  }
  if (OnDisconnect) OnDisconnect(this);
  return success_;
}

bool TASmtpSender::Connect() {
  socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) {
    SetError(seSocketError, "Socket Error", 0);
    return false;
  }
  socketId_ = socket_;

  sockaddr_in server{};
  server.sin_family = AF_INET;
  const std::string name = address_.empty() ? host_ : address_;
  if (inet_pton(AF_INET, name.c_str(), &server.sin_addr) != 1) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (name.empty() || getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) {
      SetError(seGeneralError, "General Error", 0);
      return false;
    }
    server.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
  }

  const timeval timeout{SocketTimeoutMs / 1000, (SocketTimeoutMs % 1000) * 1000};
  if (setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0 ||
      setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
    SetError(seGeneralError, "General Error", 0);
    return false;
  }

  if (OnConnecting) OnConnecting(this);
  // The send time-out bounds the connect too.
  int rc;
  do {
    server.sin_port = htons(static_cast<uint16_t>(port_));
    rc = port_ > 0 && port_ <= 65535
             ? connect(socket_, reinterpret_cast<const sockaddr*>(&server), sizeof server)
             : (errno = EINVAL, -1);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    SetError(seConnectError, "Connection Failed", 0);
    return false;
  }

  sockaddr_in peer{}, local{};
  socklen_t len = sizeof peer;
  if (getpeername(socket_, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
    remoteAddress_ = Dotted(peer);
    char host[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&peer), len, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) == 0)
      remoteHost_ = host;
  }
  len = sizeof local;
  if (getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &len) == 0)
    localAddress_ = Dotted(local);
  state_ = stGreeting;
  errorCode_ = seSuccess;
  if (OnConnect) OnConnect(this);
  return true;
}

std::string TASmtpSender::ReadReply() {
  if (socket_ < 0) return std::string();
  mail::ReplyClock clock(smtp::kReplyTotalMs);
  clock.Start();
  for (;;) {
    if (const size_t length = smtp::ReplyLength(p_->received.Text(), p_->received.Scanned()))
      return p_->received.Take(length);
    if (p_->received.Overflow()) return std::string();
    // Silence of ReplyTimeoutMs ends the wait; so does the end of the reply's own time.
    const int wait = std::min(ReplyTimeoutMs, clock.LeftMs());
    if (wait <= 0) return std::string();
    pollfd p{socket_, POLLIN, 0};
    const int ready = poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::string();
    char buffer[2047];
    const ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::string();  // closed by the server, or failed
    if (!p_->tls.Active()) {
      p_->received.Add(std::string(buffer, static_cast<size_t>(n)));
      continue;
    }
    std::string plain;
    const bool ok = p_->tls.Decrypt(buffer, static_cast<size_t>(n), plain);
    p_->received.Add(plain);
    if (!ok && !smtp::ReplyLength(p_->received.Text(), p_->received.Scanned()))
      return std::string();
  }
}

bool TASmtpSender::SendAll(const char* data, size_t size) {
  if (p_->tls.Active()) return p_->tls.Send(socket_, data, size, SocketTimeoutMs);
  while (size > 0) {
    // A send blocks at most SocketTimeoutMs; a peer that takes nothing for that long has
    // gone, and the signal of a closed connection is not wanted.
    const ssize_t n = send(socket_, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string TASmtpSender::Refuse(const smtp::Reply& Reply, const std::string& Raw) {
  std::string fixed;
  const TASmtpClientError error = ReplyError(Reply.code, state_ == stAuthenticating, &fixed);
  lastErrorCommand_ = "--> " + lastCommandTrace_ + "\r\n<-- " + mail::WithoutLineEnd(Raw);
  SetError(error, Reply.text.empty() ? fixed : Reply.text, Reply.code);
  state_ = stQuitSent;
  return "QUIT";
}

std::string TASmtpSender::MailFrom() {
  state_ = stEnvelope;
  std::string command = "MAIL FROM: <" + originator_ + ">";
  if (esmtpMode_ && esmtpSize_ && smtp::Extension(extensions_, "SIZE"))
    command += " SIZE=" + std::to_string(fileSize_);
  return command;
}

std::string TASmtpSender::StartTls() {
  // Whatever came before the handshake in plain text is dropped: nobody can slip a reply
  // into what the encrypted session reads.
  p_->received.Clear();
  const std::string peer = host_.empty() ? address_ : host_;
  if (!p_->tls.Connect(socket_, peer, SocketTimeoutMs)) {
    // Nothing more is said: the server could not be trusted.
    SetError(seConnectError, p_->tls.Error(), 0);
    CloseSocket();
    return std::string();
  }
  extensionsTaken_ = false;
  extensions_.clear();
  heloFallback_ = false;
  state_ = stHelloSent;
  return smtp::Hello(true, hostName_);
}

std::string TASmtpSender::NextCommand(const std::string& Raw) {
  Debug("<--", mail::WithoutLineEnd(Raw));
  const smtp::Reply reply = smtp::ParseReply(Raw);

  switch (state_) {
    case stGreeting:
      if (!reply.positive) return Refuse(reply, Raw);
      extensions_.clear();
      p_->auth.Reset();
      state_ = stHelloSent;
      return smtp::Hello(esmtpMode_, hostName_);

    case stHelloSent:
      if (!reply.positive) {
        const std::string helo = smtp::HeloAfterRefusal(esmtpMode_, heloFallback_, hostName_);
        if (helo.empty()) return Refuse(reply, Raw);
        lastErrorCommand_ = "--> " + lastCommandTrace_ + "\r\n<-- " + mail::WithoutLineEnd(Raw);
        return helo;
      }
      if (esmtpMode_ && !extensionsTaken_) {
        extensionsTaken_ = true;
        extensions_ = smtp::ReplyLines(Raw);
        if (!p_->tls.Active() && smtp::OffersStartTls(extensions_)) {
          state_ = stStartTls;
          return "STARTTLS";
        }
      }
      if (authMethod_ != saNone && !p_->auth.Started()) {
        state_ = stAuthenticating;
        return Authenticate(reply);
      }
      return MailFrom();

    case stStartTls:
      // A server that offered TLS and then refuses it gets no password and no mail.
      if (!reply.positive) return Refuse(reply, Raw);
      return StartTls();

    case stAuthenticating:
      if (!reply.positive) return Refuse(reply, Raw);
      return Authenticate(reply);

    case stEnvelope:
      if (!reply.positive) return Refuse(reply, Raw);
      if (nextRecipient_ < recipients_.size())
        return "RCPT TO: <" + recipients_[nextRecipient_++] + ">";
      state_ = stDataSent;
      return "DATA";

    case stDataSent:
      if (!reply.positive) return Refuse(reply, Raw);
      state_ = stSendingData;
      SendMessageData();
      return std::string();

    case stEndOfData:
      if (!reply.positive) return Refuse(reply, Raw);
      success_ = true;
      if (OnSuccess) OnSuccess(this);
      state_ = stQuitSent;
      return "QUIT";

    default:
      // A reply where none is expected ends the exchange.
      state_ = stQuitSent;
      return "QUIT";
  }
}

std::string TASmtpSender::Authenticate(const smtp::Reply& Reply) {
  const smtp::Authentication::Step step =
      p_->auth.Next(authMethod_, extensions_, userName_, password_, Reply.text,
                    smtp::Authentication::From(this, OnGetCramMd5Digest));
  if (step.failed) {
    // Announced and chosen, but there is no procedure to run.
    SetError(seAuthFailed, "Authentication failed", 0);
    state_ = stQuitSent;
    return "QUIT";
  }
  if (step.command.empty()) return MailFrom();
  traceOverride_ = step.trace;
  return step.command;
}

void TASmtpSender::SendMessageData() {
  smtp::DotStuffer stuffer;
  char piece[kDataPiece];
  auto fail = [&] {
    SetError(seTransactionFailed, "Transaction failed", 0);
    CloseSocket();
  };
  for (;;) {
    const ssize_t n = read(file_, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetError(seFileError, "File Error [" + std::to_string(errno) + "]", 0);
      CloseSocket();
      return;
    }
    if (n == 0) break;
    const std::string out = stuffer.Stuff(piece, static_cast<size_t>(n));
    if (debugData_) Debug("DATA", out);
    if (!SendAll(out.data(), out.size())) return fail();
  }
  const std::string end = stuffer.End();
  state_ = stEndOfData;
  if (debugData_) Debug("DATA", end);
  if (!SendAll(end.data(), end.size())) fail();
}
