// SNTP server throughput: answered requests per second on loopback, for our server with the
// server log at level 1 (status and errors) and at level 2 (a line per request), and for
// chronyd serving the same load in the same run. Every client thread keeps a window of
// requests in flight; a request not answered within 50 ms counts as lost. Run as root, the
// program first moves into a network namespace of its own (ports 123 and 11123 there);
// otherwise it uses free loopback ports and leaves chronyd out.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "service/KelvaneLog.h"
#include "service/TimeServers.h"

extern char** environ;

namespace {

constexpr int kWindow = 32;       // requests in flight per client thread
constexpr int kLostAfterMs = 50;  // an answer later than this counts as lost

// The log as the service writes it, with a gate of the level asked for.
class BenchHost : public TKelvaneServerHost {
 public:
  explicit BenchHost(const std::string& logDir) {
    gate_.LogMode = true;
    gate_.LogPath = logDir;
    gate_.ServerError = true;
  }
  void SetLevel(int level) {
    std::lock_guard<std::mutex> g(m_);
    gate_.ServerRequest = level >= 2;
    level_ = level;
  }
  TKelvaneServerSettings ServerSettings() override { return {}; }
  TKelvaneServerClock ServerClock() override {
    return {true, "127.0.0.1", platform::unixMsToDateTime(platform::nowUtcMs() - 60'000), 0, 1};
  }
  bool LogWanted(int Level, const std::string& Prefix) override {
    return Level == 1 || (Level == 2 && level_ >= 2);
  }
  void LogServer(int Level, const std::string& Service, const std::string& Host,
                 const std::string& Topic, const std::string& Text) override {
    kelvane::WriteLogEntry(Gate(), Level, Service, Host, Topic, Text, "s");
  }
  void LogClient(int Level, const std::string& Service, const std::string& Host,
                 const std::string& Topic, const std::string& Text) override {
    kelvane::WriteLogEntry(Gate(), Level, Service, Host, Topic, Text, "c");
  }
  void DumpSntp(int, const std::string&, const std::string&, const std::string&, const TASntpData&,
                const std::string&) override {}
  void HandleMulticastTime(const TKelvaneMulticastTime&) override {}

 private:
  kelvane::TKelvaneLogGate Gate() {
    std::lock_guard<std::mutex> g(m_);
    return gate_;
  }
  std::mutex m_;
  kelvane::TKelvaneLogGate gate_;
  std::atomic<int> level_{1};
};

int FreeUdpPort() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

bool EnterPrivateNetwork() {
  if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) return false;
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  close(s);
  return ok;
}

// Everything the run shares: the namespace, our server, chronyd, the temporary folder.
struct Rig {
  bool privateNet = false;
  std::string dir;
  int ourPort = 0, chronyPort = 0;
  pid_t chronyd = -1;
  std::unique_ptr<BenchHost> host;
  std::unique_ptr<TKelvaneTimeServers> servers;

