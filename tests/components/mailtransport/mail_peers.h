#pragma once
// Mail servers for the tests, all on 127.0.0.1 at a port the system picks:
// - SmtpPeer: aiosmtpd (a real SMTP server) run by smtp_peer.py; each accepted message is
//   read back as Python's email package sees it.
// - ScriptedSmtpServer, ScriptedPop3Server: one-connection servers of the test's own that
//   answer every command with what the test says, for the replies no real server gives on
//   demand (refusals at a chosen step, replies in pieces, silence, endless transfers).
// - InPrivateNetwork: runs a part of a test where names resolve as the test says.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/harness.h"

namespace mailtest {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A python3 that has aiosmtpd (the system's; a python of the user's own may not), or empty.
inline std::string FindPythonWithAiosmtpd() {
  for (const std::string& py : {std::string("/usr/bin/python3"), kvtest::findProgram("python3")}) {
    if (py.empty() || access(py.c_str(), X_OK) != 0) continue;
    if (kvtest::runCommand({py, "-c", "import aiosmtpd"}) == 0) return py;
  }
  return std::string();
}
inline const std::string& PythonWithAiosmtpd() {
  static const std::string python = FindPythonWithAiosmtpd();
  return python;
}

// One message as aiosmtpd received it.
struct ReceivedMail {
  std::string MailFrom;
  std::vector<std::string> RcptTos;
  std::vector<std::string> MailOptions;
  std::string Login;  // the user that authenticated, empty without authentication
  std::string Raw;    // the message bytes after the server undid the dot rule
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;  // decoded from its transfer encoding
  std::vector<std::string> Defects;
  double Date = 0;   // the Date field as Unix seconds; 0 when it does not parse
  bool Tls = false;  // it came over TLS
  // Subject and body as python's default policy reads them (decoded, UTF-8).
  std::string SubjectText, BodyText;
  // The mailboxes of From and To as python's email package reads them: display name (UTF-8)
  // and address.
  std::vector<std::pair<std::string, std::string>> FromBoxes, ToBoxes;

