#include "components/mailtransport/ASmtpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

#include "components/mail/AMailboxList.h"
#include "components/mail/ARfc822Message.h"
#include "components/mailtransport/detail/MailProtocol.h"
#include "components/mailtransport/detail/SmtpProtocol.h"
#include "platform/core/paths.h"

// The client's own states, named bare in its own file only.
using enum TASmtpClient::TASmtpClientState;

namespace {

constexpr const char* kReplyTooLong = "the server's reply was too long";
constexpr const char* kServerClosed = "the server closed the connection";
constexpr const char* kClosedAfterData = "the connection closed after the message was sent";

// Pieces of the message file read at a time.
constexpr size_t kDataPiece = 2047;

// An address as RCPT TO carries it, without its angle brackets.
std::string Bare(const std::string& Path) {
  return Path.size() >= 2 && Path.front() == '<' && Path.back() == '>'
             ? Path.substr(1, Path.size() - 2)
             : Path;
}

}  // namespace

struct TASmtpClient::Protocol {
  explicit Protocol(TAClientSocket& Socket) : channel(Socket) {}
  mail::MailChannel channel;
  mail::ReplyBuffer pending{smtp::kMaxReplySize};  // reply text received, not yet whole
  mail::ReplyClock replyClock{smtp::kReplyTotalMs};
  smtp::Authentication auth;
  smtp::DotStuffer stuffer;
  // Reply text came while the message data was going out: whatever reply it begins answers
  // nothing sent, or refuses the message.
  bool textDuringData = false;
};

bool TASmtpClient::Secure() const {
  return p_->channel.Secure();
}

TASmtpClient::TASmtpClient()
    : TAMailClientOptions(socket_), p_(std::make_unique<Protocol>(socket_)) {
  tempDirectory_ = platform::programDir();
  socket_.SetPort(25);
  socket_.SetMode(rmThreadBlocking);
  socket_.SetAutoClose(AutoCloseSeconds);
  socket_.OnConnecting = [this](TAClientSocket*) { SocketConnecting(); };
  socket_.OnConnect = [this](TAClientSocket*) { SocketConnect(); };
  socket_.OnDisconnect = [this](TAClientSocket*) { SocketDisconnect(); };
  socket_.OnRead = [this](TAClientSocket*) { SocketRead(); };
  socket_.OnWrite = [this](TAClientSocket*) { SocketWrite(); };
  socket_.OnError = [this](TASocket*, TASocketError e, int code, const std::string& text) {
    SocketError(e, code, text);
  };
}

TASmtpClient::~TASmtpClient() {
  // The socket (the last member) goes first and waits for its worker; handlers that run
  // meanwhile do nothing, and the message file is closed and removed after it.
  destroying_ = true;
}

// ---------------------------------------------------------------------------------------
// Starting

bool TASmtpClient::Send() {
  if (busy_) return false;
  if (!PrepareMessage()) return false;
  return Start(1);
}

bool TASmtpClient::Verify(const std::string& Address) {
  if (busy_) return false;
  if (!mail::FitsInCommand(Address)) {
    SetError(0, seInvalidMailbox, "Invalid address");
    return false;
  }
  argument_ = Address;
  expandLines_.clear();
  return Start(2);
}

bool TASmtpClient::Expand(const std::string& List) {
  if (busy_) return false;
  if (!mail::FitsInCommand(List)) {
    SetError(0, seInvalidMailbox, "Invalid address");
    return false;
  }
  argument_ = List;
  expandLines_.clear();
  return Start(3);
}

bool TASmtpClient::Quit() {
  if (busy_) return false;
  return Start(4);
}

