// The whois client against a small whois server of the test's own on loopback (its port
// chosen by the system): the query on the wire, the answer's lines however it is cut, the end
// by the server, by the caller, by silence and by size, and the failures before a connection.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "components/lookup/AWhoisClient.h"
#include "tests/components/mailtransport/mail_peers.h"
#include "tests/harness/fuzz.h"
#include "tests/harness/harness.h"

using namespace std::chrono_literals;

namespace {

// Answers each connection by a script: it gets the descriptor and the query line (without
// CR LF); the connection is closed when the script returns, unless it says to keep it.
class WhoisServer {
 public:
  using Script = std::function<bool(int fd, const std::string& query)>;
  explicit WhoisServer(Script script, in_addr_t address = htonl(INADDR_LOOPBACK))
      : script_(std::move(script)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 4);
    thread_ = std::thread([this] { run(); });
  }
  ~WhoisServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
    for (int c : kept_) close(c);
  }
  int port() const { return port_; }
  std::vector<std::string> raw() {
    std::lock_guard<std::mutex> g(m_);
    return raw_;
  }
  int connections() const { return connections_.load(); }

 private:
  void run() {
    while (!stop_) {
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      ++connections_;
      std::string got;
      char buf[256];
      timeval tv{5, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      while (got.find("\r\n") == std::string::npos && got.size() < 4096) {
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, std::size_t(n));
      }
      {
        std::lock_guard<std::mutex> g(m_);
        raw_.push_back(got);
      }
      if (script_(c, got.substr(0, got.find("\r\n"))))
        kept_.push_back(c);
      else
        close(c);
    }
  }
  Script script_;
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  std::mutex m_;
  std::vector<std::string> raw_;
  std::vector<int> kept_;
};

void sendAll(int fd, const std::string& s) {
  (void)!send(fd, s.data(), s.size(), MSG_NOSIGNAL);
}

// What the component reported, waited for across its worker thread.
struct Reports {
  std::mutex m;
  std::condition_variable cv;
  int whois = 0;
  std::vector<std::string> lines;  // as OnWhois saw them
  std::vector<std::pair<TASocketError, int>> errors;

  void attach(TAWhoisClient& c) {
    c.OnWhois = [this, &c](QObject* sender) {
      std::lock_guard<std::mutex> g(m);
      EXPECT_EQ(sender, &c);
      ++whois;
      lines = c.Lines().Strings();
      cv.notify_all();
    };
    c.OnError = [this, &c](QObject* sender, TASocketError e, int code, const std::string& text) {
      std::lock_guard<std::mutex> g(m);
      EXPECT_EQ(sender, &c);
      EXPECT_FALSE(text.empty());
      errors.emplace_back(e, code);
      cv.notify_all();
    };
  }
  bool waitFor(const std::function<bool()>& what, std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, limit, what);
  }
};

TEST(Whois, QueryAndAnswerLines) {
  // The answer waits until the second start has been tried, so that it meets an active query.
  std::atomic<bool> release{false};
  WhoisServer server([&](int fd, const std::string&) {
    while (!release) std::this_thread::sleep_for(5ms);
    sendAll(fd, "Domain: example.com\r\nRegistrar: Test\r\n\r\nlast line without end");
    return false;
  });
  TAWhoisClient c;
  Reports r;
  r.attach(c);
  c.Host = "127.0.0.1";
  c.Port = server.port();
  c.Query = " example.com ";
  c.SetActive(true);
  c.SetActive(true);  // already active: nothing
  release = true;
  ASSERT_TRUE(r.waitFor([&] { return r.whois > 0; }));
  EXPECT_EQ(r.lines, (std::vector<std::string>{"Domain: example.com", "Registrar: Test", "",
                                               "last line without end"}));
  EXPECT_EQ(server.raw(), std::vector<std::string>{" example.com \r\n"}) << "sent unchanged";
  EXPECT_EQ(server.connections(), 1);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_FALSE(c.Active());
  EXPECT_EQ(c.Lines().Strings(), r.lines) << "the answer stays until the next start";
}

