#include "components/mailtransport/APop3Client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <thread>

#include "components/mail/ABase64.h"
#include "components/mail/ARfc822Content.h"
#include "components/mailtransport/detail/MailProtocol.h"
#include "components/mailtransport/detail/MessageCopy.h"
#include "components/mailtransport/detail/Pop3Reply.h"
#include "components/mailtransport/detail/ReplyClock.h"
#include "components/mailtransport/detail/TransferDecoder.h"
#include "components/mailtransport/detail/UidlIndex.h"
#include "platform/clock/clock.h"
#include "platform/core/paths.h"
#include "platform/files/files.h"

namespace {

constexpr int kPiece = 2048;
constexpr int kCopyPiece = 2047;
// The longest status line of a transfer the client reads (RFC 1939 allows 512 octets).
constexpr size_t kStatusLineMax = 4096;

using mail::NeedsPositiveReply, mail::NoSuchId, mail::NumberAt, mail::ReadNumber, mail::Refused,
    mail::SyncFolder, mail::ToInt, mail::ToNumber, mail::Unreadable;

}  // namespace

struct TAPop3Client::Protocol {
  explicit Protocol(TAClientSocket& Socket) : channel(Socket) {}
  mail::MailChannel channel;
  mail::ReplyBuffer pending{MaxReplySize};
  // The time of the reply awaited, however slowly it trickles in: smtp::kReplyTotalMs, and
  // for a message transfer the time of its announced size on top.
  mail::ReplyClock replyClock{smtp::kReplyTotalMs};
  // The ids of UidlList, found at once for each message of the mailbox.
  mail::UidlIndex known;
  // How the server ends its lines, told from its replies: with a bare LF when every reply
  // so far has ended so.
  bool repliesSeen = false, crLfSeen = false;
  bool BareLf() const { return repliesSeen && !crLfSeen; }
  // The message in transfer, and the bytes its transfer has brought.
  std::optional<mail::TransferDecoder> decoder;
  int64_t transferred = 0;
  // The last command sent, as the trace shows it; when the server was last heard.
  std::string lastCommand;
  std::chrono::steady_clock::time_point lastHeard;
};

bool TAPop3Client::Secure() const {
  return p_->channel.Secure();
}

TAPop3Client::TAPop3Client()
    : TAMailClientOptions(socket_), p_(std::make_unique<Protocol>(socket_)) {
  dataDirectory_ = platform::programDir() + "/";
  tempDirectory_ = dataDirectory_;
  socket_.SetPort(110);
  socket_.SetAutoClose(AutoCloseSeconds);
  socket_.SetMode(rmThreadBlocking);
  socket_.AllowModes({rmThreadBlocking});
  socket_.OnConnecting = [this](TAClientSocket*) {
    if (!destroying_ && OnConnecting) OnConnecting(this);
  };
  socket_.OnConnect = [this](TAClientSocket*) { SocketConnect(); };
  socket_.OnDisconnect = [this](TAClientSocket*) { SocketDisconnect(); };
  socket_.OnRead = [this](TAClientSocket*) { SocketRead(); };
  socket_.OnError = [this](TASocket*, TASocketError, int code, const std::string& text) {
    // The reply clock's end, which the socket keeps while the server says nothing: told as
    // the clock tells it.
    if (code == ETIMEDOUT && !destroying_ && ReplyTimeOver()) {
      busy_ = false;
      return;
    }
    SocketError(text);
  };
}

TAPop3Client::~TAPop3Client() {
  // The socket (the last member) goes first and waits for its worker; the temporary file
  // of a message in transfer is closed and removed after it.
  destroying_ = true;
}

// ---------------------------------------------------------------------------------------
// Starting

bool TAPop3Client::ReceiveAll(int TopLines) {
  return Start(poReceiveAll, 0, "", TopLines);
}

bool TAPop3Client::ReceiveMessage(int Number, int TopLines) {
  return Start(poReceiveMessage, Number, "", TopLines);
}

bool TAPop3Client::ReceiveMessage(const std::string& UniqueId, int TopLines) {
  return Start(poReceiveMessage, 0, UniqueId, TopLines);
}

bool TAPop3Client::DeleteMessage(int Number) {
  return Start(poDeleteMessage, Number, "", -1);
}

bool TAPop3Client::DeleteMessage(const std::string& UniqueId) {
  return Start(poDeleteMessage, 0, UniqueId, -1);
}

void TAPop3Client::AddBatchOrder(const std::string& NumberOrId, bool ById, bool Fetch) {
  batch_.push_back({NumberOrId, ById, Fetch, std::string()});
}

bool TAPop3Client::RunBatch(int TopLines) {
  return Start(poBatch, 0, "", TopLines);
}

bool TAPop3Client::Login() {
  return Start(poLogin, 0, "", -1);
}

