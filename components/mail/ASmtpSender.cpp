/*
 * Sends one message file to one recipient by running an SMTP dialogue over a blocking IPv4 socket.
 * Send checks the addresses and stores them, then Exchange opens the file, connects and loops:
 * ReadReply gathers one reply, NextCommand turns it into the next command according to state_, and
 * the command goes out with CR LF until QUIT, silence or a socket failure ends the loop. AuthReply
 * walks the authentication steps with authStep_, which advances once per reply, and
 * SendMessageData streams the body once DATA is accepted. SetError records each error and fires
 * OnError and OnErrorEx.
 */
#include "components/mail/ASmtpSender.h"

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

#include "components/mail/ARfc822Message.h"

namespace {

// Pieces of the message file sent at a time.
constexpr size_t kDataPiece = 2046;
// A reply may trickle in, but not for ever.
constexpr int kReplyTotalMs = 6 * TASmtpSender::ReplyTimeoutMs;

// One row of the table ReplyError searches in order; the first row whose code matches supplies the
// error value and fixed text.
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

// Drops every byte at or below the space character, control characters included, from both ends; a
// string made only of such bytes becomes empty because b meets e.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Upper-cases ASCII letters only; other bytes, such as those of multi-byte UTF-8, pass unchanged.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Used on the bracketed EHLO entries: "[size 1000]" against "[SIZE" is true, and a text shorter
// than the prefix is false.
bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && Upper(s.substr(0, prefix.size())) == Upper(prefix);
}

