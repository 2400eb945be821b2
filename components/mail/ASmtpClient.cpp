/*
 * Runs the SMTP dialogue on the socket's event callbacks. Send, Verify, Expand or Quit resets the
 * per-dialogue state in Start and opens the socket. Each reply then reaches SocketRead and is
 * buffered until complete, and Evaluate turns it, according to state_, into the next command,
 * which HandleReply writes. For Send the message is first saved to a temporary file, which
 * SendData reads in pieces, dot-stuffs through Stuff and pushes out, resuming on write events when
 * the socket buffer is full. Errors go through SetError, and CleanUp or CloseFile drop the file
 * when the connection ends.
 */
#include "components/mail/ASmtpClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

#include "components/mail/ARfc822Message.h"
#include "components/mail/ARfc822MessageModel.h"
#include "platform/paths.h"

namespace {

// Pieces of the message file read at a time.
constexpr size_t kDataPiece = 2047;
// A reply that grows beyond this without ending is no reply.
constexpr size_t kMaxReply = 1 << 20;

// Base64 on one line, as AUTH sends it.
std::string Base64Line(const std::string& data) {
  std::string out;
  // Any CR or LF in the encoder's output is dropped, so the whole value stays on the one command
  // line.
  for (char c : EncodeBase64(data, static_cast<int>(data.size())))
    if (c != '\r' && c != '\n') out += c;
  return out;
}

// A text that may go into a command line: no control characters (a line break would end the
// command and start another).
bool CommandSafe(const std::string& text) {
  // Bytes of 128 and up pass; only C0 control characters and DEL are refused, so an address
  // carrying CR LF fails here.
  for (unsigned char c : text)
    if (c < 32 || c == 127) return false;
  return true;
}

// Length of the first complete reply in text (through the line end of its last line), 0
// while it is incomplete. A line whose fourth character is "-" is followed by more.
size_t CompleteReply(const std::string& text) {
  size_t start = 0;
  // Example: "250-a CR LF 250 b CR LF" ends its first line at index 6 after a '-', so the scan
  // goes on and returns 14; without the final LF it returns 0.
  for (;;) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string::npos) return 0;
    // A line of three characters or fewer before its LF cannot carry the continuation mark, so it
    // ends the reply.
    const bool more = lf - start > 3 && text[start + 3] == '-';
    if (!more) return lf + 1;
    start = lf + 1;
  }
}

std::string WithoutLineEnd(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return s;
}

// The lines of a multi-line reply after their codes: "250-a\r\n250 b" -> {"a", "b"}.
std::vector<std::string> ReplyLines(const std::string& reply) {
  std::vector<std::string> lines;
  // The first code is cut here and each later one after its CR LF at the bottom of the loop; a
  // reply of three characters or fewer gives no lines.
  std::string s = reply.size() > 3 ? reply.substr(3) : std::string();
  for (;;) {
    if (!s.empty() && (s[0] == ' ' || s[0] == '-')) s.erase(0, 1);
    const size_t crlf = s.find("\r\n");
    if (crlf == std::string::npos) {
      // A last line without CR LF is kept only if text remains after trimming.
      if (!TrimText(s).empty()) lines.push_back(TrimText(s));
      break;
    }
    lines.push_back(TrimText(s.substr(0, crlf)));
    s.erase(0, crlf + 2);
    if (s.empty()) break;
    s.erase(0, std::min<size_t>(3, s.size()));
  }
  return lines;
}

}  // namespace

TASmtpClient::TASmtpClient() {
  char name[HOST_NAME_MAX + 1] = {0};
  // The buffer is zero-filled and gethostname gets one byte less, so the name stays terminated. On
  // failure hostName_ stays empty and Start refuses to run.
  if (gethostname(name, sizeof name - 1) == 0) hostName_ = name;
  tempDirectory_ = platform::programDir();
  socket_.SetPort(25);
  socket_.SetMode(rmThreadBlocking);
  socket_.SetAutoClose(AutoCloseSeconds);
  // Each socket event goes to a member handler, and each of those handlers returns at once when
  // destroying_ is set.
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
  // A refused PrepareMessage leaves no file behind, and a refused Start closes and removes the
  // file that PrepareMessage made.
  if (!PrepareMessage()) return false;
  return Start(1);
}

