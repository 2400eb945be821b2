// The service's memory under the load a real machine gives it, on a stage of its own. The
// program moves into a network namespace of its own (it must run as root), with a link
// beside loopback for broadcasts, and starts KelvaneSync on a stage (KELVANE_ROOT, the
// simulated clock of KELVANE_CLOCK), serving SNTP, Time and Daytime on 127.0.0.1 with every
// request logged, broadcasting SNTP, and asking as a client a list whose first time server
// answers nothing a client can take, then itself; every result is mailed to a local mail
// server. Around it: a load generator at 100 requests a second, spread over the five servers
// and fifty source addresses; kelvane-sc asking the service's state every second; SNTP
// broadcasts of another host, good and hostile ones in turn, heard whenever a settings save
// has switched listening on. Every few seconds one of the faults of a long run comes: a
// settings save (which switches listening on or off), a SIGHUP, the clock stepped forward an
// hour, back a day, a day passed at once, a burst of TCP requests at the same moment.
//
// The schedule asks once a minute: the run is compressed by letting a minute pass on the
// stage every kSecondsPerMinute seconds (--minutes N, 40 by default, as the long run the
// figure stands for), so that its cycles, results and mails are those of N minutes, and its
// faults as many in each of them. --real runs the minutes at their own pace instead (the
// requests, the queries and the broadcasts go on all the while), to show the compressed run
// reaches the same plateau. The service's resident memory is sampled every second and printed every
// few minutes, with where it lies (its mappings) at the start and at the end and the most it held
// (VmHWM); the figure wanted is at most 16 MB, and the exit status says whether it held.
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/service_load.h"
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
constexpr int kSecondsPerMinute = 6;  // of the compressed run
constexpr int kSmtpPort = 2525;
constexpr int64_t kDayMs = 86'400'000;
const char* kHostile = "127.0.0.9";    // the time server that answers nothing good
const char* kNeighbour = "10.77.0.1";  // the link's other host, which broadcasts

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

  // Server mode with all five servers, every request logged, broadcasts sent; the client asks
  // the hostile server first (Time over TCP, then SNTP) and then our own SNTP server, sets the
  // (simulated) clock, and mails every result to the sink; with listening, it hears
  // broadcasts instead. The first time nothing is loaded: a stage without settings would make
  // the default log folder beside this program.
  bool Configure(bool detail, bool listening, bool first = false) {
    TAKelvaneSettings s;
    try {
      if (!first) s.Load();
    } catch (const std::exception&) {
      // Settings that cannot be read: every field set below is all the run needs.
    }
    s.LogPath = logDir;
    s.ServerAddr = kServer;
    s.HostList = {std::string(kHostile) + "=" + std::to_string(piTimeTcp),
                  std::string(kHostile) + "=" + std::to_string(piSntp),
                  std::string(kServer) + "=" + std::to_string(piSntp)};
    s.ScheduleInterval = 1;
    s.MulticastInterval = 1;
    s.SmtpServer = kServer;
    s.SmtpPort = kSmtpPort;
    s.SmtpFrom = "kelvane@example.test";
    s.SuccessEmail = s.ErrorEmail = "ops@example.test";
    s.SmtpSuccessTemplate = kvtest::sourceDir() + "/data/config/NotifySuccess.txt";
    s.SmtpErrorTemplate = kvtest::sourceDir() + "/data/config/NotifyError.txt";
    s.Flags.reset();
    for (auto f : {fServerMode, fServerSntp, fServerTimeUdp, fServerDaytimeUdp, fServerTimeTcp,
                   fServerDaytimeTcp, fServerMulticast, fLogMode, fLogServerError,
                   fLogServerRequest, fLogClientError, fLogClientRequest, fSyncClock,
                   fSchedulePeriodic, fSuccessEmail, fErrorEmail})
      s.Flags.set(f);
    if (detail) s.Flags.set(fLogServerDetail);
    if (listening) s.Flags.set(fClientMulticast);
    return s.Save();
  }

  bool Start(const std::string& programDir) {
    fs::create_directories(logDir);
    setenv("KELVANE_SCM_BACKEND", "builtin", 1);
    if (!Configure(false, false, true)) return false;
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
// servers serve them on as many threads at once. The answers are counted in answered (one
// that is slow to come under a loaded machine does not undo the burst).
bool Burst(int n, std::atomic<int64_t>& answered) {
  std::vector<std::thread> askers;
  for (int i = 0; i < n; ++i)
    askers.emplace_back([&, i] { answered += Ask(3 + i % 2, "127.0.2." + std::to_string(1 + i)); });
  for (auto& a : askers) a.join();
  return true;
}

struct Fault {
  const char* what;
  std::function<bool(Rig&)> make;
};

// A link beside loopback, as a machine on a network has: its broadcast address is where the
// service's broadcasts go and where its neighbour's come from.
bool MakeLink() {
  for (const char* command : {"ip link add kvb0 type veth peer name kvb1", "ip link set kvb1 up",
                              "ip addr add 10.77.0.1/24 dev kvb0", "ip link set kvb0 up",
                              "ip route add default dev kvb0"}) {
    std::istringstream words(command);
    std::vector<std::string> argv;
    for (std::string w; words >> w;) argv.push_back(w);
    if (kvtest::runCommand(argv) != 0) return false;
  }
  return true;
}

// kelvane-sc asks the service's state once a second, as a panel or a monitor would.
void AskState(const std::string& programDir, const std::atomic<bool>& stop, std::atomic<int>& asked,
              std::atomic<int>& answered) {
  while (!stop) {
    ++asked;
    answered += kvbench::RunQuietly({programDir + "/kelvane-sc", "query", "KelvaneSync"}) == 0;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

// Where the memory lies: the heap, Qt's core library, the anonymous rest (stacks and the
// allocator's arenas), and the other mappings of 200 kB or more, in kB.
void PrintMappings(pid_t pid, const char* when) {
  std::printf("  where it lies %s (kB):", when);
  for (const auto& [name, kb] : kvbench::MemoryByMapping(pid))
    if (kb >= 200 || name == "[heap]" || name == "libQt6Core")
      std::printf(" %s %ld", name.c_str(), kb);
  std::printf("\n");
}

struct Run {
  int minutes = 40;
  bool real = false;  // a minute of the schedule takes a minute
};

Run ReadArguments(int argc, char** argv) {
  Run run;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--real") run.real = true;
    if (a == "--minutes" && i + 1 < argc) run.minutes = std::max(1, std::atoi(argv[++i]));
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const Run run = ReadArguments(argc, argv);
  if (geteuid() != 0 || !kvtest::enterPrivateNetwork()) {
    std::printf("bench_servicememory: needs root for a network namespace of its own; skipped\n");
    return 0;
  }
  const std::string programDir =
      fs::path(fs::read_symlink("/proc/self/exe")).parent_path().string();
  kvbench::SmtpSink sink(kSmtpPort);
  kvbench::HostileTimeServer hostile(kHostile);
  Rig rig;
  if (!MakeLink() || !sink.Listens() || !hostile.Listens() || !rig.Start(programDir)) {
    std::printf(
        "bench_servicememory: the link, a peer or the service did not come up (files in "
        "%s)\n",
        rig.stage.dir().c_str());
    return 1;
  }
  kvbench::Broadcaster neighbour(kNeighbour, "10.77.0.255", 500);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> sent{0}, answered{0}, burstAnswered{0};
  std::atomic<int> asked{0}, told{0};
  const auto loadStart = Clock::now();
  std::thread load([&] { Generate(stop, sent, answered); });
  std::thread state([&] { AskState(programDir, stop, asked, told); });

  bool detail = false, listening = false;
  const Fault faults[] = {
      {"settings saved",
       [&](Rig& r) { return r.Configure(detail = !detail, listening = !listening); }},
      {"SIGHUP", [](Rig& r) { return kill(r.service, SIGHUP) == 0; }},
      {"clock stepped forward an hour",
       [](Rig& r) { return r.stage.setClockOffsetMs(r.stage.clockOffsetMs() + 3'600'000), true; }},
      {"clock stepped back a day",
       [](Rig& r) { return r.stage.setClockOffsetMs(r.stage.clockOffsetMs() - kDayMs), true; }},
      {"a day passed at once", [](Rig& r) { return r.stage.passTimeMs(kDayMs), true; }},
      {"64 TCP requests at once", [&](Rig&) { return Burst(64, burstAnswered); }},
  };

  double most = 0;
  const auto rss = [&] { return MemoryMb(rig.service, "VmRSS"); };
  const auto second = [&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    most = std::max(most, rss());
  };
  std::printf("%-22s %9s %8s %6s %7s\n", "after", "VmRSS MB", "threads", "mails", "queries");
  for (int i = 0; i < kWarmUpSeconds; ++i) second();
  const double before = rss();
  std::printf("%-22s %9.2f %8d %6d %7d\n", "warm-up", before, Threads(rig.service), sink.Mails(),
              told.load());
  PrintMappings(rig.service, "at the start");
  // The faults come as often in a minute of the schedule either way: the compressed run
  // differs from the real one only in the time that passes between them.
  const int secondsPerMinute = run.real ? 60 : kSecondsPerMinute;
  const int faultEvery = kFaultEverySeconds * secondsPerMinute / kSecondsPerMinute;
  bool faultsMade = true;
  size_t nextFault = 0;
  for (int s = 1; s <= run.minutes * secondsPerMinute; ++s) {
    second();
    if (!run.real && s % secondsPerMinute == 0) rig.stage.passTimeMs(60'000);
    if (s % faultEvery == 0)
      faultsMade = faults[nextFault++ % std::size(faults)].make(rig) && faultsMade;
    if (s % (5 * secondsPerMinute) == 0)
      std::printf("%-22s %9.2f %8d %6d %7d\n",
                  ("minute " + std::to_string(s / secondsPerMinute)).c_str(), rss(),
                  Threads(rig.service), sink.Mails(), told.load());
  }
  const double end = rss();
  PrintMappings(rig.service, "at the end");
  stop = true;
  load.join();
  state.join();
  // The figure stands for the load only when the generator kept its rate (a slow answer holds
  // each request up to half a second), the mails reached the sink and kelvane-sc had answers.
  const double loadSeconds = std::chrono::duration<double>(Clock::now() - loadStart).count();
  const double rate = static_cast<double>(sent.load()) / loadSeconds;
  const bool loadKept = rate >= kLoadKept * kRate && sink.Mails() > 0 && told > asked / 2;
  const double hwm = MemoryMb(rig.service, "VmHWM");
  std::printf(
      "\nservice memory over %d minutes%s under %d requests/s (%.1f/s made: %lld sent, %lld "
      "answered; %lld requests of bursts answered), %d mails, %d of %d state queries answered, "
      "with faults: %.2f MB at the start, %.2f MB at the end, %.2f MB at most (sampled), %.2f MB "
      "VmHWM; at most %.0f MB wanted%s\n",
      run.minutes, run.real ? "" : " (compressed)", kRate, rate,
      static_cast<long long>(sent.load()), static_cast<long long>(answered.load()),
      static_cast<long long>(burstAnswered.load()), sink.Mails(), told.load(), asked.load(), before,
      end, most, hwm, kLimitMb, std::max(most, hwm) > kLimitMb ? "  above the limit" : "");
  if (!faultsMade) std::printf("bench_servicememory: a fault could not be made\n");
  if (!loadKept)
    std::printf(
        "bench_servicememory: the load was not made in full (rate, mails or queries); "
        "no figure\n");
  return std::max(most, hwm) > kLimitMb || !faultsMade || !loadKept ? 1 : 0;
}
