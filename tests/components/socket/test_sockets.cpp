// The socket family on loopback: port choice, operations without a socket, stream and
// datagram servers with their events, closing, and the datagram sender.
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "components/socket/ADatagramSocket.h"
#include "components/socket/AServerSocket.h"
#include "components/socket/detail/SocketWatch.h"
#include "tests/components/socket/socket_helpers.h"

using namespace socktest;

namespace {

// How long an answer that is due may take on a busy machine; the exchanges return as it comes.
constexpr int kAnswerDueMs = 10000;

// Events as they happen, from any thread.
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
  bool Has(const std::string& e) {
    std::lock_guard<std::mutex> g(m_);
    for (auto& x : events_)
      if (x == e) return true;
    return false;
  }

 private:
  std::mutex m_;
  std::vector<std::string> events_;
};

struct ServerErrors {
  std::mutex m;
  std::vector<std::pair<TASocketError, int>> list;
  void Bind(TAServerSocket& s) {
    s.OnError = [this](TAServerSocket*, TASocketError e, int code, const std::string& text,
                       TAServerClientSocket*) {
      std::lock_guard<std::mutex> g(m);
      list.push_back({e, code});
      EXPECT_FALSE(text.empty());
    };
  }
};

}  // namespace

TEST(SocketBase, PortThatIsNoPortNumberFallsBackToTheServiceName) {
  struct Case {
    int port;
    std::string service;
    bool opens;
  };
  // 0 and negative are no port numbers; an empty or unknown service leaves no socket, and
  // says so: OnError with the code of a name that is not known, never a silent failure.
  for (const Case& c :
       {Case{0, "", false}, Case{-5, "", false}, Case{0, "no-such-service-kv", false}}) {
    TAServerSocket s;
    s.SetType(stDatagram);
    s.SetPort(c.port);
    s.SetService(c.service);
    ServerErrors errors;
    errors.Bind(s);
    s.SetActive(true);
    EXPECT_EQ(s.Active(), c.opens) << c.port;
    EXPECT_EQ(s.Handle(), 0);
    EXPECT_EQ(s.LastError(), EAI_NONAME) << c.port << " " << c.service;
    ASSERT_EQ(errors.list.size(), 1u) << c.port << " " << c.service;
    EXPECT_EQ(errors.list[0], std::make_pair(seInvalidService, EAI_NONAME));
  }
  // 65535 is a port like any other.
  {
    TAServerSocket s;
    s.SetType(stDatagram);
    s.SetUseIp("127.0.0.1");
    s.SetPort(65535);
    s.SetActive(true);
    EXPECT_TRUE(s.Active());
    EXPECT_EQ(s.LocalPort(), 65535);
    s.SetActive(false);
  }
  // A datagram socket with no port says why its send failed, never "Success".
  {
    TADatagramSocket d;
    d.SetAddress("127.0.0.1");
    d.SetService("no-such-service-kv");
    EXPECT_EQ(d.SendBuf("x", 1), 0);
    EXPECT_EQ(d.LastError(), EAI_NONAME);
    EXPECT_EQ(d.LastErrorText(), SocketErrorText(EAI_NONAME));
  }
  // A known service name gives its port and fires OnServiceLookup with it.
  TADatagramSocket d;
  d.SetService("daytime");
  d.SetAddress("127.0.0.1");
  int looked = -1;
  d.OnServiceLookup = [&](TASocket*, int port) { looked = port; };
  EXPECT_EQ(d.SendBuf("x", 1), 1);
  EXPECT_EQ(looked, 13);
  EXPECT_EQ(d.RemotePort(), -1);  // Active is false: the peer is not told
}

