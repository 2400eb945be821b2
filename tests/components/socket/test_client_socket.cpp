// The client socket on loopback: one connection's events in each running mode, failed
// connects, peer choice by address, name and service, the idle close of both modes that
// have one, datagram peers, and workers that outlive a Close or the component itself.
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "components/socket/AClientSocket.h"
#include "tests/components/mailtransport/mail_peers.h"
#include "tests/harness/silent_network.h"

namespace {

using namespace std::chrono_literals;

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int BoundPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// A port on which nothing listens right now.
int ClosedPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(0);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int port = BoundPort(s);
  close(s);
  return port;
}

// A loopback TCP server that runs `script` for every connection on a thread of its own.
class ScriptServer {
 public:
  explicit ScriptServer(std::function<void(int)> script) : script_(std::move(script)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    port_ = BoundPort(fd_);
    thread_ = std::thread([this] {
      for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
          if (stop_) return;
          continue;
        }
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        ++accepted;
        script_(c);
        close(c);
      }
    });
  }
  ~ScriptServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  std::atomic<int> accepted{0};

 private:
  std::function<void(int)> script_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Reads what the client sends until it closes or `ms` pass.
std::string ReadUntilClosed(int fd, int ms) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[256];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

class EventLog {
 public:
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> g(m_);
    events_.push_back(e);
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> g(m_);
    return events_;
  }
  int Count(const std::string& e) {
    std::lock_guard<std::mutex> g(m_);
    return static_cast<int>(std::count(events_.begin(), events_.end(), e));
  }
  // Events without the repeated "write" of the polling modes.
  std::vector<std::string> Main() {
    std::vector<std::string> out;
    for (auto& e : Get())
      if (e != "write") out.push_back(e);
    return out;
  }
  void Attach(TAClientSocket& c) {
    c.OnConnecting = [this](TAClientSocket*) { Add("connecting"); };
    c.OnConnect = [this](TAClientSocket* s) { Add(s->Active() ? "connect" : "connect-inactive"); };
    // Closed before the handler runs, whichever thread it runs on.
    c.OnDisconnect = [this](TAClientSocket* s) {
      Add(!s->Active() && s->Handle() == 0 ? "disconnect" : "disconnect-still-open");
    };
    c.OnAutoClose = [this](TAClientSocket*) { Add("autoclose"); };
    c.OnHostLookup = [this](TAClientSocket*, const std::string& a) { Add("lookup " + a); };
    c.OnServiceLookup = [this](TASocket*, int port) { Add("service " + std::to_string(port)); };
    // What is still open as the handler runs: nothing, after a failure that ends the attempt.
    c.OnError = [this](TASocket* s, TASocketError e, int code, const std::string& text) {
      Add("error " + std::to_string(e) + " " + std::to_string(code) +
          (s->Handle() != 0 ? " handle-open" : "") + (s->Active() ? " active" : ""));
      EXPECT_FALSE(text.empty());
    };
  }

 private:
  std::mutex m_;
  std::vector<std::string> events_;
};

// Waits for `done`, running this thread's event loop meanwhile (the non-blocking mode's
// notifications arrive there).
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

std::string ModeName(TARunningMode m) {
  return m == rmThreadBlocking ? "thread" : m == rmNonBlocking ? "nonblocking" : "blocking";
}

}  // namespace