bool TAPop3Client::Start(TAPop3ClientOperation operation, int number, const std::string& uid,
                         int topLines) {
  if (busy_) return false;
  if (!p_->channel.Closed()) return false;
  const bool raw = authMethod_ == paDefault || authMethod_ == paApop;
  if (raw && (!mail::FitsInCommand(userName_) ||
              (authMethod_ == paDefault && !mail::FitsInCommand(password_)))) {
    SetError(peLoginFailed, "Login failed; Invalid Login Data");
    return false;
  }
  DropTempFile();
  errorCode_ = peSuccess;
  errorText_.clear();
  operation_ = operation;
  current_ = number;
  uniqueId_ = uid;
  topLines_ = topLines;
  apopStamp_.clear();
  messageCount_ = 0;
  totalOctets_ = 0;
  messageOctets_ = 0;
  octetsReceived_ = 0;
  batchPosition_ = 0;
  unfetched_.clear();
  loginStep_ = 0;
  tlsStage_ = tlsGreeting;
  greeting_.clear();
  p_->pending.Clear();
  p_->replyClock.Stop();
  p_->known.Clear();
  p_->repliesSeen = p_->crLfSeen = false;
  p_->decoder.reset();
  p_->lastCommand.clear();
  if (uidlMode_)
    for (const std::string& id : uidlList_) p_->known.Add(id);
  state_ = psIdle;
  return p_->channel.Open(busy_);
}

// ---------------------------------------------------------------------------------------
// Socket events

void TAPop3Client::SocketConnect() {
  if (destroying_) return;
  if (OnConnect) OnConnect(this);
  loginStep_ = 0;
  remoteHost_ = socket_.RemoteHost();
  remoteAddress_ = socket_.RemoteAddress();
  localAddress_ = socket_.LocalAddress();
  connected_ = true;
  state_ = psAuthorization;
  p_->lastHeard = std::chrono::steady_clock::now();
  AwaitReply(0);  // the greeting
}

void TAPop3Client::AwaitReply(int64_t Octets) {
  p_->replyClock.Start(Octets);
  // A server that says nothing at all is held to the clock by the socket's deadline.
  socket_.SetDeadline(p_->replyClock.LeftMs() + 1, seTimeoutFailed);
}

void TAPop3Client::SocketDisconnect() {
  if (destroying_ || !busy_) return;
  // A connection that ends before the dialogue has is no success.
  const TAPop3ClientState s = state_;
  if (s != psQuit && s != psIdle && errorCode_ == peSuccess) {
    // The socket's own close after AutoClose seconds without a byte is no close of the
    // server's.
    const int idle = socket_.AutoClose();
    const bool silent = idle > 0 && std::chrono::steady_clock::now() - p_->lastHeard >=
                                        std::chrono::seconds(idle) - std::chrono::milliseconds(500);
    SetError(peGeneralError, silent ? "the server did not answer within " + std::to_string(idle) +
                                          " s; the connection was closed"
                                    : std::string("Connection closed by the server"));
  }
  operation_ = poNone;
  connected_ = false;
  busy_ = false;
  if (OnDisconnect) OnDisconnect(this);
}

void TAPop3Client::SocketError(const std::string& Text) {
  if (destroying_) return;
  // A command sent after the server closed fails on its close: that is the server's close.
  const bool closed = busy_ && (Text == std::strerror(EPIPE) || Text == std::strerror(ECONNRESET));
  SetError(peGeneralError, closed ? std::string("Connection closed by the server") : Text);
  connected_ = false;
  busy_ = false;
}

void TAPop3Client::SetError(TAPop3ClientError Error, const std::string& Text) {
  errorCode_ = Error;
  errorText_ = Text;
  if (OnError) OnError(this, Error, Text);
}

void TAPop3Client::Transmit(const std::string& text) {
  // The reply to this command is awaited from now on; a transfer has the time of its size.
  AwaitReply(state_ == psReceiving ? messageOctets_ : 0);
  if (p_->channel.Send(text) < 0 && p_->channel.TlsStarted()) {
    // The plain socket reports its own failures; the TLS session's are told here.
    SetError(peGeneralError, p_->channel.TlsError());
    connected_ = false;
    socket_.Close();
  }
}

void TAPop3Client::Send(const std::string& command, const std::string& trace) {
  if (!connected_ || command.empty()) return;
  p_->lastCommand = trace.empty() ? command : trace;
  if (OnDebug) OnDebug(this, "<--", p_->lastCommand);
  Transmit(command + "\r\n");
}

// ---------------------------------------------------------------------------------------
// The dialogue

bool TAPop3Client::ReplyTimeOver() {
  if (!p_->replyClock.Expired()) return false;
  // However slowly a reply trickles in, it has its time and no more. A connection that the
  // socket's deadline ended already has no QUIT to take.
  p_->replyClock.Stop();
  if (state_ == psReceiving) {
    TransferAbandoned(
        "Message " + std::to_string(current_) + " came too slowly; it stays on the server",
        socket_.Handle() != 0);
    return true;
  }
  SetError(peGeneralError,
           "the server did not answer within " + std::to_string(smtp::kReplyTotalMs / 1000) + " s");
  state_ = psQuit;
  connected_ = false;
  socket_.Close();
  return true;
}