  Rig() {
    unsetenv("KELVANE_CLOCK");  // the machine's clock, read and never set
    privateNet = EnterPrivateNetwork();
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvbench.XXXXXX").string();
    if (mkdtemp(tmpl.data())) dir = tmpl;
    ourPort = privateNet ? 123 : FreeUdpPort();
    host = std::make_unique<BenchHost>(dir);
    TKelvaneServerPorts ports;
    ports.Sntp = ourPort;
    servers = std::make_unique<TKelvaneTimeServers>(*host, ports);
    servers->SntpServer.SetActive(true);
    if (privateNet) StartChronyd();
  }
  ~Rig() {
    servers.reset();
    if (chronyd > 0) {
      kill(chronyd, SIGTERM);
      waitpid(chronyd, nullptr, 0);
    }
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  void StartChronyd() {
    chronyPort = 11123;
    std::string conf = dir + "/chrony.conf";
    std::ofstream(conf) << "port " << chronyPort << "\nallow 127.0.0.1\nlocal stratum 2\n"
                        << "cmdport 0\npidfile " << dir << "/chronyd.pid\n";
    std::string prog =
        std::filesystem::exists("/usr/sbin/chronyd") ? "/usr/sbin/chronyd" : "chronyd";
    std::vector<std::string> argv{prog, "-x", "-d", "-u", "root", "-f", conf};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string log = dir + "/chronyd.log";
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawnp(&chronyd, prog.c_str(), &fa, nullptr, args.data(), environ) != 0) chronyd = -1;
    posix_spawn_file_actions_destroy(&fa);
    // Ready once it answers.
    for (int i = 0; i < 100 && chronyd > 0; ++i) {
      if (Probe(chronyPort)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  static bool Probe(int port) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    unsigned char req[48] = {0x23};
    sendto(s, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd p{s, POLLIN, 0};
    bool ok = poll(&p, 1, 100) > 0;
    close(s);
    return ok;
  }
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

// One client thread: a window of requests out, then the answers in; counts both.
void RunLoad(benchmark::State& state, int port) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  int buf = 1 << 20;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
  uint32_t serial = static_cast<uint32_t>(state.thread_index()) << 24;
  int64_t sent = 0, answered = 0;
  unsigned char req[48] = {}, reply[128];
  for (auto _ : state) {
    uint32_t first = serial;
    for (int i = 0; i < kWindow; ++i) {
      std::memset(req, 0, sizeof req);
      req[0] = 0x23;  // version 4, client
      // The serial in the transmit timestamp: the reply echoes it as its originate.
      uint32_t n = htonl(serial++);
      std::memcpy(req + 44, &n, 4);
      req[40] = 0xE0;
      if (send(s, req, sizeof req, 0) == sizeof req) ++sent;
    }
    int got = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLostAfterMs);
    while (got < kWindow) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count());
      pollfd p{s, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0) break;
      while (true) {
        ssize_t r = recv(s, reply, sizeof reply, MSG_DONTWAIT);
        if (r < 0) break;
        uint32_t echoed;
        std::memcpy(&echoed, reply + 28, 4);
        echoed = ntohl(echoed);
        if (r == 48 && (reply[0] & 7) == 4 && echoed - first < static_cast<uint32_t>(kWindow))
          ++got;
      }
    }
    answered += got;
  }
  close(s);
  state.counters["answered/s"] =
      benchmark::Counter(static_cast<double>(answered), benchmark::Counter::kIsRate);
  state.counters["loss%"] = benchmark::Counter(
      sent ? 100.0 * static_cast<double>(sent - answered) / static_cast<double>(sent) : 0.0,
      benchmark::Counter::kAvgThreads);
}

void BM_Kelvane_LogLevel1(benchmark::State& state) {
  TheRig().host->SetLevel(1);
  RunLoad(state, TheRig().ourPort);
}

void BM_Kelvane_LogLevel2(benchmark::State& state) {
  TheRig().host->SetLevel(2);
  RunLoad(state, TheRig().ourPort);
}

void BM_Chronyd(benchmark::State& state) {
  if (TheRig().chronyd <= 0) {
    state.SkipWithError("chronyd needs root and a namespace of its own");
    return;
  }
  RunLoad(state, TheRig().chronyPort);
}

BENCHMARK(BM_Kelvane_LogLevel1)->Threads(2)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Kelvane_LogLevel2)->Threads(2)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Chronyd)->Threads(2)->UseRealTime()->MinTime(2.0);

// Prints the rates side by side with their ratio to chronyd's at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("answered/s");
      if (it != r.counters.end()) rates_[r.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    double chrony = 0;
    for (auto& [name, rate] : rates_)
      if (name.find("Chronyd") != std::string::npos) chrony = rate;
    for (auto& [name, rate] : rates_) {
      if (name.find("Kelvane") == std::string::npos) continue;
      if (chrony > 0)
        std::printf("%-40s %10.0f answered/s = %.2f x chronyd (%.0f/s)\n", name.c_str(), rate,
                    rate / chrony, chrony);
      else
        std::printf("%-40s %10.0f answered/s (no chronyd in this run)\n", name.c_str(), rate);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  TheRig();  // the namespace is entered before any thread exists
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