TEST(SocketBase, OperationsWithoutASocketReportNotConnected) {
  TAAbstractClientSocket c;
  std::vector<std::pair<TASocketError, int>> seen;
  std::string text;
  c.OnError = [&](TASocket*, TASocketError e, int code, const std::string& t) {
    seen.push_back({e, code});
    text = t;
  };
  char buf[8];
  EXPECT_EQ(c.ReceiveLength(), 0);
  EXPECT_EQ(c.ReceiveBuf(buf, sizeof buf), 0);
  EXPECT_EQ(c.SendBuf("abc", 3), 0);
  EXPECT_EQ(c.SendText("abc"), 0);
  ASSERT_EQ(seen.size(), 4u);
  for (auto& s : seen) EXPECT_EQ(s, std::make_pair(seNotConnected, ENOTCONN));
  EXPECT_EQ(text, SocketErrorText(ENOTCONN));
  EXPECT_EQ(c.RemotePort(), -1);
  EXPECT_EQ(c.LocalPort(), -1);
  EXPECT_EQ(c.LocalHost(), "");
  EXPECT_EQ(c.Timeout(), 15000);
}

TEST(ServerSocket, StreamServerOnAPortInUseFailsWithInvalidLocalAddress) {
  int port = FreePort();
  TAServerSocket first, second;
  for (auto* s : {&first, &second}) {
    s->SetType(stStream);
    s->SetPort(port);
  }
  first.SetActive(true);
  ASSERT_TRUE(first.Active());
  ServerErrors errors;
  errors.Bind(second);
  second.SetActive(true);
  EXPECT_FALSE(second.Active());
  EXPECT_EQ(second.Handle(), 0);
  ASSERT_EQ(errors.list.size(), 1u);
  EXPECT_EQ(errors.list[0], std::make_pair(seInvalidLocalAddress, EADDRINUSE));
}

// The Time and Daytime servers answer in OnClientConnect and close the connection there.
TEST(ServerSocket, ConnectHandlerThatAnswersAndClosesRemovesTheConnection) {
  TAServerSocket s;
  s.SetPort(FreePort());
  EventLog log;
  s.OnListen = [&](TAServerSocket*) { log.Add("listen"); };
  s.OnThreadStart = [&](TAServerSocket*, TAServerClientThread*) { log.Add("threadstart"); };
  s.OnAccept = [&](TAServerSocket*, TAServerClientSocket*) { log.Add("accept"); };
  s.OnAcceptEx = [&](TAServerSocket*, TAServerClientSocket*, bool&) { log.Add("acceptex"); };
  s.OnClientConnect = [&](TAServerSocket*, TAServerClientSocket* c) {
    log.Add("connect " + c->RemoteAddress());
    EXPECT_EQ(c->SendText("hello\r\n"), 7);
    c->Close();
    log.Add("closed");
  };
  s.OnThreadEnd = [&](TAServerSocket* /*srv*/, TAServerClientThread*) { log.Add("threadend"); };
  s.OnClientDisconnect = [&](TAServerSocket*, TAServerClientSocket*) { log.Add("disconnect"); };
  s.OnClientWrite = [&](TAServerSocket*, TAServerClientSocket*) { log.Add("write"); };
  s.SetActive(true);
  ASSERT_TRUE(s.Active());
  bool closed = false;
  EXPECT_EQ(TcpExchange(s.Port(), "", &closed), "hello\r\n");
  EXPECT_TRUE(closed);
  ASSERT_TRUE(WaitUntil([&] { return log.Has("closed"); }));
  EXPECT_EQ(log.Get(),
            (std::vector<std::string>{"listen", "threadstart", "accept", "acceptex",
                                      "connect 127.0.0.1", "threadend", "disconnect", "closed"}));
  EXPECT_EQ(s.NumClients(), 0);
  EXPECT_EQ(s.NumThreads(), 0);
  EXPECT_EQ(s.Clients(0), nullptr);
  EXPECT_EQ(s.Clients(-1), nullptr);
}

TEST(ServerSocket, RefusedConnectionIsRemovedWithoutConnectEvent) {
  TAServerSocket s;
  s.SetPort(FreePort());
  EventLog log;
  s.OnAcceptEx = [&](TAServerSocket*, TAServerClientSocket*, bool& accept) { accept = false; };
  s.OnClientConnect = [&](TAServerSocket*, TAServerClientSocket*) { log.Add("connect"); };
  s.OnThreadEnd = [&](TAServerSocket*, TAServerClientThread*) { log.Add("threadend"); };
  s.OnClientDisconnect = [&](TAServerSocket*, TAServerClientSocket*) { log.Add("disconnect"); };
  s.SetActive(true);
  bool closed = false;
  EXPECT_EQ(TcpExchange(s.Port(), "", &closed), "");
  EXPECT_TRUE(closed);
  ASSERT_TRUE(WaitUntil([&] { return log.Has("disconnect"); }));
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"threadend", "disconnect"}));
}

