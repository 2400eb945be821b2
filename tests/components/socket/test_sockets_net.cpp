// Socket cases that need a network of their own: the limited broadcast to port 123, a
// host name that does not resolve (no name server can be asked in a private namespace), and
// a name server of the test's own that keeps silent or says no.
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "components/socket/AClientSocket.h"
#include "components/socket/ADatagramSocket.h"
#include "components/socket/AServerSocket.h"
#include "tests/components/socket/socket_helpers.h"
#include "tests/harness/harness.h"

namespace {

int Ip(const std::string& args) {
  std::vector<std::string> argv{"ip"};
  size_t p = 0;
  while (p < args.size()) {
    size_t q = args.find(' ', p);
    if (q == std::string::npos) q = args.size();
    argv.push_back(args.substr(p, q - p));
    p = q + 1;
  }
  return kvtest::runCommand(argv);
}

}  // namespace

TEST(DatagramSocketNet, BroadcastGoesToTheLimitedBroadcastAddressPort123) {
  ENTER_PRIVATE_NETWORK();
  // An interface with a route for the broadcast to leave by; the system loops a copy back.
  // (Interfaces made here vanish with the namespace when the test process ends.)
  ASSERT_EQ(Ip("link add kvbc0 type veth peer name kvbc1"), 0);
  ASSERT_EQ(Ip("addr add 10.77.0.1/24 dev kvbc0"), 0);
  ASSERT_EQ(Ip("link set kvbc0 up"), 0);
  ASSERT_EQ(Ip("link set kvbc1 up"), 0);
  ASSERT_EQ(Ip("route add default dev kvbc0"), 0);

  int r = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(123);
  ASSERT_EQ(bind(r, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);

  TADatagramSocket d;
  d.SetPort(123);
  d.SetBroadcast(true);
  ASSERT_EQ(d.SendBuf("broadcast!", 10), 10) << d.LastErrorText();
  int on = 0, ttl = 0;
  socklen_t len = sizeof on;
  getsockopt(d.Handle(), SOL_SOCKET, SO_BROADCAST, &on, &len);
  len = sizeof ttl;
  getsockopt(d.Handle(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &len);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(ttl, 128);

  pollfd p{r, POLLIN, 0};
  ASSERT_GT(poll(&p, 1, 2000), 0);
  char buf[32];
  sockaddr_in from{};
  socklen_t fl = sizeof from;
  ssize_t n = recvfrom(r, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "broadcast!");
  close(r);
}

TEST(DatagramSocketNet, HostThatDoesNotResolveIsTriedAgainAtTheNextSend) {
  ENTER_PRIVATE_NETWORK();
  TADatagramSocket d;
  d.SetPort(37);
  d.SetHost("no-such-host.invalid");
  bool looked = false;
  d.OnHostLookup = [&](TASocket*, const std::string&) { looked = true; };
  EXPECT_EQ(d.SendBuf("x", 1), 0);
  EXPECT_NE(d.LastError(), 0);
  EXPECT_FALSE(d.LastErrorText().empty());
  EXPECT_EQ(d.Handle(), 0);
  EXPECT_FALSE(looked);
  d.SetHost("127.0.0.1");
  EXPECT_EQ(d.SendBuf("x", 1), 1);
}

TEST(ServerSocketNet, ServersOnTheTimePortsOpenAndCloseCleanly) {
  ENTER_PRIVATE_NETWORK();
  const int baseline = socktest::BaselineThreads();
  TAServerSocket tcp, udp;
  tcp.SetPort(13);
  udp.SetPort(13);
  udp.SetType(stDatagram);
  for (int i = 0; i < 3; ++i) {
    tcp.SetActive(true);
    udp.SetActive(true);
    ASSERT_TRUE(tcp.Active() && udp.Active());
    EXPECT_TRUE(kvtest::waitForTcpPort(13, std::chrono::seconds(1)));
    tcp.SetActive(false);
    udp.SetActive(false);
    EXPECT_EQ(socktest::Connect(13), -1);
  }
  EXPECT_EQ(socktest::ThreadCount(), baseline);
}

namespace {

// A name server on 127.0.0.9:53 that counts the questions and, once told to, answers each
// with "no such name".
class NameServer {
 public:
  NameServer() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    a.sin_addr.s_addr = htonl(0x7F000009);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        unsigned char q[512];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 12) continue;
        ++questions;
        if (!refuse) continue;
        q[2] = static_cast<unsigned char>(q[2] | 0x80);  // a response
        q[3] = 0x83;                                     // recursion available, NXDOMAIN
        sendto(fd_, q, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
      }
    });
  }
  ~NameServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  bool bound() const { return bound_; }
  std::atomic<int> questions{0};
  std::atomic<bool> refuse{false};

 private:
  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Failure {
  std::mutex m;
  bool seen = false;
  TASocketError kind = seNoError;
  int code = 0;
  std::string text;
  std::thread::id thread;
  bool openAtEvent = false;  // a handle or Active as the handler ran
  void Attach(TAClientSocket& c) {
    c.OnError = [this](TASocket* s, TASocketError e, int n, const std::string& t) {
      std::lock_guard<std::mutex> g(m);
      seen = true;
      openAtEvent = s->Handle() != 0 || s->Active();
      kind = e;
      code = n;
      text = t;
      thread = std::this_thread::get_id();
    };
  }
  bool Seen() {
    std::lock_guard<std::mutex> g(m);
    return seen;
  }
};

