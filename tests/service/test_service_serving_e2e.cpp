// The running service program as its operators and the hosts of its network meet it, each test
// in a network namespace and a stage of its own: one reply for one request however many of its
// sockets hear it, servers that stay bound through a reload, a log that keeps its lines when
// its folder goes, bursts that wait at the Time and Daytime sockets, an address that is none,
// and a control socket that takes only its exact requests, keeps the time-out it is given and
// answers through a shortage of descriptors; the broadcast listener that takes port 123 from a
// server switched off or refused its address, an address of another machine refused once, log
// files opened through a shortage, and an interrogation of a halted service.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "kelvane_version.h"
#include "platform/core/paths.h"
#include "platform/registry/registry.h"
#include "platform/scm/channel.h"
#include "platform/scm/scm.h"
#include "settings/AKelvaneSettings.h"
#include "tests/harness/harness.h"
#include "tests/harness/zone_database.h"
#include "tests/service/service_stage.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kServerStarted = "Kelvane Server (v" KELVANE_VERSION ") started";
const std::string kUpdating = "Updating configuration data";

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

sockaddr_in Address(uint32_t hostOrder, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(hostOrder);
  return a;
}

// A TCP connection to the port on loopback; -1 when it is refused.
int TcpClient(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Address(INADDR_LOOPBACK, port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A UDP socket on loopback bound to `from` (127.x.y.z, host order) and connected to the port:
// each test's requests come from addresses it can find in the log.
int UdpClient(int port, uint32_t from = INADDR_LOOPBACK) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in me = Address(from, 0);
  sockaddr_in to = Address(INADDR_LOOPBACK, port);
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0 ||
      connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    if (s >= 0) ::close(s);
    return -1;
  }
  return s;
}

// One request and its answer (empty when none came within the time).
std::string Exchange(int s, const std::string& request, std::chrono::milliseconds within = 1s) {
  if (send(s, request.data(), request.size(), 0) < 0) return "";
  pollfd p{s, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(within.count())) <= 0) return "";
  char buf[512];
  const ssize_t n = recv(s, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

const std::string kSntpRequest = [] {
  std::string r(48, '\0');
  r[0] = 0x23;  // version 4, client
  return r;
}();

// The UDP sockets on a port in this private network, as the kernel lists them.
int UdpSocketsOn(int port) {
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the heading
  int n = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local;
    fields >> slot >> local;
    n += local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0;
  }
  return n;
}

// Runs the commands of `ip` given, each a line of words.
bool Ip(std::initializer_list<const char*> commands) {
  for (const char* cmd : commands) {
    std::istringstream words(cmd);
    std::vector<std::string> argv{"ip"};
    for (std::string w; words >> w;) argv.push_back(w);
    if (kvtest::runCommand(argv) != 0) return false;
  }
  return true;
}

class ServingE2E : public servicetest::ServiceStageE2E {
 protected:
  void TearDown() override {
    ServiceStageE2E::TearDown();
    // A service the test forked itself is reaped too.
    if (stage_ && servicePid_ > 0 && ownChild_) waitpid(servicePid_, nullptr, 0);
  }

  // Server mode with the servers and log levels given; the stage's log folder.
  void Configure(std::initializer_list<TAKelvaneFlag> flags,
                 const std::function<void(TAKelvaneSettings&)>& more = {}) {
    {
      platform::Registry reg(platform::Hive::LocalMachine);
      ASSERT_TRUE(reg.openKey(SettingsKey, true));
      reg.writeString("InstallPath", stage_->dir());
    }
    Save([&](TAKelvaneSettings& s) {
      s.LogPath = logDir_;
      s.HostList.clear();
      s.Flags.reset();
      for (TAKelvaneFlag f : {fServerMode, fLogMode, fLogServerError, fLogClientError})
        s.Flags.set(f);
      for (TAKelvaneFlag f : flags) s.Flags.set(f);
      if (more) more(s);
    });
  }
  void Save(const std::function<void(TAKelvaneSettings&)>& change) {
    TAKelvaneSettings s;
    s.Load();
    change(s);
    ASSERT_TRUE(s.Save());
  }