TEST(ClientSocket, OneConnectionInEachMode) {
  for (TARunningMode mode : {rmThreadBlocking, rmNonBlocking, rmBlocking}) {
    SCOPED_TRACE(ModeName(mode));
    std::atomic<bool> release{false};
    std::atomic<bool> gotFromClient{false};
    ScriptServer server([&](int c) {
      send(c, "hello", 5, MSG_NOSIGNAL);
      gotFromClient = ReadUntilClosed(c, 3000) == "from client";
      while (!release) std::this_thread::sleep_for(1ms);
    });
    EventLog log;
    TAClientSocket c;
    c.SetMode(mode);
    c.SetAddress("127.0.0.1");
    c.SetPort(server.port());
    log.Attach(c);
    std::string got;
    std::mutex gotLock;
    c.OnRead = [&](TAClientSocket* s) {
      std::lock_guard<std::mutex> g(gotLock);
      got += s->ReceiveText();
    };
    std::atomic<int> writes{0};
    c.OnWrite = [&](TAClientSocket*) { ++writes; };
    c.SetActive(true);
    if (mode == rmBlocking) {
      // Connected when Open returns; no events follow.
      EXPECT_TRUE(c.Active());
      EXPECT_EQ(log.Main(), (std::vector<std::string>{"connecting", "connect"}));
      pollfd p{c.Handle(), POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 3000), 1);
      got = c.ReceiveText();
    } else {
      ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> g(gotLock);
        return got == "hello";
      }));
      EXPECT_GE(writes.load(), 1);
    }
    EXPECT_EQ(got, "hello");
    EXPECT_TRUE(c.Active());
    EXPECT_EQ(c.RemoteAddress(), "127.0.0.1");
    EXPECT_EQ(c.RemotePort(), server.port());
    EXPECT_GT(c.LocalPort(), 0);
    EXPECT_EQ(c.SendText("from client"), 11);
    // Our Close: OnDisconnect once, then nothing is open any more.
    c.SetActive(false);
    release = true;
    EXPECT_FALSE(c.Active());
    EXPECT_EQ(c.Handle(), 0);
    EXPECT_EQ(c.RemotePort(), -1);
    EXPECT_EQ(log.Count("disconnect"), 1);
    EXPECT_EQ(log.Main().front(), "connecting");
    EXPECT_EQ(log.Main().at(1), "connect");
    EXPECT_EQ(log.Main().back(), "disconnect");
    EXPECT_TRUE(WaitFor([&] { return gotFromClient.load(); }));
  }
}

TEST(ClientSocket, PeerThatClosesEndsTheConnection) {
  // The modes with events notice the end themselves.
  for (TARunningMode mode : {rmThreadBlocking, rmNonBlocking}) {
    SCOPED_TRACE(ModeName(mode));
    ScriptServer server([](int c) { send(c, "bye", 3, MSG_NOSIGNAL); });
    EventLog log;
    TAClientSocket c;
    c.SetMode(mode);
    c.SetAddress("127.0.0.1");
    c.SetPort(server.port());
    log.Attach(c);
    std::string got;
    c.OnRead = [&](TAClientSocket* s) { got += s->ReceiveText(); };
    c.SetActive(true);
    ASSERT_TRUE(WaitFor([&] { return log.Count("disconnect") == 1; }));
    EXPECT_FALSE(c.Active());
    EXPECT_EQ(c.Handle(), 0);
    EXPECT_EQ(got, "bye");
    EXPECT_EQ(log.Main(), (std::vector<std::string>{"connecting", "connect", "disconnect"}));
    // It can be opened again.
    c.SetActive(true);
    ASSERT_TRUE(WaitFor([&] { return log.Count("disconnect") == 2; }));
    EXPECT_EQ(server.accepted.load(), 2);
  }
}

TEST(ClientSocket, RefusedConnectReportsAndLeavesNothingOpen) {
  const std::string refused =
      "error " + std::to_string(seConnectFailed) + " " + std::to_string(ECONNREFUSED);
  ScriptServer server([](int c) { ReadUntilClosed(c, 5000); });
  // A client in the mode, aimed at a port where nothing listens, its events logged.
  const auto aimAtClosedPort = [](TAClientSocket& c, EventLog& log, TARunningMode mode) {
    c.SetMode(mode);
    c.SetAddress("127.0.0.1");
    c.SetPort(ClosedPort());
    log.Attach(c);
  };
  for (TARunningMode mode : {rmThreadBlocking, rmNonBlocking, rmBlocking}) {
    SCOPED_TRACE(ModeName(mode));
    {
      EventLog log;
      TAClientSocket c;
      aimAtClosedPort(c, log, mode);
      c.SetActive(true);
      ASSERT_TRUE(WaitFor([&] { return log.Get().size() >= 2; }));
      // The log says what the handler found open: nothing, on whichever thread it ran.
      EXPECT_EQ(log.Get(), (std::vector<std::string>{"connecting", refused}));
      EXPECT_EQ(c.Handle(), 0);
      EXPECT_FALSE(c.Active());
      EXPECT_EQ(c.LastError(), ECONNREFUSED);
    }
    // A handler that opens again at the refusal, to a port that listens, keeps that
    // connection: nothing of the failed attempt is closed behind it.
    {
      EventLog log;
      TAClientSocket c;
      aimAtClosedPort(c, log, mode);
      const int listening = server.port();
      c.OnError = [&c, listening, logged = c.OnError](TASocket* s, TASocketError e, int code,
                                                      const std::string& text) {
        logged(s, e, code, text);
        if (c.Port() == listening) return;
        c.SetPort(listening);
        c.Open();
      };
      const int acceptedBefore = server.accepted.load();
      c.SetActive(true);
      ASSERT_TRUE(WaitFor([&] { return c.Active(); })) << ::testing::PrintToString(log.Get());
      EXPECT_NE(c.Handle(), 0);
      EXPECT_EQ(c.SendText("still here"), 10);
      EXPECT_TRUE(WaitFor([&] { return server.accepted.load() == acceptedBefore + 1; }));
      EXPECT_EQ(log.Main(),
                (std::vector<std::string>{"connecting", refused, "connecting", "connect"}));
      c.SetActive(false);
    }
  }
}

