// The service's memory under the load of a long run, on a stage of its own. The program moves
// into a network namespace of its own (it must run as root) and starts KelvaneSync on a stage
// (KELVANE_ROOT, the simulated clock of KELVANE_CLOCK), serving SNTP, Time and Daytime on
// 127.0.0.1 with every request logged, and asking itself for the time as a client. A load
// generator queries the servers at 100 requests a second, spread over the five servers and
// fifty source addresses. Meanwhile, every few seconds, one of the faults of a long run comes:
// a settings save, a SIGHUP, the clock stepped forward an hour, back a day, a day passed at
// once, a burst of TCP requests at the same moment. It samples the service's resident memory every
// second and prints it before the first fault, after each, and at the end, with the most it held
// (VmHWM); the figure wanted is at most 16 MB, and the program's exit status says whether it held.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "settings/AKelvaneSettings.h"
#include "tests/harness/harness.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kLimitMb = 16.0;
constexpr int kRate = 100;          // requests a second, all servers together
constexpr double kLoadKept = 0.95;  // of kRate, made in fact, for the figure to stand
constexpr int kSources = 50;        // source addresses 127.0.1.1 ...
constexpr int kWarmUpSeconds = 15;  // before the first fault
constexpr int kFaultEverySeconds = 4;
constexpr int kRounds = 3;          // of the faults below
constexpr int kSettleSeconds = 10;  // after the last fault
constexpr int64_t kDayMs = 86'400'000;

const char* kServer = "127.0.0.1";

sockaddr_in Address(const std::string& ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_aton(ip.c_str(), &a.sin_addr);
  return a;
}

// "VmHWM" or "VmRSS" of a process, in MB.
double MemoryMb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  return 0;
}

int Threads(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return 0;
}

// One request from source to the server of kind k (0 SNTP, 1 Time UDP, 2 Daytime UDP, 3 Time
// TCP, 4 Daytime TCP); true when an answer came.
bool Ask(int k, const std::string& source) {
  static constexpr int kPorts[] = {123, 37, 13, 37, 13};
  const bool tcp = k >= 3;
  const int s = socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in from = Address(source, 0), to = Address(kServer, kPorts[k]);
  bool ok = bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
            connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  unsigned char request[48] = {0x23};  // version 4, client
  if (ok && !tcp) ok = send(s, request, k == 0 ? 48 : 1, 0) > 0;
  pollfd p{s, POLLIN, 0};
  ok = ok && poll(&p, 1, 500) > 0;
  unsigned char answer[128];
  ok = ok && recv(s, answer, sizeof answer, 0) > 0;
  close(s);
  return ok;
}

struct Rig {
  kvtest::Stage stage;
  std::string logDir = stage.dir() + "/Log";
  pid_t service = -1;

  // Server mode with all five servers, every request logged; the client asks our own SNTP
  // server and sets the (simulated) clock. The first time nothing is loaded: a stage without
  // settings would make the default log folder beside this program.
  bool Configure(bool detail, bool first = false) {
    TAKelvaneSettings s;
    try {
      if (!first) s.Load();
    } catch (const std::exception&) {
      // Settings that cannot be read: every field set below is all the run needs.
    }
    s.LogPath = logDir;
    s.ServerAddr = kServer;
    s.HostList = {std::string(kServer) + "=0"};
    s.ScheduleInterval = 1;
    s.Flags.reset();
    for (auto f : {fServerMode, fServerSntp, fServerTimeUdp, fServerDaytimeUdp, fServerTimeTcp,
                   fServerDaytimeTcp, fLogMode, fLogServerError, fLogServerRequest, fLogClientError,
                   fLogClientRequest, fSyncClock, fSchedulePeriodic})
      s.Flags.set(f);
    if (detail) s.Flags.set(fLogServerDetail);
    return s.Save();
  }