bool TASmtpClient::PrepareMessage() {
  CloseFile();
  if (!message_) {
    SetError(0, seInvalidMessage, "No message to send");
    return false;
  }
  std::string from = platform::TrimChars(message_->EnvelopeFrom(), " \t<>");
  if (from.empty()) from = message_->Originator().ShortAddress();
  if (from.empty() || !mail::FitsInCommand(from) || !IsMailAddress(from)) {
    SetError(0, seInvalidOriginator, "Invalid originator");
    return false;
  }
  std::vector<std::string> to;
  for (const std::string& line : message_->EnvelopeTo()) {
    const std::string t = platform::TrimChars(line, " \t<>");
    if (!t.empty()) to.push_back(t);
  }
  if (to.empty()) {
    for (int i = 0; i < message_->Recipients().Count(); ++i) {
      const std::string a = message_->Recipients().Items(i)->ShortAddress();
      if (!a.empty()) to.push_back(a);
    }
  }
  if (to.empty()) {
    SetError(0, seNoRecipients, "No recipients");
    return false;
  }
  // The rule every sender of the library holds addresses to; an address given twice gets
  // the message once.
  for (const std::string& t : to) {
    if (!mail::FitsInCommand(t) || !IsMailAddress(t)) {
      SetError(0, seInvalidMailbox, "Invalid recipient");
      return false;
    }
  }
  to = UniqueAddresses(to);

  std::string path = (tempDirectory_.empty() ? std::string(".") : tempDirectory_) + "/KVXXXXXX.tmp";
  const int fd = mkstemps(path.data(), 4);  // exclusive, mode 0600, never through a link
  if (fd < 0) {
    SetError(0, seFileError, "Cannot create temp file: " + platform::systemErrorText(errno));
    return false;
  }
  if (!message_->SaveToHandle(fd)) {
    const int error = errno;
    close(fd);
    unlink(path.c_str());
    SetError(0, seFileError, "Cannot write temp file: " + platform::systemErrorText(error));
    return false;
  }
  originator_ = "<" + from + ">";
  recipients_.clear();
  for (const std::string& t : to) recipients_.push_back("<" + t + ">");
  file_ = fd;
  fileName_ = path;
  ownsFile_ = true;
  messageSize_ = lseek(fd, 0, SEEK_END);
  // 8-bit data goes only where the server says it takes it (RFC 6152).
  eightBit_ = false;
  lseek(fd, 0, SEEK_SET);
  char piece[4096];
  for (ssize_t n; !eightBit_ && (n = read(fd, piece, sizeof piece)) > 0;)
    for (ssize_t k = 0; k < n && !eightBit_; ++k)
      eightBit_ = static_cast<unsigned char>(piece[k]) >= 0x80;
  lseek(fd, 0, SEEK_SET);
  return true;
}

bool TASmtpClient::Start(int job) {
  if (hostName_.empty() || !mail::FitsInCommand(hostName_)) {
    SetError(0, seSyntaxError, "Invalid host name");
    CloseFile();
    return false;
  }
  if (!p_->channel.Closed()) {
    CloseFile();
    return false;
  }
  errorCode_ = seNone;
  errorText_.clear();
  smtpErrorCode_ = 0;
  job_ = job;
  state_ = ssNone;
  p_->pending.Clear();
  p_->replyClock.Stop();
  recipientIndex_ = 0;
  transaction_.clear();
  acceptedList_.clear();
  deferred_.clear();
  refused_.clear();
  delivered_ = false;
  awaited_.clear();
  awaiting_ = false;
  p_->auth.Reset();
  heloSent_ = false;
  RewindMessage();
  return p_->channel.Open(busy_);
}

// ---------------------------------------------------------------------------------------
// Socket events

void TASmtpClient::SocketConnecting() {
  if (destroying_) return;
  if (OnConnecting) OnConnecting(this);
}

void TASmtpClient::SocketConnect() {
  if (destroying_) return;
  errorCode_ = seSuccess;
  if (OnConnect) OnConnect(this);
  socketId_ = socket_.Handle();
  connected_ = true;
  state_ = ssGreeting;
  awaited_.clear();  // the first reply answers the connection
  awaiting_ = true;
  p_->replyClock.Start();
}

void TASmtpClient::SocketWrite() {
  if (destroying_) return;
  CheckReplyTime();
  SendData();
}