TEST(Whois, LinesCutBetweenPiecesAreJoinedAndANewStartEmptiesThem) {
  // Each send arrives as a piece of its own: a line, and a CR LF, cut at a segment's end.
  WhoisServer server([](int fd, const std::string& q) {
    if (q == "split") {
      sendAll(fd, "Domain: exam");
      std::this_thread::sleep_for(300ms);
      sendAll(fd, "ple.test\r\nStatus: ok\r");
      std::this_thread::sleep_for(300ms);
      sendAll(fd, "\nlast");
    } else {
      sendAll(fd, "lf\nonly\n");
    }
    return false;
  });
  TAWhoisClient c;
  Reports r;
  r.attach(c);
  c.Host = "127.0.0.1";
  c.Port = server.port();
  c.Query = "split";
  c.SetActive(true);
  ASSERT_TRUE(r.waitFor([&] { return r.whois == 1; }));
  EXPECT_EQ(r.lines, (std::vector<std::string>{"Domain: example.test", "Status: ok", "last"}));
  c.Query = "again";
  c.SetActive(true);
  ASSERT_TRUE(r.waitFor([&] { return r.whois == 2; }));
  EXPECT_EQ(r.lines, (std::vector<std::string>{"lf", "only"}));
}

TEST(Whois, EndedByTheCallerWhileTheAnswerArrives) {
  std::atomic<bool> release{false}, sent{false};
  WhoisServer server([&](int fd, const std::string&) {
    sendAll(fd, "partial 1\r\npartial 2\r\n");
    sent = true;
    while (!release) std::this_thread::sleep_for(10ms);
    return false;
  });
  TAWhoisClient c;
  Reports r;
  r.attach(c);
  c.Host = "127.0.0.1";
  c.Port = server.port();
  c.Query = "slow";
  c.SetActive(true);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!sent && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(300ms);  // the piece is read meanwhile
  c.SetActive(false);
  release = true;
  ASSERT_TRUE(r.waitFor([&] { return r.whois == 1; }, 2s));
  EXPECT_EQ(r.lines, (std::vector<std::string>{"partial 1", "partial 2"}));
  EXPECT_FALSE(c.Active());
}

TEST(Whois, SilenceAndSizeAreBounded) {
  WhoisServer server([](int fd, const std::string& q) {
    if (q == "silent") {
      sendAll(fd, "one line, then nothing\r\n");
      return true;  // never closes
    }
    sendAll(fd, std::string(5000, 'x') + "\r\n");
    return true;
  });
  TAWhoisClient c;
  Reports r;
  r.attach(c);
  c.Host = "127.0.0.1";
  c.Port = server.port();
  c.IdleTimeout = 1;
  c.Query = "silent";
  c.SetActive(true);
  ASSERT_TRUE(r.waitFor([&] { return !r.errors.empty(); }, 10s));
  EXPECT_EQ(r.errors[0], std::pair(seTimeoutFailed, ETIMEDOUT));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(r.whois, 0);
  EXPECT_FALSE(c.Active());

  c.IdleTimeout = 30;
  c.MaxAnswerSize = 1000;
  c.Query = "flood";
  c.SetActive(true);
  ASSERT_TRUE(r.waitFor([&] { return r.errors.size() == 2; }, 10s));
  EXPECT_EQ(r.errors[1], std::pair(seReceiveFailed, EMSGSIZE));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(r.whois, 0);
  EXPECT_FALSE(c.Active());
}

TEST(Whois, ConnectFailureLeavesItActive) {
  int port = 0;
  {
    WhoisServer gone([](int, const std::string&) { return false; });
    port = gone.port();
  }
  TAWhoisClient c;
  Reports r;
  r.attach(c);
  c.Host = "127.0.0.1";
  c.Port = port;
  c.SetActive(true);
  ASSERT_TRUE(r.waitFor([&] { return !r.errors.empty(); }));
  EXPECT_EQ(r.errors[0], std::pair(seConnectFailed, ECONNREFUSED));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(r.whois, 0);
  EXPECT_TRUE(c.Active()) << "the caller ends a query that never connected";
  EXPECT_EQ(c.ErrorKind(), seConnectFailed);
  c.SetActive(false);
  EXPECT_EQ(r.whois, 0);
}