bool Within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The steps of ClientSocketNet.ANameIsLookedUpByTheWorker, in a child process that has its
// own /etc/resolv.conf; the exit code names the step that failed.
int LookUpByTheWorker() {
  NameServer server;
  if (!server.bound()) return 3;
  const auto caller = std::this_thread::get_id();
  using Clock = std::chrono::steady_clock;

  // A silent name server: Open returns at once, the failure comes later from the worker.
  {
    Failure f;  // outlives the socket, whose worker reports into it
    TAClientSocket c;
    c.SetHost("time.example.test");
    c.SetPort(37);
    f.Attach(c);
    const auto start = Clock::now();
    c.SetActive(true);
    if (Clock::now() - start >= std::chrono::milliseconds(500)) return 10;
    if (f.Seen() || c.Active() || c.Handle() == 0) return 11;
    if (!Within(std::chrono::seconds(3), [&] { return server.questions > 0; })) return 12;
    if (!Within(std::chrono::seconds(10), [&] { return f.Seen(); })) return 13;
    {
      std::lock_guard<std::mutex> g(f.m);
      if (f.kind != seRemoteHostNotFound || f.code == 0 || f.text.empty() ||
          f.text != SocketErrorText(f.code) || f.thread == caller)
        return 14;
    }
    if (c.Handle() != 0 || c.Active() || f.openAtEvent) return 15;
  }
  // A component destroyed while its worker waits for the name server does not wait too.
  {
    Failure f;
    auto c = std::make_unique<TAClientSocket>();
    c->SetHost("other.example.test");
    c->SetPort(37);
    f.Attach(*c);
    const int before = server.questions;
    c->Open();
    if (!Within(std::chrono::seconds(3), [&] { return server.questions > before; })) return 16;
    const auto start = Clock::now();
    c.reset();
    if (Clock::now() - start >= std::chrono::milliseconds(500)) return 17;
  }
  // A name the server says does not exist: reported from the worker with the resolver's text.
  {
    server.refuse = true;
    Failure f;
    std::atomic<bool> looked{false};
    TAClientSocket c;
    c.SetHost("no-such-host.example.test");
    c.SetPort(37);
    f.Attach(c);
    c.OnHostLookup = [&](TAClientSocket*, const std::string&) { looked = true; };
    c.Open();
    if (!Within(std::chrono::seconds(5), [&] { return f.Seen(); })) return 18;
    std::lock_guard<std::mutex> g(f.m);
    if (f.kind != seRemoteHostNotFound || f.code != EAI_NONAME ||
        f.text != gai_strerror(EAI_NONAME) || f.thread == caller || looked)
      return 19;
    if (f.openAtEvent) return 15;
  }
  return 0;
}

}  // namespace

TEST(ClientSocketNet, ANameIsLookedUpByTheWorker) {
  if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no network namespaces";
  kvtest::Stage stage;
  const std::string resolv = stage.dir() + "/resolv.conf";
  std::ofstream(resolv) << "nameserver 127.0.0.9\noptions timeout:1 attempts:1\n";
  const pid_t pid = fork();
  if (pid == 0) {
    // The machine's resolver configuration stays untouched: ours is mounted over it in a
    // mount namespace of the child's own.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0 ||
        !kvtest::enterPrivateNetwork())
      _exit(2);
    _exit(LookUpByTheWorker());
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 3000 && done == 0; ++i) {
    done = waitpid(pid, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the child did not end within 30 s";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "2: no namespace, 3: no port 53, 10: Open waited for the name server, 11: failure "
         "before Open returned, 12: no question reached the server, 13: no failure reported, "
         "14: wrong report, 15: open at or after the report, 16: second lookup not asked, "
         "17: destructor waited, 18: unknown name not reported, 19: wrong report of an "
         "unknown name";
}