TEST(ClientSocket, ConnectTimeOutReportsAndLeavesNothingOpen) {
  // A listener whose only queue place is taken drops every further SYN, so a connect to it
  // waits until the component's time-out, in every mode.
  int full = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(0);
  ASSERT_EQ(bind(full, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(full, 0), 0);
  const int port = BoundPort(full);
  int queued = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  a = Loopback(port);
  ASSERT_EQ(connect(queued, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string timedOut =
      "error " + std::to_string(seConnectFailed) + " " + std::to_string(ETIMEDOUT);
  for (TARunningMode mode : {rmThreadBlocking, rmNonBlocking, rmBlocking}) {
    SCOPED_TRACE(ModeName(mode));
    EventLog log;
    TAClientSocket c;
    c.SetMode(mode);
    c.SetAddress("127.0.0.1");
    c.SetPort(port);
    c.SetTimeout(300);
    log.Attach(c);
    c.SetActive(true);
    ASSERT_TRUE(WaitFor([&] { return log.Get().size() >= 2; }, 20s));
    EXPECT_EQ(log.Get(), (std::vector<std::string>{"connecting", timedOut}));
    EXPECT_EQ(c.Handle(), 0);
    EXPECT_FALSE(c.Active());
  }
  close(queued);
  close(full);
}

TEST(ClientSocket, PeerThatResetsEndsTheConnection) {
  // The peer takes one byte, then closes with a reset.
  ScriptServer server([](int c) {
    char b;
    pollfd p{c, POLLIN, 0};
    if (poll(&p, 1, 10000) == 1) (void)!recv(c, &b, 1, 0);
    linger lg{1, 0};
    setsockopt(c, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  });
  for (TARunningMode mode : {rmThreadBlocking, rmNonBlocking, rmBlocking}) {
    SCOPED_TRACE(ModeName(mode));
    EventLog log;
    TAClientSocket c;
    c.SetMode(mode);
    c.SetAddress("127.0.0.1");
    c.SetPort(server.port());
    log.Attach(c);
    c.SetActive(true);
    ASSERT_TRUE(WaitFor([&] { return c.Active(); }));
    ASSERT_EQ(c.SendText("x"), 1);
    if (mode != rmBlocking) {
      // The worker, or the loop, hears of the broken connection, and closes it before it
      // says why.
      ASSERT_TRUE(WaitFor([&] { return log.Main().size() >= 3; }));
      EXPECT_EQ(log.Main(), (std::vector<std::string>{"connecting", "connect",
                                                      "error " + std::to_string(seClosingFailed) +
                                                          " " + std::to_string(ECONNRESET)}));
    } else {
      // No events in this mode: the next send fails, and its socket is gone by the report;
      // the component stays active until it is closed.
      pollfd p{c.Handle(), POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 10000), 1);
      EXPECT_EQ(c.SendText("y"), -1);
      EXPECT_TRUE(c.LastError() == ECONNRESET || c.LastError() == EPIPE) << c.LastError();
      EXPECT_EQ(log.Main(),
                (std::vector<std::string>{"connecting", "connect",
                                          "error " + std::to_string(seSendFailed) + " " +
                                              std::to_string(c.LastError()) + " active"}));
    }
    EXPECT_EQ(c.Handle(), 0);
    EXPECT_EQ(c.Active(), mode == rmBlocking);
  }
}

TEST(ClientSocket, PeerAndPortChoice) {
  ScriptServer server([](int) {});
  struct Case {
    std::string host, address;
    std::vector<std::string> before;  // events up to the connect
  };
  // The address wins over the host; a dotted text is used without a lookup, a name is
  // resolved once with OnHostLookup.
  for (const Case& k : {Case{"no-such-host.invalid", "127.0.0.1", {"connecting", "connect"}},
                        Case{"127.0.0.1", "", {"connecting", "connect"}},
                        Case{"localhost", "", {"lookup 127.0.0.1", "connecting", "connect"}}}) {
    SCOPED_TRACE(k.host + "/" + k.address);
    EventLog log;
    TAClientSocket c;
    c.SetMode(rmBlocking);
    c.SetHost(k.host);
    c.SetAddress(k.address);
    c.SetPort(server.port());
    log.Attach(c);
    c.SetActive(true);
    EXPECT_EQ(log.Get(), k.before);
  }

  // Port 0 and negative fall back to the service name; without one nothing opens, and
  // OnError says so with the code of a name that is not known.
  for (int port : {0, -1}) {
    EventLog log;
    TAClientSocket c;
    c.SetMode(rmBlocking);
    c.SetAddress("127.0.0.1");
    c.SetPort(port);
    log.Attach(c);
    c.SetActive(true);
    EXPECT_EQ(log.Get(), std::vector<std::string>{"error " + std::to_string(seInvalidService) +
                                                  " " + std::to_string(EAI_NONAME)})
        << port;
    EXPECT_EQ(c.LastError(), EAI_NONAME);
    EXPECT_EQ(c.Handle(), 0);
    EXPECT_FALSE(c.Active());
  }
  EventLog log;  // outlives the socket, whose worker may still report into it
  TAClientSocket c;
  c.SetMode(rmThreadBlocking);
  c.SetAddress("127.0.0.1");
  c.SetService("daytime");
  log.Attach(c);
  c.SetActive(true);
  ASSERT_FALSE(log.Get().empty());
  EXPECT_EQ(log.Get().front(), "service 13");
  c.SetActive(false);

  // A local address that is not ours.
  TAClientSocket bad;
  bad.SetMode(rmBlocking);
  bad.SetAddress("127.0.0.1");
  bad.SetPort(server.port());
  bad.SetUseIp("192.0.2.1");
  EventLog badLog;
  badLog.Attach(bad);
  bad.SetActive(true);
  EXPECT_EQ(badLog.Get(),
            (std::vector<std::string>{"error " + std::to_string(seInvalidLocalAddress) + " " +
                                      std::to_string(EADDRNOTAVAIL)}));
  EXPECT_EQ(bad.Handle(), 0);
}

TEST(ClientSocket, ThreadModeLooksUpTheNameOnItsWorker) {
  // Open does not wait for the resolver: the worker looks the name up after OnConnecting
  // and reports it before the connect.
  ScriptServer server([](int c) { ReadUntilClosed(c, 2000); });
  EventLog log;
  std::atomic<bool> lookedUpHere{true};
  const auto caller = std::this_thread::get_id();
  TAClientSocket c;
  c.SetHost("localhost");
  c.SetPort(server.port());
  log.Attach(c);
  c.OnHostLookup = [&](TAClientSocket*, const std::string& a) {
    lookedUpHere = std::this_thread::get_id() == caller;
    log.Add("lookup " + a);
  };
  c.SetActive(true);
  ASSERT_TRUE(WaitFor([&] { return c.Active(); }));
  EXPECT_FALSE(lookedUpHere.load());
  EXPECT_EQ(log.Main(), (std::vector<std::string>{"connecting", "lookup 127.0.0.1", "connect"}));
  EXPECT_EQ(c.RemoteAddress(), "127.0.0.1");
  c.SetActive(false);
}

TEST(ClientSocket, EveryAddressOfANameIsTriedInEveryMode) {
  // When nothing listens at one of the name's addresses (127.0.0.9), the connection goes on
  // to the next, whichever comes first: the name looked up by Open, or before it by Resolve,
  // which makes the first address the Address.
  if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no private network here";
  const std::string orders[] = {"127.0.0.9 srv.kelvane.test\n127.0.0.5 srv.kelvane.test\n",
                                "127.0.0.5 srv.kelvane.test\n127.0.0.9 srv.kelvane.test\n"};
  kvtest::Stage stage;
  for (TARunningMode mode : {rmThreadBlocking, rmNonBlocking, rmBlocking}) {
    for (const bool resolveFirst : {false, true})
      for (const std::string& hosts : orders) {
        SCOPED_TRACE(ModeName(mode) + (resolveFirst ? ", resolved first: " : ": ") + hosts);
        const std::string dir = stage.dir() + "/" + ModeName(mode) + std::to_string(resolveFirst) +
                                std::to_string(&hosts - orders);
        std::filesystem::create_directories(dir);
        const int code = mailtest::InPrivateNetwork(dir, hosts, "nameserver 127.0.0.1\n", [&] {
          const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in a = Loopback(0);
          a.sin_addr.s_addr = inet_addr("127.0.0.5");
          if (bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
              listen(server, 4) != 0)
            return 80;
          EventLog log;
          TAClientSocket c;
          c.SetMode(mode);
          c.SetHost("srv.kelvane.test");
          c.SetPort(BoundPort(server));
          log.Attach(c);
          if (resolveFirst && !c.Resolve()) return 1;
          c.Open();
          const auto ended = [&] {
            for (const std::string& e : log.Get())
              if (e == "connect" || e.rfind("error", 0) == 0) return true;
            return false;
          };
          if (!WaitFor(ended)) return 2;
          return log.Count("connect") == 1 ? 0 : 3;
        });
        EXPECT_EQ(code, 0) << "1: not resolved, 2: no end, 3: not connected, 80: no server";
      }
  }
}

TEST(ClientSocket, SilentAddressesOfANameCostTwiceTheTimeOutInEveryMode) {
  // A name of thirty addresses that never answer: the connect ends, with a time-out, after
  // two of them, within twice the component's Timeout, whatever the mode. No wait ends before
  // its time, so the first address leaves the second no more than its own share and nothing
  // is left for a third. The addresses tried are counted by the kernel; the time is bounded
  // below by what the connect waits for and above by one address more, a margin no load of
  // the machine fills.
  if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no private network here";
  constexpr int kTimeoutMs = kvtest::kSilentConnectMs;
  const std::string timedOut =
      "error " + std::to_string(seConnectFailed) + " " + std::to_string(ETIMEDOUT);
  kvtest::Stage stage;
  for (TARunningMode mode : {rmThreadBlocking, rmNonBlocking, rmBlocking}) {
    SCOPED_TRACE(ModeName(mode));
    const std::string dir = stage.dir() + "/" + ModeName(mode);
    std::filesystem::create_directories(dir);
    const std::string hosts = kvtest::SilentHosts("srv.kelvane.test", 30);
    const int code = mailtest::InPrivateNetwork(dir, hosts, "nameserver 127.0.0.1\n", [&] {
      if (!kvtest::RouteIntoSilence()) return 80;
      EventLog log;
      TAClientSocket c;
      c.SetMode(mode);
      c.SetHost("srv.kelvane.test");
      c.SetPort(37);
      c.SetTimeout(kTimeoutMs);
      log.Attach(c);
      const long begunBefore = kvtest::ConnectionsBegun();
      const auto start = std::chrono::steady_clock::now();
      c.Open();
      if (!WaitFor([&] { return log.Count(timedOut) == 1; }, 60s)) return 1;
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
      const long tried = kvtest::ConnectionsBegun() - begunBefore;
      std::fprintf(stderr, "%s: %lld ms, %ld addresses tried\n", ModeName(mode).c_str(),
                   static_cast<long long>(ms), tried);
      if (begunBefore >= 0 && tried != 2) return 4;
      if (ms < 2 * kTimeoutMs) return 2;
      return ms < 3 * kTimeoutMs ? 0 : 3;
    });
    EXPECT_EQ(code, 0) << "1: no time-out reported, 2: too soon, 3: one address more, 4: not "
                          "two addresses tried, 80: no silent route";
  }
}

// A blocking send its peer does not take in time fails and says so, though part of it went
// out: the bytes go whole or the send fails, never part of them in silence.
TEST(ClientSocket, ABlockingSendThatCannotGoWholeFailsAndSaysSo) {
  std::atomic<bool> release{false};
  ScriptServer server([&](int c) {
    while (!release) std::this_thread::sleep_for(5ms);  // takes nothing meanwhile
    char buf[65536];
    while (recv(c, buf, sizeof buf, 0) > 0) {
    }
  });
  EventLog log;
  TAClientSocket c;
  c.SetMode(rmBlocking);
  c.SetAddress("127.0.0.1");
  c.SetPort(server.port());
  c.SetTimeout(300);
  log.Attach(c);
  c.Open();
  ASSERT_TRUE(WaitFor([&] { return c.Active(); }));
  // Far more than the buffers of both ends hold.
  const std::string data(64 << 20, 'x');
  EXPECT_EQ(c.SendBuf(data.data(), static_cast<int>(data.size())), -1);
  const std::string failed = "error " + std::to_string(seSendFailed) + " " + std::to_string(EAGAIN);
  const std::vector<std::string> events = log.Get();
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [&](const std::string& e) { return e.rfind(failed, 0) == 0; }),
            1)
      << ::testing::PrintToString(events);
  release = true;
}

TEST(ClientSocket, IdleConnectionClosesAfterAutoClose) {
  std::atomic<bool> release{false};
  ScriptServer server([&](int c) {
    while (!release) {
      char b;
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 10) == 1 && recv(c, &b, 1, 0) <= 0) break;
    }
  });
  // Thread mode: counted from the last received data only, although OnWrite keeps firing;
  // the socket's Close without OnAutoClose.
  {
    EventLog log;
    TAClientSocket c;
    c.SetAddress("127.0.0.1");
    c.SetPort(server.port());
    c.SetAutoClose(1);
    log.Attach(c);
    std::atomic<int> writes{0};
    c.OnWrite = [&](TAClientSocket*) { ++writes; };
    auto start = std::chrono::steady_clock::now();
    c.SetActive(true);
    ASSERT_TRUE(WaitFor([&] { return log.Count("disconnect") == 1; }, 4s));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 2500ms);
    EXPECT_GT(writes.load(), 10);
    EXPECT_EQ(log.Count("autoclose"), 0);
    EXPECT_FALSE(c.Active());
  }
  // Non-blocking mode: the timer's tick closes a connection idle for longer, with
  // OnAutoClose first; a tick before that leaves it open.
  {
    EventLog log;
    TAClientSocket c;
    c.SetMode(rmNonBlocking);
    c.SetAddress("127.0.0.1");
    c.SetPort(server.port());
    c.SetAutoClose(1);
    log.Attach(c);
    c.SetActive(true);
    ASSERT_TRUE(WaitFor([&] { return c.Active(); }));
    c.AutoCloseTimer();
    EXPECT_TRUE(c.Active());
    std::this_thread::sleep_for(1100ms);
    c.AutoCloseTimer();
    EXPECT_FALSE(c.Active());
    EXPECT_EQ(log.Main(),
              (std::vector<std::string>{"connecting", "connect", "autoclose", "disconnect"}));
  }
  release = true;
}