TEST(Whois, UnknownHostIsReportedOnTheCallersThread) {
  // No name server is reachable in a network of the test's own.
  if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no network namespaces here";
  ASSERT_TRUE(kvtest::enterPrivateNetwork());
  TAWhoisClient c;
  Reports r;
  r.attach(c);
  c.Host = "no-such-host.invalid";
  c.SetActive(true);
  ASSERT_EQ(r.errors.size(), 1u) << "reported before SetActive returned";
  EXPECT_EQ(r.errors[0].first, seRemoteHostNotFound);
  EXPECT_TRUE(c.Active());
  EXPECT_EQ(r.whois, 0);
}

TEST(Whois, EveryAddressOfTheServersNameIsTried) {
  // As the mail clients do: nothing listens on 127.0.0.9, the server is reached on
  // 127.0.0.5, and either address may come first (the resolver would put 127.0.0.1 first
  // whatever the file says).
  if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no private network here";
  const std::string orders[] = {"127.0.0.9 whois.kelvane.test\n127.0.0.5 whois.kelvane.test\n",
                                "127.0.0.5 whois.kelvane.test\n127.0.0.9 whois.kelvane.test\n"};
  kvtest::Stage stage;
  for (const std::string& hosts : orders) {
    SCOPED_TRACE(hosts);
    const std::string dir = stage.dir() + "/names-" + std::to_string(&hosts - orders);
    std::filesystem::create_directories(dir);
    const int code = mailtest::InPrivateNetwork(dir, hosts, "nameserver 127.0.0.1\n", [&] {
      WhoisServer server(
          [](int fd, const std::string&) {
            sendAll(fd, "Domain: example.com\r\n");
            return false;
          },
          inet_addr("127.0.0.5"));
      TAWhoisClient c;
      Reports r;
      r.attach(c);
      c.Host = "whois.kelvane.test";
      c.Port = server.port();
      c.Query = "example.com";
      c.SetActive(true);
      if (!r.waitFor([&] { return r.whois > 0 || !r.errors.empty(); })) return 1;
      if (!r.errors.empty()) return 10 + r.errors[0].second;
      return r.lines == std::vector<std::string>{"Domain: example.com"} ? 0 : 2;
    });
    EXPECT_EQ(code, 0) << "1: no end, 2: wrong answer, 10 and up: 10 + the error's code";
  }
}

TEST(WhoisSplitter, APieceOfEmptyLinesIsSplitInOnePass) {
  // 1 MB of bare line feeds: each line used to be erased from the front of the rest, about
  // a minute of work for this piece.
  TAWhoisLines lines;
  const std::string piece(1 << 20, '\n');
  EXPECT_EQ(SplitWhoisPiece(piece, lines, piece.size()), piece.size());
  EXPECT_EQ(lines.size(), piece.size());

  // The budget ends the piece at the last whole line within it.
  lines.Clear();
  EXPECT_EQ(SplitWhoisPiece("ab\r\ncd\r\nef", lines, 7), 4u);
  EXPECT_EQ(lines.Strings(), std::vector<std::string>{"ab"});

  // Stop is asked while splitting.
  lines.Clear();
  int asked = 0;
  EXPECT_LT(SplitWhoisPiece(piece, lines, piece.size(), [&] { return ++asked == 2; }),
            piece.size());
  EXPECT_EQ(asked, 2);

  struct Case {
    const char* piece;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\nb\r\nc", {"a\nb", "c"}},  // a CR LF further on ends the line first
      {"a\nb\nc\n", {"a", "b", "c"}}, {"x\r\r\ny\r", {"x\r", "y\r"}},
      {"\r\n\r\n", {"", ""}},         {"", {}},
  };
  for (const auto& c : cases) {
    lines.Clear();
    SplitWhoisPiece(c.piece, lines, 1000);
    EXPECT_EQ(lines.Strings(), c.lines) << c.piece;
  }
}