bool TASmtpClient::Verify(const std::string& Address) {
  if (busy_) return false;
  // The text goes verbatim into VRFY, so it is checked before any connection is made.
  if (!CommandSafe(Address)) {
    SetError(0, seInvalidMailbox, "Invalid address");
    return false;
  }
  argument_ = Address;
  // Cleared so that OnExpand reports only this dialogue's lines.
  expandLines_.clear();
  return Start(2);
}

bool TASmtpClient::Expand(const std::string& List) {
  if (busy_) return false;
  if (!CommandSafe(List)) {
    SetError(0, seInvalidMailbox, "Invalid address");
    return false;
  }
  argument_ = List;
  expandLines_.clear();
  return Start(3);
}

bool TASmtpClient::Quit() {
  if (busy_) return false;
  // Job 4 logs in if authentication is set, then JobCommand sends QUIT.
  return Start(4);
}

bool TASmtpClient::PrepareMessage() {
  // Any file still held is closed, and removed if owned, before a new one is made.
  CloseFile();
  if (!message_) {
    SetError(0, seInvalidMessage, "No message to send");
    return false;
  }
  // Blanks and angle brackets are stripped and put back later, so "<a@b>" and "a@b" both go out as
  // "<a@b>".
  std::string from = TrimChars(message_->EnvelopeFrom(), " \t<>");
  if (from.empty()) from = message_->Originator().ShortAddress();
  if (from.empty() || !CommandSafe(from)) {
    SetError(0, seInvalidOriginator, "Invalid originator");
    return false;
  }
  std::vector<std::string> to;
  for (const std::string& line : message_->EnvelopeTo()) {
    const std::string t = TrimChars(line, " \t<>");
    if (!t.empty()) to.push_back(t);
  }
  // The recipients' addresses are used only when no EnvelopeTo line leaves text after trimming.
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
  for (const std::string& t : to) {
    if (!CommandSafe(t)) {
      SetError(0, seInvalidMailbox, "Invalid recipient");
      return false;
    }
  }

  std::string path = (tempDirectory_.empty() ? std::string(".") : tempDirectory_) + "/KVXXXXXX.tmp";
  const int fd = mkstemps(path.data(), 4);  // exclusive, mode 0600, never through a link
  if (fd < 0) {
    SetError(0, seFileError, "Cannot create temp file");
    return false;
  }
  if (!message_->SaveToHandle(fd)) {
    close(fd);
    unlink(path.c_str());
    SetError(0, seFileError, "Cannot write temp file");
    return false;
  }
  originator_ = "<" + from + ">";
  recipients_.clear();
  for (const std::string& t : to) recipients_.push_back("<" + t + ">");
  file_ = fd;
  fileName_ = path;
  ownsFile_ = true;
  // The end offset is the saved size before CR LF conversion and dot-stuffing; it is used for SIZE
  // and progress. SendData reads with pread at explicit offsets, so the file position left here
  // does not matter.
  messageSize_ = lseek(fd, 0, SEEK_END);
  return true;
}