TEST(ClientSocket, DatagramPeer) {
  int srv = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(0);
  bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int port = BoundPort(srv);
  for (TARunningMode mode : {rmThreadBlocking, rmNonBlocking}) {
    SCOPED_TRACE(ModeName(mode));
    EventLog log;
    TAClientSocket c;
    c.SetMode(mode);
    c.SetType(stDatagram);
    c.SetAddress("127.0.0.1");
    c.SetPort(port);
    log.Attach(c);
    std::mutex m;
    std::vector<std::string> got;
    c.OnRead = [&](TAClientSocket* s) {
      char buf[64];
      int n = s->ReceiveBuf(buf, sizeof buf);
      std::lock_guard<std::mutex> g(m);
      got.emplace_back(buf, n > 0 ? n : 0);
    };
    c.SetActive(true);
    ASSERT_TRUE(WaitFor([&] { return c.Active(); }));
    ASSERT_EQ(c.SendText("ping"), 4);
    char buf[16];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ASSERT_EQ(recvfrom(srv, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len), 4);
    // An empty datagram is no end; the ones around it arrive.
    sendto(srv, "one", 3, 0, reinterpret_cast<sockaddr*>(&from), len);
    sendto(srv, "", 0, 0, reinterpret_cast<sockaddr*>(&from), len);
    sendto(srv, "two", 3, 0, reinterpret_cast<sockaddr*>(&from), len);
    ASSERT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> g(m);
      return got.size() == 2;
    }));
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(c.Active());
    EXPECT_EQ(log.Count("disconnect"), 0);
  }
  close(srv);
}

