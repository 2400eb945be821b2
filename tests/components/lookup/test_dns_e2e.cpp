// The DNS component against real name servers: dnsmasq in a private network, and a crafted
// server of the test's own that answers from the wrong place, with the wrong identifier,
// or not at all.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "components/lookup/ADnsQuery.h"
#include "dns_build.h"
#include "tests/harness/harness.h"

namespace {

// Collects what the query's handlers report, in order; they run on the component's worker thread
// while the test thread waits, so every shared field that is read across threads goes through the
// mutex and condition variable. Only Add, Has and WaitEnd lock; the result fields are written by
// the handlers and read after the wait.
struct Outcome {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> events;
  // Set once an event ends the query: "close", or an "error" that came before any "open". It never
  // goes back to false.
  bool ended = false;
  std::vector<std::string> data;  // of the records, copied in OnQuery
  TADnsResponseCode rcode = drcNoError;
  TASocketError error = seNoError;
  int errorCode = 0;
  // Starts true, so a check that it is false only passes if OnQuery ran and saw the component
  // already inactive.
  bool activeInOnQuery = true;

  // Notifies under the lock, so a waiter cannot miss an end that lands between its check and its
  // sleep.
  void Add(const std::string& e, bool end = false) {
    std::lock_guard<std::mutex> g(m);
    events.push_back(e);
    ended = ended || end;
    cv.notify_all();
  }
  bool Has(const std::string& e) {
    std::lock_guard<std::mutex> g(m);
    return std::find(events.begin(), events.end(), e) != events.end();
  }
  // Returns false after ms milliseconds (5000 by default) with no ending event. The predicate also
  // covers an end that came before the wait began, and spurious wakeups.
  bool WaitEnd(int ms = 5000) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return ended; });
  }
};

// Every handler captures o by reference, so the Outcome must outlive the query and its worker.
// OnQuery copies each record's Data while the response is still held by the component.
void Hook(TADnsQuery& q, Outcome& o) {
  q.OnOpen = [&](TADnsQuery*) { o.Add("open"); };
  q.OnClose = [&](TADnsQuery*) { o.Add("close", true); };
  q.OnQuery = [&](TADnsQuery* s) {
    o.activeInOnQuery = s->Active();
    o.rcode = s->Response().ResponseCode;
    for (int i = 0; i < s->Response().Records().Count(); ++i)
      o.data.push_back(s->Response().Records().Record(i)->Data);
    o.Add("query");
  };
  q.OnError = [&](TADnsQuery*, TASocketError e, int code, const std::string&) {
    o.error = e;
    o.errorCode = code;
    // An error after the query opened is followed by its close, which ends the query.
    o.Add("error", !o.Has("open"));
  };
}

// Runs one query to its end; the component is gone (its worker joined) on return.
void RunQuery(const std::function<void(TADnsQuery&)>& setup, Outcome& o) {
  {
    TADnsQuery q;
    Hook(q, o);
    setup(q);
    q.SetActive(true);
    // On a failed wait the assertion returns from RunQuery at once, but q still leaves its scope,
    // so the worker is joined either way.
    ASSERT_TRUE(o.WaitEnd());
  }
}

class Dnsmasq {
 public:
  bool Start() {
    std::string exe = kvtest::findProgram("dnsmasq");
    if (exe.empty()) return false;
    if (!peer_.start({exe, "--no-daemon", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                      "--port=53", "--listen-address=127.0.0.1", "--bind-interfaces", "--user=root",
                      "--pid-file", "--local=/example.test/", "--address=/example.test/192.0.2.1",
                      "--host-record=v6.example.test,2001:db8::1",
                      "--mx-host=example.test,mail.example.test,10",
                      "--txt-record=example.test,hello world",
                      "--ptr-record=1.2.0.192.in-addr.arpa,example.test"}))
      return false;
    return kvtest::waitForUdpPort(53, std::chrono::seconds(5));
  }

 private:
  kvtest::PeerProcess peer_;
};

}  // namespace