void TASmtpClient::SocketDisconnect() {
  if (destroying_ || !busy_) return;
  // A connection that ends before the dialogue has is no success.
  if (state_ != ssQuit && state_ != ssNone && errorCode_ == seSuccess)
    SetError(0, seSocketError,
             AfterData(awaiting_ && awaited_ == "." ? kClosedAfterData : kServerClosed));
  CleanUp();
  if (OnDisconnect) OnDisconnect(this);
}

void TASmtpClient::SocketError(TASocketError Error, int, const std::string& Text) {
  if (destroying_) return;
  // Once QUIT is said the dialogue has its result (a refusal such as a 421 with its text, or
  // success): a server that drops the connection at once does not replace it.
  if (state_ != ssQuit)
    SetError(0, Error == seConnectFailed ? seConnectError : seSocketError, AfterData(Text));
  CleanUp();
}

void TASmtpClient::CleanUp() {
  CloseFile();
  messageSize_ = 0;
  connected_ = false;
  state_ = ssNone;
  p_->replyClock.Stop();
  busy_ = false;
}

void TASmtpClient::CloseFile() {
  if (file_ >= 0) close(file_);
  file_ = -1;
  if (ownsFile_ && !fileName_.empty()) unlink(fileName_.c_str());
  ownsFile_ = false;
  fileName_.clear();
}

void TASmtpClient::CheckReplyTime() {
  if (!p_->replyClock.Expired() || !connected_) return;
  // However slowly a reply trickles in, or the server takes the message, it has its time
  // and no more.
  p_->replyClock.Stop();
  const TASmtpClientError error = smtp::ReplyError(-1, false, nullptr);
  SetError(-1, error,
           state_ == ssSending ? mail::NotTakenWithin(p_->replyClock.Seconds())
                               : AfterData("the server did not answer within " +
                                           std::to_string(smtp::kReplyTotalMs / 1000) + " s"));
  socket_.Close();
}

std::string TASmtpClient::AfterData(const std::string& Text) const {
  if (state_ == ssDataEnd && awaiting_) return Text + "; it may have been delivered";
  return Text;
}

void TASmtpClient::OutOfStep(const std::string& reply) {
  lastErrorCommand_ = "--> " + lastCommand_ + "\r\n<-- " + mail::WithoutLineEnd(reply);
  SetError(-1, smtp::ReplyError(-1, false, nullptr), AfterData(smtp::kOutOfStep));
  state_ = ssNone;
  socket_.Close();
}

int TASmtpClient::Transmit(const char* data, int size) {
  const int sent = p_->channel.Send(data, size);
  if (sent < 0 && p_->channel.TlsStarted()) {
    // The plain socket reports its own failures; the TLS session's are told here.
    SetError(0, seSocketError, p_->channel.TlsError());
    socket_.Close();
  }
  return sent;
}

// ---------------------------------------------------------------------------------------
// Replies

void TASmtpClient::SocketRead() {
  if (destroying_) return;
  if (state_ == ssSending) return SendData();
  const std::string text = p_->channel.Receive();
  if (p_->channel.TlsStarted() && !p_->channel.Secure()) {
    SetError(0, seSocketError, p_->channel.TlsError());
    socket_.Close();
    return;
  }
  if (text.empty()) return CheckReplyTime();
  if (OnDebug) OnDebug(this, "<--", mail::WithoutLineEnd(text));
  // A reply may come in pieces: it is kept until its last line has arrived.
  p_->pending.Add(text);
  while (busy_ && state_ != ssSending) {
    const size_t length = smtp::ReplyLength(p_->pending.Text(), p_->pending.Scanned());
    if (!length || length > smtp::kMaxReplySize) break;
    p_->replyClock.Stop();
    const std::string reply = p_->pending.Take(length);
    // After QUIT whatever comes only ends the connection. Before it, a reply that came while
    // none was asked for (more text behind it was sent before the next command), or whose
    // code cannot answer the command, means replies and commands no longer pair up: nothing
    // the server says can be trusted to mean success.
    const int code = smtp::ParseReply(reply).code;
    if (state_ != ssQuit &&
        (!awaiting_ || !p_->pending.Text().empty() || !smtp::Answers(awaited_, code) ||
         (state_ == ssDataEnd && p_->textDuringData && code < 400)))
      return OutOfStep(reply);
    awaiting_ = false;
    HandleReply(reply);
  }
  if (p_->pending.Overflow()) {
    // However it came, in one piece or many, a reply beyond the limit is none.
    p_->pending.Clear();
    SetError(-1, seGeneralError, AfterData(kReplyTooLong));
    socket_.Close();
    return;
  }
  CheckReplyTime();
}