void TAPop3Client::SocketRead() {
  // The socket's idle time counts from each read event, as this does.
  p_->lastHeard = std::chrono::steady_clock::now();
  if (destroying_ || ReplyTimeOver()) return;
  bool read = true;
  if (state_ == psReceiving) {
    TransferStep();
    if (state_ == psReceiving || state_ == psQuit) return;
    read = false;  // the transfer has ended: the dialogue goes on at once
  }
  if (state_ == psIdle) {
    p_->channel.Receive();  // nothing has been asked yet: dropped
    return;
  }
  if (state_ == psReceived) read = false;
  bool positive = true;
  std::string reply, argument;
  if (read) {
    const std::string text = p_->channel.Receive();
    if (p_->channel.TlsStarted() && !p_->channel.Secure()) {
      SetError(peGeneralError, p_->channel.TlsError());
      connected_ = false;
      socket_.Close();
      return;
    }
    if (!text.empty() && OnDebug) OnDebug(this, "-->", mail::WithoutLineEnd(text));
    // A reply may come in pieces: it is kept until it is complete. A server that talks far
    // ahead of the dialogue (endless lines, each a reply) is cut off by the same limit.
    p_->pending.Add(text);
    if (p_->pending.Overflow()) {
      p_->pending.Clear();
      SetError(peGeneralError, "the server's reply was too long");
      socket_.Close();
      return;
    }
    const bool list = state_ == psUidlList || (state_ == psAuthorization && tlsStage_ == tlsCapa);
    const size_t end = ReplyLength(p_->pending.Text(), list, p_->pending.Scanned(), p_->BareLf());
    if (end == 0) return;
    p_->replyClock.Stop();
    reply = p_->pending.Take(end);
    positive = ParseReply(reply, &argument);
    const size_t lf = reply.find('\n');
    p_->repliesSeen = true;
    p_->crLfSeen = p_->crLfSeen || (lf > 0 && reply[lf - 1] == '\r');
  }
  std::string trace;
  const std::string command = Step(positive, reply, argument, &trace);
  Send(command, trace);
  // The reply to QUIT ends the dialogue; the connection is not left to the server.
  if (state_ == psQuit && command.empty() && !connected_) socket_.Close();
}

std::string TAPop3Client::Fail(TAPop3ClientError error, const std::string& text) {
  SetError(error, text);
  state_ = psQuit;
  return "QUIT";
}

std::string TAPop3Client::Next() {
  state_ = uidlMode_ ? psNextUidl : psNextMessage;
  return std::string();
}

std::string TAPop3Client::Step(bool positive, const std::string& reply, const std::string& argument,
                               std::string* trace) {
  for (;;) {
    const TAPop3ClientState state = state_;
    if (!positive && NeedsPositiveReply(state)) {
      // The refusal is answered; the handlers after it read no reply.
      positive = true;
      if (Turn turn = PassOver(peInvalidCommand, Refused(p_->lastCommand, reply))) return *turn;
      continue;
    }
    Turn turn = std::string();  // a state outside the machine sends nothing
    switch (state) {
      case psIdle:
      case psReceiving:
        return std::string();
      case psAuthorization:
        turn = AuthorizationStep(positive, argument, trace);
        break;
      case psTransaction:
        turn = TransactionStep();
        break;
      case psStat:
        turn = StatStep(reply, argument);
        break;
      case psNextMessage:
        turn = NextMessageStep(reply, argument);
        break;
      case psNextUidl:
        turn = NextUidlStep();
        break;
      case psList:
        turn = ListStep(reply, argument);
        break;
      case psUidlList:
        turn = UidlListStep(reply);
        break;
      case psDele:
        turn = DeleStep();
        break;
      case psReceived:
        // What follows a stored message is this client's choice, not a reply's.
        positive = true;
        turn = ReceivedStep();
        break;
      case psBatch:
        positive = true;
        turn = BatchStep();
        break;
      case psQuit:
        connected_ = false;
        return std::string();
    }
    if (turn) return *turn;
  }
}

TAPop3Client::Turn TAPop3Client::AuthorizationStep(bool positive, const std::string& argument,
                                                   std::string* trace) {
  std::string command;
  if (tlsStage_ != tlsDone) {
    command = TlsStep(positive, argument);
    if (!command.empty() || tlsStage_ != tlsDone || state_ != psAuthorization) return command;
    // The login begins with the greeting's reply.
    command = LoginStep(greetingPositive_, greeting_, trace);
  } else {
    command = LoginStep(positive, argument, trace);
  }
  if (state_ == psTransaction) return std::nullopt;
  return command;
}

