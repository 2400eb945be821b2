// The messenger client: sign-in, the notification server's lines, keep-alive, presence,
// server messages, chat invitations and the contact-list commands. The contact list itself
// (contacts, groups, phone numbers) is in AIMContacts.cpp.
#include "components/messenger/AIMClient.h"

#include <QMetaObject>
#include <QTimer>
#include <cerrno>

#include "components/messenger/AIMClientPrivate.h"

using namespace imtext;

namespace {

// A presence and the status code the server uses for it. PresenceOf and SetPresence both read
// kPresenceCodes, so a presence missing from it can be neither recognised nor sent.
struct PresenceCode {
  TAIMClientPresence presence;
  const char* code;
};
constexpr PresenceCode kPresenceCodes[] = {
    {icpHidden, "HDN"},      {icpAvailable, "NLN"}, {icpBusy, "BSY"},       {icpIdle, "IDL"},
    {icpBeRightBack, "BRB"}, {icpAway, "AWY"},      {icpOnThePhone, "PHN"}, {icpOutToLunch, "LUN"},
};

// Bit i of a client id belongs to the property numbered i. ClientId and ClientIdSet both go
// through this table, so an index beyond it is dropped both ways.
constexpr int kIdBits[] = {0x01, 0x04, 0x08, 0x10, 0x40, 0x80, 0x10000000, 0x20000000};

}  // namespace

namespace imtext {
// The presence a status code stands for; false when none.
bool PresenceOf(const std::string& code, TAIMClientPresence& out) {
  // Codes compare exactly, so callers upper-case first: "nln" matches only as "NLN".
  for (const PresenceCode& p : kPresenceCodes)
    if (code == p.code) {
      out = p.presence;
      return true;
    }
  return false;
}
}  // namespace imtext

TAIMClient::TAIMClient(QObject* Owner)
    : QObject(Owner),
      timer_(new QTimer(this)),
      signInTimer_(new QTimer(this)),
      switchboards_(this) {
  socket_.SetPort(1863);
  socket_.SetMode(rmThreadBlocking);
  socket_.AllowModes({rmThreadBlocking, rmNonBlocking});
  // Each socket event goes to one member handler. These handlers reach the timers only through
  // StartTimer, which runs the change on the object's own thread.
  socket_.OnConnect = [this](TAClientSocket*) { SocketConnect(); };
  socket_.OnDisconnect = [this](TAClientSocket*) { SocketDisconnect(); };
  socket_.OnRead = [this](TAClientSocket*) { SocketRead(); };
  socket_.OnError = [this](TASocket*, TASocketError, int code, const std::string& text) {
    SocketError(code, text);
  };
  // One tick a second. KeepAliveTick counts keepAlive_ down by one each tick, so its start of 50
  // means a PNG after about 50 seconds without a line sent.
  timer_->setInterval(1000);
  QObject::connect(timer_, &QTimer::timeout, this, [this] { KeepAliveTick(); });
  signInTimer_->setSingleShot(true);
  // The sign-in is given up at its Timeout, never before it, as a coarse timer may end.
  signInTimer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(signInTimer_, &QTimer::timeout, this, [this] {
    // There is nothing to give up once signed in (state 6) or when the socket is already closed.
    // Otherwise the time-out is reported as a socket error before the sign-out closes the
    // connection.
    if (state_ == 6 || socket_.Handle() == 0) return;
    SocketError(ETIMEDOUT, SocketErrorText(ETIMEDOUT));
    SignOut();
  });
}

TAIMClient::~TAIMClient() {
  // Cleared before Close so that closing does not run SocketDisconnect and OnDisconnect on an
  // object being destroyed.
  socket_.OnDisconnect = nullptr;
  socket_.Close();
  switchboards_.Clear();
}

// ---------------------------------------------------------------------------------------
// Texts and numbers

std::string TAIMClient::UrlDecode(const std::string& Text) {
  // A character that is not a hexadecimal digit counts as 0.
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  };
  std::string out;
  // "a+b%41%%" becomes "a bA%": "+" is a blank, "%41" is two hex digits, and "%%" is one percent
  // sign.
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 1 < Text.size() && Text[i + 1] == '%') {
      out += '%';
      ++i;
    } else if (c == '%' && i + 2 < Text.size()) {
      out += static_cast<char>(hex(Text[i + 1]) * 16 + hex(Text[i + 2]));
      i += 2;
    } else {
      out += c;  // a "%" without two characters after it stays as it is
    }
  }
  return out;
}