void TASmtpClient::HandleReply(const std::string& reply) {
  lastReply_ = reply;
  const smtp::Reply r = smtp::ParseReply(reply);
  const bool quitting = state_ == ssQuit;
  // Recorded before the reply is evaluated, so that the error events it raises can tell
  // which command was refused (which recipient, say).
  if (!r.positive && !quitting && state_ != ssNone)
    lastErrorCommand_ = "--> " + lastCommand_ + "\r\n<-- " + mail::WithoutLineEnd(reply);
  std::string trace;
  const std::string command = Evaluate(reply, r, &trace);
  if (trace.empty()) trace = command;
  if (!command.empty() && connected_) {
    lastCommand_ = trace;
    if (OnDebug) OnDebug(this, "-->", trace);
    const std::string line = command + "\r\n";
    if (Transmit(line.data(), static_cast<int>(line.size())) >= 0) {
      // The lines of an authentication are answered as AUTH is, whatever they hold.
      awaited_ = state_ == ssAuth ? std::string("AUTH") : command;
      awaiting_ = true;
      p_->replyClock.Start();
    }
  }
  // The reply to QUIT ends the dialogue; the connection is not left to the server.
  if (quitting) socket_.Close();
}

std::string TASmtpClient::Fail(const smtp::Reply& r) {
  SetReplyError(state_, r.code, r.text);
  state_ = ssQuit;
  return "QUIT";
}

std::string TASmtpClient::StartTls() {
  // Whatever came before the handshake in plain text is dropped: nobody can slip a reply
  // into what the encrypted session reads.
  p_->pending.Clear();
  const std::string peer = Host().empty() ? Address() : Host();
  if (!p_->channel.StartTls(peer)) {
    // Nothing more is said: the server could not be trusted.
    SetError(0, seConnectError, p_->channel.TlsError());
    state_ = ssNone;
    socket_.Close();
    return std::string();
  }
  extensions_.clear();
  extensionsTaken_ = false;
  heloSent_ = false;
  state_ = ssHello;
  return smtp::Hello(true, hostName_);
}

std::string TASmtpClient::Evaluate(const std::string& reply, const smtp::Reply& r,
                                   std::string* trace) {
  switch (state_) {
    case ssNone:
    case ssSending:
      return std::string();
    case ssGreeting:
      if (!r.positive) return Fail(r);
      extensions_.clear();
      extensionsTaken_ = false;
      p_->auth.Reset();
      heloSent_ = false;
      state_ = ssHello;
      return smtp::Hello(esmtpMode_, hostName_);
    case ssHello:
      return HelloReply(reply, r, trace);
    case ssStartTls:
      // A server that offered TLS and then refuses it gets no password and no mail.
      if (!r.positive) return Fail(r);
      return StartTls();
    case ssAuth:
      if (!r.positive) return Fail(r);
      return Authenticate(r, trace);
    case ssEnvelope:
      return EnvelopeReply(r);
    case ssData:
      if (!r.positive) return FailTransaction(r);
      state_ = ssSending;
      p_->textDuringData = false;
      // However slowly the server takes it, the message has the time of a reply and a
      // second for each 16 KiB of it, as the notification sender gives it.
      p_->replyClock.Start(messageSize_);
      if (OnProgress) OnProgress(this, 0);
      SendData();
      return std::string();
    case ssDataEnd:
      return DataEndReply(r);
    case ssQuit:
      CloseFile();
      return std::string();
    case ssVerify:
      if (!r.positive) return Fail(r);
      if (OnVerify) OnVerify(this, r.text);
      state_ = ssQuit;
      return "QUIT";
    case ssExpand:
      if (!r.positive) return Fail(r);
      for (const std::string& line : smtp::ReplyLines(reply)) expandLines_ += line + "\r\n";
      if (OnExpand) OnExpand(this, expandLines_);
      state_ = ssQuit;
      return "QUIT";
  }
  return std::string();
}