TEST(ServerSocket, ReadEventsDeliverTheDataAndTheTextEndsAtAZeroByte) {
  TAServerSocket s;
  s.SetPort(FreePort());
  EventLog log;
  s.OnClientRead = [&](TAServerSocket*, TAServerClientSocket* c) {
    log.Add("read " + c->ReceiveText());
    EXPECT_EQ(c->SendText("ok"), 2);
  };
  s.OnClientDisconnect = [&](TAServerSocket*, TAServerClientSocket*) { log.Add("disconnect"); };
  s.SetActive(true);
  int c = Connect(s.Port());
  ASSERT_GE(c, 0);
  std::string data("abc\0def", 7);
  send(c, data.data(), data.size(), 0);
  EXPECT_EQ(ReadAtLeast(c, 2), "ok");
  ASSERT_TRUE(WaitUntil([&] { return s.NumClients() == 1; }));
  EXPECT_GE(s.Clients(0)->TimerVal(), 1);
  close(c);  // the peer's close removes the connection
  ASSERT_TRUE(WaitUntil([&] { return log.Has("disconnect"); }));
  EXPECT_EQ(log.Get()[0], "read abc");
  EXPECT_EQ(s.NumClients(), 0);
}

TEST(ServerSocket, SendToAPeerThatResetRaisesNoSignalAndReportsTheFailure) {
  TAServerSocket s;
  s.SetPort(FreePort());
  std::atomic<bool> peerGone{false};
  std::atomic<int> results{0};
  std::atomic<int> errorKind{-1};
  s.OnClientConnect = [&](TAServerSocket*, TAServerClientSocket* c) {
    c->OnError = [&](TASocket*, TASocketError e, int, const std::string&) { errorKind = e; };
    WaitUntil([&] { return peerGone.load(); });
    std::string big(1 << 16, 'x');
    int r = 0;
    for (int i = 0; i < 20 && r >= 0; ++i) r = c->SendBuf(big.data(), static_cast<int>(big.size()));
    results = r;
  };
  s.SetActive(true);
  int c = Connect(s.Port());
  linger lg{1, 0};  // close with a reset
  setsockopt(c, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  close(c);
  peerGone = true;
  ASSERT_TRUE(WaitUntil([&] { return errorKind.load() != -1; }));
  EXPECT_EQ(errorKind.load(), seSendFailed);
  EXPECT_EQ(results.load(), -1);
  // The failed connection does not stay listed.
  EXPECT_TRUE(WaitUntil([&] { return s.NumClients() == 0; }));
}

TEST(ServerSocket, AutoCloseClosesOneIdleConnectionPerTickTheNewestFirst) {
  TAServerSocket s;
  s.SetPort(FreePort());
  s.SetAutoClose(1);
  std::vector<int> order;
  std::mutex m;
  s.OnAutoClose = [&](TAServerSocket*, TAServerClientSocket* c) {
    std::lock_guard<std::mutex> g(m);
    order.push_back(c->RemotePort());
  };
  s.SetActive(true);
  std::vector<int> clients, ports;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(Connect(s.Port()));
    sockaddr_in me{};
    socklen_t len = sizeof me;
    getsockname(clients.back(), reinterpret_cast<sockaddr*>(&me), &len);
    ports.push_back(ntohs(me.sin_port));
    ASSERT_TRUE(WaitUntil([&] { return s.NumClients() == i + 1; }));
  }
  ASSERT_TRUE(WaitUntil([&] { return s.NumClients() == 2; }, 7000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(s.NumClients(), 2);  // one per tick
  {
    std::lock_guard<std::mutex> g(m);
    ASSERT_EQ(order.size(), 1u);
    EXPECT_EQ(order[0], ports[2]);
  }
  bool closed = false;
  ReadAll(clients[2], 500, &closed);
  EXPECT_TRUE(closed);
  for (int c : clients) close(c);
}

TEST(ServerSocket, ConnectionsBeyondTheCapAreClosedAtOnce) {
  TAServerSocket s;
  s.SetPort(FreePort());
  s.SetMaxClients(2);
  s.SetActive(true);
  int a = Connect(s.Port()), b = Connect(s.Port());
  ASSERT_TRUE(WaitUntil([&] { return s.NumClients() == 2; }));
  int c = Connect(s.Port());
  bool closed = false;
  ReadAll(c, 2000, &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(s.NumClients(), 2);
  close(a);  // a place comes free
  ASSERT_TRUE(WaitUntil([&] { return s.NumClients() == 1; }));
  int d = Connect(s.Port());
  EXPECT_TRUE(WaitUntil([&] { return s.NumClients() == 2; }));
  for (int x : {b, c, d}) close(x);
}

// A burst larger than the cap waits in the backlog while the places are busy for a moment:
// every client is answered, none is accepted only to be closed.
TEST(ServerSocket, ABurstBeyondTheCapWaitsForAPlace) {
  TAServerSocket s;
  s.SetPort(FreePort());
  s.SetMaxClients(1);
  s.OnClientConnect = [](TAServerSocket*, TAServerClientSocket* c) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(c->SendText("hello\r\n"), 7);
    c->Close();
  };
  s.SetActive(true);
  std::vector<int> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(Connect(s.Port()));
  for (int c : clients) {
    EXPECT_EQ(ReadAll(c, 3000), "hello\r\n");
    close(c);
  }
}

TEST(ServerSocket, CloseWaitsForRunningHandlersReleasesThePortAndLeavesNoThread) {
  const int baseline = BaselineThreads();
  int port = FreePort();
  TAServerSocket s;
  s.SetPort(port);
  std::atomic<int> inHandler{0}, finished{0};
  s.OnClientConnect = [&](TAServerSocket*, TAServerClientSocket* c) {
    ++inHandler;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(c->SendText("late"), 4);  // the close waits for the handler to be through
    ++finished;
  };
  for (int round = 0; round < 3; ++round) {
    s.SetActive(true);
    ASSERT_TRUE(s.Active()) << round;
    std::vector<int> clients;
    for (int i = 0; i < 4; ++i) clients.push_back(Connect(port));
    ASSERT_TRUE(WaitUntil([&] { return inHandler.load() == 4 * (round + 1); }));
    s.SetActive(false);
    EXPECT_EQ(finished.load(), inHandler.load());  // Close joined the handlers
    EXPECT_EQ(s.NumClients(), 0);
    EXPECT_EQ(Connect(port), -1);  // the port is released
    for (int c : clients) close(c);
  }
  EXPECT_EQ(ThreadCount(), baseline);
}

TEST(ServerSocket, AConnectionAcceptedBeforeACloseIsAnswered) {
  // The connection's thread is slow to come to its handler (a loaded machine) and the server
  // is switched off meanwhile: the connection is still answered, not closed with 0 bytes.
  TAServerSocket s;
  s.SetPort(FreePort());
  std::atomic<bool> accepted{false};
  s.OnAccept = [&](TAServerSocket*, TAServerClientSocket*) {
    accepted = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  s.OnClientConnect = [&](TAServerSocket*, TAServerClientSocket* c) {
    EXPECT_EQ(c->SendText("answer"), 6);
    c->Close();
  };
  s.SetActive(true);
  ASSERT_TRUE(s.Active());
  const int client = Connect(s.Port());
  ASSERT_GE(client, 0);
  ASSERT_TRUE(WaitUntil([&] { return accepted.load(); }));
  s.SetActive(false);
  bool closed = false;
  EXPECT_EQ(ReadAll(client, 3000, &closed), "answer");
  EXPECT_TRUE(closed);
  close(client);
}

TEST(ServerSocket, ReopensAfterServingDespiteConnectionsInTimeWait) {
  int port = FreePort();
  TAServerSocket s;
  s.SetPort(port);
  s.OnClientConnect = [&](TAServerSocket*, TAServerClientSocket* c) {
    EXPECT_EQ(c->SendText("t"), 1);
    c->Close();  // the server closes first: its side goes to TIME_WAIT
  };
  for (int round = 0; round < 3; ++round) {
    s.SetActive(true);
    ASSERT_TRUE(s.Active()) << round;
    EXPECT_EQ(TcpExchange(port), "t");
    s.SetActive(false);
  }
}

TEST(ServerSocket, DatagramServerHandsOverEveryDatagramAnEmptyOneToo) {
  const int baseline = BaselineThreads();
  TAServerSocket s;
  s.SetType(stDatagram);
  s.SetPort(FreePort(SOCK_DGRAM));
  EventLog log;
  s.OnDatagram = [&](TAServerSocket*, TAServerDatagramSocket* v) {
    EXPECT_EQ(v->SendBuf("early", 5), 0);  // nothing read yet: no sender to answer
    EXPECT_EQ(v->RemoteAddress(), "0.0.0.0");
    char buf[64];
    int n = v->ReceiveBuf(buf, sizeof buf);
    log.Add(std::to_string(n));
    std::string answer = "got " + std::to_string(n);
    v->SendBuf(answer.data(), static_cast<int>(answer.size()));
  };
  s.SetActive(true);
  bool answered = false;
  EXPECT_EQ(UdpExchange(s.Port(), "", kAnswerDueMs, &answered), "got 0");
  EXPECT_TRUE(answered);
  EXPECT_EQ(UdpExchange(s.Port(), "abcd", kAnswerDueMs), "got 4");
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"0", "4"}));
  EXPECT_TRUE(s.Active());
  EXPECT_NE(s.Handle(), 0);
  s.SetActive(false);
  EXPECT_EQ(ThreadCount(), baseline);
}