  // The service in the foreground, once its server log says it started.
  void StartForeground() {
    ASSERT_TRUE(service_.start({sync_, "-foreground"}, stage_->dir() + "/foreground.out"));
    servicePid_ = service_.pid();
    ASSERT_TRUE(WaitUntil([&] { return Count(kServerStarted) == 1; })) << ServerLog();
  }
  // The service as installed and started through service control.
  void StartInstalled() {
    std::string out;
    ASSERT_EQ(kvtest::runCommand({sync_, "-install", "-silent"}, &out), 0) << out;
    ASSERT_EQ(kvtest::runCommand({sc_, "start", "KelvaneSync"}, &out, 40s), 0) << out;
    const auto at = out.find("PID: ");
    ASSERT_NE(at, std::string::npos) << out;
    servicePid_ = std::atoi(out.c_str() + at + 5);
    ASSERT_GT(servicePid_, 0);
    ASSERT_TRUE(WaitUntil([&] { return Count(kServerStarted) == 1; })) << ServerLog();
  }
  bool Alive() const { return servicePid_ > 0 && kill(servicePid_, 0) == 0; }
  // Whether a service sent SIGSTOP has halted: kill() only asks for the stop, and a service
  // that waits for a processor halts later and would answer meanwhile. Every thread of it
  // shows the stopped state first.
  bool Halted() const {
    std::error_code ec;
    int threads = 0;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(servicePid_) + "/task", ec)) {
      std::ifstream f(task.path() / "stat");
      const std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      const size_t close = stat.rfind(')');
      if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'T')
        return false;
      ++threads;
    }
    return threads > 0;
  }

  std::string ServerLog() { return kvtest::readLogFiles(logDir_, "s"); }
  std::string ClientLog() { return kvtest::readLogFiles(logDir_, "c"); }
  // What the service in the foreground wrote on its standard output and error.
  std::string Said() {
    std::ifstream in(stage_->dir() + "/foreground.out", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  int Count(const std::string& text) {
    const std::string log = ServerLog();
    int n = 0;
    for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++n;
    return n;
  }

  // The service in the foreground, bound by a limit of threads: as a user of its own that
  // nothing else on the machine runs as, with root's capabilities but the two that lift that
  // limit (kept through the exec as ambient ones).
  void StartBoundByThreadLimit() {
    const uid_t user = user_;
    const std::string out = stage_->dir() + "/foreground.out";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
      setpgid(0, 0);
      if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setresuid(user, user, user) != 0) _exit(126);
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct caps[2]{};
      if (syscall(SYS_capget, &header, caps) != 0) _exit(126);
      for (int c : {CAP_SYS_RESOURCE, CAP_SYS_ADMIN}) caps[c / 32].permitted &= ~(1u << (c % 32));
      for (__user_cap_data_struct& d : caps) d.effective = d.inheritable = d.permitted;
      if (syscall(SYS_capset, &header, caps) != 0) _exit(126);
      for (int c = 0; c <= CAP_LAST_CAP; ++c)
        if (caps[c / 32].permitted & (1u << (c % 32)))
          prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, c, 0, 0);
      execl(sync_.c_str(), sync_.c_str(), "-foreground", static_cast<char*>(nullptr));
      _exit(127);
    }
    servicePid_ = pid;
    ownChild_ = true;
    ASSERT_TRUE(WaitUntil([&] { return Count(kServerStarted) == 1; })) << ServerLog() << Said();
  }
  // The service's thread limit at the threads it has and `room` more: the next one it asks
  // for beyond those is refused. Counted once their number held for a second: a start or a
  // reload that is still making its threads on a loaded machine would be starved half-way,
  // somewhere the test does not look.
  bool StarveThreads(rlim_t room = 0) {
    auto count = [this] {
      rlim_t n = 0;
      for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(servicePid_) + "/task"))
        n += !e.path().empty();
      return n;
    };
    rlim_t threads = count();
    for (int same = 0, i = 0; same < 5 && i < 100; ++i) {
      std::this_thread::sleep_for(200ms);
      const rlim_t now = count();
      same = now == threads ? same + 1 : 0;
      threads = now;
    }
    return SetThreadLimit(threads + room);
  }
  // Only the service's own user may change its limits (root here lacks the right to change
  // those of another user): a child of that user does it. RLIM_INFINITY: the hard limit.
  bool SetThreadLimit(rlim_t soft) {
    const pid_t pid = fork();
    if (pid == 0) {
      rlimit now{};
      if (setresuid(user_, user_, user_) != 0 ||
          prlimit(servicePid_, RLIMIT_NPROC, nullptr, &now) != 0)
        _exit(1);
      now.rlim_cur = std::min(soft, now.rlim_max);
      _exit(prlimit(servicePid_, RLIMIT_NPROC, &now, nullptr) == 0 ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }
  // Error lines of a server ("Time TCP") in the server log.
  int Errors(const std::string& service) {
    int n = 0;
    std::istringstream lines(ServerLog());
    for (std::string line; std::getline(lines, line);)
      n += line.find("  " + service + " ") != std::string::npos &&
           line.find(" ERR ") != std::string::npos;
    return n;
  }

  // An SNTP broadcast from 10.78.0.1 to its link's broadcast address, sent until the client
  // log names its sender (whether or not the time is taken) or the time is up.
  bool BroadcastHeard(std::chrono::milliseconds within = 5s) {
    const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(sender, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in me = Address(0x0A4E0001u, 0);
    if (bind(sender, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) {
      ::close(sender);
      return false;
    }
    std::string packet(48, '\0');
    packet[0] = 0x25;  // version 4, broadcast
    packet[1] = 2;
    const uint32_t seconds = htonl(static_cast<uint32_t>(time(nullptr) + 2208988800LL));
    std::memcpy(&packet[40], &seconds, 4);
    const size_t before = ClientLog().size();
    sockaddr_in to = Address(0x0A4E00FFu, 123);
    const bool heard = WaitUntil(
        [&] {
          sendto(sender, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
          return ClientLog().find("10.78.0.1 ", before) != std::string::npos;
        },
        within);
    ::close(sender);
    return heard;
  }

  bool ownChild_ = false;
  const uid_t user_ = 200'000 + static_cast<uid_t>(getpid());
  kvtest::PeerProcess service_;
};

}  // namespace

// A request sent to a broadcast address reaches every socket of a UDP server's port (one for
// each worker): it is answered once all the same, by SNTP, Time and Daytime alike, so no host
// can make the server send a multiple of what it asked. Requests to the server's own address
// are answered as before.
TEST_F(ServingE2E, ABroadcastRequestGetsOneReply) {
  // A second link beside loopback, with a broadcast address of its own.
  for (const char* cmd : {"ip link add kvb0 type veth peer name kvb1", "ip link set kvb1 up",
                          "ip addr add 10.77.0.1/24 dev kvb0", "ip link set kvb0 up",
                          "ip route add default dev kvb0"}) {
    std::istringstream words(cmd);
    std::vector<std::string> argv;
    for (std::string w; words >> w;) argv.push_back(w);
    ASSERT_EQ(kvtest::runCommand(argv), 0) << cmd;
  }
  Configure({fServerSntp, fServerTimeUdp, fServerDaytimeUdp});
  StartForeground();

  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in me = Address(0x0A4D0001u, 0);  // 10.77.0.1
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
  struct Server {
    int port;
    std::string request;
    bool (*answer)(ssize_t length);
  } servers[] = {{123, kSntpRequest, [](ssize_t n) { return n == 48; }},
                 {37, std::string(1, '\0'), [](ssize_t n) { return n == 4; }},
                 {13, std::string(1, '\0'), [](ssize_t n) { return n >= 26; }}};
  for (const Server& server : servers) {
    auto ask = [&](uint32_t target) {
      sockaddr_in to = Address(target, server.port);
      return sendto(s, server.request.data(), server.request.size(), 0,
                    reinterpret_cast<sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(server.request.size());
    };
    ASSERT_TRUE(WaitUntil([&] {
      char buf[64];
      pollfd p{s, POLLIN, 0};
      return ask(0x0A4D0001u) && poll(&p, 1, 200) > 0 && server.answer(recv(s, buf, sizeof buf, 0));
    })) << "port "
        << server.port << ": no answer at the server's own address";
    // Late answers of the wait above are not counted below.
    for (pollfd p{s, POLLIN, 0}; poll(&p, 1, 300) > 0;) recv(s, nullptr, 0, 0);

    for (uint32_t target : {0x0A4D00FFu, 0xFFFFFFFFu}) {  // 10.77.0.255, 255.255.255.255
      for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(ask(target));
        int replies = 0;
        char buf[64];
        // The first reply may be slow on a busy machine; a second, from another socket that
        // heard the same request, would come close behind it.
        for (int waitMs = 5000;; waitMs = 300) {
          pollfd p{s, POLLIN, 0};
          if (poll(&p, 1, waitMs) <= 0) break;
          replies += server.answer(recv(s, buf, sizeof buf, 0));
        }
        EXPECT_EQ(replies, 1) << "port " << server.port << ", to " << std::hex << target
                              << ", round " << round;
      }
    }
  }
  ::close(s);
}

// An address in LocalIp that is no IPv4 address is refused by each of the five servers with
// the same line, once, naming the text as it was given and what is wrong with it, and none of
// them says it listens; a readable one then opens them all. A blank before or after the
// address makes it none, as a blank anywhere else does.
TEST_F(ServingE2E, AnAddressThatIsNoneIsABindErrorForEveryServer) {
  Configure({fServerSntp, fServerTimeTcp, fServerTimeUdp, fServerDaytimeTcp, fServerDaytimeUdp},
            [](TAKelvaneSettings& s) { s.ServerAddr = "::1"; });
  const std::pair<const char*, int> servers[] = {
      {"SNTP", 123}, {"Time TCP", 37}, {"Time UDP", 37}, {"Daytime TCP", 13}, {"Daytime UDP", 13}};
  auto refusals = [&](const std::string& address) {
    int n = 0;
    std::istringstream lines(ServerLog());
    for (std::string line; std::getline(lines, line);)
      for (const auto& [service, port] : servers)
        if (line.find(std::string("  ") + service + " ") != std::string::npos &&
            line.find("ERR  \"" + address + "\":" + std::to_string(port) +
                      ": not an IPv4 address") != std::string::npos)
          ++n;
    return n;
  };
  StartForeground();
  for (const char* address :
       {"::1", "localhost", "127.0.0.300", "127.0.0.1 junk", " 127.0.0.1", "127.0.0.1 "}) {
    if (std::string(address) != "::1") {
      const int reloads = Count(kUpdating);
      Save([&](TAKelvaneSettings& s) { s.ServerAddr = address; });
      ASSERT_TRUE(WaitUntil([&] { return Count(kUpdating) > reloads; })) << ServerLog();
    }
    EXPECT_TRUE(WaitUntil([&] { return refusals(address) >= 5; })) << ServerLog();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(refusals(address), 5) << address << "\n" << ServerLog();
    EXPECT_EQ(Count("Listening to"), 0) << ServerLog();
  }
  std::string sockets;
  kvtest::runCommand({"ss", "-lntuH"}, &sockets);
  EXPECT_EQ(sockets.find(":37"), std::string::npos) << sockets;
  EXPECT_EQ(sockets.find(":13"), std::string::npos) << sockets;

  Save([](TAKelvaneSettings& s) { s.ServerAddr = "127.0.0.1"; });
  EXPECT_TRUE(WaitUntil([&] { return Count("Listening to") == 5; })) << ServerLog();
  EXPECT_TRUE(Alive());
}

// A SIGHUP (the log rotated) and a save that changes only the log level leave the servers
// bound: a client asking every 2 ms through both loses no request.
TEST_F(ServingE2E, RequestsAreAnsweredAcrossASighupAndASaveOfTheLogLevel) {
  Configure({fServerSntp, fServerTimeUdp});
  StartForeground();
  ASSERT_TRUE(WaitUntil([&] { return Count("Listening to") == 2; })) << ServerLog();

  std::atomic<bool> stop{false};
  std::atomic<int> asked{0}, lost{0};
  auto client = [&](int port, const std::string& request, size_t answer) {
    const int s = UdpClient(port);
    while (!stop) {
      ++asked;
      // A lost request has no answer at all; one that a busy machine answers late is no loss.
      if (Exchange(s, request, 3s).size() != answer) ++lost;
      std::this_thread::sleep_for(2ms);
    }
    ::close(s);
  };
  std::thread sntp(client, 123, kSntpRequest, 48), time(client, 37, std::string(1, '\0'), 4);
  std::this_thread::sleep_for(300ms);

  ASSERT_EQ(kill(servicePid_, SIGHUP), 0);
  ASSERT_TRUE(WaitUntil([&] { return Count(kUpdating) == 1; })) << ServerLog();
  std::this_thread::sleep_for(300ms);
  Save([](TAKelvaneSettings& s) { s.Flags.set(fLogServerRequest); });
  ASSERT_TRUE(WaitUntil([&] { return Count(kUpdating) == 2; })) << ServerLog();
  std::this_thread::sleep_for(300ms);
  stop = true;
  sntp.join();
  time.join();

  EXPECT_GT(asked.load(), 200);
  EXPECT_EQ(lost.load(), 0) << "of " << asked.load();
  EXPECT_EQ(Count("Listening to"), 2) << "a server was closed and opened again";
  // The new level is in force at once.
  const int s = UdpClient(37, 0x7F000A05u);  // 127.0.10.5
  EXPECT_EQ(Exchange(s, std::string(1, '\0')).size(), 4u);
  ::close(s);
  EXPECT_TRUE(WaitUntil([&] { return Count("127.0.10.5") > 0; })) << ServerLog();
}

// The log folder removed whole while the service writes to it: the lines that come next are
// in the folder made anew, the very first of them too.
TEST_F(ServingE2E, NoLineIsLostWhenTheLogFolderGoes) {
  Configure({fServerTimeUdp, fLogServerRequest});
  StartForeground();
  ASSERT_TRUE(WaitUntil([&] { return Count("Listening to") == 1; })) << ServerLog();
  auto ask = [&](uint32_t from) {
    const int s = UdpClient(37, from);
    const bool answered = Exchange(s, std::string(1, '\0')).size() == 4;
    ::close(s);
    return answered;
  };
  auto dotted = [](uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
           std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
  };
  for (int round = 0; round < 3; ++round) {
    // A line written after a pause: the log has just looked at its file's name.
    const uint32_t before = 0x7F000B00u + static_cast<uint32_t>(round);
    std::this_thread::sleep_for(1100ms);
    ASSERT_TRUE(ask(before));
    ASSERT_TRUE(WaitUntil([&] { return Count(dotted(before)) > 0; })) << ServerLog();

    fs::remove_all(logDir_);
    const uint32_t after = 0x7F000C00u + static_cast<uint32_t>(round);
    ASSERT_TRUE(ask(after));
    EXPECT_TRUE(WaitUntil([&] { return Count(dotted(after)) > 0; }, 3s))
        << "round " << round << ": the line after the removal was lost\n"
        << ServerLog();
  }
  EXPECT_TRUE(Alive());
}

// A burst of requests that comes while the service takes none (stopped by a signal) waits at
// the Time and Daytime UDP sockets, as it does at the SNTP sockets, and is answered whole when
// the service goes on.
TEST_F(ServingE2E, ABurstWaitsAtTheTimeAndDaytimeUdpSockets) {
  Configure({fServerTimeUdp, fServerDaytimeUdp});
  StartForeground();
  ASSERT_TRUE(WaitUntil([&] { return Count("Listening to") == 2; })) << ServerLog();
  constexpr int kBurst = 3000;
  struct Port {
    int port;
    int s;
  } ports[] = {{37, UdpClient(37)}, {13, UdpClient(13)}};
  for (Port& p : ports) {
    // Room for every answer at the client's end.
    const int room = 8 << 20;
    setsockopt(p.s, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
    ASSERT_FALSE(Exchange(p.s, std::string(1, '\0')).empty()) << p.port;
  }

  ASSERT_EQ(kill(servicePid_, SIGSTOP), 0);
  for (int i = 0; i < kBurst; ++i) {
    for (Port& p : ports) ASSERT_EQ(send(p.s, "x", 1, 0), 1);
    // Paced, so the loopback's own queue keeps up; the service takes nothing meanwhile.
    if (i % 100 == 99) std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(kill(servicePid_, SIGCONT), 0);

  for (Port& p : ports) {
    int answers = 0;
    char buf[128];
    for (pollfd w{p.s, POLLIN, 0}; answers < kBurst && poll(&w, 1, 3000) > 0;)
      answers += recv(p.s, buf, sizeof buf, 0) > 0;
    EXPECT_EQ(answers, kBurst) << "port " << p.port;
    ::close(p.s);
  }
}

// A flood of requests from many hosts of the network at the Time and Daytime UDP ports, half
// again what one socket of a port can hold (some 40,000 small datagrams), while the service
// takes none (stopped by a signal): it waits at the sockets of the port's workers, and every
// request gets its one answer when the service goes on.
TEST_F(ServingE2E, AFloodAtTheTimeAndDaytimeUdpPortsIsAnsweredWhole) {
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) < 4)
    GTEST_SKIP() << "one worker a port on fewer than four processors: one socket holds it all";
  Configure({fServerTimeUdp, fServerDaytimeUdp});
  StartForeground();
  ASSERT_TRUE(WaitUntil([&] { return Count("Listening to") == 2; })) << ServerLog();

  constexpr int kSenders = 256, kEach = 240;  // 61,440 requests a port
  std::vector<int> senders;
  for (int i = 0; i < kSenders; ++i) {
    // 127.1.0.1, 127.1.0.2, ...: senders the workers' sockets share between them.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in me = Address(0x7F010001u + static_cast<uint32_t>(i), 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
    const int room = 1 << 20;  // every answer of this sender waits here
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
    senders.push_back(fd);
  }
  const sockaddr_in time = Address(INADDR_LOOPBACK, 37), daytime = Address(INADDR_LOOPBACK, 13);
  for (const sockaddr_in& to : {time, daytime}) {
    ASSERT_TRUE(WaitUntil([&] {
      char buf[64];
      pollfd p{senders[0], POLLIN, 0};
      return sendto(senders[0], "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
                 1 &&
             poll(&p, 1, 200) > 0 && recv(senders[0], buf, sizeof buf, 0) > 0;
    }));
  }
  for (pollfd p{senders[0], POLLIN, 0}; poll(&p, 1, 300) > 0;) recv(senders[0], nullptr, 0, 0);

  ASSERT_EQ(kill(servicePid_, SIGSTOP), 0);
  int sent = 0;
  for (int round = 0; round < kEach; ++round) {
    for (int fd : senders) {
      for (const sockaddr_in& to : {time, daytime}) {
        ASSERT_EQ(sendto(fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 1);
        // Paced, so the loopback's own queue keeps up; the service takes nothing meanwhile.
        if (++sent % 100 == 0) std::this_thread::sleep_for(1ms);
      }
    }
  }
  ASSERT_EQ(kill(servicePid_, SIGCONT), 0);

  int timeAnswers = 0, daytimeAnswers = 0, other = 0;
  std::vector<pollfd> wait;
  for (int fd : senders) wait.push_back({fd, POLLIN, 0});
  // Until every answer is in, or none came for a while.
  while (timeAnswers + daytimeAnswers + other < 2 * kSenders * kEach &&
         poll(wait.data(), wait.size(), 5000) > 0) {
    for (pollfd& p : wait) {
      if (!(p.revents & POLLIN)) continue;
      char buf[64];
      for (ssize_t n; (n = recv(p.fd, buf, sizeof buf, MSG_DONTWAIT)) >= 0;) {
        if (n == 4)
          ++timeAnswers;
        else if (n >= 26 && buf[n - 1] == '\n')
          ++daytimeAnswers;
        else
          ++other;
      }
    }
  }
  for (int fd : senders) ::close(fd);
  EXPECT_EQ(timeAnswers, kSenders * kEach);
  EXPECT_EQ(daytimeAnswers, kSenders * kEach);
  EXPECT_EQ(other, 0);
  EXPECT_TRUE(Alive());
}

// The control socket takes only its exact requests: a blank too many, a sign, a leading zero,
// bytes after a zero byte or a number beyond 32 bits get the invalid-request answer and
// change nothing; the exact forms still work.
TEST_F(ServingE2E, TheControlSocketTakesOnlyTheExactRequests) {
  Configure({fServerTimeUdp});
  StartForeground();
  namespace ch = platform::scm::channel;
  auto ask = [](const std::string& request) {
    int error = -1;
    platform::scm::ServiceStatus status;
    const ch::Reach reach = ch::ask("KelvaneSync", request, error, status, 2s);
    return reach == ch::Reach::Answered ? error : -1;
  };
  using namespace std::string_literals;
  for (const std::string& request :
       {"CONTROL  1"s, "CONTROL 1 "s, "CONTROL +1"s, "CONTROL 01"s, "CONTROL -1"s, "CONTROL 1\0"s,
        "CONTROL 4294967297"s, "CONTROL"s, "CONTROL "s, "QUERY\0junk"s, "QUERY "s, " QUERY"s,
        "query"s, "QUERYQUERY"s, std::string(200, 'Q')}) {
    EXPECT_EQ(ask(request), platform::scm::error::InvalidParameter) << request;
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(service_.running()) << "a request that was none stopped the service";
  EXPECT_EQ(ask("QUERY"), 0);
  EXPECT_EQ(ask("CONTROL 4"), 0);  // interrogate
  EXPECT_EQ(ask("CONTROL 1"), 0);  // stop
  EXPECT_EQ(service_.wait(10s), 0) << ClientLog() << ServerLog() << Said();
  servicePid_ = 0;
}

// kelvane-sc stop on a service that a signal stopped returns within the time-out it is given,
// saying the stop was queued; the service carries it out when it goes on. The wait is timed
// from the tool's connection to the service's control socket, where it begins: the start of
// the sanitized tool itself, which a loaded machine stretches to seconds, is no wait.
TEST_F(ServingE2E, AStopKeepsTheTimeOutItIsGiven) {
  Configure({fServerTimeUdp});
  StartInstalled();
  ASSERT_EQ(kill(servicePid_, SIGSTOP), 0);
  ASSERT_TRUE(WaitUntil([this] { return Halted(); }, 10s));
  // The control socket's entries in this private network's socket table: the listening one,
  // and one more for each connection made to it. The table names the path the socket was
  // bound at ("~KelvaneSync.sock", renamed into place after), which ends the same way.
  auto entries = [] {
    std::ifstream table("/proc/net/unix");
    int n = 0;
    for (std::string line; std::getline(table, line);)
      if (line.size() > 16 && line.compare(line.size() - 16, 16, "KelvaneSync.sock") == 0) ++n;
    return n;
  };
  const int listening = entries();
  ASSERT_GE(listening, 1);
  std::atomic<bool> ended{false};
  std::atomic<std::chrono::steady_clock::rep> connected{0};
  std::thread watch([&] {
    while (!ended && connected == 0) {
      if (entries() > listening)
        connected = std::chrono::steady_clock::now().time_since_epoch().count();
      else
        std::this_thread::sleep_for(1ms);
    }
  });
  std::string out;
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = kvtest::runCommand({sc_, "stop", "KelvaneSync", "--timeout", "3"}, &out, 30s);
  const auto t1 = std::chrono::steady_clock::now();
  ended = true;
  watch.join();
  EXPECT_EQ(rc, 1) << out;
  EXPECT_NE(out.find("not responding"), std::string::npos) << out;
  // Not shorter than the time-out, even counted from before the tool started.
  EXPECT_GE(t1 - t0, 2900ms);
  ASSERT_NE(connected, 0) << "kelvane-sc never connected to the service";
  const auto waited =
      t1 - std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(connected));
  EXPECT_LT(waited, 4500ms) << "waited "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
                            << " ms";
  ASSERT_EQ(kill(servicePid_, SIGCONT), 0);
  EXPECT_TRUE(WaitUntil([&] { return !Alive(); }, 10s)) << "the queued stop was not carried out";
  servicePid_ = 0;
}

// At its descriptor limit (every server's clients waiting), the service still answers a
// question for its state, a pause and a continue, however far below what it holds the limit
// is: at its lowest free descriptor, or at four (the standard streams and one more), where no
// descriptor it could give up would be below the limit. Once the limit is back, it stops.
TEST_F(ServingE2E, TheControlSocketAnswersThroughADescriptorShortage) {
  Configure({fServerTimeTcp});
  StartInstalled();
  ASSERT_TRUE(WaitUntil([&] { return Count("Listening to") == 1; })) << ServerLog();
  struct Limit {
    const char* what;
    std::function<rlimit()> set;  // the limit it had
  };
  const Limit limits[] = {
      {"at its lowest free descriptor", [&] { return Starve(); }},
      {"at four descriptors",
       [&] {
         rlimit was{};
         EXPECT_EQ(prlimit(servicePid_, RLIMIT_NOFILE, nullptr, &was), 0);
         const rlimit four{4, was.rlim_max};
         EXPECT_EQ(prlimit(servicePid_, RLIMIT_NOFILE, &four, nullptr), 0);
         return was;
       }},
  };
  for (const Limit& limit : limits) {
    SCOPED_TRACE(limit.what);
    const rlimit was = limit.set();
    for (int i = 0; i < 3; ++i) {
      std::string out;
      EXPECT_EQ(kvtest::runCommand({sc_, "query", "KelvaneSync"}, &out), 0) << out;
      EXPECT_NE(out.find("STATE: 4 RUNNING"), std::string::npos) << out;
    }
    for (const char* verb : {"pause", "continue"}) {
      std::string out;
      EXPECT_EQ(kvtest::runCommand({sc_, verb, "KelvaneSync", "--timeout", "10"}, &out, 20s), 0)
          << verb << ": " << out;
      EXPECT_EQ(out.find("not responding"), std::string::npos) << verb << ": " << out;
    }
    ASSERT_EQ(prlimit(servicePid_, RLIMIT_NOFILE, &was, nullptr), 0);
  }
  std::string out;
  EXPECT_EQ(kvtest::runCommand({sc_, "stop", "KelvaneSync"}, &out), 0) << out;
  EXPECT_TRUE(WaitUntil([&] { return !Alive(); }, 10s));
  servicePid_ = 0;
}

// Two TCP servers at the descriptor limit with three clients waiting at each: the service
// (the sanitizer build too) lives through it, both listeners stay, and every waiting client
// is answered once the limit is back.
//
// Each server answers one client before the first shortage. UBSan checks the dynamic type of
// an object the first time code meets its type, and reads the vtable through a pipe of its
// own; a connection accepted with a descriptor that came free during the shortage would have
// its thread's objects checked then, with no descriptor left for the pipe, and the sanitizer
// would call them invalid and end the service. Once checked, a type is never read again.
TEST_F(ServingE2E, TwoServersAndTheirWaitingClientsLiveThroughAShortage) {
  Configure({fServerTimeTcp, fServerDaytimeTcp});
  StartForeground();
  ASSERT_TRUE(WaitUntil([&] { return Count("Listening to") == 2; })) << ServerLog();
  auto answered = [](int fd, std::chrono::milliseconds within) {
    pollfd p{fd, POLLIN, 0};
    char buf[64];
    return poll(&p, 1, static_cast<int>(within.count())) > 0 && recv(fd, buf, sizeof buf, 0) > 0;
  };
  for (int port : {37, 13}) {
    const int fd = TcpClient(port);
    ASSERT_GE(fd, 0) << port;
    EXPECT_TRUE(answered(fd, 3s)) << port;
    ::close(fd);
  }
  for (int round = 0; round < 3; ++round) {
    const rlimit was = Starve();
    std::vector<std::pair<int, int>> waiting;  // port, descriptor
    for (int i = 0; i < 3; ++i)
      for (int port : {37, 13}) {
        const int fd = TcpClient(port);
        ASSERT_GE(fd, 0) << "a listener is gone";
        waiting.emplace_back(port, fd);
      }
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(prlimit(servicePid_, RLIMIT_NOFILE, &was, nullptr), 0);
    std::vector<bool> served;
    for (auto [port, fd] : waiting) {
      served.push_back(answered(fd, 3s));
      ::close(fd);
    }
    ASSERT_TRUE(service_.running()) << "round " << round << ": the service ended\n" << Said();
    for (size_t i = 0; i < served.size(); ++i)
      EXPECT_TRUE(served[i]) << "round " << round << ", port " << waiting[i].first;
  }
  for (int port : {37, 13}) {
    const int fd = TcpClient(port);
    ASSERT_GE(fd, 0) << port;
    EXPECT_TRUE(answered(fd, 3s)) << port;
    ::close(fd);
  }
}

// A system short of threads. A connection that gets no thread waits, as the ones in the
// backlog do, and is served once threads come back: the listener stays. A server that gets no
// thread to listen or read with (Daytime TCP, Time UDP) is opened again within seconds of the
// shortage's end, not at the next minute's retry.
// A TCP server takes two threads, one to listen and one to close idle connections. With room
// for one of them only, it is not left listening without the other, unseen and never tried
// again: it is refused, says so, and opens in full once there is room.
TEST_F(ServingE2E, ATcpServerWithRoomForOneOfItsTwoThreadsWaitsForBoth) {
  Configure({fServerTimeUdp});
  StartBoundByThreadLimit();
  ASSERT_TRUE(WaitUntil([&] { return Count("Listening to") == 1; })) << ServerLog();
  ASSERT_TRUE(StarveThreads(1));
  const int reloads = Count(kUpdating);
  Save([](TAKelvaneSettings& s) { s.Flags.set(fServerDaytimeTcp); });
  ASSERT_TRUE(WaitUntil([&] { return Count(kUpdating) > reloads; }, 10s)) << ServerLog();
  EXPECT_TRUE(WaitUntil([&] { return Errors("Daytime TCP") > 0; }, 10s))
      << "the shortage was not said\n"
      << ServerLog();
  EXPECT_EQ(Count("Listening to RFC867 Daytime TCP"), 0) << ServerLog();
  ASSERT_TRUE(SetThreadLimit(RLIM_INFINITY));
  EXPECT_TRUE(WaitUntil([&] { return Count("Listening to RFC867 Daytime TCP") == 1; }, 20s))
      << "not tried again\n"
      << ServerLog();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Address(INADDR_LOOPBACK, 13);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  pollfd p{fd, POLLIN, 0};
  char buf[64];
  EXPECT_TRUE(poll(&p, 1, 10'000) > 0 && recv(fd, buf, sizeof buf, 0) > 0);
  ::close(fd);
  EXPECT_TRUE(Alive()) << Said();
}

TEST_F(ServingE2E, TcpServersComeThroughAShortageOfThreads) {
  Configure({fServerTimeTcp});
  StartBoundByThreadLimit();
  ASSERT_TRUE(WaitUntil([&] { return Count("Listening to") == 1; })) << ServerLog();
  auto answered = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    char buf[64];
    const bool got = poll(&p, 1, 10'000) > 0 && recv(fd, buf, sizeof buf, 0) > 0;
    ::close(fd);
    return got;
  };
  // Served once before (for the sanitizer build: see the test above).
  ASSERT_TRUE(answered(TcpClient(37)));

  ASSERT_TRUE(StarveThreads());
  std::vector<int> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(TcpClient(37));
    ASSERT_GE(waiting.back(), 0);
  }
  // Until the listener says it has no thread for them (a listener that ended says nothing).
  WaitUntil([&] { return Errors("Time TCP") > 0; });
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(SetThreadLimit(RLIM_INFINITY));
  for (int fd : waiting) EXPECT_TRUE(answered(fd)) << ServerLog();
  EXPECT_GT(Errors("Time TCP"), 0) << "the shortage was not said\n" << ServerLog();
  EXPECT_EQ(Count("Listening to"), 1) << "the listener was opened again\n" << ServerLog();

  ASSERT_TRUE(StarveThreads());
  const int reloads = Count(kUpdating);
  Save([](TAKelvaneSettings& s) {
    s.Flags.set(fServerDaytimeTcp);
    s.Flags.set(fServerTimeUdp);
  });
  ASSERT_TRUE(WaitUntil([&] { return Count(kUpdating) > reloads; }, 10s)) << ServerLog();
  ASSERT_TRUE(WaitUntil([&] { return Errors("Daytime TCP") > 0 && Errors("Time UDP") > 0; }, 10s))
      << "no thread was refused\n"
      << ServerLog();
  EXPECT_EQ(Count("Listening to RFC867 Daytime TCP"), 0) << ServerLog();
  EXPECT_EQ(Count("Listening to RFC868 Time UDP"), 0) << ServerLog();
  ASSERT_TRUE(SetThreadLimit(RLIM_INFINITY));
  EXPECT_TRUE(WaitUntil(
      [&] {
        return Count("Listening to RFC867 Daytime TCP") == 1 &&
               Count("Listening to RFC868 Time UDP") == 1;
      },
      20s))
      << ServerLog();
  EXPECT_TRUE(answered(TcpClient(13)));
  const int udp = UdpClient(37);
  EXPECT_EQ(Exchange(udp, std::string(1, '\0'), 3s).size(), 4u);
  ::close(udp);
  EXPECT_TRUE(answered(TcpClient(37)));
  EXPECT_TRUE(Alive()) << Said();
}

// With "listen for broadcasts" on, a save that switches the SNTP server off hands UDP port
// 123 to the broadcast listener, and one that switches it on again takes it back: what the
// reload replaces is closed before anything binds. A listener whose port another program
// holds is tried again until it has it.
TEST_F(ServingE2E, ASaveThatFreesPort123HandsItToTheBroadcastListener) {
  Configure({fServerSntp, fClientMulticast});
  StartForeground();
  ASSERT_TRUE(WaitUntil([&] { return Count("Listening to") == 1; })) << ServerLog();
  const std::string inUse = "Address already in use";
  struct Step {
    const char* what;
    bool serverSntp;
    bool serverMode;
  } steps[] = {{"SNTP server off", false, true},
               {"SNTP server on", true, true},
               {"server mode off", true, false},
               {"server mode on", true, true}};
  for (const Step& step : steps) {
    const std::string before = ClientLog();
    Save([&](TAKelvaneSettings& s) {
      s.Flags.set(fServerSntp, step.serverSntp);
      s.Flags.set(fServerMode, step.serverMode);
    });
    // The client log says every reload; the server log only while server mode was on.
    ASSERT_TRUE(WaitUntil([&] {
      const std::string log = ClientLog();
      return log.size() > before.size() && log.find(kUpdating, before.size()) != std::string::npos;
    })) << step.what;
    // The line comes as the reload begins; the sockets follow, later on a busy machine.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(WaitUntil([] { return UdpSocketsOn(123) >= 1; }))
        << step.what << ": nothing listens on UDP 123\n"
        << ClientLog();
    EXPECT_EQ(ClientLog().find(inUse), std::string::npos) << step.what << "\n" << ClientLog();
  }

  // Port 123 held by another program when the listener is switched on: refused, said once,
  // and taken within seconds of its release.
  auto reloaded = [&](const std::function<void(TAKelvaneSettings&)>& change) {
    const std::string before = ClientLog();
    Save(change);
    return WaitUntil([&] {
      const std::string log = ClientLog();
      return log.size() > before.size() && log.find(kUpdating, before.size()) != std::string::npos;
    });
  };
  ASSERT_TRUE(reloaded([](TAKelvaneSettings& s) {
    s.Flags.reset(fServerSntp);
    s.Flags.reset(fClientMulticast);
  }));
  ASSERT_TRUE(WaitUntil([] { return UdpSocketsOn(123) == 0; }));
  const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in any = Address(INADDR_ANY, 123);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_TRUE(reloaded([](TAKelvaneSettings& s) { s.Flags.set(fClientMulticast); }));
  EXPECT_TRUE(WaitUntil([&] { return ClientLog().find(inUse) != std::string::npos; }, 10s))
      << ClientLog();
  std::this_thread::sleep_for(1500ms);
  ::close(holder);
  EXPECT_TRUE(WaitUntil([&] { return UdpSocketsOn(123) == 1; }, 15s))
      << "the listener was not tried again\n"
      << ClientLog();
  std::this_thread::sleep_for(3s);
  size_t said = 0;
  for (size_t p = ClientLog().find(inUse); p != std::string::npos;
       p = ClientLog().find(inUse, p + 1))
    ++said;
  EXPECT_EQ(said, 1u) << ClientLog();
  EXPECT_TRUE(Alive());
}

// A LocalIp that is no address of this machine (the broadcast address in its forms, a
// multicast group, a subnet's broadcast, the loopback net's) is refused like one that is no
// address at all: no server binds, each says so once, and saves and SIGHUPs that leave the
// address as it is say nothing more.
TEST_F(ServingE2E, ALocalIpThatIsNoAddressOfThisMachineIsRefusedOnce) {
  ASSERT_TRUE(Ip({"link add kvl0 type veth peer name kvl1", "link set kvl1 up",
                  "addr add 10.5.0.1/24 dev kvl0", "link set kvl0 up"}));
  Configure({fServerSntp, fServerTimeTcp, fServerTimeUdp, fServerDaytimeTcp, fServerDaytimeUdp},
            [](TAKelvaneSettings& s) { s.ServerAddr = "127.0.0.1"; });
  StartForeground();
  ASSERT_TRUE(WaitUntil([&] { return Count("Listening to") == 5; })) << ServerLog();
  const std::pair<const char*, int> servers[] = {
      {"SNTP", 123}, {"Time TCP", 37}, {"Time UDP", 37}, {"Daytime TCP", 13}, {"Daytime UDP", 13}};
  auto refusals = [&](const std::string& address) {
    int n = 0;
    std::istringstream lines(ServerLog());
    for (std::string line; std::getline(lines, line);)
      for (const auto& [service, port] : servers)
        if (line.find(std::string("  ") + service + " ") != std::string::npos &&
            line.find("ERR  " + address + ":" + std::to_string(port) +
                      ": Cannot assign requested address") != std::string::npos)
          ++n;
    return n;
  };
  auto reload = [&](const std::function<void()>& how) {
    const int reloads = Count(kUpdating);
    how();
    ASSERT_TRUE(WaitUntil([&] { return Count(kUpdating) > reloads; })) << ServerLog();
  };
  auto bound = [] {
    std::string sockets;
    kvtest::runCommand({"ss", "-lntuH"}, &sockets);
    return sockets.find(":37 ") != std::string::npos || sockets.find(":13 ") != std::string::npos ||
           sockets.find(":123 ") != std::string::npos;
  };
  const int listening = Count("Listening to");
  for (const char* address : {"255.255.255.255", "0xffffffff", "4294967295", "224.0.1.1",
                              "10.5.0.255", "127.255.255.255"}) {
    reload([&] { Save([&](TAKelvaneSettings& s) { s.ServerAddr = address; }); });
    EXPECT_TRUE(WaitUntil([&] { return refusals(address) >= 5; })) << address << "\n"
                                                                   << ServerLog();
    EXPECT_FALSE(bound()) << address;
    EXPECT_EQ(Count("Listening to"), listening) << address << "\n" << ServerLog();
  }
  // Three saves that change something else and two SIGHUPs: nothing more is said.
  const std::string last = "127.255.255.255";
  for (int i = 0; i < 3; ++i)
    reload([&] { Save([&](TAKelvaneSettings& s) { s.Flags.flip(fLogServerRequest); }); });
  for (int i = 0; i < 2; ++i) reload([&] { ASSERT_EQ(kill(servicePid_, SIGHUP), 0); });
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(refusals(last), 5) << ServerLog();
  EXPECT_FALSE(bound());

  // Server mode switched off and on again at the same address: nothing listens, and the
  // refusal is said again, the only word of why.
  for (const bool on : {false, true}) {
    // Only the client's log says a reload that switches server mode on.
    const std::string before = ClientLog();
    Save([&](TAKelvaneSettings& s) { s.Flags.set(fServerMode, on); });
    ASSERT_TRUE(WaitUntil([&] {
      const std::string log = ClientLog();
      return log.size() > before.size() && log.find(kUpdating, before.size()) != std::string::npos;
    })) << ClientLog();
  }
  EXPECT_TRUE(WaitUntil([&] { return refusals(last) == 10; })) << ServerLog();
  EXPECT_FALSE(bound());

  Save([](TAKelvaneSettings& s) { s.ServerAddr = "10.5.0.1"; });
  EXPECT_TRUE(WaitUntil([&] { return Count("Listening to") == listening + 5; })) << ServerLog();
  EXPECT_TRUE(Alive());
}

// The log's files through a shortage of descriptors: after a SIGHUP, and at midnight when the
// day's new files open, every line reaches the files (the foreground copy is not counted).
TEST_F(ServingE2E, TheLogOpensItsFilesThroughADescriptorShortage) {
  const kvtest::ZoneSwitch zone("UTC");
  Configure({fServerTimeUdp, fLogServerRequest});
  StartForeground();
  ASSERT_TRUE(WaitUntil([&] { return Count("Listening to") == 1; })) << ServerLog();
  auto ask = [](uint32_t from) {
    const int s = UdpClient(37, from);
    const bool answered = Exchange(s, std::string(1, '\0'), 3s).size() == 4;
    ::close(s);
    return answered;
  };
  auto dotted = [](uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
           std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
  };
  // The simulated clock 4 seconds before the next midnight (UTC, the service's zone here).
  const long long machine = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
  const long long now = machine + stage_->clockOffsetMs();
  const long long midnight = (now / 86'400'000 + 1) * 86'400'000;
  stage_->setClockOffsetMs(stage_->clockOffsetMs() + (midnight - 4000 - now));
  auto fileOf = [&](char prefix) {
    const time_t t = static_cast<time_t>(midnight / 1000);
    tm day{};
    gmtime_r(&t, &day);
    char name[32];
    std::snprintf(name, sizeof name, "/%c%04d%02d%02d.txt", prefix, day.tm_year + 1900,
                  day.tm_mon + 1, day.tm_mday);
    std::ifstream in(logDir_ + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  // Both files of the day before midnight are open.
  ASSERT_TRUE(ask(0x7F000D01u));
  ASSERT_TRUE(WaitUntil([&] { return Count(dotted(0x7F000D01u)) > 0; })) << ServerLog();
  const rlimit was = Starve();
  std::this_thread::sleep_for(4500ms);
  ASSERT_EQ(kill(servicePid_, SIGHUP), 0);
  std::vector<uint32_t> senders;
  for (uint32_t i = 0; i < 10; ++i) {
    senders.push_back(0x7F000E01u + i);
    EXPECT_TRUE(ask(senders.back()));
  }
  EXPECT_TRUE(WaitUntil([&] {
    const std::string s = fileOf('s');
    return std::all_of(senders.begin(), senders.end(),
                       [&](uint32_t a) { return s.find(dotted(a)) != std::string::npos; });
  })) << "request lines after midnight are missing:\n"
      << fileOf('s');
  EXPECT_TRUE(WaitUntil([&] {
    return fileOf('s').find(kUpdating) != std::string::npos &&
           fileOf('c').find(kUpdating) != std::string::npos;
  })) << fileOf('c');
  ASSERT_EQ(prlimit(servicePid_, RLIMIT_NOFILE, &was, nullptr), 0);
  EXPECT_TRUE(Alive());
}

// kelvane-sc interrogate on a service that a signal halted says it is not responding, as the
// other requests do, not the code of the request still on its way.
TEST_F(ServingE2E, InterrogatingAHaltedServiceSaysItIsNotResponding) {
  Configure({fServerTimeUdp});
  StartInstalled();
  ASSERT_EQ(kill(servicePid_, SIGSTOP), 0);
  ASSERT_TRUE(WaitUntil([this] { return Halted(); }, 10s));
  std::string out;
  EXPECT_EQ(kvtest::runCommand({sc_, "interrogate", "KelvaneSync"}, &out, 30s), 1) << out;
  EXPECT_NE(out.find("KelvaneSync is not responding"), std::string::npos) << out;
  EXPECT_EQ(out.find("997"), std::string::npos) << out;
  ASSERT_EQ(kill(servicePid_, SIGCONT), 0);
  EXPECT_EQ(kvtest::runCommand({sc_, "interrogate", "KelvaneSync"}, &out, 30s), 0) << out;
}

// With "listen for broadcasts" on, an SNTP server that cannot have UDP port 123 at its address
// leaves the port to the broadcast listener: the address is refused (a broadcast address, one
// that is no IPv4 address), so nothing else takes the broadcasts. A good address hands the
// port back to the server, which hears them from then on, and so does one that a link gets
// later; until it comes, the server's port hears them on all addresses.
TEST_F(ServingE2E, AServerAddressThatIsRefusedLeavesPort123ToTheBroadcastListener) {
  ASSERT_TRUE(Ip({"link add kvr0 type veth peer name kvr1", "link set kvr1 up",
                  "addr add 10.78.0.1/24 dev kvr0", "link set kvr0 up"}));
  Configure({fServerSntp, fClientMulticast, fLogClientRequest},
            [](TAKelvaneSettings& s) { s.ServerAddr = "10.78.0.255"; });
  StartForeground();
  auto reloaded = [&](const std::function<void(TAKelvaneSettings&)>& change) {
    const std::string before = ClientLog();
    Save(change);
    return WaitUntil([&] {
      const std::string log = ClientLog();
      return log.size() > before.size() && log.find(kUpdating, before.size()) != std::string::npos;
    });
  };
  for (const char* address : {"10.78.0.255", "::1"}) {
    if (std::string(address) != "10.78.0.255") {
      ASSERT_TRUE(reloaded([&](TAKelvaneSettings& s) { s.ServerAddr = address; }));
    }
    EXPECT_TRUE(WaitUntil([] { return UdpSocketsOn(123) == 1; }))
        << address << ": nothing listens on UDP 123\n"
        << ClientLog();
    EXPECT_TRUE(BroadcastHeard()) << address << "\n" << ClientLog();
  }
  ASSERT_TRUE(reloaded([](TAKelvaneSettings& s) { s.ServerAddr = "10.78.0.1"; }));
  EXPECT_TRUE(WaitUntil([&] { return Count("Listening to") == 1; })) << ServerLog();
  EXPECT_TRUE(BroadcastHeard()) << ClientLog();
  // An address that no link has yet is the server's once it comes; meanwhile the server's
  // port hears the broadcasts on all addresses, with one socket, and the client's listener
  // leaves the port to it.
  ASSERT_TRUE(reloaded([](TAKelvaneSettings& s) { s.ServerAddr = "10.78.0.2"; }));
  // The reload's line comes as it begins: the server's sockets go after it, later on a busy
  // machine.
  EXPECT_TRUE(WaitUntil([] { return UdpSocketsOn(123) == 1; })) << ClientLog();
  EXPECT_TRUE(BroadcastHeard()) << "no broadcast heard while the address is to come\n"
                                << ClientLog();
  EXPECT_EQ(UdpSocketsOn(123), 1) << ClientLog();
  ASSERT_TRUE(Ip({"addr add 10.78.0.2/24 dev kvr0"}));
  EXPECT_TRUE(WaitUntil([&] { return Count("Listening to") == 2; }, 20s)) << ServerLog();
  EXPECT_TRUE(BroadcastHeard()) << ClientLog();
  EXPECT_EQ(ClientLog().find("Address already in use"), std::string::npos) << ClientLog();
  EXPECT_EQ(ServerLog().find("Broadcasts cannot be heard"), std::string::npos) << ServerLog();
  EXPECT_TRUE(Alive());
}

// Bound to one address, the SNTP server hears broadcasts through a socket on all addresses of
// the port. Another program on port 123 of another address (a time daemon on loopback) keeps
// that socket out at first: it is tried again until it has the port, without a line for
// every try.
TEST_F(ServingE2E, TheServersSocketForBroadcastsIsTriedAgainUntilItHasThePort) {
  ASSERT_TRUE(Ip({"link add kvr0 type veth peer name kvr1", "link set kvr1 up",
                  "addr add 10.78.0.1/24 dev kvr0", "link set kvr0 up"}));
  const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in loopback = Address(INADDR_LOOPBACK, 123);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback), 0);
  Configure({fServerSntp, fClientMulticast, fLogClientRequest},
            [](TAKelvaneSettings& s) { s.ServerAddr = "10.78.0.1"; });
  StartForeground();
  const std::string problem = "Broadcasts cannot be heard: 0.0.0.0:123: Address already in use";
  ASSERT_TRUE(WaitUntil([&] { return ClientLog().find(problem) != std::string::npos; }))
      << ClientLog();
  std::this_thread::sleep_for(3s);
  ::close(holder);
  EXPECT_TRUE(BroadcastHeard(15s)) << "the socket was not tried again\n" << ClientLog();
  const std::string log = ClientLog();
  EXPECT_EQ(log.find(problem), log.rfind(problem)) << log;
  EXPECT_EQ(Count("Listening to"), 1) << ServerLog();
  EXPECT_TRUE(Alive());
}

// TCP clients at the Time and Daytime ports while a save switches those servers off and on
// again and again: a connection the service took is answered; one that found no server
// listening is refused, or reset when the listener closed before it was taken.
TEST_F(ServingE2E, AConnectionTakenWhileServersAreSwitchedIsAnswered) {
  Configure({fServerTimeTcp, fServerDaytimeTcp});
  StartForeground();
  ASSERT_TRUE(WaitUntil([&] { return Count("Listening to") == 2; })) << ServerLog();

  std::atomic<bool> stop{false};
  std::atomic<int> answered{0}, refused{0}, reset{0}, empty{0};
  auto client = [&](int port) {
    while (!stop) {
      const int fd = TcpClient(port);
      if (fd < 0) {
        ++refused;
        std::this_thread::sleep_for(1ms);
        continue;
      }
      size_t got = 0;
      char buf[256];
      ssize_t n = 0;
      pollfd p{fd, POLLIN, 0};
      while (poll(&p, 1, 3000) > 0 && (n = ::read(fd, buf, sizeof buf)) > 0) got += size_t(n);
      if (got > 0)
        ++answered;
      else if (n < 0 && errno == ECONNRESET)
        ++reset;
      else
        ++empty;
      ::close(fd);
    }
  };
  std::vector<std::thread> clients;
  for (int port : {37, 13, 37, 13}) clients.emplace_back(client, port);
  // Off and on again, ten times; the clients stop whatever happens.
  bool reloaded = true;
  for (int round = 1; round <= 20 && reloaded; ++round) {
    const bool on = round % 2 == 0;
    Save([&](TAKelvaneSettings& s) { s.Flags.set(fServerTimeTcp, on).set(fServerDaytimeTcp, on); });
    reloaded = WaitUntil([&] { return Count(kUpdating) == round; }, 15s);
    std::this_thread::sleep_for(100ms);
  }
  stop = true;
  for (std::thread& t : clients) t.join();
  ASSERT_TRUE(reloaded) << ServerLog();
  EXPECT_GT(answered.load(), 100);
  EXPECT_EQ(empty.load(), 0) << answered << " answered, " << refused << " refused, " << reset
                             << " reset";
}

// A save made while the service has no descriptor to spare cannot be loaded: the servers
// answer at their address meanwhile, and once the shortage is over the save is loaded and
// applied, without another save or a SIGHUP. The servers move to the new address.
TEST_F(ServingE2E, ASaveDuringADescriptorShortageIsAppliedWhenItEnds) {
  Configure({fServerTimeUdp}, [](TAKelvaneSettings& s) { s.ServerAddr = "127.0.0.1"; });
  StartForeground();
  ASSERT_TRUE(WaitUntil([&] { return Count("Listening to") == 1; })) << ServerLog();
  auto answersAt = [](uint32_t address) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = Address(address, 37);
    const bool answered = connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
                          Exchange(s, std::string(1, '\0'), 1s).size() == 4;
    ::close(s);
    return answered;
  };
  ASSERT_TRUE(answersAt(0x7F000001u));
  // A save loaded before the shortage: the client's pass then holds its own connections to
  // both hives, and the look at the next save's stamp needs no new descriptor, while the load
  // opens the hives anew to look at them. Once the start and the reload have opened all they
  // open, the limit leaves no descriptor at all.
  Save([](TAKelvaneSettings& s) { s.ServerAddr = "127.0.0.1"; });
  ASSERT_TRUE(WaitUntil([&] { return ClientLog().find(kUpdating) != std::string::npos; }, 10s))
      << ClientLog();
  ASSERT_TRUE(DescriptorsAtRest()) << "the service's descriptors never came to rest";
  const rlimit was = Starve();
  ASSERT_NE(was.rlim_max, 0u) << "the service's limit could not be read";
  const size_t before = ClientLog().size();
  Save([](TAKelvaneSettings& s) { s.ServerAddr = "127.0.0.2"; });
  // What the load met names the hive, whichever words the shortage gives it.
  const std::string hiveFault = platform::machineHivePath() + ": ";
  const bool met =
      WaitUntil([&] { return ClientLog().find(hiveFault, before) != std::string::npos; }, 10s);
  const bool answeredMeanwhile = WaitUntil([&] { return answersAt(0x7F000001u); }, 10s);
  ASSERT_EQ(prlimit(servicePid_, RLIMIT_NOFILE, &was, nullptr), 0);
  ASSERT_TRUE(met) << "no save was met by the shortage\n" << ClientLog();
  EXPECT_TRUE(answeredMeanwhile) << "the servers in force went with the failed load";
  EXPECT_TRUE(WaitUntil([&] { return answersAt(0x7F000002u); }, 10s))
      << "the save was not applied after the shortage\n"
      << ClientLog();
  EXPECT_FALSE(answersAt(0x7F000001u));
  EXPECT_TRUE(Alive());
}

// A network where the group 224.0.1.1 cannot be joined (no route for it): the client's
// listener and the SNTP server's socket, switched back and forth by saves, each meet it, and it
// is said once, in the one wording, never with an error code in front.
TEST_F(ServingE2E, AGroupThatCannotBeJoinedIsSaidOnceWhicheverSocketMeetsIt) {
  Configure({fClientMulticast, fLogClientRequest});
  StartForeground();
  const std::string noGroup =
      "ERR  The multicast group 224.0.1.1 could not be joined (No such device); listening for "
      "broadcasts only";
  auto said = [&] {
    const std::string log = ClientLog();
    int n = 0;
    for (size_t p = log.find(noGroup); p != std::string::npos; p = log.find(noGroup, p + 1)) ++n;
    return n;
  };
  EXPECT_TRUE(WaitUntil([&] { return said() == 1; })) << ClientLog();
  for (int round = 0; round < 4; ++round) {
    const std::string before = ClientLog();
    Save([&](TAKelvaneSettings& s) { s.Flags.set(fServerSntp, round % 2 == 0); });
    ASSERT_TRUE(WaitUntil([&] {
      const std::string log = ClientLog();
      return log.size() > before.size() && log.find(kUpdating, before.size()) != std::string::npos;
    })) << round;
    EXPECT_TRUE(WaitUntil([] { return UdpSocketsOn(123) >= 1; })) << round << "\n" << ClientLog();
  }
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(said(), 1) << ClientLog();
  EXPECT_EQ(ClientLog().find("] The multicast group"), std::string::npos) << ClientLog();
  EXPECT_TRUE(Alive());
}

// A stop under load (all five servers logging every request, clients asking each UDP server
// every millisecond, a flood of TCP connections) with SIGHUPs sent without pause from the
// SIGTERM until the program has ended takes no longer than the stop by SIGTERM alone in the
// same run, beyond the slack of a loaded machine; before the stop the servers answer through
// the same storm of SIGHUPs, and the program ends with a clean status either way.
TEST_F(ServingE2E, SighupsWithoutPauseNeitherStallTheServersNorSlowAStop) {
  Configure({fServerSntp, fServerTimeUdp, fServerTimeTcp, fServerDaytimeUdp, fServerDaytimeTcp,
             fLogServerRequest, fLogClientRequest});
  std::atomic<bool> done{false};
  std::atomic<int64_t> longestMs{0};
  auto udpClient = [&](int port, std::string request) {
    const int s = UdpClient(port);
    while (!done) {
      const auto t0 = std::chrono::steady_clock::now();
      if (!Exchange(s, request, 300ms).empty()) {
        const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - t0)
                               .count();
        for (int64_t was = longestMs; ms > was && !longestMs.compare_exchange_weak(was, ms);) {
        }
      }
      std::this_thread::sleep_for(1ms);
    }
    ::close(s);
  };
  auto tcpFlood = [&](int port) {
    while (!done) {
      const int fd = TcpClient(port);
      if (fd < 0) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      char buf[64];
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 300) > 0) (void)!recv(fd, buf, sizeof buf, 0);
      ::close(fd);
    }
  };
  // One round: the service started, the load on it for a second, then the stop; returns how
  // long the program took to end after the SIGTERM, and its status.
  auto round = [&](bool hups, int& status) {
    done = false;
    EXPECT_TRUE(service_.start({sync_, "-foreground"}, stage_->dir() + "/foreground.out"));
    servicePid_ = service_.pid();
    EXPECT_TRUE(WaitUntil([&] { return kvtest::listeningSockets().count("tcp:13") > 0; }, 10s));
    std::vector<std::thread> load;
    load.emplace_back(udpClient, 123, kSntpRequest);
    load.emplace_back(udpClient, 37, std::string(1, '\0'));
    load.emplace_back(udpClient, 13, std::string(1, '\0'));
    load.emplace_back(tcpFlood, 37);
    load.emplace_back(tcpFlood, 13);
    std::atomic<bool> storm{false}, ended{false};
    std::atomic<int> sent{0};
    const pid_t pid = servicePid_;
    std::thread rotation([&] {
      while (!ended) {
        if (storm && kill(pid, SIGHUP) == 0) ++sent;
        if (!storm) std::this_thread::sleep_for(1ms);
      }
    });
    if (hups) {
      storm = true;
      std::this_thread::sleep_for(1s);
      storm = false;
    } else {
      std::this_thread::sleep_for(1s);
    }
    const auto t0 = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    storm = hups;
    status = service_.wait(60s);
    const auto took = std::chrono::steady_clock::now() - t0;
    ended = true;
    rotation.join();
    done = true;
    for (std::thread& t : load) t.join();
    servicePid_ = 0;
    if (hups) {
      EXPECT_GT(sent.load(), 1000);
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(took);
  };
  int alone = -1, withHups = -1;
  const auto termAlone = round(false, alone);
  const int64_t longestAlone = longestMs.exchange(0);
  const auto termAndHups = round(true, withHups);
  EXPECT_EQ(alone, 0) << Said();
  EXPECT_EQ(withHups, 0) << Said();
  EXPECT_LT(termAndHups, termAlone + 3s) << "SIGTERM alone " << termAlone.count()
                                         << " ms, with SIGHUPs " << termAndHups.count() << " ms";
  EXPECT_LT(longestMs.load(), 2000)
      << "longest answer through the SIGHUPs; without them " << longestAlone << " ms";
  std::printf("stop: SIGTERM alone %lld ms, with SIGHUPs %lld ms; longest answer %lld/%lld ms\n",
              static_cast<long long>(termAlone.count()),
              static_cast<long long>(termAndHups.count()), static_cast<long long>(longestAlone),
              static_cast<long long>(longestMs.load()));
}

// A service killed outright (kill -9) in the middle of a flood of its clients, and started again
// at once: nothing it left (its control socket and lock, the TCP ports in TIME_WAIT after the
// connections it closed, the UDP ports its workers shared) keeps the new one from serving.
// Every server listens again and answers, and the new one stops on request.
TEST_F(ServingE2E, AServiceKilledUnderLoadStartsAgainAtOnceOnEveryPort) {
  Configure({fServerSntp, fServerTimeUdp, fServerTimeTcp, fServerDaytimeUdp, fServerDaytimeTcp});
  StartForeground();
  ASSERT_TRUE(WaitUntil([&] { return Count("Listening to") == 5; })) << ServerLog();
  // Connections the servers answered and closed (their side waits in TIME_WAIT), and some
  // still open, when the kill comes.
  std::vector<int> open;
  for (int i = 0; i < 200; ++i) {
    const int fd = TcpClient(i % 2 ? 37 : 13);
    ASSERT_GE(fd, 0);
    if (i % 4 == 0) {
      open.push_back(fd);
      continue;
    }
    char buf[64];
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) > 0) (void)!recv(fd, buf, sizeof buf, 0);
    ::close(fd);
  }
  const int u = UdpClient(123);
  ASSERT_EQ(Exchange(u, kSntpRequest).size(), 48u);
  ASSERT_EQ(kill(servicePid_, SIGKILL), 0);
  EXPECT_NE(service_.wait(10s), 0);
  for (int fd : open) ::close(fd);

  ASSERT_TRUE(service_.start({sync_, "-foreground"}, stage_->dir() + "/foreground.out"));
  servicePid_ = service_.pid();
  EXPECT_TRUE(WaitUntil([&] { return Count("Listening to") == 10; }, 10s)) << ServerLog();
  EXPECT_EQ(Errors("Time TCP") + Errors("Daytime TCP") + Errors("SNTP"), 0) << ServerLog();
  for (int port : {37, 13}) {
    const int fd = TcpClient(port);
    EXPECT_GE(fd, 0) << port;
    char buf[64];
    pollfd p{fd, POLLIN, 0};
    EXPECT_TRUE(fd >= 0 && poll(&p, 1, 3000) > 0 && recv(fd, buf, sizeof buf, 0) > 0) << port;
    if (fd >= 0) ::close(fd);
  }
  EXPECT_EQ(Exchange(u, kSntpRequest, 3s).size(), 48u);
  const int t = UdpClient(37), d = UdpClient(13);
  EXPECT_EQ(Exchange(t, std::string(1, '\0'), 3s).size(), 4u);
  EXPECT_GE(Exchange(d, std::string(1, '\0'), 3s).size(), 26u);
  for (int fd : {u, t, d}) ::close(fd);
  kill(servicePid_, SIGTERM);
  EXPECT_EQ(service_.wait(30s), 0) << Said();
  servicePid_ = 0;
}

// Anyone who may read the log files may also lock them (flock needs nothing but an open file):
// a lock held by another user's process and never let go keeps neither the servers from
// answering and logging nor the service from stopping on request.
TEST_F(ServingE2E, ALogFileLockedByAnotherProcessStallsNothing) {
  Configure({fServerTimeUdp, fLogServerRequest, fLogClientRequest});
  StartForeground();
  ASSERT_TRUE(WaitUntil([&] { return Count("Listening to") == 1; })) << ServerLog();
  std::vector<int> held;
  for (const auto& e : fs::directory_iterator(logDir_)) {
    const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << e.path();
    ASSERT_EQ(flock(fd, LOCK_EX), 0) << e.path();
    held.push_back(fd);
  }
  ASSERT_EQ(held.size(), 2u);
  const int s = UdpClient(37);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Exchange(s, std::string(1, '\0'), 2s).size(), 4u) << i;
  ::close(s);
  // Logged all the same, without the lock.
  EXPECT_TRUE(WaitUntil([&] { return Count("Time UDP Client request") >= 5; })) << ServerLog();
  const auto t0 = std::chrono::steady_clock::now();
  kill(servicePid_, SIGTERM);
  const int status = service_.wait(20s);
  const auto took = std::chrono::steady_clock::now() - t0;
  for (int fd : held) ::close(fd);
  EXPECT_EQ(status, 0) << Said();
  EXPECT_LT(took, 10s);
  servicePid_ = status < 0 ? servicePid_ : 0;
}