TAPop3Client::Turn TAPop3Client::TransactionStep() {
  messageCount_ = 0;
  switch (operation_) {
    case poReceiveMessage:
    case poDeleteMessage: {
      const bool fetch = operation_ == poReceiveMessage;
      state_ = fetch ? psList : psDele;
      if (fetch) messageCount_ = 1;
      if (current_ > 0) return (fetch ? "LIST " : "DELE ") + std::to_string(current_);
      if (uniqueId_.empty()) {
        state_ = psQuit;
        return "QUIT";
      }
      state_ = psUidlList;
      return "UIDL";
    }
    case poBatch: {
      batchPosition_ = 0;
      messageCount_ = static_cast<int>(batch_.size());
      bool byId = false;
      for (const BatchOrder& b : batch_) byId |= b.byId;
      if (byId) {
        state_ = psUidlList;
        return "UIDL";
      }
      state_ = psBatch;
      return std::nullopt;
    }
    case poLogin:
      state_ = psQuit;
      return "QUIT";
    case poNone:
    case poReceiveAll:
      state_ = psStat;
      return "STAT";
  }
  return std::string();
}

TAPop3Client::Turn TAPop3Client::PassOver(TAPop3ClientError error, const std::string& text,
                                          bool fault) {
  const TAPop3ClientState state = state_;
  const bool oneMessage = (operation_ == poReceiveAll || operation_ == poBatch) &&
                          (state == psNextMessage || state == psList || state == psDele);
  if (!oneMessage || (fault && stopOnError_)) return Fail(error, text);
  // The fault of one message of many: it stays on the server, and the others are fetched.
  SetError(error, text);
  if (operation_ == poBatch)
    state_ = psBatch;
  else
    Next();
  return std::nullopt;
}

TAPop3Client::Turn TAPop3Client::StatStep(const std::string& reply, const std::string& argument) {
  const std::optional<int64_t> count = NumberAt(argument, 0), total = NumberAt(argument, 1);
  if (!count || !total) return Fail(peGeneralError, Unreadable(p_->lastCommand, reply));
  messageCount_ = ToInt(*count);
  totalOctets_ = *total;
  octetsReceived_ = 0;
  if (OnStat) OnStat(this, messageCount_, ToInt(totalOctets_));
  // The total is what the server counted; messages of no octets are fetched all the same.
  if (messageCount_ > 0) {
    current_ = 0;
    Next();
    return std::nullopt;
  }
  state_ = psQuit;
  return "QUIT";
}

TAPop3Client::Turn TAPop3Client::NextMessageStep(const std::string& reply,
                                                 const std::string& argument) {
  if (!uidlMode_) {
    if (current_ < messageCount_) {
      ++current_;
      state_ = psList;
      return "LIST " + std::to_string(current_);
    }
    state_ = psQuit;
    return "QUIT";
  }
  // The reply to "UIDL n".
  state_ = psNextUidl;
  // The id of the message before is never taken for this one's.
  uniqueId_.clear();
  const size_t blank = argument.rfind(' ');
  if (!reply.empty() && blank != std::string::npos && blank >= 1) {
    uniqueId_ = platform::TrimBlanks(argument.substr(blank + 1));
    bool handled = true;
    if (OnUidl) {
      OnUidl(this, current_, uniqueId_, handled);
    } else {
      handled = !p_->known.Contains(uniqueId_);
    }
    if (!handled) return std::nullopt;  // passed over
  }
  state_ = psList;
  return "LIST " + std::to_string(current_);
}

TAPop3Client::Turn TAPop3Client::NextUidlStep() {
  if (current_ < messageCount_) {
    ++current_;
    state_ = psNextMessage;
    return "UIDL " + std::to_string(current_);
  }
  state_ = psQuit;
  return "QUIT";
}

TAPop3Client::Turn TAPop3Client::ListStep(const std::string& reply, const std::string& argument) {
  const std::optional<int64_t> size = NumberAt(argument, 1);
  if (!size) return PassOver(peGeneralError, Unreadable(p_->lastCommand, reply));
  messageOctets_ = *size;
  if (OnList) OnList(this, current_, ToInt(messageOctets_));
  // The size is the server's count, no promise: a message of none is fetched, and ends, as
  // every message does, at its end line.
  if (maxMessageSize_ > 0 && messageOctets_ > maxMessageSize_)
    return PassOver(peTransferError,
                    "Message " + std::to_string(current_) + " has " +
                        std::to_string(messageOctets_) + " octets, more than the limit of " +
                        std::to_string(maxMessageSize_) + "; it stays on the server",
                    false);
  if (totalOctets_ < 1) {
    totalOctets_ = messageOctets_;
    octetsReceived_ = 0;
  }
  tempFile_ = tempNames_.Create(tempDirectory_, "tmp", &tempName_);
  if (tempFile_ < 0) {
    tempName_.clear();
    return Fail(peFileError,
                FileFault("Cannot create the temp file of message", " in " + tempDirectory_));
  }
  statusRemoved_ = false;
  statusLine_.clear();
  transferLimit_ = TransferLimit(messageOctets_, maxMessageSize_);
  state_ = psReceiving;
  return topLines_ >= 0 ? "TOP " + std::to_string(current_) + " " + std::to_string(topLines_)
                        : "RETR " + std::to_string(current_);
}