TEST(ServerSocket, DatagramNotReadByItsHandlerIsOfferedAgainAndLongOnesAreCut) {
  TAServerSocket s;
  s.SetType(stDatagram);
  s.SetPort(FreePort(SOCK_DGRAM));
  std::atomic<int> offers{0};
  s.OnDatagram = [&](TAServerSocket*, TAServerDatagramSocket* v) {
    if (++offers == 1) return;  // not read: it stays for the next offer
    char buf[8];
    int n = v->ReceiveBuf(buf, sizeof buf);  // at most 8 bytes, as recvfrom gives them
    std::string answer = std::to_string(n) + ":" + std::string(buf, static_cast<size_t>(n));
    v->SendBuf(answer.data(), static_cast<int>(answer.size()));
  };
  s.SetActive(true);
  EXPECT_EQ(UdpExchange(s.Port(), std::string(60000, 'y'), kAnswerDueMs), "8:yyyyyyyy");
  EXPECT_EQ(offers.load(), 2);
  EXPECT_EQ(UdpExchange(s.Port(), "short", kAnswerDueMs), "5:short");
}

TEST(ServerSocket, DatagramWithoutHandlerStaysQueued) {
  int port = FreePort(SOCK_DGRAM);
  {
    TAServerSocket s;
    s.SetType(stDatagram);
    s.SetPort(port);
    s.SetActive(true);
    UdpExchange(port, "kept", 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int waiting = 0;
    ioctl(s.Handle(), FIONREAD, &waiting);
    EXPECT_EQ(waiting, 4);
  }
}

TEST(ServerSocket, ReopeningRunsACompleteNewOpen) {
  TAServerSocket s;
  s.SetType(stDatagram);
  s.SetPort(FreePort(SOCK_DGRAM));
  int listens = 0;
  s.OnListen = [&](TAServerSocket*) { ++listens; };
  s.OnDatagram = [&](TAServerSocket*, TAServerDatagramSocket* v) {
    char b[16];
    int n = v->ReceiveBuf(b, sizeof b);
    v->SendBuf(b, n);
  };
  for (int i = 0; i < 5; ++i) {
    s.SetActive(true);
    EXPECT_EQ(UdpExchange(s.Port(), "echo", kAnswerDueMs), "echo");
    s.SetActive(false);
    EXPECT_EQ(s.Handle(), 0);
  }
  EXPECT_EQ(listens, 5);
}

TEST(ServerSocket, BlockingModeAcceptsOneConnectionInTheCaller) {
  int port = FreePort();
  TAServerSocket s;
  s.SetPort(port);
  s.SetMode(rmBlocking);
  EventLog log;
  s.OnListen = [&](TAServerSocket*) { log.Add("listen"); };
  s.OnClientConnect = [&](TAServerSocket*, TAServerClientSocket* c) {
    log.Add("connect");
    EXPECT_EQ(c->SendText("b"), 1);
  };
  std::thread peer([&] {
    WaitUntil([&] { return log.Has("listen"); });
    EXPECT_EQ(TcpExchange(port, "", nullptr).substr(0, 1), "b");
  });
  s.SetActive(true);  // returns once the peer connected
  EXPECT_TRUE(s.Active());
  EXPECT_EQ(s.NumClients(), 1);
  s.SetActive(false);
  peer.join();
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"listen", "connect"}));
}