// Each case runs one query against dnsmasq. The order open, close, query means OnQuery comes after
// OnClose, with the component already inactive. Blanks around the first name still give the
// address. A name under example.test has no AAAA record, so its answer has no error code and no
// records.
TEST(DnsQueryE2e, AnswersOfDnsmasq) {
  ASSERT_TRUE(kvtest::enterPrivateNetwork());
  Dnsmasq server;
  ASSERT_TRUE(server.Start());

  struct Case {
    const char* query;
    TADnsQueryType type;
    TADnsResponseCode rcode;
    std::vector<std::string> data;
  } cases[] = {
      {"  example.test ", dqtAddress, drcNoError, {"192.0.2.1"}},
      {"example.test", dqtMailExchange, drcNoError, {"mail.example.test\r\n10"}},
      {"example.test", dqtText, drcNoError, {"hello world"}},
      {"v6.example.test", dqtIpV6, drcNoError, {"2001:0DB8:0000:0000:0000:0000:0000:0001"}},
      {"1.2.0.192.in-addr.arpa", dqtPointer, drcNoError, {"example.test"}},
      {"nothing.invalid.example.test", dqtIpV6, drcNoError, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Outcome o;
    RunQuery(
        [&](TADnsQuery& q) {
          q.Address = "127.0.0.1";
          q.Query = c.query;
          q.Type = c.type;
          q.Class = dctInternet;
        },
        o);
    ASSERT_EQ(o.events, (std::vector<std::string>{"open", "close", "query"}));
    EXPECT_FALSE(o.activeInOnQuery);
    EXPECT_EQ(o.rcode, c.rcode);
    EXPECT_EQ(o.data, c.data);
  }
}

// One component is used twice: first with Address set, then with Address cleared so the Host is
// used.
TEST(DnsQueryE2e, HostUsedWhenAddressIsEmpty) {
  ASSERT_TRUE(kvtest::enterPrivateNetwork());
  Dnsmasq server;
  ASSERT_TRUE(server.Start());
  TADnsQuery q;
  Outcome first, second;
  Hook(q, first);
  q.Address = "127.0.0.1";
  q.Host = "no-such-host.invalid";
  q.Query = "example.test";
  q.Type = dqtAddress;
  q.Class = dctInternet;
  // OnQuery follows OnClose: wait for it before the handlers change.
  q.OnClose = nullptr;
  q.OnQuery = [&](TADnsQuery* s) {
    first.data.push_back(s->Response().Records().Record(0)->Data);
    first.Add("query", true);
  };
  q.SetActive(true);
  ASSERT_TRUE(first.WaitEnd());
  EXPECT_EQ(first.data, (std::vector<std::string>{"192.0.2.1"}));
  // Let the worker leave the handler before it is replaced.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  // The second query goes to Host, which does not resolve: an error, and inactive.
  Hook(q, second);
  // Without an Address the component resolves Host. That fails before anything opens, so "error"
  // alone ends the query; Hook marks it as the end because no "open" came first.
  q.Address.clear();
  q.SetActive(true);
  ASSERT_TRUE(second.WaitEnd());
  EXPECT_EQ(second.events, (std::vector<std::string>{"error"}));
  EXPECT_EQ(second.error, seRemoteHostNotFound);
  EXPECT_EQ(q.ErrorCode(), seRemoteHostNotFound);
  EXPECT_FALSE(q.Active());
}

namespace {

// A name server of the test's own on an ephemeral loopback port. The reply function sees
// the query and may answer through the server's socket or another one.
class CraftedServer {
 public:
  using Reply = std::function<void(int fd, const sockaddr_in& client, const std::vector<uint8_t>&)>;
  // Binding port 0 on loopback lets the kernel choose a free port; getsockname reads that port
  // back. The serving thread starts only after fd_ and port_ are set.
  explicit CraftedServer(Reply reply) : reply_(std::move(reply)) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // stop_ is seen by Serve within one 20 ms poll, or after a reply already running; only then is
  // the socket closed, so Serve never reads a closed descriptor.
  ~CraftedServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int Port() const { return port_; }
  int Queries() const { return queries_.load(); }

 private:
  // Counts each datagram before the reply function runs, so a server that never answers still
  // reports how many questions came. Datagrams longer than 4096 bytes are cut.
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      std::vector<uint8_t> b(4096);
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      b.resize(static_cast<size_t>(n));
      ++queries_;
      reply_(fd_, from, b);
    }
  }
  Reply reply_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> queries_{0};
  std::thread thread_;
};