  // The first header field of that name (any case); empty when there is none.
  std::string Header(const std::string& name) const {
    for (const auto& [k, v] : Headers)
      if (QString::fromStdString(k).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0)
        return v;
    return std::string();
  }
  int HeaderCount(const std::string& name) const {
    int n = 0;
    for (const auto& h : Headers)
      if (QString::fromStdString(h.first).compare(QString::fromStdString(name),
                                                  Qt::CaseInsensitive) == 0)
        ++n;
    return n;
  }
};

// One address rule for every sender (the notification, the SMTP sender under it and the SMTP
// client component): the recipients as given, and the RCPT TO addresses the server is to
// see; none where the mail is to be refused before anything is sent.
struct AddressRuleCase {
  const char* name;
  std::vector<std::string> to;
  std::vector<std::string> envelope;
};
inline std::vector<AddressRuleCase> AddressRuleCases() {
  return {
      {"a repeated recipient goes once",
       {"ops@example.test", "ops@EXAMPLE.TEST", "admin@example.test"},
       {"ops@example.test", "admin@example.test"}},
      {"a dot-atom quoted is the same mailbox",
       {"ops@example.test", "\"ops\"@example.test", "o.p@example.test", "\"o.p\"@example.test"},
       {"ops@example.test", "o.p@example.test"}},
      {"a quoted local part stays the same quoted string",
       {"\"a\\\"b\"@example.test"},
       {"\"a\\\"b\"@example.test"}},
      {"a dot first", {".a@example.test"}, {}},
      {"a dot last", {"a.@example.test"}, {}},
      {"two dots in a row", {"a..b@example.test"}, {}},
      {"a trailing dot", {"ops@example.test."}, {}},
  };
}

// Runs Body in a child with a network and a mount namespace of its own, where /etc/hosts
// and /etc/resolv.conf hold the texts given; its exit code (90 and up: not ready).
inline int InPrivateNetwork(const std::string& Dir, const std::string& Hosts,
                            const std::string& Resolv, const std::function<int()>& Body) {
  std::ofstream(Dir + "/hosts") << Hosts;
  std::ofstream(Dir + "/resolv.conf") << Resolv;
  const pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
      _exit(90);
    if (mount((Dir + "/hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0 ||
        mount((Dir + "/resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
      _exit(91);
    if (!kvtest::enterPrivateNetwork()) _exit(92);
    _exit(Body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 99;
  return WEXITSTATUS(status);
}

class SmtpPeer {
 public:
  explicit SmtpPeer(std::string dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_ + "/spool");
  }

  // Starts the server with extra options of smtp_peer.py; false when it cannot run here.
  bool Start(const std::vector<std::string>& options = {}) {
    const std::string py = PythonWithAiosmtpd();
    if (py.empty()) return false;
    std::vector<std::string> argv = {
        py,
        kvtest::sourceDir() + "/tests/components/mailtransport/smtp_peer.py",
        "--port-file",
        dir_ + "/port",
        "--spool",
        dir_ + "/spool"};
    argv.insert(argv.end(), options.begin(), options.end());
    if (!process_.start(argv, dir_ + "/peer.log")) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end && process_.running()) {
      const std::string text = ReadFile(dir_ + "/port");
      if (!text.empty()) {
        port_ = std::stoi(text);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  int Port() const { return port_; }
  std::string Log() const { return ReadFile(dir_ + "/peer.log"); }

  // The messages accepted so far, in order.
  std::vector<ReceivedMail> Messages() const {
    std::vector<ReceivedMail> out;
    for (int i = 1;; ++i) {
      const std::string path = dir_ + "/spool/msg" + std::to_string(i) + ".json";
      if (!std::filesystem::exists(path)) break;
      const QJsonObject o =
          QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(path))).object();
      // The server writes every text as Latin-1, one character a byte.
      auto bytes = [](const QJsonValue& v) { return v.toString().toLatin1().toStdString(); };
      ReceivedMail m;
      m.MailFrom = bytes(o["mail_from"]);
      for (const auto& v : o["rcpt_tos"].toArray()) m.RcptTos.push_back(bytes(v));
      for (const auto& v : o["mail_options"].toArray()) m.MailOptions.push_back(bytes(v));
      m.Login = bytes(o["login"]);
      m.Raw = bytes(o["raw"]);
      for (const auto& h : o["headers"].toArray())
        m.Headers.emplace_back(bytes(h.toArray()[0]), bytes(h.toArray()[1]));
      m.Body = bytes(o["body"]);
      for (const auto& v : o["defects"].toArray()) m.Defects.push_back(bytes(v));
      m.Date = o["date"].toDouble();
      m.Tls = o["tls"].toBool();
      m.SubjectText = QByteArray::fromHex(o["subject_text"].toString().toLatin1()).toStdString();
      m.BodyText = QByteArray::fromHex(o["body_text"].toString().toLatin1()).toStdString();
      for (const char* field : {"from_boxes", "to_boxes"})
        for (const auto& v : o[field].toArray())
          (field[0] == 'f' ? m.FromBoxes : m.ToBoxes)
              .emplace_back(QByteArray::fromHex(v.toArray()[0].toString().toLatin1()).toStdString(),
                            v.toArray()[1].toString().toStdString());
      out.push_back(std::move(m));
    }
    return out;
  }

 private:
  std::string dir_;
  kvtest::PeerProcess process_;
  int port_ = 0;
};

// A listening TCP socket on 127.0.0.1 at a free port.
inline int ListenOnLoopback(int& port, bool listening = true) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      (listening && listen(fd, 4) != 0)) {
    if (fd >= 0) close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// What the scripted servers share: one connection on 127.0.0.1 at a port the system picks, a
// greeting, and every command line recorded and answered with what the test says. Written
// before Start: a reply may hold kPause, where the server waits PauseMs before it sends the
// rest (the reply then arrives in pieces); an empty reply is silence.
class ScriptedServer {
 public:
  static constexpr char kPause = '\x01';
  std::string Greeting;
  // The reply to one command line (given without its CR LF).
  std::function<std::string(const std::string& Line)> Respond;
  // How long a kPause holds back the rest of a reply.
  int PauseMs = 100;
  // Sends the greeting one byte at a time, this many milliseconds apart (0: at once).
  int TrickleMs = 0;
  // How long the server waits for the client's next command before it gives up.
  int IdleSeconds = 30;
  // The connection's receive buffer in bytes (0: the system's, which grows to megabytes):
  // a small one makes a client that sends much wait until the server reads.
  int ReceiveBuffer = 0;

  virtual ~ScriptedServer() {
    Stop();
    if (listener_ >= 0) close(listener_);
  }
  bool Start() {
    listener_ = ListenOnLoopback(port_);
    if (listener_ < 0) return false;
    // Taken over by the connection when it is accepted.
    if (ReceiveBuffer > 0 &&
        setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &ReceiveBuffer, sizeof ReceiveBuffer) != 0)
      return false;
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  int Port() const { return port_; }
  // Waits until the client has gone (or the server gave up).
  void Wait() {
    if (thread_.joinable()) thread_.join();
  }
  bool Connected() const { return connected_; }
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> lock(lock_);
    return commands_;
  }
  int Count(const std::string& command) {
    int n = 0;
    for (const auto& c : Commands()) n += c == command;
    return n;
  }

 protected:
  // Ends the server's thread; a derived server's destructor calls it before its own members
  // go.
  void Stop() {
    stop_ = true;
    Wait();
  }
  // The dialogue after the greeting.
  virtual void Serve(int fd) = 0;

  void Send(int fd, const std::string& reply) {
    size_t start = 0;
    while (start <= reply.size()) {
      size_t pause = reply.find(kPause, start);
      const std::string part =
          reply.substr(start, pause == std::string::npos ? std::string::npos : pause - start);
      if (!part.empty()) ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
      if (pause == std::string::npos) break;
      for (int waited = 0; waited < PauseMs && !stop_; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      start = pause + 1;
    }
  }
  // Reads until the buffer holds `mark`; false when the client went or time ran out.
  // Piece and PauseMs make a slow reader: at most Piece bytes per read, PauseMs apart.
  bool ReadUntil(int fd, std::string& buffer, const std::string& mark, size_t Piece = 65536,
                 int PauseMs = 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(IdleSeconds);
    // Each piece is searched once (with the end of the one before), however large the data.
    size_t from = 0;
    while (buffer.find(mark, from) == std::string::npos) {
      from = buffer.size() >= mark.size() ? buffer.size() - mark.size() + 1 : 0;
      if (stop_ || std::chrono::steady_clock::now() > end) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char chunk[65536];
      const ssize_t n = recv(fd, chunk, std::min(sizeof chunk, Piece), 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<size_t>(n));
      if (PauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(PauseMs));
    }
    return true;
  }
  // The next command line of the buffer, recorded and taken out; false when none came.
  bool NextCommand(int fd, std::string& buffer, std::string* line) {
    if (!ReadUntil(fd, buffer, "\r\n")) return false;
    const size_t eol = buffer.find("\r\n");
    *line = buffer.substr(0, eol);
    buffer.erase(0, eol + 2);
    std::lock_guard<std::mutex> lock(lock_);
    commands_.push_back(*line);
    return true;
  }

  std::atomic<bool> stop_{false};
  std::mutex lock_;

 private:
  void Trickle(int fd, const std::string& reply) {
    for (char c : reply) {
      if (stop_ || ::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return;
      for (int waited = 0; waited < TrickleMs && !stop_; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void Run() {
    int fd = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fd < 0 && !stop_ && std::chrono::steady_clock::now() < end) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (fd < 0) return;
    connected_ = true;
    if (TrickleMs > 0)
      Trickle(fd, Greeting);
    else
      Send(fd, Greeting);
    Serve(fd);
    close(fd);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> connected_{false};
  std::vector<std::string> commands_;
};

// An SMTP server of the test's own, for the replies no real server gives on demand
// (refusals at a chosen step, replies in pieces, silence).
class ScriptedSmtpServer : public ScriptedServer {
 public:
  // The reply after the end of the message data.
  std::string DataReply = "250 2.0.0 Ok: queued\r\n";
  // Closes the connection right after the greeting.
  bool CloseAfterGreeting = false;
  // Closes the connection once the message data has come, without a reply.
  bool CloseAfterData = false;
  // Reads the message data this many bytes at a time, DataPauseMs apart (0: as it comes).
  size_t DataPiece = 65536;
  int DataPauseMs = 0;
  // Closes the connection right after its reply to a command that begins with this; with
  // ResetOnClose at once (a reset), dropping whatever the client sends next.
  std::string CloseAfterReplyTo;
  bool ResetOnClose = false;

  static std::string StandardReply(const std::string& line) {
    const std::string verb = line.substr(0, 4);
    if (verb == "EHLO") return "250-fake.test\r\n250-SIZE 10240000\r\n250 8BITMIME\r\n";
    if (verb == "HELO") return "250 fake.test\r\n";
    if (verb == "MAIL" || verb == "RCPT") return "250 2.1.0 Ok\r\n";
    if (verb == "DATA") return "354 End data with <CR><LF>.<CR><LF>\r\n";
    if (verb == "QUIT") return "221 2.0.0 Bye\r\n";
    return "502 5.5.2 Error: command not recognized\r\n";
  }

  ScriptedSmtpServer() {
    Greeting = "220 fake.test ESMTP\r\n";
    Respond = [](const std::string& line) { return StandardReply(line); };
  }
  ~ScriptedSmtpServer() override { Stop(); }

  // The message data as it came over the wire, end mark included.
  std::string Data() {
    std::lock_guard<std::mutex> lock(lock_);
    return data_;
  }

 private:
  void Serve(int fd) override {
    if (CloseAfterGreeting) return;
    std::string buffer, line;
    while (NextCommand(fd, buffer, &line)) {
      const std::string reply = Respond(line);
      Send(fd, reply);
      if (line == "QUIT") break;
      if (!CloseAfterReplyTo.empty() && line.rfind(CloseAfterReplyTo, 0) == 0) {
        if (ResetOnClose) {
          const linger hard{1, 0};
          setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        break;
      }
      if (line == "DATA" && reply.rfind("354", 0) == 0) {
        if (!ReadUntil(fd, buffer, "\r\n.\r\n", DataPiece, DataPauseMs)) break;
        const size_t mark = buffer.find("\r\n.\r\n") + 5;
        {
          std::lock_guard<std::mutex> lock(lock_);
          data_ = buffer.substr(0, mark);
        }
        buffer.erase(0, mark);
        if (CloseAfterData) break;
        Send(fd, DataReply);
      }
    }
  }

  std::string data_;
};

// A POP3 server of the test's own, for the replies dovecot gives only on demand (refused
// transfers, replies in pieces, a transfer without end, a connection cut in a transfer).
class ScriptedPop3Server : public ScriptedServer {
 public:
  // A reply of this text streams lines without end, until the client goes.
  static constexpr const char* kEndless =
      "\x02"
      "endless";
  // Closes the connection right after its reply to this command.
  std::string CloseAfterReplyTo;

  ScriptedPop3Server() { Greeting = "+OK ready <1.2@fake.test>\r\n"; }
  ~ScriptedPop3Server() override { Stop(); }
  // Bytes of an endless reply that the client took.
  int64_t Streamed() const { return streamed_; }

 private:
  void Serve(int fd) override {
    std::string buffer, line;
    while (NextCommand(fd, buffer, &line)) {
      const std::string reply = Respond(line);
      if (reply == kEndless)
        Stream(fd);
      else
        Send(fd, reply);
      if (line == "QUIT" || line == CloseAfterReplyTo) break;
    }
  }
  void Stream(int fd) {
    const std::string piece = "+OK here it comes\r\n" + std::string(16 * 1024 - 2, 'x') + "\r\n";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stop_ && std::chrono::steady_clock::now() < end && streamed_ < (int64_t{4} << 30)) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) return;
      streamed_ += n;
    }
  }

  std::atomic<int64_t> streamed_{0};
};

}  // namespace mailtest