// The wait a non-blocking socket sets (its connect's share of the budget, a deadline) never
// ends before its time: the next address of a name gets what is left of the budget, so a wait
// that ended early would hand a further address a sliver of time. The walk arms waits over a
// second long at 25 ms apart, so that whatever rounding the event loop does to a wait falls on
// some of them.
TEST(SocketWatch, AWaitNeverEndsBeforeItsTime) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  using Clock = std::chrono::steady_clock;
  struct Wait {
    int ms;
    std::unique_ptr<kv::sockets::SocketWatch> watch;
    Clock::time_point armed, ended;
    bool done = false;
  };
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<Wait> waits(40);
  for (size_t i = 0; i < waits.size(); ++i) {
    Wait& w = waits[i];
    w.ms = 1000 + static_cast<int>(i) * 25;
    w.watch = std::make_unique<kv::sockets::SocketWatch>(
        fds[0], [] {}, nullptr);
    w.armed = Clock::now();
    w.watch->ArmDeadline(w.ms, [&w] {
      w.ended = Clock::now();
      w.done = true;
    });
  }
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (std::any_of(waits.begin(), waits.end(), [](const Wait& w) { return !w.done; }) &&
         Clock::now() < deadline)
    app.processEvents(QEventLoop::AllEvents, 20);
  for (const Wait& w : waits) {
    SCOPED_TRACE(w.ms);
    ASSERT_TRUE(w.done);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(w.ended - w.armed).count(),
              int64_t{w.ms} * 1000);
  }
  waits.clear();
  close(fds[0]);
  close(fds[1]);
}