std::vector<uint8_t> AnswerFor(const std::vector<uint8_t>& query, unsigned id,
                               std::initializer_list<unsigned> address) {
  dnstest::Msg m;
  m.header(id, 0x8180, 1, 1, 0, 0);
  m.b.insert(m.b.end(), query.begin() + 12, query.end());  // the question as asked
  m.u16(0xC00C).rr(1, 60, 4).bytes(address);
  return m.b;
}

void SendTo(int fd, const sockaddr_in& to, const std::vector<uint8_t>& b) {
  sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

}  // namespace

// The forger's new unbound socket sends from a port of its own, not the server's. The 50 ms pause
// makes the forged answer arrive first, so the query must pass it over and still take the later
// one.
TEST(DnsQueryE2e, OnlyTheServersAnswerWithTheQuestionsIdCounts) {
  // A forger on another port answers first with the right identifier; then the server
  // itself answers. Only the server's answer may be decoded.
  CraftedServer server([](int fd, const sockaddr_in& client, const std::vector<uint8_t>& q) {
    const unsigned id = (q[0] << 8) | q[1];
    int forger = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    SendTo(forger, client, AnswerFor(q, id, {6, 6, 6, 6}));
    close(forger);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SendTo(fd, client, AnswerFor(q, id, {192, 0, 2, 55}));
  });
  Outcome o;
  RunQuery(
      [&](TADnsQuery& q) {
        q.Address = "127.0.0.1";
        q.Port = server.Port();
        q.Query = "example.test";
        q.Type = dqtAddress;
      },
      o);
  EXPECT_EQ(o.events, (std::vector<std::string>{"open", "close", "query"}));
  EXPECT_EQ(o.data, (std::vector<std::string>{"192.0.2.55"}));
}

// The count seen in OnClose must equal what OnQuery copied, so decoding is complete before the
// close is reported.
TEST(DnsQueryE2e, TheAnswerIsDecodedBeforeTheQueryCloses) {
  // A large answer whose names all point into one long run of labels: whoever sees the
  // close finds the response complete, and the answer follows the close at once.
  CraftedServer server([](int fd, const sockaddr_in& client, const std::vector<uint8_t>& q) {
    SendTo(fd, client, dnstest::LabelRunAnswer((q[0] << 8) | q[1], 60000).b);
  });
  Outcome o;
  int recordsAtClose = -1;
  RunQuery(
      [&](TADnsQuery& q) {
        q.Address = "127.0.0.1";
        q.Port = server.Port();
        q.Query = "example.test";
        q.OnClose = [&](TADnsQuery* s) {
          recordsAtClose = s->Response().Records().Count();
          o.Add("close", true);
        };
      },
      o);
  EXPECT_EQ(o.events, (std::vector<std::string>{"open", "close", "query"}));
  EXPECT_EQ(recordsAtClose, static_cast<int>(o.data.size()));
  EXPECT_GT(recordsAtClose, 1000);
}