TAPop3Client::Turn TAPop3Client::UidlListStep(const std::string& reply) {
  state_ = psQuit;
  // The listing is read once for the ids asked for, however long it is.
  mail::UidlIndex wanted;
  if (operation_ == poBatch) {
    for (const BatchOrder& b : batch_)
      if (b.byId) wanted.Add(platform::TrimBlanks(b.text));
  } else {
    wanted.Add(uniqueId_);
  }
  // The lines after the status line; its words are no listing's.
  wanted.Number(std::string_view(reply).substr(std::min(reply.size(), reply.find('\n') + 1)));
  if (operation_ == poReceiveMessage || operation_ == poDeleteMessage) {
    current_ = wanted.NumberOf(uniqueId_);
    // An id the listing does not give one message to is not guessed at.
    if (current_ < 1) return Fail(peInvalidCommand, NoSuchId(uniqueId_));
    const bool fetch = operation_ == poReceiveMessage;
    state_ = fetch ? psList : psDele;
    return (fetch ? "LIST " : "DELE ") + std::to_string(current_);
  }
  if (operation_ != poBatch) return "QUIT";
  for (BatchOrder& b : batch_) {
    if (!b.byId) continue;
    const int n = wanted.NumberOf(platform::TrimBlanks(b.text));
    if (n > 0) {
      b.id = platform::TrimBlanks(b.text);
      b.text = std::to_string(n);
      b.byId = false;
    }
  }
  batchPosition_ = 0;
  state_ = psBatch;
  return std::nullopt;
}

TAPop3Client::Turn TAPop3Client::DeleStep() {
  if (operation_ == poBatch) {
    state_ = psBatch;
    return std::nullopt;
  }
  if (operation_ == poDeleteMessage) {
    state_ = psQuit;
    return "QUIT";
  }
  Next();
  return std::nullopt;
}

TAPop3Client::Turn TAPop3Client::ReceivedStep() {
  if (operation_ == poBatch) {
    unfetched_.erase(current_);
    state_ = psBatch;
    return std::nullopt;
  }
  if (operation_ == poReceiveMessage) {
    state_ = psQuit;
    return "QUIT";
  }
  if (deleteMode_ && topLines_ < 0) {
    state_ = psDele;
    return "DELE " + std::to_string(current_);
  }
  if (uidlMode_ && !uniqueId_.empty()) {
    uidlList_.push_back(uniqueId_);
    p_->known.Add(uniqueId_);
  }
  Next();
  return std::nullopt;
}

TAPop3Client::Turn TAPop3Client::BatchStep() {
  if (batchPosition_ >= batch_.size()) {
    batch_.clear();
    state_ = psQuit;
    return "QUIT";
  }
  const BatchOrder& order = batch_[batchPosition_++];
  // An id the listing did not give one message to stays an id: it is never read as a
  // message number, and the order is passed over, as one without a number is.
  const int n = order.byId ? 0 : static_cast<int>(ToNumber(order.text));
  if (n < 1) {
    SetError(peInvalidCommand,
             order.byId ? NoSuchId(order.text) : "No message number \"" + order.text + "\"");
    return std::nullopt;
  }
  current_ = n;
  // A message fetched by its id is stored with it, as ReceiveAll stores one in UIDL mode.
  uniqueId_ = order.id;
  const bool fetch = order.fetch;
  // A message this batch was to fetch and did not is not deleted by a later order.
  if (fetch) {
    unfetched_.insert(n);
  } else if (unfetched_.count(n)) {
    SetError(peTransferError, "Message " + std::to_string(n) + " not deleted: its fetch failed");
    return std::nullopt;
  }
  state_ = fetch ? psList : psDele;
  return (fetch ? "LIST " : "DELE ") + std::to_string(n);
}