bool TASmtpClient::Start(int job) {
  // The name goes verbatim into EHLO or HELO, so without a usable one nothing starts.
  if (hostName_.empty() || !CommandSafe(hostName_)) {
    SetError(0, seSyntaxError, "Invalid host name");
    CloseFile();
    return false;
  }
  // The connection before may still be closing on its worker (the end is reported from
  // inside the socket's Close): a new one opens only once the socket has let the old go.
  for (int waited = 0; socket_.Active() && waited < 5000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // After 5000 sleeps of at least a millisecond each, the start is refused without an error event.
  if (socket_.Active()) {
    CloseFile();
    return false;
  }
  // Every field one dialogue uses is reset before SetActive, because the connect and greeting
  // events come from the socket's worker thread.
  errorCode_ = seNone;
  errorText_.clear();
  smtpErrorCode_ = 0;
  // job_ selects what JobCommand sends after hello and authentication: 1 MAIL FROM, 2 VRFY, 3
  // EXPN, 4 QUIT.
  job_ = job;
  state_ = ssNone;
  pending_.clear();
  recipientIndex_ = 0;
  authStep_ = 0;
  heloSent_ = false;
  bytesSent_ = bytesRead_ = chunkBytes_ = 0;
  outPending_.clear();
  lineStart_ = true;
  pendingCr_ = false;
  busy_ = true;
  socket_.SetActive(true);
  return true;
}

// ---------------------------------------------------------------------------------------
// Socket events

void TASmtpClient::SocketConnecting() {
  if (destroying_) return;
  if (OnConnecting) OnConnecting(this);
}

void TASmtpClient::SocketConnect() {
  if (destroying_) return;
  // seSuccess marks a connection that was made, so SocketDisconnect can tell an early end from a
  // dialogue that already failed with its own error.
  errorCode_ = seSuccess;
  if (OnConnect) OnConnect(this);
  socketId_ = socket_.Handle();
  connected_ = true;
  state_ = ssGreeting;
}

void TASmtpClient::SocketWrite() {
  if (destroying_) return;
  SendData();
}

void TASmtpClient::SocketDisconnect() {
  if (destroying_ || !busy_) return;
  // A connection that ends before the dialogue has is no success.
  if (state_ != ssQuit && state_ != ssNone && errorCode_ == seSuccess)
    SetError(0, seSocketError, "Connection closed by the server");
  // CleanUp runs first, so OnDisconnect already sees Busy() false and the temporary file removed.
  CleanUp();
  if (OnDisconnect) OnDisconnect(this);
}

void TASmtpClient::SocketError(TASocketError Error, int, const std::string& Text) {
  if (destroying_) return;
  // If the socket reports a disconnect afterwards, SocketDisconnect returns at once because
  // CleanUp cleared busy_.
  SetError(0, Error == seConnectFailed ? seConnectError : seSocketError, Text);
  CleanUp();
}

void TASmtpClient::CleanUp() {
  CloseFile();
  messageSize_ = 0;
  connected_ = false;
  state_ = ssNone;
  busy_ = false;
}

void TASmtpClient::CloseFile() {
  // A second call does nothing, since the descriptor is -1 and the name empty; only an owned file
  // is unlinked.
  if (file_ >= 0) close(file_);
  file_ = -1;
  if (ownsFile_ && !fileName_.empty()) unlink(fileName_.c_str());
  ownsFile_ = false;
  fileName_.clear();
}

// ---------------------------------------------------------------------------------------
// Replies

void TASmtpClient::SocketRead() {
  if (destroying_) return;
  // While data goes out, a read event pushes more data instead of reading; the reply to the end
  // mark is read once state_ is ssDataEnd.
  if (state_ == ssSending) return SendData();
  const std::string text = socket_.ReceiveText();
  if (text.empty()) return;
  // The trace drops the last two characters, the CR LF that ends the received text.
  if (OnDebug) OnDebug(this, "<--", text.size() >= 2 ? text.substr(0, text.size() - 2) : "");
  // A reply may come in pieces: it is kept until its last line has arrived.
  pending_ += text;
  // Several replies in one piece are handled in turn. The loop stops once the data phase begins,
  // so file bytes are never parsed as replies, or once the dialogue has ended and busy_ is false.
  while (busy_ && state_ != ssSending) {
    const size_t length = CompleteReply(pending_);
    if (!length) break;
    const std::string reply = pending_.substr(0, length);
    pending_.erase(0, length);
    HandleReply(reply);
  }
  // Text that never completes into a reply is dropped past 1 MiB, and the connection is closed
  // with seGeneralError.
  if (pending_.size() > kMaxReply) {
    pending_.clear();
    SetError(0, seGeneralError, "General Error");
    socket_.Close();
  }
}

void TASmtpClient::HandleReply(const std::string& reply) {
  lastReply_ = reply;
  int code = 0;
  std::string text;
  const std::string body = WithoutLineEnd(reply);
  // "250 OK" gives 250 and "OK". For "250-a CR LF 250 b" the code is the first three characters
  // and the text is everything after the fourth. A reply without a blank keeps code 0 and counts
  // as refused.
  const size_t blank = body.find(' ');
  if (blank != std::string::npos) {
    const bool multi = body.size() > 3 && body[3] == '-';
    code = StrToIntDef(multi ? body.substr(0, 3) : body.substr(0, blank), 0);
    text = body.size() > 4 ? TrimText(body.substr(4)) : std::string();
  }
  const bool good = (code >= 200 && code <= 299) || code == 334 || code == 354;
  // Read before Evaluate, so only the reply that arrives in ssQuit, the one to QUIT, closes the
  // socket; a Fail during this reply still waits for the QUIT reply.
  const bool quitting = state_ == ssQuit;
  std::string trace;
  const std::string command = Evaluate(reply, code, text, &trace);
  if (trace.empty()) trace = command;
  if (!command.empty() && connected_) {
    // The previous command is stored in its trace form, so the credentials in LastErrorCommand
    // stay hidden.
    if (!good) lastErrorCommand_ = "--> " + lastCommand_ + "\r\n<-- " + body;
    lastCommand_ = trace;
    if (OnDebug) OnDebug(this, "-->", trace);
    socket_.SendText(command + "\r\n");
  }
  // The reply to QUIT ends the dialogue; the connection is not left to the server.
  if (quitting) socket_.Close();
}

std::string TASmtpClient::Fail(int code, const std::string& text) {
  // The error comes from the reply code through TASmtpSender::ReplyError, which is told whether
  // authentication was under way; the table text is used when the reply has none.
  SetReplyError(state_, code, text);
  state_ = ssQuit;
  return "QUIT";
}

std::string TASmtpClient::Evaluate(const std::string& reply, int code, const std::string& text,
                                   std::string* trace) {
  const bool good = (code >= 200 && code <= 299) || code == 334 || code == 354;
  // The loop lets one state pass the same reply to another: ssHello to ssAuth, and ssAuth back to
  // ssHello when authentication ends or cannot happen.
  for (;;) {
    switch (state_) {
      case ssNone:
      case ssSending:
        return std::string();
      case ssGreeting:
        if (!good) return Fail(code, text);
        capabilities_.clear();
        authStep_ = 0;
        heloSent_ = false;
        state_ = ssHello;
        return (esmtpMode_ ? "EHLO " : "HELO ") + hostName_;
      case ssHello:
        if (!good) {
          // A server that does not know EHLO gets HELO, once.
          if (esmtpMode_ && !heloSent_) {
            // A refused "EHLO x" is followed by "HELO x"; a second refusal fails the dialogue.
            heloSent_ = true;
            return "HELO " + hostName_;
          }
          return Fail(code, text);
        }
        // Capabilities come from the first good hello reply only, so a later hello reply after
        // RSET raises no second OnEhlo.
        if (esmtpMode_ && capabilities_.empty()) {
          for (const std::string& line : ReplyLines(reply)) {
            if (!capabilities_.empty()) capabilities_ += "\r\n";
            capabilities_ += "[" + line + "]";
          }
          if (OnEhlo) OnEhlo(this, capabilities_);
        }
        // authStep_ stays 0 until the first AUTH command goes out, so a hello reply after
        // authentication, or after AuthStep set saNone, goes on to the job.
        if (authMethod_ != saNone && authStep_ == 0) {
          state_ = ssAuth;
          continue;
        }
        return JobCommand();
      case ssAuth: {
        if (!good) return Fail(code, text);
        const std::string command = AuthStep(text, trace);
        if (command.empty() && state_ == ssHello) continue;
        return command;
      }
      case ssEnvelope:
        if (!good) return Fail(code, text);
        // Each good reply to MAIL FROM or RCPT TO sends the next RCPT TO, and after the last one
        // DATA.
        if (recipientIndex_ < recipients_.size())
          return "RCPT TO: " + recipients_[recipientIndex_++];
        state_ = ssData;
        return "DATA";
      case ssData:
        if (!good) return Fail(code, text);
        // From the 354 reply on, SendData writes the file and the end mark; the next reply is
        // taken in ssDataEnd.
        state_ = ssSending;
        if (OnProgress) OnProgress(this, 0);
        SendData();
        return std::string();
      case ssDataEnd: {
        if (!good) return Fail(code, text);
        bool next = false;
        // If the handler asks for another message, RSET is sent. Its reply, taken in ssHello,
        // leads through JobCommand to MAIL FROM again with the stored originator and recipients.
        if (OnNextMessage) OnNextMessage(this, next);
        if (next && !recipients_.empty()) {
          bytesSent_ = bytesRead_ = chunkBytes_ = 0;
          outPending_.clear();
          lineStart_ = true;
          pendingCr_ = false;
          recipientIndex_ = 0;
          state_ = ssHello;
          return "RSET";
        }
        if (OnSuccess) OnSuccess(this);
        state_ = ssQuit;
        return "QUIT";
      }
      case ssQuit:
        // This is the reply to QUIT: the file is dropped here, and HandleReply closes the socket.
        CloseFile();
        return std::string();
      case ssVerify:
        if (!good) return Fail(code, text);
        if (OnVerify) OnVerify(this, text);
        state_ = ssQuit;
        return "QUIT";
      case ssExpand:
        if (!good) return Fail(code, text);
        // Each line of the EXPN reply, with its code removed, is appended with CR LF.
        for (const std::string& line : ReplyLines(reply)) expandLines_ += line + "\r\n";
        if (OnExpand) OnExpand(this, expandLines_);
        state_ = ssQuit;
        return "QUIT";
    }
    return std::string();
  }
}

std::string TASmtpClient::AuthStep(const std::string& text, std::string* trace) {
  if (authStep_ == 0) {
    // The mechanism is chosen only at step 0. For "[AUTH LOGIN PLAIN]" the offered text is " LOGIN
    // PLAIN", upper-cased.
    const size_t at = capabilities_.find("[AUTH");
    if (at == std::string::npos) {
      authMethod_ = saNone;
    } else {
      const size_t end = capabilities_.find_first_of("]\r\n", at);
      const std::string offered = UpperCase(capabilities_.substr(at + 5, end - at - 5));
      static constexpr struct {
        const char* name;
        TASmtpClientAuthMethod method;
      } kMechanisms[] = {
          {"CRAM-MD5", saCramMd5}, {"NTLM", saNtlm}, {"LOGIN", saLogin}, {"PLAIN", saPlain}};
      const TASmtpClientAuthMethod wanted = authMethod_;
      authMethod_ = saNone;
      // The table order is the preference for saAuto: with LOGIN, PLAIN and CRAM-MD5 offered it
      // takes saCramMd5. A wanted method that is not offered leaves saNone, and the dialogue goes
      // on without authentication.
      for (const auto& m : kMechanisms) {
        if (offered.find(m.name) == std::string::npos) continue;
        // Automatic choice passes NTLM over: there is no NTLM exchange to run.
        if (wanted == saAuto ? m.method != saNtlm : m.method == wanted) {
          authMethod_ = m.method;
          break;
        }
      }
    }
  }
  const int step = authStep_;
  // An empty shown value makes HandleReply trace the command itself.
  auto command = [&](const std::string& c, const std::string& shown = std::string()) {
    ++authStep_;
    *trace = shown;
    return c;
  };
  // Returns to ssHello with nothing to send, so Evaluate's loop sends the job command on this same
  // reply.
  auto done = [&] {
    state_ = ssHello;
    return std::string();
  };
  switch (authMethod_) {
    case saPlain:
      if (step == 0)
        return command("AUTH PLAIN " + Base64Line(userName_ + '\0' + userName_ + '\0' + password_),
                       std::string("AUTH PLAIN ") + HiddenCredentials);
      return done();
    case saLogin:
      if (step == 0) return command("AUTH LOGIN");
      if (step == 1) return command(Base64Line(userName_), HiddenCredentials);
      if (step == 2) return command(Base64Line(password_), HiddenCredentials);
      return done();
    case saCramMd5:
      if (step == 0) return command("AUTH CRAM-MD5");
      if (step == 1) {
        std::string digest;
        // The 334 challenge is Base64-decoded and handed to the handler; without a handler the
        // digest stays empty.
        if (OnGetCramMd5Digest) OnGetCramMd5Digest(this, DecodeBase64(text), password_, digest);
        return command(Base64Line(userName_ + " " + digest), HiddenCredentials);
      }
      return done();
    case saNtlm:
      // This is reached only when saNtlm was asked for and offered; the dialogue ends with
      // seAuthFailed and QUIT.
      SetError(0, seAuthFailed, "Authentication failed");
      state_ = ssQuit;
      return "QUIT";
    default:
      return done();
  }
}

std::string TASmtpClient::JobCommand() {
  switch (job_) {
    case 1: {
      state_ = ssEnvelope;
      std::string command = "MAIL FROM: " + originator_;
      // Example: "MAIL FROM: <a@b> SIZE=1234", where the number is the file size before stuffing.
      if (esmtpMode_ && esmtpSize_ && capabilities_.find("[SIZE") != std::string::npos)
        command += " SIZE=" + std::to_string(messageSize_);
      return command;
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

// ---------------------------------------------------------------------------------------
// The message data

std::string TASmtpClient::Stuff(const char* data, size_t size) {
  // Converts one piece into wire form, carrying lineStart_ and pendingCr_ across pieces. CR LF, a
  // lone CR and a lone LF each become CR LF, and a dot at a line start is doubled, so "a CR LF .b"
  // becomes "a CR LF ..b". A CR at the end of a piece waits for the next character to show whether
  // LF follows.
  std::string out;
  out.reserve(size + size / 16 + 4);
  for (size_t i = 0; i < size; ++i) {
    const char c = data[i];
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

void TASmtpClient::SendData() {
  if (state_ != ssSending || file_ < 0) return;
  while (state_ == ssSending && socket_.Active()) {
    if (outPending_.empty()) {
      if (bytesRead_ >= messageSize_) break;
      char piece[kDataPiece];
      // Reads at most kDataPiece bytes at offset bytesRead_.
      const ssize_t n =
          pread(file_, piece,
                static_cast<size_t>(std::min<int64_t>(sizeof piece, messageSize_ - bytesRead_)),
                bytesRead_);
      if (n <= 0) {
        // The file shrank under us: what is there has gone out.
        messageSize_ = bytesRead_;
        break;
      }
      bytesRead_ += n;
      chunkBytes_ = n;
      outPending_ = Stuff(piece, static_cast<size_t>(n));
      if (outPending_.empty()) {  // a lone CR waits for the next piece
        bytesSent_ += chunkBytes_;
        continue;
      }
    }
    const int sent = socket_.SendBuf(outPending_.data(), static_cast<int>(outPending_.size()));
    if (sent <= 0) return;  // the socket reports its failure; a full buffer waits for OnWrite
    if (OnDebug && debugData_) OnDebug(this, "DATA", outPending_.substr(0, sent));
    outPending_.erase(0, static_cast<size_t>(sent));
    // After a partial send the rest waits for the next write event; the piece's file bytes count
    // as sent only when all of it has been taken.
    if (!outPending_.empty()) return;
    bytesSent_ += chunkBytes_;
    if (OnProgress && messageSize_ > 0)
      OnProgress(this, static_cast<int>(bytesSent_ * 100 / messageSize_));
  }
  // Reached when every file byte is out, whether the loop ran dry or the file ended early.
  if (state_ == ssSending && bytesSent_ >= messageSize_ && outPending_.empty()) {
    if (OnProgress) OnProgress(this, 100);
    state_ = ssDataEnd;
    std::string end;
    // A CR held from the file's last byte becomes that line's end before the mark.
    if (pendingCr_) {
      end = "\r\n";
      pendingCr_ = false;
      lineStart_ = true;
    }
    // The end mark closes the last line when it has no line end of its own.
    end += lineStart_ ? ".\r\n" : "\r\n.\r\n";
    if (OnDebug && debugData_) OnDebug(this, "DATA", end);
    socket_.SendText(end);
  }
}

// ---------------------------------------------------------------------------------------
// Errors

void TASmtpClient::SetError(int Code, TASmtpClientError Error, const std::string& Text) {
  // Code is 0 for errors found locally and the reply code for refused replies; OnError fires
  // before OnErrorEx.
  errorCode_ = Error;
  errorText_ = Text;
  smtpErrorCode_ = Code;
  if (OnError) OnError(this, Error, Text);
  if (OnErrorEx) OnErrorEx(this, Code, Error, Text);
}

void TASmtpClient::SetReplyError(TASmtpClientState State, int Code, const std::string& Text) {
  std::string tableText;
  const TASmtpClientError error = TASmtpSender::ReplyError(Code, State == ssAuth, &tableText);
  SetError(Code, error, Text.empty() ? tableText : Text);
}