TEST(ServerSocket, NonBlockingModeDeliversEventsOnTheEventLoop) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  int port = FreePort();
  TAServerSocket s;
  s.SetPort(port);
  s.SetMode(rmNonBlocking);
  EventLog log;
  const auto loop = std::this_thread::get_id();
  s.OnClientConnect = [&](TAServerSocket*, TAServerClientSocket*) {
    EXPECT_EQ(std::this_thread::get_id(), loop);
    log.Add("connect");
  };
  s.OnClientWrite = [&](TAServerSocket*, TAServerClientSocket*) { log.Add("write"); };
  s.OnClientRead = [&](TAServerSocket*, TAServerClientSocket* c) {
    std::string t = c->ReceiveText();
    log.Add("read " + t);
    EXPECT_EQ(c->SendText("re:" + t), static_cast<int>(t.size()) + 3);
  };
  s.OnClientDisconnect = [&](TAServerSocket*, TAServerClientSocket*) { log.Add("disconnect"); };
  s.SetActive(true);
  ASSERT_TRUE(s.Active());
  std::string reply;
  std::thread peer([&] {
    int c = Connect(port);
    send(c, "ping", 4, 0);
    // The answer, however late it comes; then the connection stays open a while, long
    // enough for write notifications that keep coming to show.
    reply = ReadAtLeast(c, 7);
    reply += ReadAll(c, 700);
    close(c);
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!log.Has("disconnect") && std::chrono::steady_clock::now() < deadline)
    app.processEvents(QEventLoop::AllEvents, 20);
  peer.join();
  EXPECT_EQ(reply, "re:ping");
  // The write notification comes once; whether before or after the first read is the
  // event loop's business.
  auto events = log.Get();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events.front(), "connect");
  EXPECT_EQ(events.back(), "disconnect");
  EXPECT_EQ(std::count(events.begin(), events.end(), "write"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "read ping"), 1);
  s.SetActive(false);
  // The watches go by deleteLater; a loop that ends here must still run those deletions.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(ServerSocket, NonBlockingWriteComesAgainAfterAFullBuffer) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  int port = FreePort();
  TAServerSocket s;
  s.SetPort(port);
  s.SetMode(rmNonBlocking);
  std::atomic<int> writes{0}, refused{0};
  const std::string chunk(1 << 16, 'z');
  s.OnClientWrite = [&](TAServerSocket*, TAServerClientSocket* c) {
    ++writes;
    // Fill the connection until it refuses; the next notification says when to go on.
    for (int i = 0; i < 1000; ++i)
      if (c->SendBuf(chunk.data(), static_cast<int>(chunk.size())) < 0) {
        ++refused;
        break;
      }
  };
  s.SetActive(true);
  int c = Connect(port);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (refused.load() < 1 && std::chrono::steady_clock::now() < deadline)
    app.processEvents(QEventLoop::AllEvents, 20);
  ASSERT_EQ(refused.load(), 1);
  EXPECT_EQ(writes.load(), 1);  // no notification while the buffer stays full
  // The peer reads whatever has come while the loop runs, until there is room again: reading
  // until a pause instead left data in flight on a busy machine, and the buffer stayed full.
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<char> sink(1 << 16);
  while (writes.load() < 2 && std::chrono::steady_clock::now() < deadline) {
    while (recv(c, sink.data(), sink.size(), MSG_DONTWAIT) > 0) {
    }
    app.processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_GE(writes.load(), 2);
  close(c);
  s.SetActive(false);
  // The watches go by deleteLater; a loop that ends here must still run those deletions.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(DatagramSocket, SendsToItsHostAndKeepsTheDestinationOfItsFirstSend) {
  int port = FreePort(SOCK_DGRAM);
  int r = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = Loopback(port);
  ASSERT_EQ(bind(r, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  TADatagramSocket d;
  EXPECT_EQ(d.Timeout(), 5000);
  d.SetHost("localhost");
  d.SetPort(port);
  std::string looked;
  d.OnHostLookup = [&](TASocket*, const std::string& addr) { looked = addr; };
  EXPECT_EQ(d.SendBuf("one", 3), 3);
  EXPECT_EQ(looked, "127.0.0.1");
  int handle = d.Handle();
  d.SetHost("192.0.2.1");  // too late: the destination is fixed
  EXPECT_EQ(d.SendBuf("two", 3), 3);
  // Larger than any datagram: fails, keeps the socket for the next send.
  std::string huge(70000, 'x');
  EXPECT_EQ(d.SendBuf(huge.data(), static_cast<int>(huge.size())), 0);
  EXPECT_EQ(d.LastError(), EMSGSIZE);
  EXPECT_EQ(d.LastErrorText(), SocketErrorText(EMSGSIZE));
  EXPECT_EQ(d.SendBuf("three", 5), 5);
  EXPECT_EQ(d.Handle(), handle);
  EXPECT_EQ(d.LastError(), EMSGSIZE);  // kept after a later success
  char buf[16];
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) {
    ssize_t n = recv(r, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) got.emplace_back(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three"}));
  close(r);
}

TEST(DatagramSocket, FailedPreparationLeavesNoSocket) {
  TADatagramSocket d;
  d.SetAddress("127.0.0.1");
  EXPECT_EQ(d.SendBuf("x", 1), 0);  // Port 0 and no service
  EXPECT_EQ(d.Handle(), 0);
  EXPECT_EQ(d.LastError(), EAI_NONAME);  // a failure with its cause, not "Success"
  d.SetPort(FreePort(SOCK_DGRAM));
  d.SetUseIp("192.0.2.55");  // not ours: bind fails
  EXPECT_EQ(d.SendBuf("x", 1), 0);
  EXPECT_EQ(d.LastError(), EADDRNOTAVAIL);
  EXPECT_EQ(d.Handle(), 0);
  d.SetUseIp("");
  EXPECT_EQ(d.SendBuf("x", 1), 1);  // the whole preparation is tried again
}