TEST(ClientSocket, OpenWhileConnectingOpensOnce) {
  ScriptServer server([](int c) { ReadUntilClosed(c, 2000); });
  EventLog log;
  TAClientSocket c;
  c.SetMode(rmNonBlocking);
  c.SetAddress("127.0.0.1");
  c.SetPort(server.port());
  log.Attach(c);
  c.SetActive(true);
  int first = c.Handle();
  EXPECT_FALSE(c.Active());  // connecting until the loop reports it
  c.SetActive(true);
  c.Open();
  EXPECT_EQ(c.Handle(), first);
  ASSERT_TRUE(WaitFor([&] { return c.Active(); }));
  // A moment for a second connection that must not come.
  WaitFor([] { return false; }, 100ms);
  EXPECT_EQ(server.accepted.load(), 1);
  EXPECT_EQ(log.Count("connect"), 1);
}

TEST(ClientSocket, WorkersNeverOutliveWhatTheyServe) {
  ScriptServer server([](int c) {
    send(c, "x", 1, MSG_NOSIGNAL);
    ReadUntilClosed(c, 500);
  });
  // Close and Open again at once, many times: an old worker must neither use the new
  // connection nor make the component forget the new worker, and no descriptor is left.
  const int fdsBefore = OpenDescriptors();
  {
    TAClientSocket c;
    c.SetAddress("127.0.0.1");
    c.SetPort(server.port());
    std::atomic<int> reads{0};
    c.OnRead = [&](TAClientSocket* s) {
      s->ReceiveText();
      ++reads;
    };
    for (int i = 0; i < 30; ++i) {
      c.Open();
      if (i % 3 == 0) WaitFor([&] { return c.Active(); }, 1s);
      c.Close();
    }
    c.Open();
    ASSERT_TRUE(WaitFor([&] { return reads.load() >= 1 && c.Active(); }));
  }
  // The script server's side of the last connection closes when it sees the end.
  WaitFor([&] { return OpenDescriptors() == fdsBefore; }, 2s);
  EXPECT_EQ(OpenDescriptors(), fdsBefore);
  // A handler may destroy the component on the worker's own thread; a component destroyed
  // from another thread while its worker reads waits for it.
  {
    std::atomic<bool> gone{false};
    auto* c = new TAClientSocket;
    c->SetAddress("127.0.0.1");
    c->SetPort(server.port());
    c->OnRead = [&gone](TAClientSocket* s) {
      std::atomic<bool>* flag = &gone;  // the handler goes with the component
      delete s;
      *flag = true;
    };
    c->Open();
    ASSERT_TRUE(WaitFor([&] { return gone.load(); }));
  }
  for (int i = 0; i < 10; ++i) {
    auto c = std::make_unique<TAClientSocket>();
    c->SetAddress("127.0.0.1");
    c->SetPort(server.port());
    EventLog log;
    log.Attach(*c);
    c->OnRead = [](TAClientSocket*) { std::this_thread::sleep_for(2ms); };
    c->Open();
    if (i % 2) WaitFor([&] { return c->Active(); }, 1s);
    c.reset();  // no OnDisconnect from a destroyed component
    EXPECT_EQ(log.Count("disconnect"), 0);
  }
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