TEST(Whois, AServerStreamingEmptyLinesIsCutAtTheSizeLimit) {
  // A hostile server sends line feeds without end: the answer reaches its 1 MB limit in
  // moments, and the component can be destroyed at any time meanwhile.
  WhoisServer server([](int fd, const std::string&) {
    const std::string chunk(64 * 1024, '\n');
    while (send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
    }
    return false;
  });
  {
    TAWhoisClient c;
    Reports r;
    r.attach(c);
    c.Host = "127.0.0.1";
    c.Port = server.port();
    c.Query = "flood";
    c.SetActive(true);
    ASSERT_TRUE(r.waitFor([&] { return !r.errors.empty(); }, 20s));
    EXPECT_EQ(r.errors[0], std::pair(seReceiveFailed, EMSGSIZE));
    EXPECT_LE(c.Lines().size(), c.MaxAnswerSize);
    EXPECT_LE(c.Lines().HeldBytes(), 8 * c.MaxAnswerSize) << "a few bytes for each received";
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(r.whois, 0);
  }
  for (int round = 0; round < 3; ++round) {
    auto c = std::make_unique<TAWhoisClient>();
    c->Host = "127.0.0.1";
    c->Port = server.port();
    c->SetActive(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(round * round * 10));
    const auto before = std::chrono::steady_clock::now();
    c.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << "destroyed while splitting";
  }
}

TEST(Whois, ZeroBytesCountTowardsTheLimitAndStayInTheirLines) {
  WhoisServer server([](int fd, const std::string& q) {
    if (q == "nul lines") {
      static const char kAnswer[] = "\0Domain: example.test\r\n\0Registrar: x\0y\r\n";
      sendAll(fd, std::string(kAnswer, sizeof kAnswer - 1));
      return false;
    }
    // A stream of zero bytes without end.
    const std::string chunk(64 * 1024, '\0');
    while (send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
    }
    return false;
  });
  TAWhoisClient c;
  Reports r;
  r.attach(c);
  c.Host = "127.0.0.1";
  c.Port = server.port();
  c.Query = "nul lines";
  c.SetActive(true);
  ASSERT_TRUE(r.waitFor([&] { return r.whois == 1; }));
  EXPECT_EQ(r.lines, (std::vector<std::string>{std::string("\0Domain: example.test", 21),
                                               std::string("\0Registrar: x\0y", 15)}));

  c.Query = "nul stream";
  c.QueryTimeout = 0;  // only the size can end it
  c.SetActive(true);
  ASSERT_TRUE(r.waitFor([&] { return !r.errors.empty(); }, 20s)) << "never cut by the size";
  EXPECT_EQ(r.errors[0], std::pair(seReceiveFailed, EMSGSIZE));
  std::size_t held = 0;
  for (const std::string& l : c.Lines().Strings()) held += l.size();
  EXPECT_LE(held, c.MaxAnswerSize);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(r.whois, 1);
}

TEST(WhoisLineBuffer, PiecesBecomeTheLinesOfTheWholeAnswer) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  } cases[] = {
      {{"ab", "c\r\nd"}, {"abc", "d"}},
      {{"ab\r", "\ncd\r\n"}, {"ab", "cd"}},
      {{"ab\r", "x\r\n"}, {"ab\rx"}},  // a bare CR stays inside its line
      {{"a\n", "b\n"}, {"a", "b"}},
      {{"", "a", "", "b"}, {"ab"}},
      {{std::string("\0a\0", 3), std::string("\0\n", 2)}, {std::string("\0a\0\0", 4)}},
      {{"\r\n", "\r", "\n"}, {"", ""}},
  };
  for (const auto& c : cases) {
    TAWhoisLines lines;
    for (const std::string& p : c.pieces) EXPECT_EQ(lines.Add(p, 1000), p.size());
    lines.Finish();
    EXPECT_EQ(lines.Strings(), c.lines) << c.pieces.size() << " pieces, first " << c.pieces[0];
  }
}