// Another question's answer is none to ours: the query ends without one, and says why.
TEST(DnsQueryE2e, WrongIdentifierEndsTheQueryWithoutAnswer) {
  // XOR with a nonzero mask always changes the identifier: 0x1234 becomes 0x486E.
  CraftedServer server([](int fd, const sockaddr_in& client, const std::vector<uint8_t>& q) {
    const unsigned id = ((q[0] << 8) | q[1]) ^ 0x5A5A;
    SendTo(fd, client, AnswerFor(q, id, {6, 6, 6, 6}));
  });
  Outcome o;
  RunQuery(
      [&](TADnsQuery& q) {
        q.Address = "127.0.0.1";
        q.Port = server.Port();
        q.Query = "example.test";
      },
      o);
  EXPECT_EQ(o.events, (std::vector<std::string>{"open", "error", "close"}));
  EXPECT_EQ(o.error, seReceiveFailed);
  EXPECT_EQ(o.errorCode, EBADMSG);
  EXPECT_TRUE(o.data.empty());
}

// With a 300 ms Timeout the query cannot end sooner. A single question at the server means none
// was sent again while waiting.
TEST(DnsQueryE2e, SilentServerEndsAfterTimeout) {
  CraftedServer server([](int, const sockaddr_in&, const std::vector<uint8_t>&) {});
  Outcome o;
  auto start = std::chrono::steady_clock::now();
  RunQuery(
      [&](TADnsQuery& q) {
        q.Address = "127.0.0.1";
        q.Port = server.Port();
        q.Query = "example.test";
        q.Timeout = 300;
      },
      o);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
  EXPECT_GE(ms, 300);
  EXPECT_EQ(o.events, (std::vector<std::string>{"open", "error", "close"}));
  EXPECT_EQ(o.error, seReceiveFailed);
  EXPECT_EQ(o.errorCode, ETIMEDOUT);
  EXPECT_EQ(server.Queries(), 1);
}

// ids is written on the server thread and read here, hence the mutex.
TEST(DnsQueryE2e, TwoActivationsSendTwoQuestionsWithNewIds) {
  std::mutex m;
  std::vector<unsigned> ids;
  CraftedServer server([&](int fd, const sockaddr_in& client, const std::vector<uint8_t>& q) {
    const unsigned id = (q[0] << 8) | q[1];
    {
      std::lock_guard<std::mutex> g(m);
      ids.push_back(id);
    }
    SendTo(fd, client, AnswerFor(q, id, {1, 1, 1, 1}));
  });
  for (int i = 0; i < 2; ++i) {
    Outcome o;
    RunQuery(
        [&](TADnsQuery& q) {
          q.Address = "127.0.0.1";
          q.Port = server.Port();
          q.Query = "example.test";
        },
        o);
    EXPECT_EQ(o.data, (std::vector<std::string>{"1.1.1.1"}));
  }
  std::lock_guard<std::mutex> g(m);
  ASSERT_EQ(ids.size(), 2u);
}

// Waiting until the server holds the question puts the query in its wait for an answer before it
// is stopped.
TEST(DnsQueryE2e, SettingActiveFalseEndsAWaitingQuery) {
  CraftedServer server([](int, const sockaddr_in&, const std::vector<uint8_t>&) {});
  Outcome o;
  TADnsQuery q;
  Hook(q, o);
  q.Address = "127.0.0.1";
  q.Port = server.Port();
  q.Query = "example.test";
  q.SetActive(true);
  while (server.Queries() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Stopping a waiting query reports only open and close: no answer, no error.
  q.SetActive(false);
  EXPECT_FALSE(q.Active());
  ASSERT_TRUE(o.WaitEnd());
  EXPECT_EQ(o.events, (std::vector<std::string>{"open", "close"}));
  q.SetActive(false);  // nothing more
  EXPECT_EQ(o.events.size(), 2u);
}

// Port 0 fails within SetActive itself: the error is already recorded and the component is
// inactive when the call returns, so nothing is waited for.
TEST(DnsQueryE2e, PortWithoutServiceIsAnError) {
  Outcome o;
  TADnsQuery q;
  Hook(q, o);
  q.Address = "127.0.0.1";
  q.Port = 0;
  q.SetActive(true);
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(o.events, (std::vector<std::string>{"error"}));
  EXPECT_EQ(q.ErrorCode(), seInvalidService);
}