std::string TASmtpClient::HelloReply(const std::string& reply, const smtp::Reply& r,
                                     std::string* trace) {
  if (!r.positive) {
    const std::string helo = smtp::HeloAfterRefusal(esmtpMode_, heloSent_, hostName_, r.code);
    return helo.empty() ? Fail(r) : helo;
  }
  if (esmtpMode_ && !extensionsTaken_) {
    TakeExtensions(reply);
    if (!p_->channel.Secure() && smtp::OffersStartTls(extensions_)) {
      state_ = ssStartTls;
      return "STARTTLS";
    }
  }
  if (authMethod_ != saNone && !p_->auth.Started()) {
    in_addr peer{};
    inet_pton(AF_INET, socket_.RemoteAddress().c_str(), &peer);
    if (!smtp::MaySendCredentials(p_->channel.Secure(), ntohl(peer.s_addr))) {
      SetError(0, seAuthFailed, smtp::kNoEncryption);
      state_ = ssQuit;
      return "QUIT";
    }
    // The authentication begins with this (positive) reply.
    state_ = ssAuth;
    return Authenticate(r, trace);
  }
  return JobCommand();
}

void TASmtpClient::TakeExtensions(const std::string& reply) {
  extensionsTaken_ = true;
  extensions_ = smtp::ReplyLines(reply);
  if (!OnEhlo) return;
  std::string text;
  for (const std::string& e : extensions_) text += (text.empty() ? "[" : "\r\n[") + e + "]";
  OnEhlo(this, text);
}

std::string TASmtpClient::EnvelopeReply(const smtp::Reply& r) {
  if (recipientIndex_ == 0) {
    if (!r.positive) return FailTransaction(r);  // MAIL FROM
  } else {
    TakeRecipientReply(r);
  }
  if (recipientIndex_ < transaction_.size()) return "RCPT TO: " + transaction_[recipientIndex_++];
  if (!acceptedList_.empty()) {
    state_ = ssData;
    return "DATA";
  }
  // Nobody took it in this transaction; each refusal has been reported.
  if (delivered_) return MessageDone();
  state_ = ssQuit;
  return "QUIT";
}

std::string TASmtpClient::DataEndReply(const smtp::Reply& r) {
  if (!r.positive) return FailTransaction(r);
  delivered_ = true;
  acceptedList_.clear();
  if (!deferred_.empty()) {
    // The recipients the server would not take in that transaction get the next one.
    transaction_ = std::move(deferred_);
    deferred_.clear();
    RewindMessage();
    return MailFrom();
  }
  return MessageDone();
}

void TASmtpClient::TakeRecipientReply(const smtp::Reply& r) {
  const std::string& address = transaction_[recipientIndex_ - 1];
  if (r.positive) {
    acceptedList_.push_back(address);
    return;
  }
  if (smtp::TooManyRecipients(r.code) && !acceptedList_.empty()) {
    // Too many recipients for one transaction: this one and the rest follow in the next.
    const auto from = transaction_.begin() + static_cast<std::ptrdiff_t>(recipientIndex_ - 1);
    deferred_.assign(from, transaction_.end());
    transaction_.erase(from, transaction_.end());
    recipientIndex_ = transaction_.size();
    return;
  }
  std::string fixed;
  smtp::ReplyError(r.code, false, &fixed);
  refused_.push_back({Bare(address), r.code, r.text.empty() ? fixed : r.text});
  SetReplyError(ssEnvelope, r.code, r.text);
}