TEST(WhoisLineBuffer, WorkGrowsWithTheAnswerHoweverItIsCut) {
  constexpr std::size_t kBytes = 2 << 20;
  // Large: one line of 2 MB in pieces of a byte. Hostile: each piece a CR that the next
  // piece's LF ends, and a long run of zero bytes.
  const struct {
    const char* what;
    std::string piece;
  } shapes[] = {
      {"one long line", "x"}, {"CR LF cut apart", "\r"}, {"zero bytes", std::string(1, '\0')}};
  for (const auto& shape : shapes) {
    TAWhoisLines lines;
    kvtest::ExpectBoundedWork(shape.what, kBytes, [&] {
      for (std::size_t i = 0; i < kBytes; ++i)
        lines.Add(shape.piece[0] == '\r' && i % 2 ? std::string("\n") : shape.piece, kBytes);
      lines.Finish();
    });
    std::size_t held = 0;
    for (const std::string& l : lines.Strings()) held += l.size();
    EXPECT_LE(held, kBytes) << shape.what;
  }
}

}  // namespace

namespace {

TEST(WhoisLines, AnAnswerIsHeldInAtMostFiveBytesForEachByteAtEverySize) {
  // Line feeds alone (a line for every byte), short lines and one long line, at sizes from
  // 10 KB to 1 MB, in segments and a byte at a time: the lines hold at most five bytes for
  // each byte received, and so does the heap at its peak while they are collected. With an
  // offset of four bytes a line, line feeds were held in 5.24 bytes a byte at 400 KB and,
  // a byte at a time, in 6.55 at 10 KB.
  const auto lineFeeds = [](std::size_t bytes) { return std::string(bytes, '\n'); };
  const auto shortLines = [](std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += "a: b\r\n";
    return text;
  };
  const auto oneLine = [](std::size_t bytes) { return std::string(bytes, 'x'); };
  const struct {
    const char* what;
    std::function<std::string(std::size_t)> make;
    std::size_t bytesPerLine;  // 0: one line
  } shapes[] = {
      {"line feeds", lineFeeds, 1}, {"short lines", shortLines, 6}, {"one line", oneLine, 0}};
  const struct {
    std::size_t bytes, piece;
  } sizes[] = {{10 << 10, 1400},  {10 << 10, 1},     {100 << 10, 1400}, {100 << 10, 1},
               {300 << 10, 1400}, {400 << 10, 1400}, {1 << 20, 1400}};
  for (const auto& shape : shapes) {
    for (const auto& size : sizes) {
      SCOPED_TRACE(std::string(shape.what) + ", " + std::to_string(size.bytes) +
                   " bytes in pieces of " + std::to_string(size.piece));
      const std::string answer = shape.make(size.bytes);
      std::vector<std::string> pieces;
      for (std::size_t at = 0; at < answer.size(); at += size.piece)
        pieces.push_back(answer.substr(at, size.piece));
      kvtest::ResetHeapPeak();
      {
        TAWhoisLines lines;
        for (const std::string& piece : pieces) lines.Add(piece, std::string::npos);
        lines.Finish();
        EXPECT_EQ(lines.size(), shape.bytesPerLine ? answer.size() / shape.bytesPerLine : 1);
        EXPECT_LE(lines.HeldBytes(), 5 * answer.size());
        // Lines are found where they lie, the last one too.
        const std::size_t last = lines.size() - 1;
        EXPECT_EQ(lines[last], shape.bytesPerLine == 6 ? "a: b" : shape.bytesPerLine ? "" : answer);
        EXPECT_EQ(lines[last / 2], lines[last]);
      }
      // With the lines gone again, the peak over what the heap holds now is what they took.
      const std::size_t peak = kvtest::HeapPeakSinceReset();
      if (kvtest::HeapWatchAvailable()) {
        EXPECT_LE(peak, 5 * answer.size()) << "heap at its peak";
      }
    }
  }
}

}  // namespace