  bool Start(const std::string& programDir) {
    fs::create_directories(logDir);
    setenv("KELVANE_SCM_BACKEND", "builtin", 1);
    if (!Configure(false, true)) return false;
    service = fork();
    if (service == 0) {
      const int out = open((stage.dir() + "/service.out").c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      // Never the machine's clock: the stage's simulated one, and no right to set another.
      prctl(PR_CAPBSET_DROP, CAP_SYS_TIME, 0, 0, 0);
      const std::string program = programDir + "/KelvaneSync";
      execl(program.c_str(), program.c_str(), "-foreground", static_cast<char*>(nullptr));
      _exit(127);
    }
    for (auto end = Clock::now() + std::chrono::seconds(15); Clock::now() < end;) {
      if (Ask(0, kServer) && Ask(3, kServer)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  ~Rig() {
    if (service > 0) {
      kill(service, SIGTERM);
      waitpid(service, nullptr, 0);
    }
  }
};

// Requests at kRate a second, round after round over the servers and the sources, until stop.
void Generate(const std::atomic<bool>& stop, std::atomic<int64_t>& sent,
              std::atomic<int64_t>& answered) {
  auto next = Clock::now();
  for (int64_t i = 0; !stop; ++i) {
    const std::string source = "127.0.1." + std::to_string(1 + i % kSources);
    answered += Ask(static_cast<int>(i % 5), source);
    ++sent;
    next += std::chrono::microseconds(1'000'000 / kRate);
    std::this_thread::sleep_until(next);
  }
}

// n Time and Daytime TCP requests at the same moment, each on a thread of its own: the
// servers serve them on as many threads at once. True when all were answered.
bool Burst(int n) {
  std::atomic<int> answered{0};
  std::vector<std::thread> askers;
  for (int i = 0; i < n; ++i)
    askers.emplace_back([&, i] { answered += Ask(3 + i % 2, "127.0.2." + std::to_string(1 + i)); });
  for (auto& a : askers) a.join();
  return answered == n;
}

struct Fault {
  const char* what;
  std::function<bool(Rig&)> make;
};

}  // namespace

int main(int, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  (void)argv;
  if (geteuid() != 0 || !kvtest::enterPrivateNetwork()) {
    std::printf("bench_servicememory: needs root for a network namespace of its own; skipped\n");
    return 0;
  }
  Rig rig;
  if (!rig.Start(fs::path(fs::read_symlink("/proc/self/exe")).parent_path().string())) {
    std::printf("bench_servicememory: the service did not answer (files in %s)\n",
                rig.stage.dir().c_str());
    return 1;
  }
  std::atomic<bool> stop{false};
  std::atomic<int64_t> sent{0}, answered{0};
  const auto loadStart = Clock::now();
  std::thread load([&] { Generate(stop, sent, answered); });

  bool detail = false;
  const Fault faults[] = {
      {"settings saved", [&](Rig& r) { return r.Configure(detail = !detail); }},
      {"SIGHUP", [](Rig& r) { return kill(r.service, SIGHUP) == 0; }},
      {"clock stepped forward an hour",
       [](Rig& r) { return r.stage.setClockOffsetMs(r.stage.clockOffsetMs() + 3'600'000), true; }},
      {"clock stepped back a day",
       [](Rig& r) { return r.stage.setClockOffsetMs(r.stage.clockOffsetMs() - kDayMs), true; }},
      {"a day passed at once", [](Rig& r) { return r.stage.passTimeMs(kDayMs), true; }},
      {"64 TCP requests at once", [](Rig&) { return Burst(64); }},
  };

  double most = 0;
  auto sample = [&](int seconds) {
    for (int i = 0; i < seconds; ++i) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      most = std::max(most, MemoryMb(rig.service, "VmRSS"));
    }
    return MemoryMb(rig.service, "VmRSS");
  };
  std::printf("%-34s %9s %8s\n", "after", "VmRSS MB", "threads");
  const double before = sample(kWarmUpSeconds);
  std::printf("%-34s %9.2f %8d\n", "warm-up, before any fault", before, Threads(rig.service));
  bool faultsMade = true;
  for (int round = 0; round < kRounds; ++round)
    for (const Fault& f : faults) {
      faultsMade = f.make(rig) && faultsMade;
      const double now = sample(kFaultEverySeconds);
      std::printf("%-34s %9.2f %8d\n", f.what, now, Threads(rig.service));
    }
  const double end = sample(kSettleSeconds);
  stop = true;
  load.join();
  // The figure stands for the load only when the generator kept its rate: one that fell
  // behind (a slow answer holds each request up to half a second) measured less.
  const double loadSeconds = std::chrono::duration<double>(Clock::now() - loadStart).count();
  const double rate = static_cast<double>(sent.load()) / loadSeconds;
  const bool loadKept = rate >= kLoadKept * kRate;
  const double hwm = MemoryMb(rig.service, "VmHWM");
  std::printf("%-34s %9.2f %8d\n", "the end", end, Threads(rig.service));
  std::printf(
      "\nservice memory under %d requests/s (%.1f/s made: %lld sent, %lld answered), with "
      "faults: %.2f MB before any, %.2f MB at the end, %.2f MB at most (sampled), %.2f MB VmHWM; "
      "at most %.0f MB wanted%s\n",
      kRate, rate, static_cast<long long>(sent.load()), static_cast<long long>(answered.load()),
      before, end, most, hwm, kLimitMb, std::max(most, hwm) > kLimitMb ? "  above the limit" : "");
  if (!faultsMade) std::printf("bench_servicememory: a fault could not be made\n");
  if (!loadKept)
    std::printf("bench_servicememory: the load generator fell behind its rate; no figure\n");
  return std::max(most, hwm) > kLimitMb || !faultsMade || !loadKept ? 1 : 0;
}