std::string TASmtpClient::FailTransaction(const smtp::Reply& r) {
  if (!delivered_) return Fail(r);
  std::vector<std::string> pending = acceptedList_;
  pending.insert(pending.end(), transaction_.begin() + static_cast<std::ptrdiff_t>(recipientIndex_),
                 transaction_.end());
  pending.insert(pending.end(), deferred_.begin(), deferred_.end());
  std::string fixed;
  smtp::ReplyError(r.code, false, &fixed);
  for (const std::string& address : pending)
    refused_.push_back({Bare(address), r.code, r.text.empty() ? fixed : r.text});
  acceptedList_.clear();
  deferred_.clear();
  transaction_.clear();
  recipientIndex_ = 0;
  SetReplyError(state_, r.code, r.text);
  return MessageDone();
}

std::string TASmtpClient::MessageDone() {
  bool next = false;
  if (OnNextMessage) OnNextMessage(this, next);
  if (next && !recipients_.empty()) {
    RewindMessage();
    delivered_ = false;
    state_ = ssHello;
    return "RSET";  // its reply starts the next mail transaction
  }
  if (OnSuccess) OnSuccess(this);
  state_ = ssQuit;
  return "QUIT";
}

void TASmtpClient::RewindMessage() {
  bytesSent_ = bytesRead_ = chunkBytes_ = 0;
  outPending_.clear();
  p_->stuffer.Reset();
}

std::string TASmtpClient::Authenticate(const smtp::Reply& r, std::string* trace) {
  const smtp::Authentication::Step step =
      p_->auth.Next(authMethod_, extensions_, userName_, password_, r.text,
                    smtp::Authentication::From(this, OnGetCramMd5Digest));
  if (step.failed) {
    SetError(0, seAuthFailed, "Authentication failed");
    state_ = ssQuit;
    return "QUIT";
  }
  if (step.command.empty()) {
    // Done (or nothing to do): the job starts.
    state_ = ssHello;
    return JobCommand();
  }
  *trace = step.trace;
  return step.command;
}

std::string TASmtpClient::JobCommand() {
  switch (job_) {
    case 1: {
      const bool offers8Bit = esmtpMode_ && smtp::Extension(extensions_, "8BITMIME");
      if (eightBit_ && !offers8Bit) {
        SetError(0, seInvalidMessage,
                 "the message holds 8-bit data and the server does not take it (no 8BITMIME)");
        state_ = ssQuit;
        return "QUIT";
      }
      transaction_ = recipients_;
      deferred_.clear();
      return MailFrom();
    }
    case 2:
      state_ = ssVerify;
      return "VRFY " + argument_;
    case 3:
      state_ = ssExpand;
      return "EXPN " + argument_;
    case 4:
      state_ = ssQuit;
      return "QUIT";
    default:
      return std::string();
  }
}

std::string TASmtpClient::MailFrom() {
  state_ = ssEnvelope;
  recipientIndex_ = 0;
  acceptedList_.clear();
  std::string command = "MAIL FROM: " + originator_;
  if (esmtpMode_ && esmtpSize_ && smtp::Extension(extensions_, "SIZE"))
    command += " SIZE=" + std::to_string(messageSize_);
  if (eightBit_) command += " BODY=8BITMIME";
  return command;
}

// ---------------------------------------------------------------------------------------
// The message data