std::string TAPop3Client::TlsStep(bool positive, const std::string& argument) {
  switch (tlsStage_) {
    case tlsGreeting:
      greetingPositive_ = positive;
      greeting_ = argument;
      if (!positive) break;  // the login reports the refused greeting
      tlsStage_ = tlsCapa;
      return "CAPA";
    case tlsCapa:
      if (positive) {
        bool offered = false;
        mail::ForEachLine(argument, [&](std::string_view line) {
          offered = offered || SameText(platform::TrimBlanks(line), "STLS");
        });
        if (offered) {
          tlsStage_ = tlsStls;
          return "STLS";
        }
      }
      break;  // no TLS offered: the login goes on in plain text
    case tlsStls: {
      tlsStage_ = tlsDone;
      // A server that offered TLS and then refuses it gets no password.
      if (!positive) return Fail(peLoginFailed, "Login failed; TLS refused by the server");
      // Whatever came before the handshake in plain text is dropped: nobody can slip a
      // reply into what the encrypted session reads.
      p_->pending.Clear();
      const std::string peer = Host().empty() ? Address() : Host();
      if (!p_->channel.StartTls(peer)) {
        // Nothing more is said: the server could not be trusted.
        SetError(peGeneralError, p_->channel.TlsError());
        state_ = psQuit;
        connected_ = false;
        socket_.Close();
      }
      return std::string();
    }
    case tlsDone:
      break;
  }
  tlsStage_ = tlsDone;
  return std::string();
}

std::string TAPop3Client::LoginStep(bool positive, const std::string& argument,
                                    std::string* trace) {
  if (loginStep_ == 0 && apopStamp_.empty()) {
    // The timestamp is a msg-id, "<...>", anywhere in the greeting (RFC 1939); a greeting
    // without one gives its last word, as before.
    const size_t open = argument.find('<');
    const size_t close = open == std::string::npos ? open : argument.find('>', open);
    const size_t blank = argument.rfind(' ');
    if (close != std::string::npos)
      apopStamp_ = argument.substr(open, close - open + 1);
    else
      apopStamp_ = blank == std::string::npos ? argument : argument.substr(blank + 1);
  }
  const int step = loginStep_;
  auto command = [&](const std::string& c, const std::string& shown = std::string()) {
    ++loginStep_;
    *trace = shown;
    return c;
  };
  auto loggedIn = [&] {
    state_ = psTransaction;
    return std::string();
  };
  static const std::string kInvalidData = "Login failed; Invalid Login Data";
  // USER and PASS, AUTH PLAIN and AUTH LOGIN carry the password as it is: they begin only
  // over TLS or on this machine, as SMTP's AUTH does.
  const bool clearPassword =
      authMethod_ == paDefault || authMethod_ == paPlain || authMethod_ == paLogin;
  if (step == 0 && positive && clearPassword) {
    in_addr peer{};
    inet_pton(AF_INET, remoteAddress_.c_str(), &peer);
    if (!mail::MaySendCredentials(p_->channel.Secure(), ntohl(peer.s_addr)))
      return Fail(peLoginFailed, mail::kNoEncryption);
  }
  switch (authMethod_) {
    case paDefault:
      if (step == 0)
        return positive ? command("USER " + userName_) : Fail(peInvalidCommand, "Invalid Command");
      if (step == 1)
        return positive
                   ? command("PASS " + password_, std::string("PASS ") + mail::kHiddenCredentials)
                   : Fail(peLoginFailed, "Login failed; Invalid Username");
      return positive ? loggedIn() : Fail(peLoginFailed, "Login failed; Invalid Password");
    case paApop:
      if (step == 0) {
        if (!positive) return Fail(peInvalidCommand, "Invalid Command");
        std::string digest = argument;
        if (OnGetMd5Digest) OnGetMd5Digest(this, apopStamp_, password_, digest);
        if (!mail::FitsInCommand(digest)) return Fail(peLoginFailed, kInvalidData);
        return command("APOP " + userName_ + " " + digest,
                       "APOP " + userName_ + " " + mail::kHiddenCredentials);
      }
      return positive ? loggedIn() : Fail(peLoginFailed, kInvalidData);
    case paPlain:
      if (step == 0)
        return positive ? command("AUTH PLAIN " + mail::Base64Line(userName_ + '\0' + userName_ +
                                                                   '\0' + password_),
                                  std::string("AUTH PLAIN ") + mail::kHiddenCredentials)
                        : Fail(peInvalidCommand, "Invalid Command");
      return positive ? loggedIn() : Fail(peLoginFailed, kInvalidData);
    case paLogin:
      if (step == 0)
        return positive ? command("AUTH LOGIN") : Fail(peInvalidCommand, "Invalid Command");
      if (step == 1)
        return positive ? command(mail::Base64Line(userName_), mail::kHiddenCredentials)
                        : Fail(peInvalidAuthMethod, "Invalid authentication method");
      if (step == 2)
        return positive ? command(mail::Base64Line(password_), mail::kHiddenCredentials)
                        : Fail(peLoginFailed, kInvalidData);
      return positive ? loggedIn() : Fail(peLoginFailed, kInvalidData);
    case paCramMd5:
      if (step == 0)
        return positive ? command("AUTH CRAM-MD5") : Fail(peInvalidCommand, "Invalid Command");
      if (step == 1) {
        if (!positive) return Fail(peInvalidAuthMethod, "Invalid authentication method");
        // The challenge is the argument of the "+ " reply; Digest comes in holding the
        // status word.
        std::string digest = "+";
        if (OnGetCramMd5Digest) OnGetCramMd5Digest(this, DecodeBase64(argument), password_, digest);
        return command(mail::Base64Line(userName_ + " " + digest), mail::kHiddenCredentials);
      }
      return positive ? loggedIn() : Fail(peLoginFailed, kInvalidData);
    case paNtlm:
      // There is no NTLM exchange to run.
      return Fail(peInvalidAuthMethod, "Invalid authentication method");
  }
  return std::string();
}