// A text that may stand inside one command line: no line break, no other control character.
bool FitsInCommand(const std::string& s) {
  // Any byte below 0x20 (CR, LF, tab and the rest) or DEL rejects the text, while bytes from 0x80
  // up pass. Empty text passes, so callers check emptiness themselves.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A reply is complete once its last line, ended by a line end, carries a code followed by a
// blank or by the line end (RFC 5321 section 4.2.1: "-" announces more lines).
bool ReplyComplete(const std::string& r) {
  // Without a final LF the last line may still be arriving.
  if (r.empty() || r.back() != '\n') return false;
  // Worked case: "250-a\r\n250 b\r\n" has size 14, end drops from 13 to 12, the LF before it sits
  // at 6, so the line is "250 b" and the reply is complete; "250-a\r\n" alone yields the line
  // "250-a", whose "-" means more lines follow.
  size_t end = r.size() - 1;  // the last line ends here, before its CR LF (or lone LF)
  if (end > 0 && r[end - 1] == '\r') --end;
  // When the reply is a bare line end, end is 0 and the search is skipped so end - 1 cannot wrap.
  const size_t previous = end == 0 ? std::string::npos : r.rfind('\n', end - 1);
  const size_t start = previous == std::string::npos ? 0 : previous + 1;
  const std::string line = r.substr(start, end - start);
  return line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
         (line.size() == 3 || line[3] == ' ');
}

// The reply code: its first three digits when they stand alone or before a blank, "-" or
// the line end; 0 for anything else.
int ReplyCode(const std::string& r) {
  // Only the start of the whole reply is read, so a multi-line reply takes the code of its first
  // line; "354 Go" gives 354, while "35" or "2500 ok" give 0.
  if (r.size() < 3 || !IsDigit(r[0]) || !IsDigit(r[1]) || !IsDigit(r[2])) return 0;
  if (r.size() > 3 && r[3] != ' ' && r[3] != '-' && r[3] != '\r' && r[3] != '\n') return 0;
  return (r[0] - '0') * 100 + (r[1] - '0') * 10 + (r[2] - '0');
}

// The reply after its code and the first blank; empty for a code alone.
std::string ReplyTextOf(const std::string& r) {
  // For "334 PDEyMz4=\r\n" this gives "PDEyMz4="; in a multi-line reply the text runs from the
  // first blank through every later line.
  const std::string t = Trim(r);
  const size_t blank = t.find(' ');
  return blank == std::string::npos ? std::string() : Trim(t.substr(blank + 1));
}

std::string WithoutLineEnd(const std::string& s) {
  // Removes one trailing LF and then one CR, so "x\r\n", "x\n" and "x\r" all become "x".
  std::string t = s;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  if (!t.empty() && t.back() == '\r') t.pop_back();
  return t;
}

// Base64 on one line, however long the text.
std::string Base64Line(const std::string& data) {
  // Any CR or LF in the encoder's output is dropped, so long credentials still form a single
  // command line.
  std::string text = EncodeBase64(data, static_cast<int>(data.size()));
  std::string line;
  line.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') line += c;
  return line;
}

std::string Dotted(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = {};
  // The zeroed buffer stays an empty string if inet_ntop writes nothing.
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return text;
}

std::string LocalHostName() {
  char name[256] = {};
  // One byte is held back and the buffer is zeroed, so a truncated name stays terminated; on
  // failure the greeting name is empty.
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

}  // namespace

// hostName_ can be replaced with SetHostName before Send.
TASmtpSender::TASmtpSender() : hostName_(LocalHostName()) {}

// Both closers do nothing on a descriptor of -1, so this holds after a finished exchange too.
TASmtpSender::~TASmtpSender() {
  CloseSocket();
  CloseFile();
}

// Code -1, which Exchange passes when no final answer came, matches no row and yields
// seGeneralError with "General Error". Text may be null when only the error value is wanted.
TASmtpClientError TASmtpSender::ReplyError(int Code, bool Authenticating, std::string* Text) {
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

// The fields are stored before the callbacks fire, so a handler reading ErrorCode, ErrorText or
// SmtpErrorCode sees the new values.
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
  // Resetting to -1 lets every later caller close again without touching a reused descriptor
  // number.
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
  if (Originator.empty() || !FitsInCommand(Originator)) {
    // "<>" passes this check and becomes the empty reverse path below.
    SetError(seInvalidOriginator, "Invalid Originator Address", 0);
    return false;
  }
  if (Recipient.empty()) {
    SetError(seNoRecipients, "Message has no Recipients", 0);
    return false;
  }
  if (!FitsInCommand(Recipient)) {
    SetError(seInvalidMailbox, "Invalid Recipient Address", 0);
    return false;
  }
  if (!FitsInCommand(hostName_)) {
    SetError(seGeneralError, "Invalid Host Name", 0);
    return false;
  }
  originator_ = Originator == "<>" ? std::string() : Originator;
  // One recipient per Send; the envelope state sends one RCPT TO for each entry of recipients_.
  recipients_.assign(1, Recipient);
  fileName_ = FileName;
  return Exchange();
}

bool TASmtpSender::Exchange() {
  // Every per-exchange field is reset before anything can fail, so errors set afterwards are not
  // cleared and a second Send on the same object starts clean.
  CloseSocket();
  CloseFile();
  nextRecipient_ = 0;
  state_ = stNotConnected;
  authStep_ = 0;
  extensionsTaken_ = false;
  heloFallback_ = false;
  extensions_.clear();
  lastCommand_.clear();
  lastCommandTrace_.clear();
  errorCode_ = seNone;
  errorText_.clear();
  smtpErrorCode_ = 0;
  lastErrorCommand_.clear();
  localAddress_.clear();
  remoteAddress_.clear();
  remoteHost_.clear();
  success_ = false;

  // O_NONBLOCK keeps a FIFO or device from stalling the open; such files stop at the S_ISREG check
  // below.
  file_ = open(fileName_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  // If fstat fails, its errno supplies the number in the error text.
  if (file_ >= 0 && fstat(file_, &st) != 0) CloseFile();
  if (file_ >= 0 && !S_ISREG(st.st_mode)) {
    CloseFile();
    // errno is set so the error text carries the number of EISDIR or EINVAL.
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  }
  if (file_ < 0) {
    SetError(seFileError, "File Error [" + std::to_string(errno) + "]", 0);
    return false;
  }
  // This size is what MailFrom announces with SIZE=.
  fileSize_ = st.st_size;
  if (fileSize_ == 0) {
    CloseFile();
    SetError(seFileError, "File Error; File has no data", 0);
    return false;
  }

  // Connect has already set the error; OnDisconnect does not fire for a connection that never
  // opened.
  if (!Connect()) {
    CloseFile();
    CloseSocket();
    return false;
  }

  for (;;) {
    const std::string reply = ReadReply();
    // An empty reply stands for silence, a closed or failed socket, or an oversized reply; the
    // closing check below then records the error.
    if (reply.empty()) break;
    // Cleared first so a credential mask applies only to the command that set it.
    traceOverride_.clear();
    const std::string command = NextCommand(reply);
    // SendMessageData closes the socket when sending or reading the file fails.
    if (socket_ < 0) break;  // the transfer of the message data failed
    // After the body has gone out no command is due; the loop waits for the reply to the end mark.
    if (command.empty()) continue;
    lastCommand_ = command;
    lastCommandTrace_ = traceOverride_.empty() ? command : traceOverride_;
    Debug("-->", lastCommandTrace_);
    const std::string line = command + "\r\n";
    if (!SendAll(line.data(), line.size())) {
      SetError(seSocketError, "Socket Error", 0);
      break;
    }
    // QUIT is the last command; the socket is closed right after.
    if (command == "QUIT") break;  // its reply is not awaited
  }

  CloseFile();
  CloseSocket();
  // Connect leaves seSuccess, so an exchange that ended without success or a recorded refusal,
  // such as one cut off by silence, is reported as seGeneralError with code -1.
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
  // socketId_ keeps the descriptor number after CloseSocket resets socket_ to -1.
  socketId_ = socket_;

  sockaddr_in server{};
  server.sin_family = AF_INET;
  // Address wins over Host, and a dotted IPv4 text in either skips the name lookup.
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
    // Only the first IPv4 result is used, copied before the list is freed.
    server.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
  }

  // 20000 ms gives {20 s, 0 us}; 1500 would give {1 s, 500000 us}.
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
    // A port outside 1 to 65535 fails like a connect with EINVAL without touching the network; a
    // connect cut short by a signal is retried.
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
  // These lookups only fill the informational fields: failure leaves them empty and the exchange
  // goes on. NI_NAMEREQD keeps RemoteHost empty instead of a dotted address when no name exists.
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
  // The first reply read is then taken as the server greeting.
  state_ = stGreeting;
  errorCode_ = seSuccess;
  if (OnConnect) OnConnect(this);
  return true;
}

std::string TASmtpSender::ReadReply() {
  using Clock = std::chrono::steady_clock;
  std::string reply;
  if (socket_ < 0) return reply;
  // The total limit is 6 x 10000 = 60000 ms for one reply, however it trickles in.
  const auto last = Clock::now() + std::chrono::milliseconds(kReplyTotalMs);
  for (;;) {
    // Silence of ReplyTimeoutMs ends the wait; so does the end of the reply's own time.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(last - Clock::now());
    // Each poll waits at most ReplyTimeoutMs or the time still left; with 3500 ms left it waits
    // 3500.
    const int wait = static_cast<int>(std::min<int64_t>(ReplyTimeoutMs, left.count()));
    if (wait <= 0) return reply;
    pollfd p{socket_, POLLIN, 0};
    const int ready = poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    // On poll time-out or error, whatever has arrived is returned, and NextCommand handles a
    // non-empty part as a whole reply.
    if (ready <= 0) return reply;
    char buffer[2047];
    const ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return reply;  // closed by the server, or failed
    reply.append(buffer, static_cast<size_t>(n));
    // An oversized reply returns empty, ending the exchange as if no reply came.
    if (reply.size() > MaxReplySize) return std::string();
    // Completeness is checked after every recv, so a reply split over several reads is joined
    // first.
    if (ReplyComplete(reply)) return reply;
  }
}

// send may take only part of the data; the loop continues from where it stopped until all is sent.
bool TASmtpSender::SendAll(const char* data, size_t size) {
  while (size > 0) {
    // A send blocks at most SocketTimeoutMs; a peer that takes nothing for that long has
    // gone, and the signal of a closed connection is not wanted.
    const ssize_t n = send(socket_, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 or an error other than EINTR ends the attempt.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string TASmtpSender::Refuse(int Code, const std::string& Text, const std::string& Reply) {
  std::string fixed;
  const TASmtpClientError error = ReplyError(Code, state_ == stAuthenticating, &fixed);
  // Built from the traced form of the command, so hidden credentials stay hidden in
  // LastErrorCommand.
  lastErrorCommand_ = "--> " + lastCommandTrace_ + "\r\n<-- " + WithoutLineEnd(Reply);
  // The server's own text, when present, wins over the fixed text.
  SetError(error, Text.empty() ? fixed : Text, Code);
  state_ = stQuitSent;
  return "QUIT";
}

std::string TASmtpSender::MailFrom() {
  // From here each positive reply advances through RCPT TO and DATA.
  state_ = stEnvelope;
  std::string command = "MAIL FROM: <" + originator_ + ">";
  // SIZE is added only with EsmtpMode, EsmtpSize and a SIZE line in the EHLO reply; a 1234-byte
  // file gives "MAIL FROM: <a@b> SIZE=1234".
  if (esmtpMode_ && esmtpSize_) {
    for (const std::string& e : extensions_) {
      if (!StartsWithNoCase(e, "[SIZE")) continue;
      command += " SIZE=" + std::to_string(fileSize_);
      break;
    }
  }
  return command;
}

std::string TASmtpSender::NextCommand(const std::string& Reply) {
  Debug("<--", WithoutLineEnd(Reply));
  const int code = ReplyCode(Reply);
  const std::string text = ReplyTextOf(Reply);
  // 334 (a challenge) and 354 (start of data) count as positive, so one test serves AUTH and DATA.
  const bool positive = (code >= 200 && code <= 299) || code == 334 || code == 354;

  switch (state_) {
    case stGreeting:
      if (!positive) return Refuse(code, text, Reply);
      extensions_.clear();
      authStep_ = 0;
      state_ = stHelloSent;
      return (esmtpMode_ ? "EHLO " : "HELO ") + hostName_;

    case stHelloSent:
      if (!positive) {
        // A server that does not know EHLO is greeted the old way once.
        if (esmtpMode_ && !heloFallback_) {
          heloFallback_ = true;
          lastErrorCommand_ = "--> " + lastCommandTrace_ + "\r\n<-- " + WithoutLineEnd(Reply);
          return "HELO " + hostName_;
        }
        return Refuse(code, text, Reply);
      }
      // Only the first accepted greeting reply is parsed.
      if (esmtpMode_ && !extensionsTaken_) {
        extensionsTaken_ = true;
        size_t pos = 0;
        while (pos < Reply.size()) {
          size_t end = Reply.find('\n', pos);
          if (end == std::string::npos) end = Reply.size();
          // Each line loses its four leading characters of code and separator and is bracketed:
          // "250-SIZE 1000\r\n" gives "[SIZE 1000]", and a line of four characters or fewer gives
          // "[]".
          const std::string line = WithoutLineEnd(Reply.substr(pos, end - pos + 1));
          if (!line.empty())
            extensions_.push_back("[" + Trim(line.size() > 4 ? line.substr(4) : "") + "]");
          pos = end + 1;
        }
      }
      // authStep_ keeps authentication from starting again once it has begun.
      if (authMethod_ != saNone && authStep_ == 0) {
        state_ = stAuthenticating;
        return AuthReply(Reply, code, text);
      }
      return MailFrom();

    case stAuthenticating:
      if (!positive) return Refuse(code, text, Reply);
      return AuthReply(Reply, code, text);

    case stEnvelope:
      if (!positive) return Refuse(code, text, Reply);
      // nextRecipient_ advances once per positive reply, so MAIL FROM's acceptance brings the
      // first RCPT TO and the last RCPT's acceptance brings DATA.
      if (nextRecipient_ < recipients_.size())
        return "RCPT TO: <" + recipients_[nextRecipient_++] + ">";
      state_ = stDataSent;
      return "DATA";

    case stDataSent:
      if (!positive) return Refuse(code, text, Reply);
      state_ = stSendingData;
      SendMessageData();
      // The empty command makes the loop read the reply to the end mark.
      return std::string();

    case stEndOfData:
      if (!positive) return Refuse(code, text, Reply);
      // Success is set only by a positive reply to the end mark.
      success_ = true;
      if (OnSuccess) OnSuccess(this);
      state_ = stQuitSent;
      return "QUIT";

    // Covers stSendingData, stQuitSent and stNotConnected.
    default:
      // A reply where none is expected ends the exchange.
      state_ = stQuitSent;
      return "QUIT";
  }
}

std::string TASmtpSender::AuthReply(const std::string& Reply, int Code, const std::string& Text) {
  if (authStep_ == 0) {
    // Settle the method on what the server announces.
    std::string offered;
    bool announced = false;
    // The first AUTH entry wins; "[AUTH LOGIN PLAIN]" leaves " LOGIN PLAIN]" in offered, searched
    // below by substring.
    for (const std::string& e : extensions_) {
      if (!StartsWithNoCase(e, "[AUTH")) continue;
      offered = Upper(e.substr(5));
      announced = true;
      break;
    }
    auto has = [&](const char* name) { return offered.find(name) != std::string::npos; };
    // With no AUTH line the setting is overwritten with saNone and the mail goes straight to MAIL
    // FROM.
    if (!announced) {
      authMethod_ = saNone;
    } else if (authMethod_ == saAuto) {
      // There is no NTLM procedure here: a server that offers it is asked for another.
      authMethod_ = has("CRAM-MD5") ? saCramMd5
                    : has("LOGIN")  ? saLogin
                    : has("PLAIN")  ? saPlain
                                    : saNone;
    } else {
      // Indexed by the enumeration's order, so the name of saPlain stands at index 2 and saNtlm at
      // 5.
      static constexpr const char* kNames[] = {"", "", "PLAIN", "LOGIN", "CRAM-MD5", "NTLM"};
      if (!has(kNames[authMethod_])) authMethod_ = saNone;
    }
  }

  auto done = [&] {
    state_ = stHelloSent;
    return MailFrom();
  };
  // The step is read before it advances, so each reply moves exactly one step forward.
  const int step = authStep_++;
  switch (authMethod_) {
    case saPlain:
      if (step == 0) {
        traceOverride_ = std::string("AUTH PLAIN ") + HiddenCredentials;
        // PLAIN sends the authorisation identity, the user name and the password separated by NUL
        // bytes, with the user name as both identities; the reply to it leads to done.
        return "AUTH PLAIN " + Base64Line(userName_ + '\0' + userName_ + '\0' + password_);
      }
      return done();
    case saLogin:
      if (step == 0) return "AUTH LOGIN";
      // LOGIN answers the server's two 334 prompts with the user name and then the password; the
      // reply to the password leads to done.
      if (step == 1 || step == 2) {
        traceOverride_ = HiddenCredentials;
        return Base64Line(step == 1 ? userName_ : password_);
      }
      return done();
    case saCramMd5:
      if (step == 0) return "AUTH CRAM-MD5";
      if (step == 1) {
        std::string digest;
        // Without a handler the digest stays empty and the answer is the user name and a blank.
        if (OnGetCramMd5Digest) OnGetCramMd5Digest(this, DecodeBase64(Text), password_, digest);
        traceOverride_ = HiddenCredentials;
        return Base64Line(userName_ + " " + digest);
      }
      return done();
    // NTLM ends the exchange with an authentication error and QUIT.
    case saNtlm: {
      // Announced and chosen, but there is no NTLM procedure to run.
      SetError(seAuthFailed, "Authentication failed", 0);
      state_ = stQuitSent;
      return "QUIT";
    }
    default:
      return done();
  }
}

void TASmtpSender::SendMessageData() {
  // Line ends go out as CR LF whatever the file holds, and a "." that begins a line is
  // doubled: nothing in the message can pass for its end mark.
  bool lineStart = true, pendingCR = false;
  char piece[kDataPiece];
  std::string out;
  // Each byte becomes at most two (a line end into CR LF, a leading "." doubled), so the reserve
  // holds a whole piece.
  out.reserve(kDataPiece * 2 + 4);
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
    // End of file: the end mark follows.
    if (n == 0) break;
    out.clear();
    for (ssize_t i = 0; i < n; ++i) {
      const char c = piece[i];
      // A CR is held until the next byte shows whether LF pairs with it, even across pieces;
      // "a\r\r\nb" becomes "a\r\n\r\nb".
      if (pendingCR) {
        pendingCR = false;
        out += "\r\n";
        lineStart = true;
        if (c == '\n') continue;
      }
      if (c == '\r') {
        pendingCR = true;
        continue;
      }
      if (c == '\n') {
        out += "\r\n";
        lineStart = true;
        continue;
      }
      // Dot stuffing: ".x" at a line start goes out as "..x".
      if (lineStart && c == '.') out += '.';
      out += c;
      lineStart = false;
    }
    if (debugData_) Debug("DATA", out);
    if (!SendAll(out.data(), out.size())) return fail();
  }
  // A CR still held becomes its own line end before the mark CR LF . CR LF.
  out = pendingCR ? "\r\n\r\n.\r\n" : "\r\n.\r\n";
  // Set before sending so the next reply is taken as the answer to the end mark; a failed send
  // closes the socket and Exchange stops.
  state_ = stEndOfData;
  if (debugData_) Debug("DATA", out);
  if (!SendAll(out.data(), out.size())) fail();
}
