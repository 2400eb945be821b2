/*
 * Text helpers for a line-based chat protocol, plus TAIMSwitchboard, which runs one chat
 * connection on its own thread. Start launches Execute on that thread. Execute opens the blocking
 * socket, sends the login line, then polls, feeds received text to frames_ and passes each whole
 * frame to HandleLine, which calls the matching On... callback. Any thread may send through
 * SendCommand, which holds sendLock_ while it numbers the line with trId_. A failed send or Close
 * sets terminated_, which ends the loop; the thread then sets finished_ and calls onTerminate_.
 */
#include "components/messenger/AIMSwitchboard.h"

#include <poll.h>

#include <QMetaObject>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

#include "components/messenger/AIMClient.h"
#include "components/messenger/AIMClientPrivate.h"
#include "platform/core/textfold.h"
#include "platform/core/texttrim.h"

namespace imtext {

std::string Upper(std::string s) {
  // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Lower(std::string s) {
  return platform::Folded(std::move(s));
}

// The whole trimmed text must be a base-10 int32, or fallback is returned: " 42 " gives 42, while
// "", "42x" and "99999999999" give fallback.
int Number(const std::string& s, int fallback) {
  const std::string t = platform::TrimBlanks(s);
  if (t.empty()) return fallback;
  char* end = nullptr;
  // strtol sets errno only on failure, so it is cleared first, or an older ERANGE would reject a
  // good number.
  errno = 0;
  const long v = std::strtol(t.c_str(), &end, 10);
  if (end == t.c_str() || *end != 0 || errno == ERANGE || v > INT32_MAX || v < INT32_MIN)
    return fallback;
  return static_cast<int>(v);
}

// "msg a b" gives command "MSG" and parameters "a b". A line without a blank gives an empty
// command, so HandleLine ignores it.
void SplitLine(const std::string& line, std::string& command, std::string& parameters) {
  const size_t blank = line.find(' ');
  if (blank == std::string::npos) {
    command.clear();
    parameters = line;
    return;
  }
  command = Upper(line.substr(0, blank));
  parameters = platform::TrimBlanks(line.substr(blank + 1));
}

// Header and body meet at the first blank line; a payload without one is all body, with an empty
// header.
void SplitPayload(const std::string& payload, std::string& header, std::string& body) {
  const size_t p = payload.find("\r\n\r\n");
  if (p == std::string::npos) {
    header.clear();
    body = payload;
  } else {
    header = payload.substr(0, p);
    body = payload.substr(p + 4);
  }
}

// "h:2000" gives h and 2000. With no colon substr keeps the whole text as host; a missing or
// unparsable port becomes 1863.
void HostPort(const std::string& text, std::string& host, int& port) {
  const size_t colon = text.find(':');
  host = text.substr(0, colon);
  port = colon == std::string::npos ? 1863 : Number(text.substr(colon + 1), 1863);
}

std::string ErrorText(int code) {
  static const std::pair<int, const char*> table[] = {
      {200, "Invalid syntax"},
      {201, "Invalid parameter"},
      {205, "Invalid principal"},
      {206, "Domain name missing"},
      {207, "Already logged in"},
      {208, "Invalid principal-name"},
      {209, "Nickname change illegal"},
      {210, "Principal list full"},
      {215, "Principal already on list"},
      {216, "Principal not on list"},
      {217, "Principal not on-line"},
      {218, "Already in mode"},
      {219, "Principal is in the opposite list"},
      {223, "Too many groups"},
      {224, "Invalid group"},
      {225, "Principal not in group"},
      {229, "Group name too long"},
      {230, "Cannot remove group zero"},
      {231, "Invalid group"},
      {280, "Switchboard failed"},
      {281, "Transfer to switchboard failed"},
      {300, "Required field missing"},
      {302, "Not logged in"},
      {500, "Internal server error"},
      {501, "Database server error"},
      {502, "Command disabled"},
      {510, "File operation failed"},
      {520, "Memory allocation failed"},
      {540, "Challenge response failed"},
      {600, "Server is busy"},
      {601, "Server is unavailable"},
      {602, "Peer nameserver is down"},
      {603, "Database connection failed"},
      {604, "Server is going down"},
      {605, "Server unavailable"},
      {707, "Could not create connection"},
      {710, "Bad CVR parameters sent"},
      {711, "Write is blocking"},
      {712, "Session is overloaded"},
      {713, "Calling too rapidly"},
      {714, "Too many sessions"},
      {715, "Not expected"},
      {717, "Bad friend file"},
      {731, "Not expected"},
      {800, "Changing too rapidly"},
      {910, "Server too busy"},
      {911, "Authentication failed"},
      {912, "Server too busy"},
      {913, "Not allowed when hiding"},
      {914, "Server unavailable"},
      {915, "Server unavailable"},
      {916, "Server unavailable"},
      {917, "Authentication failed"},
      {918, "Server too busy"},
      {919, "Server too busy"},
      {920, "Not accepting new principals"},
      {921, "Server too busy"},
      {922, "Server too busy"},
      {923, "Kids Passport without parental consent"},
      {924, "Passport account not yet verified"},
      {928, "Bad ticket"},
  };
  // A linear scan of the table; codes not in it give "Unknown error".
  for (const auto& [c, text] : table)
    if (c == code) return text;
  return "Unknown error";
}

}  // namespace imtext