// ---------------------------------------------------------------------------------------
// The transfer of one message

int TAPop3Client::NextPiece(char* piece, int size) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(TransferTimeoutMs);
  for (;;) {
    if (p_->replyClock.Expired()) return -2;
    const int n = p_->channel.Read(piece, size);
    if (n != 0) return std::max(n, -1);
    const auto left = std::min<int64_t>(p_->replyClock.LeftMs() + 1,
                                        std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
    if (left <= 0) return 0;
    if (p_->channel.Wait(static_cast<int>(std::min<int64_t>(100, left))) < 0) return -1;
  }
}

void TAPop3Client::TransferStep() {
  if (tempFile_ < 0) return;
  char piece[kPiece];
  // The message ends only at its end line: neither a pause nor the count LIST gave ends it.
  for (;;) {
    const int n = NextPiece(piece, sizeof piece);
    if (n == -2 && ReplyTimeOver()) return;
    // What has come is a part of the message, whatever LIST announced: it is not stored and
    // the message stays on the server. The rest of it may still come and would be read as
    // replies, so the dialogue ends here.
    if (n == 0)
      return TransferAbandoned(
          "Message " + std::to_string(current_) + " stopped before its end; it stays on the server",
          true);
    if (n < 0)
      return TransferAbandoned("Connection ended before the end of message " +
                                   std::to_string(current_) + "; it stays on the server",
                               false);

    std::string data(piece, static_cast<size_t>(n));
    if (!statusRemoved_) {
      // The status line of the reply, which may come in several pieces. It ends at its LF:
      // a server that ends its lines without CR is read as well.
      statusLine_ += data;
      const size_t lf = statusLine_.find('\n');
      if (lf == std::string::npos && statusLine_.size() < kStatusLineMax) continue;
      // The line is read only when it ends within kStatusLineMax bytes, wherever the reads
      // fell. One that does not may have the message data behind it, which must never be
      // read as replies: the dialogue ends.
      const bool whole = lf < kStatusLineMax;
      const std::string line =
          whole ? statusLine_.substr(0, lf + 1) : statusLine_.substr(0, kStatusLineMax) + "\n";
      if (!whole) return TransferAbandoned(Unreadable(p_->lastCommand, line), true, peGeneralError);
      if (statusLine_[0] != '+') {
        const bool refused = SameText(statusLine_.substr(0, 4), "-ERR");
        return TransferFailed(refused ? peTransferError : peGeneralError,
                              (refused ? Refused : Unreadable)(p_->lastCommand, line));
      }
      data = statusLine_.substr(lf + 1);
      statusLine_.clear();
      statusRemoved_ = true;
      p_->decoder.emplace(p_->BareLf());
      p_->transferred = 0;
    }
    // What the server sent after the end line answers nothing asked: it is not kept.
    std::string message;
    const size_t used = p_->decoder->Add(data.data(), data.size(), &message);
    p_->transferred += static_cast<int64_t>(used);
    octetsReceived_ += static_cast<int64_t>(used);
    // The rest of the message is still on its way and would be read as replies (a line of
    // its text taken for "+OK" to the next command): the dialogue ends here.
    if (!platform::writeAll(tempFile_, message.data(), message.size()))
      return TransferAbandoned(FileFault("Cannot write the temp file of message"), true,
                               peFileError);
    if (p_->transferred > transferLimit_)
      return TransferAbandoned("Message larger than its announced size; transfer stopped", true);
    if (p_->decoder->Ended()) {
      p_->replyClock.Stop();
      break;
    }
    if (OnProgress) {
      const off_t size = lseek(tempFile_, 0, SEEK_END);
      OnProgress(this, current_, messageCount_,
                 messageOctets_ > 0 ? static_cast<int>(size * 100 / messageOctets_) : 0,
                 totalOctets_ > 0 ? static_cast<int>(octetsReceived_ * 100 / totalOctets_) : 0);
    }
  }
  if (OnProgress)
    OnProgress(this, current_, messageCount_, 100,
               totalOctets_ > 0 ? static_cast<int>(octetsReceived_ * 100 / totalOctets_) : 0);
  // The file is whole and closed before the message counts as received (and is deleted).
  if (!StoreMessage())
    return TransferFailed(peFileError, FileFault("Cannot store message", " in " + dataDirectory_));
  DropTempFile();
  state_ = psReceived;
  if (OnSuccess) OnSuccess(this, current_, static_cast<int>(messageOctets_));
  messageOctets_ = 0;
}