void TASmtpClient::SendData() {
  if (state_ != ssSending || file_ < 0) return;
  while (state_ == ssSending && socket_.Active()) {
    // A blocking socket stays in this loop until the message is out: the clock is read here.
    if (p_->replyClock.Expired()) return CheckReplyTime();
    if (outPending_.empty()) {
      if (ReplyDuringData()) return;
      if (bytesRead_ >= messageSize_) break;
      char piece[kDataPiece];
      const ssize_t n =
          pread(file_, piece,
                static_cast<size_t>(std::min<int64_t>(sizeof piece, messageSize_ - bytesRead_)),
                bytesRead_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // The copy cannot be read: the message is not sent short. Its data stays without its
        // end line, so the server takes none of it.
        SetError(0, seFileError,
                 "Cannot read the message's temp file: " + platform::systemErrorText(errno));
        state_ = ssNone;
        socket_.Close();
        return;
      }
      if (n == 0) {
        // The file shrank under us: what is there has gone out.
        messageSize_ = bytesRead_;
        break;
      }
      bytesRead_ += n;
      chunkBytes_ = n;
      outPending_ = p_->stuffer.Stuff(piece, static_cast<size_t>(n));
      if (outPending_.empty()) {  // a lone CR waits for the next piece
        bytesSent_ += chunkBytes_;
        continue;
      }
    }
    const int sent = Transmit(outPending_.data(), static_cast<int>(outPending_.size()));
    if (sent <= 0) return;  // the failure is reported; a full buffer waits for OnWrite
    if (OnDebug && debugData_) OnDebug(this, "DATA", outPending_.substr(0, sent));
    outPending_.erase(0, static_cast<size_t>(sent));
    if (!outPending_.empty()) return;
    bytesSent_ += chunkBytes_;
    if (OnProgress && messageSize_ > 0)
      OnProgress(this, static_cast<int>(bytesSent_ * 100 / messageSize_));
  }
  if (state_ == ssSending && bytesSent_ >= messageSize_ && outPending_.empty()) {
    if (OnProgress) OnProgress(this, 100);
    state_ = ssDataEnd;
    const std::string end = p_->stuffer.End();
    if (OnDebug && debugData_) OnDebug(this, "DATA", end);
    if (Transmit(end.data(), static_cast<int>(end.size())) >= 0) {
      awaited_ = ".";
      awaiting_ = true;
      p_->replyClock.Start();
    }
  }
}

bool TASmtpClient::ReplyDuringData() {
  if (p_->channel.Wait(0) <= 0) return false;
  const std::string text = p_->channel.Receive();
  if (text.empty()) return false;  // TLS records that carry no text
  if (OnDebug) OnDebug(this, "<--", mail::WithoutLineEnd(text));
  p_->pending.Add(text);
  p_->textDuringData = true;
  const size_t length = smtp::ReplyLength(p_->pending.Text(), p_->pending.Scanned());
  // A reply that has begun is judged once it is whole, however it was cut: the data goes on
  // meanwhile, and a reply still open at its end is read as the answer to it would be.
  if (!length && !p_->pending.Overflow()) return false;
  const std::string reply(length ? p_->pending.Text().substr(0, length) : p_->pending.Text());
  const smtp::Reply r = smtp::ParseReply(reply);
  if (length && r.code >= 400) {
    // The server gave up on the message before its end (a 421, say): its words are the
    // error, and the rest of the message is not sent.
    lastErrorCommand_ = "--> " + lastCommand_ + "\r\n<-- " + mail::WithoutLineEnd(reply);
    SetReplyError(ssData, r.code, r.text);
    state_ = ssNone;
    socket_.Close();
    return true;
  }
  // Anything else before the end of the message answers nothing: were it taken as the
  // answer to the end, success would rest on a reply the server sent too early.
  OutOfStep(reply);
  return true;
}

// ---------------------------------------------------------------------------------------
// Errors

void TASmtpClient::SetError(int Code, TASmtpClientError Error, const std::string& Text) {
  errorCode_ = Error;
  errorText_ = Text;
  smtpErrorCode_ = Code;
  if (OnError) OnError(this, Error, Text);
  if (OnErrorEx) OnErrorEx(this, Code, Error, Text);
}

void TASmtpClient::SetReplyError(TASmtpClientState State, int Code, const std::string& Text) {
  std::string tableText;
  const TASmtpClientError error = smtp::ReplyError(Code, State == ssAuth, &tableText);
  SetError(Code, error, Text.empty() ? tableText : Text);
}