std::string TAIMClient::UrlEncode(const std::string& Text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : Text) {
    // Letters, digits and "-_.@" pass as they are; every other byte becomes "%" and two upper-case
    // hex digits, so "a b" gives "a%20b". A blank is never written as "+", though UrlDecode reads
    // "+" as one.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '@') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

int TAIMClient::ClientId(const TAIMClientIdSet& Set) {
  // Bit 0x20 is always set and has no entry in kIdBits, so ClientIdSet drops it: the set {0, 2}
  // gives 0x20|0x01|0x08 = 0x29, and 0x29 reads back as {0, 2}.
  int id = 0x20;
  for (TAIMClientIdProperty p : Set)
    if (p < std::size(kIdBits)) id |= kIdBits[p];
  return id;
}

TAIMClientIdSet TAIMClient::ClientIdSet(int Value) {
  TAIMClientIdSet set;
  for (size_t i = 0; i < std::size(kIdBits); ++i)
    if (Value & kIdBits[i]) set.insert(static_cast<TAIMClientIdProperty>(i));
  return set;
}

void TAIMClient::SetError(int Code, const std::string& Text) {
  lastError_ = Code;
  lastErrorText_ = Text;
  // With Code 0 the code is read from Text's first word, so a numeric reply such as "201" yields
  // 201. A word that is no number leaves 0: the text is cleared and OnError is not called. The
  // text reported is ErrorText's for the code, not Text.
  if (lastError_ == 0) lastError_ = Number(GetWord(Text, 0), 0);
  if (lastError_ == 0) {
    lastErrorText_.clear();
    return;
  }
  lastErrorText_ = ErrorText(lastError_);
  if (OnError) OnError(this, lastError_, lastErrorText_);
}

// ---------------------------------------------------------------------------------------
// Signing in and out

void TAIMClient::SetActive(bool Value) {
  if (!Value) {
    // Also cancels a sign-in still under way.
    if (active_ || socket_.Handle() != 0) SignOut();
    return;
  }
  // A sign-in in progress or already done: a second SetActive(true) does nothing.
  if (active_ || socket_.Handle() != 0) return;
  {
    // Taken under sendLock_ because Send, BatchStep and OpenChat use these under the same lock.
    std::lock_guard<std::recursive_mutex> g(sendLock_);
    trId_ = 1;
    pendingChats_.clear();
    batch_.clear();
  }
  lastError_ = 0;
  lastErrorText_.clear();
  userName_.clear();
  screenName_.clear();
  challenge_.clear();
  ticket_.clear();
  frames_.Clear();
  presence_ = icpOffline;
  state_ = 0;
  // Host and Port are copied at the start. A redirect during sign-in changes connectedHost_ and
  // connectedPort_, not them.
  connectedHost_ = Host;
  connectedPort_ = Port;
  socket_.SetHost(Host);
  socket_.SetAddress("");
  socket_.SetPort(Port);
  if (Timeout > 0) socket_.SetTimeout(Timeout);
  // Started before Open so that a connection that never answers is also given up. StartTimer(true)
  // stops it once the sign-in is through.
  signInTimer_->start(Timeout > 0 ? Timeout : 60000);
  if (OnConnecting) OnConnecting(this);
  socket_.Open();
}

void TAIMClient::SignOut() {
  StartTimer(false);
  // Signed in: OUT asks the server to close, and SocketDisconnect then fires OnDisconnect.
  if (active_) {
    SendCommand("OUT", "", false, true);
  } else {
    state_ = 0;  // the sign-in is given up here, not by the server
    // With state_ already 0, SocketDisconnect sees no sign-in under way and reports no second
    // failure.
    socket_.Close();
  }
  presence_ = icpOffline;
}

void TAIMClient::StartTimer(bool on) {
  // A QTimer is started and stopped from its own thread. AutoConnection runs the change at once
  // when called there and queues it otherwise. Starting the keep-alive timer also stops the
  // sign-in timer.
  QMetaObject::invokeMethod(
      this,
      [this, on] {
        if (on) {
          timer_->start();
          signInTimer_->stop();
        } else {
          timer_->stop();
        }
      },
      Qt::AutoConnection);
}

void TAIMClient::SocketConnect() {
  // The first sign-in step: state 1 waits for VER, and SignInReply then moves through 2, 3 and 4
  // to 6.
  state_ = 1;
  SendCommand("VER", "MSNP9 CVRO", true, true);
}

void TAIMClient::SocketDisconnect() {
  StartTimer(false);
  presence_ = icpOffline;
  // Read before state_ is reset: a closing with a sign-in begun (states 1 to 4) and not finished.
  const bool signingIn = state_ != 0 && !active_;
  state_ = 0;
  // exchange clears active_ and reports whether it was set in one step, so OnDisconnect fires only
  // for a session that was signed in.
  if (active_.exchange(false)) {
    if (OnDisconnect) OnDisconnect(this);
  } else if (signingIn && lastError_ == 0) {
    // The server closed before the sign-in was through: a sign-in that failed, said so
    // (unless its failure was said already).
    SocketError(ECONNABORTED, "The server closed the connection before the sign-in ended");
  }
}

void TAIMClient::SocketError(int Code, const std::string& Text) {
  // The socket's failures are reported with the system's code and text as they are.
  lastError_ = Code;
  lastErrorText_ = Text;
  if (OnError) OnError(this, Code, Text);
}

void TAIMClient::ProtocolError() {
  // The frame reader's fault ends the connection after EPROTO is reported. The keep-alive timer is
  // stopped first, so no PNG goes to a closing socket.
  SocketError(EPROTO, SocketErrorText(EPROTO));
  StartTimer(false);
  socket_.Close();
}

// ---------------------------------------------------------------------------------------
// Sending

void TAIMClient::SendCommand(const std::string& Command, const std::string& Parameters,
                             bool WithTrId, bool Terminate) {
  Send(Command, Parameters, WithTrId, Terminate, nullptr);
}

void TAIMClient::Send(const std::string& Command, const std::string& Parameters, bool WithTrId,
                      bool Terminate, const std::string* DebugParameters) {
  // sendLock_ is recursive: OpenChat holds it and calls SendCommand, which locks it again here.
  std::lock_guard<std::recursive_mutex> g(sendLock_);
  // A line for a closed socket is dropped without an error and takes no transaction id.
  if (!socket_.Active()) return;
  std::string line = Command, shown = Command;
  if (WithTrId) {
    // Transaction ids count up from 1 per connection, one for each line sent or queued with
    // WithTrId. OpenChat relies on the next id being trId_.
    const std::string id = ' ' + std::to_string(trId_++);
    line += id;
    shown += id;
  }
  if (!Parameters.empty()) {
    line += " " + Parameters;
    shown += " " + (DebugParameters ? *DebugParameters : Parameters);
  }
  // In batch mode the line is only queued, with its CR LF written as "<br>". BatchStep sends the
  // queue one line per read from the server, and OnDebug sees each line then.
  if (BatchMode) {
    if (Terminate) line += "<br>";
    batch_.push_back(line);
    return;
  }
  if (Terminate) line += "\r\n";
  SendLine(line);
  // Only the first line of a command is shown, so a payload after its CR LF (the QRY digest) stays
  // out of OnDebug.
  if (OnDebug) OnDebug(this, "-->", shown.substr(0, shown.find("\r\n")));
  // Any line sent restarts the keep-alive count, so PNG goes only after 50 ticks without sending.
  keepAlive_ = 50;
}

void TAIMClient::BatchStep() {
  std::lock_guard<std::recursive_mutex> g(sendLock_);
  // An empty queue ends batch mode, so later lines are sent at once.
  if (!BatchMode || batch_.empty()) {
    BatchMode = false;
    return;
  }
  std::string line = batch_.front();
  batch_.erase(batch_.begin());
  for (size_t p; (p = line.find("<br>")) != std::string::npos;) line.replace(p, 4, "\r\n");
  if (OnDebug) OnDebug(this, "-->", line.substr(0, line.find("\r\n")));
  SendLine(line);
  keepAlive_ = 50;
}

// A line goes whole or the connection ends: a send that failed has said so through the
// socket; a line the socket took only part of (its buffer full, in the non-blocking mode)
// would leave the server half a command.
void TAIMClient::SendLine(const std::string& line) {
  const int sent = socket_.SendText(line);
  // For example, if the socket takes 10 of 25 bytes, EAGAIN is reported and the connection is
  // closed.
  if (sent > 0 && static_cast<size_t>(sent) < line.size()) {
    SocketError(EAGAIN, SocketErrorText(EAGAIN));
    StartTimer(false);
    socket_.Close();
  }
}

// ---------------------------------------------------------------------------------------
// Receiving

void TAIMClient::SocketRead() {
  frames_.Add(socket_.ReceiveText());
  std::string line, payload;
  imtext::FrameReader::Next next;
  // Every complete frame received is handled before any batched line is sent. A Fault returns at
  // once, closing the connection with no BatchStep.
  while ((next = frames_.Take(line, payload)) == imtext::FrameReader::Next::Frame)
    HandleLine(line, payload);
  if (next == imtext::FrameReader::Next::Fault) return ProtocolError();
  BatchStep();
}

void TAIMClient::HandleLine(const std::string& Line, const std::string& Payload) {
  if (OnDebug) OnDebug(this, "<--", Line);
  std::string command, params;
  SplitLine(Line, command, params);
  // state_ is read once, so a reply that moves the sign-in on is dispatched only once. States 1 to
  // 4 are the sign-in; 0 and 6 go to CommandAfterSignIn.
  const int state = state_;
  if (state >= 1 && state <= 4)
    SignInReply(command, params);
  else
    CommandAfterSignIn(command, params, Payload);
}

void TAIMClient::SignInReply(const std::string& Command, const std::string& Parameters) {
  const auto w = [&](int n) { return GetWord(Parameters, n); };
  const int state = state_;
  if (state == 1 && Command == "VER") {
    state_ = 2;
    SendCommand("CVR", "0x0409 winnt 5.1 i386 MSNMSGR 6.0.0602 MSMSGS " + Login, true, true);
  } else if (state == 2 && Command == "CVR") {
    state_ = 3;
    SendCommand("USR", "TWN I " + Login, true, true);
  } else if (state == 3 && Command == "USR") {
    // The USR reply's word 3 is the challenge. OnGetTicket fills ticket_ by reference from
    // LoginHost (and can read Challenge()); with no handler an empty ticket is sent.
    challenge_ = w(3);
    ticket_.clear();
    if (OnGetTicket) OnGetTicket(this, LoginHost, ticket_);
    state_ = 4;
    // The ticket signs the user in: OnDebug shows it masked.
    const std::string shown = "TWN S ********";
    Send("USR", "TWN S " + ticket_, true, true, &shown);
  } else if (state == 3 && Command == "XFR") {
    // A transfer to another server during sign-in: Redirect reconnects, and SocketConnect starts
    // the sign-in again at VER.
    Redirect(w(2));
  } else if (state == 4 && Command == "USR" && Lower(w(1)) == "ok") {
    userName_ = w(2);
    screenName_ = w(3);
    state_ = 6;
    active_ = true;
    if (OnConnect) OnConnect(this);
    StartTimer(true);
  } else {
    // Any other reply ends the sign-in. A numeric reply gives its code to LastError through
    // SetError, and SignOut closes the socket.
    SetError(0, Command);
    SignOut();
  }
}

void TAIMClient::Redirect(const std::string& Target) {
  // state_ is 0 before Close, so SocketDisconnect does not report this closing as a failed
  // sign-in.
  state_ = 0;
  connectedPort_ = Port;
  const size_t colon = Target.find(':');
  connectedHost_ = Target.substr(0, colon);
  // "h:1864" gives host h and port 1864. Without a colon, or with a port that is no number, Port
  // is used.
  if (colon != std::string::npos) connectedPort_ = Number(Target.substr(colon + 1), Port);
  {
    std::lock_guard<std::recursive_mutex> g(sendLock_);
    // The new server starts its own transactions at 1 and knows none of the old chat requests.
    trId_ = 1;
    pendingChats_.clear();
  }
  // Bytes left over from the old server must not be read as the new one's.
  frames_.Clear();
  socket_.Close();
  socket_.SetHost(connectedHost_);
  socket_.SetAddress("");
  socket_.SetPort(connectedPort_);
  socket_.Open();
}

void TAIMClient::CommandAfterSignIn(const std::string& Command, const std::string& Parameters,
                                    const std::string& Payload) {
  // Every command after sign-in goes to OnServerMessage first, handled or not.
  if (OnServerMessage) OnServerMessage(this, Command, Parameters);
  const auto w = [&](int n) { return GetWord(Parameters, n); };
  if (Command == "CHL") {
    std::string digest;
    // The application computes the digest over the challenge word and kClientKey, and it is then
    // lowercased. Terminate is false because the digest follows the CR LF as the counted payload,
    // with nothing after it.
    if (OnGetMD5Digest) OnGetMD5Digest(this, w(1) + kClientKey, digest);
    digest = Lower(digest);
    // The payload's length is announced: the digest's own (32 for an MD5 in hexadecimal).
    SendCommand("QRY",
                std::string(kProductId) + " " + std::to_string(digest.size()) + "\r\n" + digest,
                true, false);
  } else if (Command == "QNG") {
    // The number of keep-alive ticks before the next PNG, as the server gives it; a word that is
    // no number gives 50.
    keepAlive_ = Number(w(0), 50);
  } else if (Command == "CHG") {
    TAIMClientPresence p;
    // Only a known code changes presence_; OnPresenceChanged fires either way.
    if (PresenceOf(Upper(w(1)), p)) presence_ = p;
    if (OnPresenceChanged) OnPresenceChanged(this);
  } else if (Command == "MSG") {
    // A MSG whose length word is 0 or no number is passed over.
    if (Number(w(2), 0) > 0) ServerMessage(Payload);
  } else if (Command == "RNG" || Command == "XFR") {
    Chat(Command, Parameters);
  } else if (!ContactCommand(Command, Parameters)) {
    SetError(0, Command);
  }
}

void TAIMClient::ServerMessage(const std::string& Payload) {
  std::string header, body;
  SplitPayload(Payload, header, body);
  // The type is compared in lower case and by substring, so parameters after it do not stop a
  // match.
  const std::string type = Lower(GetHeaderField(header, "Content-Type"));
  const auto field = [&](const char* name) { return GetHeaderField(body, name); };
  if (type.find("text/x-msmsgsprofile") != std::string::npos) {
    userProfile_.clear();
    // The profile is the header split at each CR LF. The text after the last one is kept too, so a
    // header ending in CR LF adds an empty last entry.
    size_t start = 0;
    for (;;) {
      const size_t end = header.find("\r\n", start);
      userProfile_.push_back(header.substr(start, end == std::string::npos ? end : end - start));
      if (end == std::string::npos) break;
      start = end + 2;
    }
    if (OnProfileChanged) OnProfileChanged(this);
    // With AutoOnline, the arrival of the profile sets the user available with the client id of
    // Identification.
    if (AutoOnline)
      SendCommand("CHG", "NLN " + std::to_string(ClientId(Identification)), true, true);
  } else if (type.find("text/x-msmsgsinitialemailnotification") != std::string::npos) {
    if (OnInitialEMail)
      OnInitialEMail(this, Number(field("Inbox-Unread"), 0), Number(field("Folders-Unread"), 0),
                     field("Inbox-URL"), field("Folders-URL"), field("Post-URL"));
  } else if (type.find("text/x-msmsgsemailnotification") != std::string::npos) {
    if (OnEMail)
      OnEMail(this, field("From"), field("Message-URL"), field("Post-URL"), field("Subject"),
              field("Dest-Folder"), field("From-Addr"), field("Id"));
  } else if (type.find("text/x-msmsgsactivemailnotification") != std::string::npos) {
    if (OnMailboxActivity)
      OnMailboxActivity(this, field("Src-Folder"), field("Dest-Folder"),
                        Number(field("Message-Delta"), 0));
  } else if (type.find("application/x-msmsgssystemmessage") != std::string::npos) {
    if (OnSystemMessage) OnSystemMessage(this, body);
  } else if (OnMessage) {
    OnMessage(this, body, header);
  }
}

void TAIMClient::Chat(const std::string& Command, const std::string& Parameters) {
  const auto w = [&](int n) { return GetWord(Parameters, n); };
  std::string host;
  int port = 1863;
  if (Command == "RNG") {
    // RNG: word 1 is the chat server, and words 4 and 5 are the caller's address and name. The
    // chat opens only when OnRing sets accept, and then with no one to invite.
    HostPort(w(1), host, port);
    bool accept = false;
    if (OnRing) OnRing(this, w(4), w(5), accept);
    if (!accept) return;
    TAIMSwitchboard* b = switchboards_.Add(host, port, Login, screenName_, w(3), w(0));
    if (OnOpenSwitchboard) OnOpenSwitchboard(this, b);
    b->Start("");
  } else {
    // An XFR that answers no chat we asked for opens nothing: each would be a connection
    // and a thread, as many as the server liked to name.
    std::string invitee;
    {
      std::lock_guard<std::recursive_mutex> g(sendLock_);
      // The XFR's transaction id must match one that OpenChat recorded. The entry is taken out
      // under the lock, so a repeated answer opens nothing.
      const auto asked = pendingChats_.find(Number(w(0), 0));
      if (asked == pendingChats_.end()) return;
      invitee = std::move(asked->second);
      pendingChats_.erase(asked);
    }
    HostPort(w(2), host, port);
    TAIMSwitchboard* b = switchboards_.Add(host, port, Login, screenName_, w(4), "");
    if (OnOpenSwitchboard) OnOpenSwitchboard(this, b);
    b->Start(invitee);
  }
}

void TAIMClient::KeepAliveTick() {
  // Pings go only while signed in; a tick before sign-in or after sign-out changes nothing.
  if (state_ != 6) return;
  // When the count reaches 0 a PNG goes, and Send sets keepAlive_ back to 50.
  if (--keepAlive_ <= 0) SendCommand("PNG", "", false, true);
}

void TAIMClient::SetPresence(TAIMClientPresence Value) {
  // The same presence, offline, and values past icpOutToLunch send nothing. presence_ is not
  // changed here; it follows the server's CHG reply.
  if (Value == presence_ || Value > icpOutToLunch || Value == icpOffline) return;
  for (const PresenceCode& p : kPresenceCodes)
    if (p.presence == Value)
      SendCommand("CHG", std::string(p.code) + " " + std::to_string(ClientId(Identification)), true,
                  true);
}

// ---------------------------------------------------------------------------------------
// Requests

void TAIMClient::SynchronizeContacts() {
  // The reply to SYN is read by ListVersion, whose counts decide when the list is reported as
  // changed.
  SendCommand("SYN", std::to_string(CacheVersion), true, true);
}

void TAIMClient::Rename(const std::string& NewScreenName) {
  SendCommand("REA", Login + " " + UrlEncode(NewScreenName), true, true);
}

void TAIMClient::AddContact(const std::string& List, const std::string& Address,
                            const std::string& Name, int Group) {
  // The list name is upper-cased, and an empty Name shows Address. A negative Group leaves the
  // group word out.
  std::string params = Upper(List) + " " + Address + " " + UrlEncode(Name.empty() ? Address : Name);
  if (Group >= 0) params += ' ' + std::to_string(Group);
  SendCommand("ADD", params, true, true);
}

void TAIMClient::RemoveContact(const std::string& List, const std::string& Address, int Group) {
  std::string params = Upper(List) + " " + Address;
  if (Group >= 0) params += ' ' + std::to_string(Group);
  SendCommand("REM", params, true, true);
}

void TAIMClient::AddGroup(const std::string& Name) {
  SendCommand("ADG", UrlEncode(Name) + " 0", true, true);
}

void TAIMClient::RemoveGroup(int Group) {
  SendCommand("RMG", std::to_string(Group), true, true);
}

void TAIMClient::RenameGroup(int Group, const std::string& Name) {
  SendCommand("REG", std::to_string(Group) + " " + UrlEncode(Name) + " 0", true, true);
}

void TAIMClient::SetAddToListPrompt(bool Prompt) {
  SendCommand("GTC", Prompt ? "A" : "N", true, true);
}

void TAIMClient::SetAllowUnlisted(bool Allow) {
  SendCommand("BLP", Allow ? "AL" : "BL", true, true);
}

void TAIMClient::SetPhoneNumber(const std::string& Type, const std::string& Number) {
  SendCommand("PRP", Upper(Type) + " " + UrlEncode(Number), true, true);
}

void TAIMClient::OpenChat(const std::string& Address) {
  // The lock is held across both steps so that no other line takes the transaction id recorded
  // here; a closed socket records nothing.
  std::lock_guard<std::recursive_mutex> g(sendLock_);
  if (!socket_.Active()) return;
  pendingChats_[trId_] = Address;  // the transaction the request is about to take
  SendCommand("XFR", "SB", true, true);
}

// ---------------------------------------------------------------------------------------
// The notification server's contact-list commands

namespace {

// An existing contact keeps its name; name is used only when a contact is added.
TAIMClientContact* FindOrAdd(TAIMClientContactList& list, const std::string& address,
                             const std::string& name) {
  TAIMClientContact* c = list.Find(address);
  return c ? c : list.Add(address, name);
}

// Returns false for any other list name; ListChange then changes no list.
bool ListItem(const std::string& list, TAIMClientListItem& out) {
  static const std::pair<const char*, TAIMClientListItem> items[] = {
      {"FL", icfForward}, {"RL", icfReverse}, {"AL", icfAllowed}, {"BL", icfBlocked}};
  for (const auto& [name, item] : items)
    if (list == name) {
      out = item;
      return true;
    }
  return false;
}

// The group ids of a contact line ("0,3,7"), one entry each.
void AppendGroupIds(const std::string& ids, TAStringList& groups) {
  size_t start = 0;
  // "0,3,7" gives "0", "3" and "7"; an empty string adds nothing, and "0," adds "0" and an empty
  // entry.
  while (start <= ids.size() && !ids.empty()) {
    const size_t comma = ids.find(',', start);
    groups.push_back(ids.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

}  // namespace

bool TAIMClient::ContactCommand(const std::string& Command, const std::string& Parameters) {
  struct Handler {
    const char* command;
    void (*handle)(TAIMClient& client, const std::string& parameters);
  };
  // One handler per command. ILN's words start one later than NLN's, so both reach ContactPresence
  // with the presence code as their first word.
  static constexpr Handler kHandlers[] = {
      {"ILN", [](TAIMClient& c, const std::string& p) { c.ContactPresence(p, 1); }},
      {"NLN", [](TAIMClient& c, const std::string& p) { c.ContactPresence(p, 0); }},
      {"FLN", [](TAIMClient& c, const std::string& p) { c.ContactOffline(p); }},
      {"SYN", [](TAIMClient& c, const std::string& p) { c.ListVersion(p); }},
      {"GTC", [](TAIMClient& c, const std::string& p) { c.OptionReply(p, "A", icoGTCAddToList); }},
      {"BLP", [](TAIMClient& c, const std::string& p) { c.OptionReply(p, "AL", icoBLBAllowed); }},
      {"PRP", [](TAIMClient& c, const std::string& p) { c.PhoneNumberReply(p); }},
      {"BPR", [](TAIMClient& c, const std::string& p) { c.ContactPhoneNumber(p); }},
      {"LSG", [](TAIMClient& c, const std::string& p) { c.GroupLine(p); }},
      {"LST", [](TAIMClient& c, const std::string& p) { c.ContactLine(p); }},
      {"ADD", [](TAIMClient& c, const std::string& p) { c.ListChange(p, true); }},
      {"REM", [](TAIMClient& c, const std::string& p) { c.ListChange(p, false); }},
  };
  for (const Handler& h : kHandlers)
    if (Command == h.command) {
      h.handle(*this, Parameters);
      return true;
    }
  // false sends the command on to SetError in CommandAfterSignIn.
  return false;
}

void TAIMClient::ContactsChanged() {
  if (OnContactsChanged) OnContactsChanged(this);
}

void TAIMClient::ListLineTaken() {
  // Both counts at or below 0 means the list's last line has come. With no counts from SYN both
  // stay at 0 or below, so every line is reported.
  if (contactsExpected_ < 1 && groupsExpected_ < 1) ContactsChanged();
}

void TAIMClient::ContactPresence(const std::string& Parameters, int First) {
  // Words from First: presence code, address, URL-encoded screen name, client id.
  const auto w = [&](int n) { return GetWord(Parameters, First + n); };
  TAIMClientContact* c = FindOrAdd(contacts_, w(1), UrlDecode(w(2)));
  c->SetScreenName(UrlDecode(w(2)));
  // An unknown code leaves the contact offline.
  c->Presence = icpOffline;
  TAIMClientPresence p;
  if (PresenceOf(Upper(w(0)), p)) c->Presence = p;
  c->Identification = ClientIdSet(Number(w(3), 0));
  ContactsChanged();
}

void TAIMClient::ContactOffline(const std::string& Parameters) {
  // An address not in the list is ignored.
  if (TAIMClientContact* c = contacts_.Find(GetWord(Parameters, 0))) {
    c->Presence = icpOffline;
    ContactsChanged();
  }
}

void TAIMClient::ListVersion(const std::string& Parameters) {
  const auto w = [&](int n) { return GetWord(Parameters, n); };
  // For parameters "5 12 3 2" the version is 12, with 3 contact lines and 2 group lines to come;
  // the fifth list line then brings both counts to 0. A version word that is no number keeps
  // CacheVersion.
  CacheVersion = Number(w(1), CacheVersion);
  if (!w(2).empty()) {
    contactsExpected_ = Number(w(2), 0);
    if (!w(3).empty()) groupsExpected_ = Number(w(3), 0);
  }
}

void TAIMClient::OptionReply(const std::string& Parameters, const char* Want,
                             TAIMClientOption Option) {
  // The option is on when word 0 or 1 matches in any case: "7 A" and "A" both set the GTC option,
  // and "7 N" clears it.
  if (Upper(GetWord(Parameters, 0)) == Want || Upper(GetWord(Parameters, 1)) == Want)
    Options.insert(Option);
  else
    Options.erase(Option);
  if (OnOptionsChanged) OnOptionsChanged(this);
}

void TAIMClient::PhoneNumberReply(const std::string& Parameters) {
  const auto w = [&](int n) { return GetWord(Parameters, n); };
  const std::string name = UrlDecode(w(2)), value = UrlDecode(w(3));
  // With words 2 and 3 present, the reply is "id version name value" and the version becomes
  // CacheVersion. Otherwise words 0 and 1 are the name and value, so "x 5" stores X as 5.
  if (!name.empty() && !value.empty()) {
    CacheVersion = Number(UrlDecode(w(1)), CacheVersion);
    SetListValue(phoneNumbers_, phoneIndex_, name, value);
    if (OnPhoneNumberChanged) OnPhoneNumberChanged(this, name, value);
  } else {
    SetListValue(phoneNumbers_, phoneIndex_, Upper(w(0)), UrlDecode(w(1)));
    if (OnPhoneNumberChanged) OnPhoneNumberChanged(this, Upper(w(0)), UrlDecode(w(1)));
  }
}

void TAIMClient::ContactPhoneNumber(const std::string& Parameters) {
  const auto w = [&](int n) { return GetWord(Parameters, n); };
  // Word 0 is the list version, word 1 the contact (upper-cased), and words 2 and 3 the number's
  // type and URL-encoded value; an unknown contact is added.
  CacheVersion = Number(w(0), CacheVersion);
  TAIMClientContact* c = FindOrAdd(contacts_, Upper(w(1)), "");
  SetListValue(c->PhoneNumbers(), c->PhoneIndex(), Upper(w(2)), UrlDecode(w(3)));
  ContactsChanged();
}

void TAIMClient::GroupLine(const std::string& Parameters) {
  // LSG is a group id and a URL-encoded name. Counting it down lets ListLineTaken report the
  // change once the last list line has come.
  SetListValue(groups_, groupIndex_, GetWord(Parameters, 0), UrlDecode(GetWord(Parameters, 1)));
  --groupsExpected_;
  ListLineTaken();
}

void TAIMClient::ContactLine(const std::string& Parameters) {
  const auto w = [&](int n) { return GetWord(Parameters, n); };
  // LST gives the address, screen name, list bits and group ids.
  TAIMClientContact* c = FindOrAdd(contacts_, w(0), "");
  c->SetScreenName(UrlDecode(w(1)));
  // Groups are cleared first so they come only from this line.
  c->Groups().clear();
  const int lists = Number(w(2), 0);
  // Bit 1 is the forward list, and only it carries group ids: lists 9 (1|8) puts the contact in
  // the forward and reverse lists with the groups of word 3.
  if (lists & 1) {
    c->Lists.insert(icfForward);
    AppendGroupIds(w(3), c->Groups());
  } else {
    c->Lists.erase(icfForward);
  }
  const std::pair<int, TAIMClientListItem> bits[] = {
      {2, icfAllowed}, {4, icfBlocked}, {8, icfReverse}};
  for (const auto& [bit, item] : bits)
    if (lists & bit)
      c->Lists.insert(item);
    else
      c->Lists.erase(item);
  --contactsExpected_;
  ListLineTaken();
}

void TAIMClient::ListChange(const std::string& Parameters, bool Add) {
  const auto w = [&](int n) { return GetWord(Parameters, n); };
  // ADD's words are id, list, version, address, name and group. REM has no name, so its group is
  // word 4. A group word that is no number gives "99".
  CacheVersion = Number(w(2), CacheVersion);
  TAIMClientContact* c = FindOrAdd(contacts_, w(3), "");
  if (Add) c->SetScreenName(UrlDecode(w(4)));
  const std::string group = std::to_string(Number(w(Add ? 5 : 4), 99));
  TAIMClientListItem item;
  if (ListItem(Upper(w(1)), item)) {
    auto& groups = c->Groups();
    // Only the forward list keeps groups: an add appends the group once and a remove drops its
    // entry. An unknown list changes no list but still reports the change.
    const auto at = std::find(groups.begin(), groups.end(), group);
    if (Add) {
      c->Lists.insert(item);
      if (item == icfForward && at == groups.end()) groups.push_back(group);
    } else {
      c->Lists.erase(item);
      if (item == icfForward && at != groups.end()) groups.erase(at);
    }
  }
  ContactsChanged();
}