void TAPop3Client::TransferAbandoned(const std::string& text, bool quit, TAPop3ClientError error) {
  DropTempFile();
  messageOctets_ = 0;
  SetError(error, text);
  state_ = psQuit;
  // QUIT lets the server delete the messages stored whole before this one.
  if (quit) {
    if (OnDebug) OnDebug(this, "<--", "QUIT");
    Transmit("QUIT\r\n");
  }
  connected_ = false;
  socket_.Close();
}

void TAPop3Client::TransferFailed(TAPop3ClientError error, const std::string& text) {
  DropTempFile();
  messageOctets_ = 0;
  SetError(error, text);
  if (stopOnError_) {
    state_ = psQuit;
    if (OnDebug) OnDebug(this, "<--", "QUIT");
    Transmit("QUIT\r\n");
    return;
  }
  // As for a message skipped for its size: neither deleted nor recorded.
  if (operation_ == poBatch)
    state_ = psBatch;
  else
    Next();
}

std::string TAPop3Client::FileFault(const std::string& what, const std::string& where) const {
  const int error = errno;
  return what + " " + std::to_string(current_) + where + ": " + platform::systemErrorText(error) +
         "; it stays on the server";
}

void TAPop3Client::DropTempFile() {
  if (tempFile_ >= 0) close(tempFile_);
  tempFile_ = -1;
  if (!tempName_.empty()) unlink(tempName_.c_str());
  tempName_.clear();
}

size_t TAPop3Client::ReplyLength(std::string_view Text, bool MultiLine, size_t* Scanned,
                                 bool BareLf) {
  return mail::ReplyLength(Text, MultiLine, Scanned, BareLf);
}

bool TAPop3Client::ParseReply(const std::string& Reply, std::string* Argument) {
  bool positive = SameText(Reply.substr(0, 3), "+OK");
  const size_t firstEnd = Reply.find('\n');
  const std::string first = platform::TrimRightChars(Reply.substr(0, firstEnd), "\r");
  const size_t blank = first.find(' ');
  if (blank != std::string::npos) {
    if (first[0] == '+') positive = true;  // "+ challenge" of the AUTH exchanges
    *Argument =
        platform::TrimRightChars(platform::TrimLeftChars(Reply.substr(blank + 1), " "), " \t\r\n");
  } else {
    *Argument =
        platform::TrimRightChars(Reply.substr(std::min(Reply.size(), firstEnd + 1)), " \t\r\n");
  }
  return positive;
}

int64_t TAPop3Client::TransferLimit(int64_t Announced, int64_t MaxMessageSize) {
  // The data of a message is a little longer than LIST says (byte-stuffing, and servers
  // that count a line end as one byte), never twice as long.
  int64_t limit = 2 * Announced + 64 * 1024;
  if (MaxMessageSize > 0) limit = std::min(limit, 2 * MaxMessageSize + 64 * 1024);
  return limit;
}

// Copies the message from the temporary file into a file of its own in DataDirectory, with the
// unique id as its Message-Id and RFC 1939's byte-stuffing undone. It takes its name only once
// whole and on the disk, so no reader of the folder meets part of a message; a read, write,
// sync or rename that fails leaves no file and the message unstored (errno set).
bool TAPop3Client::StoreMessage() {
  std::string part = platform::TrimRightChars(dataDirectory_, "/") + "/.message-XXXXXX";
  const int out = mkostemp(part.data(), O_CLOEXEC);
  if (out < 0) return false;
  bool ok = true;
  mail::MessageCopy copy(uniqueId_);
  std::string text;
  char piece[kCopyPiece];
  for (off_t offset = 0; ok;) {
    const ssize_t n = pread(tempFile_, piece, sizeof piece, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    copy.Add(piece, static_cast<size_t>(n), &text);
    ok = platform::writeAll(out, text.data(), text.size());
    text.clear();
    offset += n;
  }
  if (ok) {
    copy.Finish(&text);
    ok = platform::writeAll(out, text.data(), text.size());
  }
  // The copy reaches the disk, and so does its name in the folder, before the message counts
  // as stored: DELE and QUIT follow, and a power cut after them would lose it otherwise.
  if (ok && fsync(out) != 0) ok = false;
  int error = errno;
  if (close(out) != 0 && ok) {
    ok = false;
    error = errno;
  }
  std::string name;
  const std::string extension = fileExtension_.empty() ? "in" : fileExtension_;
  if (ok && !dataNames_.Place(part, dataDirectory_, extension, &name)) {
    ok = false;
    error = errno;
  } else if (ok && !SyncFolder(dataDirectory_)) {
    ok = false;
    error = errno;
    unlink(name.c_str());
  }
  if (!ok) {
    unlink(part.c_str());
    errno = error;
    return false;
  }
  fileList_.push_back(name);
  return true;
}
