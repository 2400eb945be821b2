#include "components/mailtransport/ASmtpSender.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "components/mail/AMailboxList.h"
#include "components/mailtransport/detail/MailProtocol.h"
#include "components/mailtransport/detail/SmtpProtocol.h"
#include "platform/core/dottedaddress.h"
#include "platform/core/portnumber.h"
#include "platform/core/tcp_connect.h"

namespace {

// Pieces of the message file sent at a time.
constexpr size_t kDataPiece = 2046;

std::string Dotted(const sockaddr_in& a) {
  return platform::DottedAddress(a.sin_addr);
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

bool TASmtpSender::Send(const std::string& FileName, const std::string& Originator,
                        const std::string& Recipient) {
  if (Recipient.empty()) {
    SetError(seNoRecipients, "Message has no Recipients", 0);
    return false;
  }
  const int file = open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  bool ok = file >= 0 && fstat(file, &st) == 0;
  if (ok && !S_ISREG(st.st_mode)) {
    ok = false;
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  }
  std::string data;
  if (ok) {
    data.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = read(file, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ok = done == data.size();
  }
  const int err = errno;
  if (file >= 0) close(file);
  if (!ok) {
    SetError(seFileError, "File Error [" + std::to_string(err) + "]", 0);
    return false;
  }
  return SendMessage(data, Originator, {Recipient});
}

bool TASmtpSender::SendMessage(const std::string& Message, const std::string& Originator,
                               const std::vector<std::string>& Recipients) {
  // What goes into a command line must not carry a line break: it would add commands of its
  // own to the dialogue.
  if (Originator.empty() || !mail::FitsInCommand(Originator) ||
      (Originator != "<>" && !IsMailAddress(Originator))) {
    SetError(seInvalidOriginator, "Invalid Originator Address", 0);
    return false;
  }
  if (Recipients.empty()) {
    SetError(seNoRecipients, "Message has no Recipients", 0);
    return false;
  }
  for (const std::string& r : Recipients)
    if (r.empty() || !mail::FitsInCommand(r) || !IsMailAddress(r)) {
      SetError(seInvalidMailbox, "Invalid Recipient Address", 0);
      return false;
    }
  if (!mail::FitsInCommand(hostName_)) {
    SetError(seGeneralError, "Invalid Host Name", 0);
    return false;
  }
  if (Message.empty()) {
    SetError(seFileError, "File Error; File has no data", 0);
    return false;
  }
  originator_ = Originator == "<>" ? std::string() : Originator;
  // An address given twice gets the message once.
  recipients_ = UniqueAddresses(Recipients);
  message_ = Message;
  const bool sent = Exchange();
  message_.clear();
  return sent;
}

bool TASmtpSender::Exchange() {
  CloseSocket();
  nextRecipient_ = 0;
  deferred_.clear();
  acceptedList_.clear();
  refused_.clear();
  mailAccepted_ = false;
  peerAddress_ = 0;
  lastCommand_.clear();  // the first reply answers the connection: the greeting
  lastRefusalCode_ = 0;
  lastRefusalText_.clear();
  lastRefusalTrace_.clear();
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
  replyEnd_ = reNone;

  if (!Connect()) {
    CloseSocket();
    return false;
  }

  for (;;) {
    const std::string reply = ReadReply();
    if (reply.empty()) break;
    // A reply while nothing is asked, or one this command cannot have: the replies no longer
    // belong to the commands, and nothing the server says can be trusted to mean success.
    if (!p_->received.Text().empty() ||
        !smtp::Answers(lastCommand_, smtp::ParseReply(reply).code)) {
      Debug("<--", mail::WithoutLineEnd(reply));
      replyEnd_ = reOutOfStep;
      lastErrorCommand_ = "--> " + lastCommandTrace_ + "\r\n<-- " + mail::WithoutLineEnd(reply);
      break;
    }
    traceOverride_.clear();
    const std::string command = NextCommand(reply);
    if (socket_ < 0) break;  // the transfer of the message data or TLS failed
    if (command.empty()) continue;
    lastCommandTrace_ = traceOverride_.empty() ? command : traceOverride_;
    lastCommand_ = state_ == stAuthenticating ? "AUTH" : command;
    Debug("-->", lastCommandTrace_);
    const std::string line = command + "\r\n";
    if (!SendAll(line.data(), line.size())) {
      SetError(seSocketError, "Socket Error", 0);
      break;
    }
    if (command == "QUIT") break;  // its reply is not awaited
  }

  // The message went out and its answer never came: it may have arrived all the same.
  const bool afterData = state_ == stEndOfData;
  CloseSocket();
  if (errorCode_ == seNone || errorCode_ == seSuccess) {
    // No final answer came: say why, in words a log can show.
    std::string text;
    const TASmtpClientError error = ReplyError(-1, false, &text);
    if (replyEnd_ == reSilence)
      text = "the server did not answer within " + std::to_string(ReplyTimeoutMs / 1000) + " s";
    else if (replyEnd_ == reTooSlow)
      text =
          "the server did not answer within " + std::to_string(smtp::kReplyTotalMs / 1000) + " s";
    else if (replyEnd_ == reTooLong)
      text = "the server's reply was too long";
    else if (replyEnd_ == reOutOfStep)
      text = smtp::kOutOfStep;
    else if (replyEnd_ == reClosed && afterData)
      text = "the connection closed after the message was sent";
    else if (replyEnd_ == reClosed)
      text = "the server closed the connection";
    if (afterData) text += "; it may have been delivered";
    if (!success_)
      SetError(error, text, -1);
    else if (afterData || !deferred_.empty() || !acceptedList_.empty() ||
             nextRecipient_ < recipients_.size())
      RefusePending(-1, text);  // an earlier transaction delivered it: this one's go unsent
  }
  if (OnDisconnect) OnDisconnect(this);
  return success_;
}

bool TASmtpSender::Resolve(const std::string& Name, std::vector<in_addr>& Addresses) {
  // getaddrinfo has no time-out and no cancel: it runs on a thread of its own, and this one
  // waits for it in short steps, asking whether the exchange is to be given up. A lookup
  // that is given up finishes on its own and only frees its result.
  struct Lookup {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::vector<in_addr> addresses;
  };
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, Name] {
      addrinfo hints{};
      hints.ai_family = AF_INET;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* found = nullptr;
      std::vector<in_addr> addresses;
      if (getaddrinfo(Name.c_str(), nullptr, &hints, &found) == 0)
        addresses = platform::distinctIpv4(found);
      if (found) freeaddrinfo(found);
      std::lock_guard<std::mutex> hold(lookup->lock);
      lookup->addresses = std::move(addresses);
      lookup->finished = true;
      lookup->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread for the look-up: the name counts as not found, which the caller reports as
    // it reports any name that does not resolve.
    return false;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(SocketTimeoutMs);
  std::unique_lock<std::mutex> hold(lookup->lock);
  while (!lookup->finished) {
    if (std::chrono::steady_clock::now() >= end) return false;
    if (OnQueryCancel) {
      hold.unlock();
      const bool cancel = OnQueryCancel(this);
      hold.lock();
      if (cancel) return false;
    }
    lookup->done.wait_for(hold, std::chrono::milliseconds(100));
  }
  Addresses = lookup->addresses;
  return !Addresses.empty();
}

int TASmtpSender::OpenSocket() {
  CloseSocket();
  socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket_ < 0) {
    SetError(seSocketError, "Socket Error", 0);
    return -1;
  }
  socketId_ = socket_;
  // Once connected, each send and receive gets its own time-out.
  const timeval timeout{SocketTimeoutMs / 1000, (SocketTimeoutMs % 1000) * 1000};
  if (setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0 ||
      setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
    SetError(seGeneralError, "General Error", 0);
    CloseSocket();
    return -1;
  }
  if (OnConnecting) OnConnecting(this);
  return socket_;
}

bool TASmtpSender::Connect() {
  // A numeric host is used as it is: no name server is asked, before or after.
  const std::string name = address_.empty() ? host_ : address_;
  std::vector<in_addr> addresses(1);
  if (inet_pton(AF_INET, name.c_str(), &addresses[0]) != 1) {
    addresses.clear();
    if (name.empty() || !mail::FitsInCommand(name) || !Resolve(name, addresses)) {
      SetError(seHostNotFound, "host not found", 0);
      return false;
    }
  }
  // Every address of the name in turn until one answers, within the one bound of every
  // connect (platform/core/tcp_connect.h): each the time one connect may take, together twice it.
  platform::ConnectRequest request;
  request.port = static_cast<uint16_t>(port_);
  request.perAddressMs = SocketTimeoutMs;
  request.open = [this](size_t) { return OpenSocket(); };
  request.stop = [this] { return OnQueryCancel && OnQueryCancel(this); };
  platform::ConnectResult result;
  const platform::ConnectEnd end = platform::IsPortNumber(port_)
                                       ? platform::connectEach(addresses, request, result)
                                       : platform::ConnectEnd::Failed;
  if (result.noSocket) return false;  // a local failure, recorded
  const int flags = socket_ >= 0 ? fcntl(socket_, F_GETFL) : -1;
  if (end != platform::ConnectEnd::Connected || flags < 0 ||
      fcntl(socket_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    CloseSocket();
    SetError(seConnectError, "Connection Failed", 0);
    return false;
  }

  sockaddr_in peer{}, local{};
  socklen_t len = sizeof peer;
  if (getpeername(socket_, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
    remoteAddress_ = Dotted(peer);
    peerAddress_ = ntohl(peer.sin_addr.s_addr);
    // The name the server was reached by; asking a name server for it would hold the mail.
    remoteHost_ = name == remoteAddress_ ? std::string() : name;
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
    // A reply longer than the limit is none, whether or not the read that brought its end
    // also brought the limit's passing.
    const size_t length = smtp::ReplyLength(p_->received.Text(), p_->received.Scanned());
    if (length > MaxReplySize || (!length && p_->received.Overflow()))
      return replyEnd_ = reTooLong, std::string();
    if (length) return p_->received.Take(length);
    // Silence of ReplyTimeoutMs ends the wait; so does the end of the reply's own time.
    const int left = clock.LeftMs();
    const int wait = std::min(ReplyTimeoutMs, left);
    if (wait <= 0) return replyEnd_ = reTooSlow, std::string();
    pollfd p{socket_, POLLIN, 0};
    const int ready = poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return replyEnd_ = wait < ReplyTimeoutMs ? reTooSlow : reSilence, std::string();
    char buffer[2047];
    const ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return replyEnd_ = reClosed, std::string();  // closed by the server, or failed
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

bool TASmtpSender::SendAll(const char* data, size_t size, const mail::ReplyClock* Clock) {
  if (p_->tls.Active()) return p_->tls.Send(socket_, data, size, SocketTimeoutMs, Clock);
  while (size > 0) {
    if (Clock && Clock->Expired()) return false;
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

void TASmtpSender::RefusePending(int ReplyCode, const std::string& Text) {
  std::vector<std::string> pending = acceptedList_;
  if (nextRecipient_ < recipients_.size())
    pending.insert(pending.end(), recipients_.begin() + nextRecipient_, recipients_.end());
  pending.insert(pending.end(), deferred_.begin(), deferred_.end());
  for (const std::string& address : pending) refused_.push_back({address, ReplyCode, Text});
  acceptedList_.clear();
  deferred_.clear();
  nextRecipient_ = recipients_.size();
}

std::string TASmtpSender::RefuseTransaction(const smtp::Reply& Reply, const std::string& Raw) {
  if (!success_) return Refuse(Reply, Raw);
  std::string fixed;
  ReplyError(Reply.code, false, &fixed);
  RefusePending(Reply.code, Reply.text.empty() ? fixed : Reply.text);
  state_ = stQuitSent;
  return "QUIT";
}

void TASmtpSender::TakeRecipientReply(const smtp::Reply& Reply, const std::string& Raw) {
  const std::string address = recipients_[nextRecipient_ - 1];
  if (Reply.positive) {
    acceptedList_.push_back(address);
    return;
  }
  if (smtp::TooManyRecipients(Reply.code) && !acceptedList_.empty()) {
    // Too many recipients for one transaction: this one and the rest follow in the next.
    deferred_.assign(recipients_.begin() + static_cast<std::ptrdiff_t>(nextRecipient_ - 1),
                     recipients_.end());
    recipients_.resize(nextRecipient_ - 1);
    nextRecipient_ = recipients_.size();
    return;
  }
  std::string fixed;
  ReplyError(Reply.code, false, &fixed);
  lastRefusalCode_ = Reply.code;
  lastRefusalText_ = Reply.text.empty() ? fixed : Reply.text;
  lastRefusalTrace_ = "--> " + lastCommandTrace_ + "\r\n<-- " + mail::WithoutLineEnd(Raw);
  refused_.push_back({address, Reply.code, lastRefusalText_});
}

std::string TASmtpSender::AfterRecipients() {
  if (!acceptedList_.empty()) {
    state_ = stDataSent;
    return "DATA";
  }
  // Nobody took it in this transaction: the exchange fails unless an earlier one delivered.
  if (!success_) {
    lastErrorCommand_ = lastRefusalTrace_;
    SetError(ReplyError(lastRefusalCode_, false, nullptr), lastRefusalText_, lastRefusalCode_);
  }
  state_ = stQuitSent;
  return "QUIT";
}

std::string TASmtpSender::MailFrom() {
  // An address beyond ASCII may cross only to a server that says it takes one (RFC 6531).
  bool ascii = true;
  for (const std::string* a : {&originator_}) ascii &= mail::IsAscii(*a);
  for (const std::string& r : recipients_) ascii &= mail::IsAscii(r);
  const bool utf8 = !ascii && esmtpMode_ && smtp::Extension(extensions_, "SMTPUTF8");
  if (!ascii && !utf8) {
    SetError(seInvalidMailbox,
             "the server does not take addresses with characters beyond ASCII (no SMTPUTF8)", 0);
    state_ = stQuitSent;
    return "QUIT";
  }
  state_ = stEnvelope;
  std::string command = "MAIL FROM: <" + originator_ + ">";
  if (esmtpMode_ && esmtpSize_ && smtp::Extension(extensions_, "SIZE"))
    command += " SIZE=" + std::to_string(message_.size());
  if (utf8) command += " SMTPUTF8";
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
        const std::string helo =
            smtp::HeloAfterRefusal(esmtpMode_, heloFallback_, hostName_, reply.code);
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
        if (!smtp::MaySendCredentials(p_->tls.Active(), peerAddress_)) {
          SetError(seAuthFailed, smtp::kNoEncryption, 0);
          state_ = stQuitSent;
          return "QUIT";
        }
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
      if (mailAccepted_) {
        TakeRecipientReply(reply, Raw);
      } else {
        if (!reply.positive) return RefuseTransaction(reply, Raw);
        mailAccepted_ = true;
      }
      if (nextRecipient_ < recipients_.size())
        return "RCPT TO: <" + recipients_[nextRecipient_++] + ">";
      return AfterRecipients();

    case stDataSent:
      if (!reply.positive) return RefuseTransaction(reply, Raw);
      state_ = stSendingData;
      SendMessageData();
      return std::string();

    case stEndOfData:
      if (!reply.positive) return RefuseTransaction(reply, Raw);
      success_ = true;
      acceptedList_.clear();
      if (OnSuccess) OnSuccess(this);
      if (!deferred_.empty()) {
        // The recipients the server would not take in that transaction get the next one.
        recipients_ = std::move(deferred_);
        deferred_.clear();
        nextRecipient_ = 0;
        mailAccepted_ = false;
        return MailFrom();
      }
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
  // However slowly the server takes it, the message has the time of a reply and a second
  // for each 16 KiB of it, as a POP3 transfer has; each send alone waits SocketTimeoutMs.
  mail::ReplyClock clock(smtp::kReplyTotalMs);
  clock.Start(static_cast<int64_t>(message_.size()));
  smtp::DotStuffer stuffer;
  for (size_t at = 0; at < message_.size(); at += kDataPiece) {
    const size_t n = std::min(kDataPiece, message_.size() - at);
    const std::string out = stuffer.Stuff(message_.data() + at, n);
    if (debugData_) Debug("DATA", out);
    if (!SendAll(out.data(), out.size(), &clock)) return FailData(clock);
  }
  const std::string end = stuffer.End();
  state_ = stEndOfData;
  lastCommand_ = '.';
  if (debugData_) Debug("DATA", end);
  if (!SendAll(end.data(), end.size(), &clock)) FailData(clock);
}

void TASmtpSender::FailData(const mail::ReplyClock& Clock) {
  if (Clock.Expired())
    SetError(seTransactionFailed, mail::NotTakenWithin(Clock.Seconds()), 0);
  else
    SetError(seTransactionFailed, "Transaction failed", 0);
  CloseSocket();
}