using namespace imtext;

// Word N counts from 0 and is split on single blanks, so two blanks make an empty word: "a b c"
// with N=1 gives "b". Negative N or too few words give "".
std::string GetWord(const std::string& Text, int N) {
  if (N < 0) return {};
  size_t start = 0;
  for (int i = 0; i < N; ++i) {
    const size_t blank = Text.find(' ', start);
    if (blank == std::string::npos) return {};
    start = blank + 1;
  }
  const size_t end = Text.find(' ', start);
  return platform::TrimBlanks(
      Text.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

std::string GetHeaderField(const std::string& Header, const std::string& Name) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The `<=` also reads the empty piece after a trailing CRLF; the loop ends once no CRLF is left.
  while (start <= Header.size()) {
    size_t end = Header.find("\r\n", start);
    std::string line =
        Header.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A line starting with a blank or tab continues the field before it and is joined to it with
    // its CRLF kept.
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty())
      lines.back() += "\r\n" + line;
    else
      lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 2;
  }
  const std::string wanted = Lower(Name);
  // Names compare case-folded; the first matching field wins, and a missing one gives "".
  for (const std::string& line : lines) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (Lower(line.substr(0, colon)) == wanted) return platform::TrimBlanks(line.substr(colon + 1));
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// TAIMSwitchboard

TAIMSwitchboard::TAIMSwitchboard(const std::string& Host, int Port, const std::string& Login,
                                 const std::string& ScreenName, const std::string& Auth,
                                 const std::string& CallId)
    : host_(Host),
      login_(Login),
      screenName_(ScreenName),
      auth_(Auth),
      callId_(CallId),
      port_(Port) {
  socket_.SetPort(Port);
  socket_.SetHost(Host);
  // In blocking mode reads can wait, so Execute reads only after poll reports the socket readable.
  socket_.SetMode(rmBlocking);
}

TAIMSwitchboard::~TAIMSwitchboard() {
  // Close sends OUT and sets terminated_, so the loop stops within one 100 ms poll and join can
  // return.
  Close();
  if (thread_.joinable()) thread_.join();
}

void TAIMSwitchboard::Start(const std::string& Invitee) {
  // While thread_ is joinable, and it stays so until the destructor, a second Start is ignored.
  if (thread_.joinable()) return;
  invitee_ = Invitee;
  thread_ = std::thread([this] {
    Execute();
    // finished_ is set before onTerminate_, so Finished() is already true when the list is told.
    finished_ = true;
    if (onTerminate_) onTerminate_(this);
  });
}

// Callers hold sendLock_. Only the text up to the first CRLF is logged, so message payloads stay
// out of OnDebug.
void TAIMSwitchboard::Send(const std::string& line, const std::string& debugLine) {
  if (!socket_.Active()) return;
  if (socket_.SendText(line) != static_cast<int>(line.size())) {
    // The chat cannot go on; a line that did not go out is said, but for the goodbye to a
    // server that has ended the chat already.
    terminated_ = true;
    const int code = socket_.LastError();
    if (OnError && line.rfind("OUT", 0) != 0) OnError(this, code, SocketErrorText(code));
    return;
  }
  if (OnDebug) OnDebug(this, "-->", debugLine.substr(0, debugLine.find("\r\n")));
}

// With trId_ at 2, ("CAL", "bob", true, true) sends "CAL 2 bob\r\n" and leaves trId_ at 3. trId_
// changes only under sendLock_.
void TAIMSwitchboard::SendCommand(const std::string& Command, const std::string& Parameters,
                                  bool WithTrId, bool Terminate) {
  std::lock_guard<std::mutex> g(sendLock_);
  if (!socket_.Active()) return;
  std::string line = Command;
  if (WithTrId) line += ' ' + std::to_string(trId_++);
  if (!Parameters.empty()) line += " " + Parameters;
  if (Terminate) line += "\r\n";
  Send(line, line);
}

void TAIMSwitchboard::SendMessage(const std::string& Text, bool Acknowledge) {
  // The length counts payload bytes after the CRLF that ends the command line. For "hi" the header
  // part is 62 bytes, so the line is "MSG n A 64" and 64 bytes follow it.
  const std::string payload =
      "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n" + Text;
  SendCommand(
      "MSG",
      std::string(Acknowledge ? "A " : "N ") + std::to_string(payload.size()) + "\r\n" + payload,
      true, false);
}

void TAIMSwitchboard::SendTyping() {
  const std::string payload =
      "MIME-Version: 1.0\r\nContent-Type: text/x-msmsgscontrol\r\n"
      "TypingUser: " +
      login_ + "\r\n\r\n\r\n";
  // The payload ends in a blank line and an empty body; HandleLine picks such frames out by this
  // content type.
  SendCommand("MSG", "U " + std::to_string(payload.size()) + "\r\n" + payload, true, false);
}

void TAIMSwitchboard::Close() {
  // OUT carries no transaction id, and Send reports no error for it. terminated_ is set even when
  // the socket was never open.
  SendCommand("OUT", "", false, true);
  terminated_ = true;
}

void TAIMSwitchboard::Execute() {
  if (OnConnecting) OnConnecting(this);
  socket_.Open();
  // A failed open returns before OnConnect and OnDisconnect are called.
  if (!socket_.Active()) return;
  if (OnConnect) OnConnect(this);
  {
    // The key lets anyone into this chat as the user: OnDebug shows it masked.
    std::lock_guard<std::mutex> g(sendLock_);
    // With a call id the line is ANS and ends with that id; without one it is USR.
    const std::string command = callId_.empty() ? "USR" : "ANS";
    std::string params = login_ + " " + auth_;
    std::string shown = login_ + " ********";
    if (!callId_.empty()) {
      params += " " + callId_;
      shown += " " + callId_;
    }
    const std::string id = std::to_string(trId_++);
    Send(command + " " + id + " " + params + "\r\n", command + " " + id + " " + shown);
  }
  std::string line, payload;
  // Whole frames already buffered are handled before the next poll, so several frames from one
  // read need no further wait.
  while (socket_.Active() && !terminated_) {
    const imtext::FrameReader::Next next = frames_.Take(line, payload);
    if (next == imtext::FrameReader::Next::Frame) {
      HandleLine(line, payload);
      continue;
    }
    if (next == imtext::FrameReader::Next::Fault) break;  // not a chat server
    const int fd = socket_.Handle();
    pollfd p{fd, POLLIN, 0};
    // The 100 ms timeout lets the loop see terminated_ set by Close; an invalid handle makes r -1
    // and ends the loop.
    const int r = fd > 0 ? poll(&p, 1, 100) : -1;
    if (r < 0) break;
    if (r == 0) continue;
    if (socket_.ReceiveLength() <= 0) break;  // the server closed the connection
    frames_.Add(socket_.ReceiveText());
  }
  socket_.Close();
  if (OnDisconnect) OnDisconnect(this);
}

// Runs on the board's thread, so every callback fires there, not on the thread that called Start.
void TAIMSwitchboard::HandleLine(const std::string& line, const std::string& payload) {
  std::string command, params;
  SplitLine(line, command, params);
  if (OnDebug) OnDebug(this, "<--", line);
  const auto w = [&](int n) { return GetWord(params, n); };
  if (command == "USR") {
    // The server's reply to the login starts the invitation; with no invitee the board only waits
    // to be called.
    if (!invitee_.empty()) SendCommand("CAL", invitee_, true, true);
  } else if (command == "ACK") {
    if (OnAcknowledgement) OnAcknowledgement(this, true);
  } else if (command == "NAK") {
    if (OnAcknowledgement) OnAcknowledgement(this, false);
  } else if (command == "JOI") {
    if (OnJoin) OnJoin(this, w(0), w(1));
  } else if (command == "IRO") {
    // IRO carries the address and name as words 3 and 4; JOI carries them as words 0 and 1.
    if (OnJoin) OnJoin(this, w(3), w(4));
  } else if (command == "BYE") {
    if (OnLeave) OnLeave(this, w(0));
  } else if (command == "MSG") {
    std::string header, body;
    SplitPayload(payload, header, body);
    // Matching ignores case and needs the content type only to contain the control type; any other
    // message, even with no header, goes to OnMessage.
    if (Lower(GetHeaderField(header, "Content-Type")).find("text/x-msmsgscontrol") !=
        std::string::npos) {
      if (OnTyping) OnTyping(this, w(0), w(1));
    } else if (OnMessage) {
      OnMessage(this, w(0), w(1), body, header);
    }
  } else if (!command.empty() && std::all_of(command.begin(), command.end(), ::isdigit)) {
    // The chat server's error replies.
    if (OnError) OnError(this, Number(command, 0), ErrorText(Number(command, 0)));
  }
}
