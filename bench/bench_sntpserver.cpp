// SNTP server throughput against chronyd, in one run on loopback. The program moves into a
// network namespace of its own (it must run as root), starts the service program KelvaneSync
// on a stage of its own (server mode, SNTP bound to 127.0.0.1:123, the machine's real clock,
// read and never set: the right to set it is dropped) and a chronyd of its own (`chronyd -x`,
// bound to 127.0.0.2:123). One load generator serves both, with 1, 2, 4 and 8 flows: a flow is
// one client socket on a thread of its own that keeps InFlight requests out. It measures
// windows of WindowSeconds, alternating chronyd and our server, with our request log off
// (level 1) and on (level 2). It prints, for each number of flows, the answered requests per
// second of each (medians of the windows), their ratio, the CPU time each server spent per
// request, the requests our server's sockets dropped under a load paced at chronyd's rate
// (and, apart, what the generator itself lost), and our service's memory. The Time and Daytime
// servers on UDP are measured the same way against xinetd's own (bound to 127.0.0.2 too), with
// 1 and 4 flows, and their loss under a load paced at 100,000 requests a second.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "settings/AKelvaneSettings.h"
#include "tests/harness/harness.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kWindowSeconds = 2.0;
constexpr int kRounds = 5;        // windows of each kind; the figures are their medians
constexpr int kInFlight = 256;    // requests a flow keeps outstanding
constexpr int kLostAfterMs = 50;  // an answer later than this counts as lost
constexpr int kFlows[] = {1, 2, 4, 8};
constexpr int kFlowCounts = static_cast<int>(std::size(kFlows));

const char* kOurs = "127.0.0.1";
const char* kChrony = "127.0.0.2";  // chronyd, and xinetd for Time and Daytime

// What a flow sends and what counts as an answer.
struct Protocol {
  const char* name;
  int port;
  int requestSize;
  bool (*answered)(const unsigned char* reply, unsigned length);
};
const Protocol kSntp{"SNTP", 123, 48,
                     [](const unsigned char* r, unsigned n) { return n == 48 && (r[0] & 7) == 4; }};
const Protocol kTimeUdp{"Time UDP", 37, 1, [](const unsigned char*, unsigned n) { return n == 4; }};
const Protocol kDaytimeUdp{"Daytime UDP", 13, 1, [](const unsigned char* r, unsigned n) {
                             return n >= 20 && r[n - 1] == '\n';
                           }};
constexpr int kUdpFlows[] = {1, 4};
constexpr int kUdpRounds = 3;
constexpr double kUdpPacedRate = 100'000;

sockaddr_in Address(const char* ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_aton(ip, &a.sin_addr);
  return a;
}

bool Probe(const char* ip, const Protocol& proto) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Address(ip, proto.port);
  unsigned char req[48] = {0x23};
  sendto(s, req, static_cast<size_t>(proto.requestSize), 0, reinterpret_cast<sockaddr*>(&a),
         sizeof a);
  pollfd p{s, POLLIN, 0};
  bool ok = poll(&p, 1, 200) > 0;
  close(s);
  return ok;
}

bool WaitAnswers(const char* ip, double seconds, const Protocol& proto = kSntp) {
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end)
    if (Probe(ip, proto)) return true;
  return false;
}

// CPU time (user and system) a process has used so far, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream f(stat.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; f >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      break;
    }
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Datagrams the kernel dropped for want of room at the sockets bound to ip:port (from the
// "drops" column of /proc/net/udp).
int64_t Drops(const char* ip, int port = 123) {
  char local[32];
  std::snprintf(local, sizeof local, "%08X:%04X", Address(ip, port).sin_addr.s_addr, port);
  std::ifstream in("/proc/net/udp");
  int64_t drops = 0;
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::vector<std::string> fields;
    for (std::string w; f >> w;) fields.push_back(w);
    if (fields.size() >= 13 && fields[1] == local) drops += std::stoll(fields[12]);
  }
  return drops;
}

// Packets the machine's per-processor input queues dropped (all of the machine's, not only this
// namespace's: loopback hands every packet through them).
int64_t QueueDrops() {
  std::ifstream in("/proc/net/softnet_stat");
  int64_t drops = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string processed, dropped;
    if (f >> processed >> dropped) drops += std::stoll(dropped, nullptr, 16);
  }
  return drops;
}

// "VmHWM" or "VmRSS" of a process, in MB.
double MemoryMb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  return 0;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& logFile,
            const std::function<void()>& inChild = {}) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int fd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    dup2(fd, 1);
    dup2(fd, 2);
  }
  if (inChild) inChild();
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

// ---------------------------------------------------------------------------------------
// The load generator

struct Load {
  int64_t sent = 0, answered = 0;
  // Requests dropped at the server's sockets, answers dropped at the generator's.
  int64_t serverDrops = 0, generatorDrops = 0;
  // Packets dropped in the machine's input queues meanwhile (anybody's).
  int64_t queueDrops = 0;
  double ServerLossPercent() const {
    return sent ? 100.0 * static_cast<double>(serverDrops) / static_cast<double>(sent) : 0;
  }
  double seconds = 0;
  double Rate() const { return seconds > 0 ? static_cast<double>(answered) / seconds : 0; }
  double LossPercent() const {
    return sent ? 100.0 * static_cast<double>(sent - answered) / static_cast<double>(sent) : 0;
  }
};

// One thread and one socket (one flow) each. Closed loop: each flow keeps kInFlight requests
// out and sends a new one for every answer (or for every request lost after kLostAfterMs).
// Paced (ratePerSecond > 0): each flow sends its share of the rate, whatever comes back.
Load Generate(const char* ip, int threads, double seconds, double ratePerSecond = 0,
              const Protocol& proto = kSntp) {
  std::atomic<int64_t> sent{0}, answered{0}, dropped{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      // Room for every answer in flight: a loss must be the server's, not the generator's.
      int buf = 4 << 20;
      setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &buf, sizeof buf);
      setsockopt(s, SOL_SOCKET, SO_SNDBUFFORCE, &buf, sizeof buf);
      sockaddr_in to = Address(ip, proto.port);
      connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
      constexpr int kBatch = 32;
      unsigned char req[kBatch][48] = {}, rep[kBatch][64];
      mmsghdr out[kBatch], in[kBatch];
      iovec oiov[kBatch], iiov[kBatch];
      for (int i = 0; i < kBatch; ++i) {
        req[i][0] = 0x23;  // version 4, client
        oiov[i] = {req[i], static_cast<size_t>(proto.requestSize)};
        out[i].msg_hdr = {};
        out[i].msg_hdr.msg_iov = &oiov[i];
        out[i].msg_hdr.msg_iovlen = 1;
        iiov[i] = {rep[i], sizeof rep[i]};
        in[i].msg_hdr = {};
        in[i].msg_hdr.msg_iov = &iiov[i];
        in[i].msg_hdr.msg_iovlen = 1;
      }
      uint32_t serial = static_cast<uint32_t>(t) << 24;
      auto sendSome = [&](int n) {
        for (int i = 0; i < n && proto.requestSize == 48; ++i) {
          uint32_t v = htonl(serial++);
          std::memcpy(req[i] + 44, &v, 4);
        }
        int done = sendmmsg(s, out, static_cast<unsigned>(n), 0);
        if (done > 0) sent += done;
        return done > 0 ? done : 0;
      };
      auto receive = [&](int64_t waitUs) {
        pollfd p{s, POLLIN, 0};
        timespec ts{static_cast<time_t>(waitUs / 1'000'000),
                    static_cast<long>(waitUs % 1'000'000) * 1000};
        if (ppoll(&p, 1, &ts, nullptr) <= 0) return 0;
        int n = recvmmsg(s, in, kBatch, MSG_DONTWAIT, nullptr);
        int got = 0;
        for (int i = 0; i < n; ++i) got += proto.answered(rep[i], in[i].msg_len);
        answered += got;
        return got;
      };
      while (!go) std::this_thread::yield();
      const auto end = Clock::now() + std::chrono::duration<double>(seconds);
      if (ratePerSecond > 0) {
        const double perThreadPerMs = ratePerSecond / threads / 1000.0;
        double owed = 0;
        auto next = Clock::now();
        while (Clock::now() < end) {
          owed += perThreadPerMs;
          while (owed >= 1) {
            int n = sendSome(static_cast<int>(std::min<double>(owed, kBatch)));
            if (n <= 0) break;
            owed -= n;
          }
          next += std::chrono::milliseconds(1);
          // Answers until the next millisecond's share is due, without spinning: the
          // generator must not take the processors the server needs.
          for (auto now = Clock::now(); now < next; now = Clock::now())
            receive(std::chrono::duration_cast<std::chrono::microseconds>(next - now).count());
        }
      } else {
        int outstanding = 0;
        while (outstanding < kInFlight) {
          int n = sendSome(std::min(kBatch, kInFlight - outstanding));
          if (n <= 0) break;
          outstanding += n;
        }
        auto quiet = Clock::now();
        while (Clock::now() < end) {
          int got = receive(kLostAfterMs * 1000);
          if (got > 0) {
            outstanding -= got;
            quiet = Clock::now();
          } else if (Clock::now() - quiet > std::chrono::milliseconds(kLostAfterMs)) {
            outstanding = 0;  // the rest is lost
            quiet = Clock::now();
          }
          while (outstanding < kInFlight) {
            int n = sendSome(std::min(kBatch, kInFlight - outstanding));
            if (n <= 0) break;
            outstanding += n;
          }
        }
      }
      // Late answers within the loss limit still count.
      const auto drain = Clock::now() + std::chrono::milliseconds(kLostAfterMs);
      while (Clock::now() < drain) receive(5000);
      // Answers the generator's own socket had no room for (gone from /proc/net/udp once the
      // socket is closed).
      uint32_t meminfo[SK_MEMINFO_VARS] = {};
      socklen_t len = sizeof meminfo;
      if (getsockopt(s, SOL_SOCKET, SO_MEMINFO, meminfo, &len) == 0)
        dropped += meminfo[SK_MEMINFO_DROPS];
      close(s);
    });
  }
  const auto start = Clock::now();
  go = true;
  for (auto& w : workers) w.join();
  Load l;
  l.sent = sent;
  l.answered = answered;
  l.generatorDrops = dropped;
  l.seconds = std::min(seconds, std::chrono::duration<double>(Clock::now() - start).count());
  return l;
}

// ---------------------------------------------------------------------------------------
// The servers

struct Rig {
  std::string dir, logDir;
  pid_t service = -1, chronyd = -1, xinetd = -1;

  bool Start(const std::string& programDir) {
    std::string tmpl = (fs::temp_directory_path() / "kvbench.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return false;
    dir = tmpl;
    logDir = dir + "/Log";
    fs::create_directories(dir + "/root");
    fs::create_directories(logDir);
    setenv("KELVANE_ROOT", (dir + "/root").c_str(), 1);
    unsetenv("KELVANE_CLOCK");  // the machine's clock; the service may not set it (below)
    setenv("KELVANE_SCM_BACKEND", "builtin", 1);
    if (!Configure(false)) return false;

    std::ofstream(dir + "/chrony.conf") << "port 123\nbindaddress " << kChrony
                                        << "\nallow 127.0.0.0/8\nlocal stratum 2\ncmdport 0\n"
                                        << "pidfile " << dir << "/chronyd.pid\n";
    chronyd = Spawn({"chronyd", "-x", "-d", "-u", "root", "-f", dir + "/chrony.conf"},
                    dir + "/chronyd.log");
    // xinetd's own Time and Daytime services on UDP, beside chronyd's address.
    std::string xconf = "defaults\n{\n}\n";
    for (const char* service : {"time", "daytime"})
      xconf += std::string("service ") + service + "\n{\n  type = INTERNAL\n  id = " + service +
               "-dgram\n  socket_type = dgram\n  protocol = udp\n  user = root\n  wait = yes\n" +
               "  bind = " + kChrony + "\n}\n";
    std::ofstream(dir + "/xinetd.conf") << xconf;
    xinetd =
        Spawn({"xinetd", "-dontfork", "-f", dir + "/xinetd.conf", "-pidfile", dir + "/xinetd.pid"},
              dir + "/xinetd.log");
    service = Spawn({programDir + "/KelvaneSync", "-foreground"}, dir + "/service.out", [] {
      // Never the machine's clock: without the right to set it, a set fails.
      prctl(PR_CAPBSET_DROP, CAP_SYS_TIME, 0, 0, 0);
    });
    return WaitAnswers(kChrony, 10) && WaitAnswers(kOurs, 10) &&
           WaitAnswers(kChrony, 10, kTimeUdp) && WaitAnswers(kOurs, 10, kTimeUdp) &&
           WaitAnswers(kChrony, 10, kDaytimeUdp) && WaitAnswers(kOurs, 10, kDaytimeUdp);
  }

  // Server mode with SNTP, Time and Daytime UDP on 127.0.0.1; the server log at level 1, or
  // 1 and 2.
  bool Configure(bool requests) {
    TAKelvaneSettings s;
    try {
      s.Load();
    } catch (const std::exception&) {
      // A stage without settings yet: every field set below is all the run needs.
    }
    s.LogPath = logDir;
    s.ServerAddr = kOurs;
    s.HostList.clear();
    s.Flags.reset();
    for (auto f : {fServerMode, fServerSntp, fServerTimeUdp, fServerDaytimeUdp, fLogMode,
                   fLogServerError, fLogClientError})
      s.Flags.set(f);
    if (requests) s.Flags.set(fLogServerRequest);
    return s.Save();
  }

  int CountInServerLog(const std::string& text) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(logDir)) {
      if (e.path().filename().string()[0] != 's') continue;
      std::ifstream in(e.path(), std::ios::binary);
      for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
    }
    return n;
  }

  // A settings save: the service reloads within a second (its servers stay bound).
  bool SetRequestLog(bool on) {
    const int before = CountInServerLog("Updating configuration data");
    if (!Configure(on)) return false;
    auto end = Clock::now() + std::chrono::seconds(10);
    while (CountInServerLog("Updating configuration data") == before && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return CountInServerLog("Updating configuration data") > before && WaitAnswers(kOurs, 5);
  }

  ~Rig() {
    for (pid_t p : {service, chronyd, xinetd}) {
      if (p <= 0) continue;
      kill(p, SIGTERM);
      waitpid(p, nullptr, 0);
    }
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

struct Figures {
  std::vector<double> rates, cpuUs;
  void Add(const Load& l, double cpu) {
    rates.push_back(l.Rate());
    cpuUs.push_back(l.answered ? cpu * 1e6 / static_cast<double>(l.answered) : 0);
  }
  static double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  double Rate() const { return Median(rates); }
  double Cpu() const { return Median(cpuUs); }
};

Load Measure(const char* ip, pid_t server, int threads, Figures& into,
             const Protocol& proto = kSntp) {
  const double cpu0 = CpuSeconds(server);
  Load l = Generate(ip, threads, kWindowSeconds, 0, proto);
  into.Add(l, CpuSeconds(server) - cpu0);
  return l;
}

}  // namespace

int main(int, char** /*argv*/) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (geteuid() != 0 || !kvtest::enterPrivateNetwork()) {
    std::printf("bench_sntpserver: needs root for a network namespace of its own; skipped\n");
    return 0;
  }
  Rig rig;
  if (!rig.Start(fs::path(fs::read_symlink("/proc/self/exe")).parent_path().string())) {
    std::printf("bench_sntpserver: chronyd or the service did not start (files in %s)\n",
                rig.dir.c_str());
    return 1;
  }
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("load average %.1f %.1f %.1f; ", load[0], load[1], load[2]);
  std::printf("cores: %u, window: %.0f s, %d in flight per flow\n",
              std::thread::hardware_concurrency(), kWindowSeconds, kInFlight);

  // Per number of flows: chronyd, ours with the log off, ours with the log on.
  Figures chrony[kFlowCounts], off[kFlowCounts], on[kFlowCounts];
  Load offLoss[kFlowCounts], onLoss[kFlowCounts];
  // Windows in the order chronyd, ours, chronyd, ours... for each number of flows, first with
  // the log off and then on, round after round, so that what else the machine does at the time
  // falls on all of them alike.
  for (int r = 0; r < kRounds; ++r) {
    for (bool requests : {false, true}) {
      if (!rig.SetRequestLog(requests)) {
        std::printf("bench_sntpserver: the service did not come back after the reload\n");
        return 1;
      }
      for (int f = 0; f < kFlowCounts; ++f) {
        Figures& ours = requests ? on[f] : off[f];
        Measure(kChrony, rig.chronyd, kFlows[f], chrony[f]);
        Measure(kOurs, rig.service, kFlows[f], ours);
        std::printf("  round %d, log %s, %d flows: chronyd %.0f/s, ours %.0f/s\n", r + 1,
                    requests ? "on " : "off", kFlows[f], chrony[f].rates.back(), ours.rates.back());
      }
    }
  }
  // Loss at chronyd's rate: a paced load, answers counted as they come; the median of three.
  for (bool requests : {false, true}) {
    if (!rig.SetRequestLog(requests)) return 1;
    for (int f = 0; f < kFlowCounts; ++f) {
      std::vector<Load> paced;
      const double rate = chrony[f].Rate();
      for (int i = 0; i < 3; ++i) {
        const int64_t server0 = Drops(kOurs), queue0 = QueueDrops();
        Load l = Generate(kOurs, kFlows[f], kWindowSeconds, rate);
        l.serverDrops = Drops(kOurs) - server0;
        l.queueDrops = QueueDrops() - queue0;
        std::printf(
            "  paced at %.0f/s, log %s, %d flows: %lld sent, %lld unanswered; dropped: %lld at "
            "the server's sockets, %lld at the generator's, %lld in the machine's input "
            "queues\n",
            rate, requests ? "on " : "off", kFlows[f], static_cast<long long>(l.sent),
            static_cast<long long>(l.sent - l.answered), static_cast<long long>(l.serverDrops),
            static_cast<long long>(l.generatorDrops), static_cast<long long>(l.queueDrops));
        paced.push_back(l);
      }
      std::sort(paced.begin(), paced.end(), [](const Load& a, const Load& b) {
        return a.ServerLossPercent() < b.ServerLossPercent();
      });
      (requests ? onLoss : offLoss)[f] = paced[1];
    }
  }
  // Time and Daytime over UDP: xinetd's own against ours, with our log off and on, round after
  // round; then the loss of ours under a paced load.
  const Protocol* udp[] = {&kTimeUdp, &kDaytimeUdp};
  constexpr int kUdpFlowCounts = static_cast<int>(std::size(kUdpFlows));
  Figures xinetd[2][kUdpFlowCounts], udpOff[2][kUdpFlowCounts], udpOn[2][kUdpFlowCounts];
  Load udpOffLoss[2][kUdpFlowCounts], udpOnLoss[2][kUdpFlowCounts];
  for (int r = 0; r < kUdpRounds; ++r) {
    for (bool requests : {false, true}) {
      if (!rig.SetRequestLog(requests)) return 1;
      for (int p = 0; p < 2; ++p) {
        for (int f = 0; f < kUdpFlowCounts; ++f) {
          Figures& ours = requests ? udpOn[p][f] : udpOff[p][f];
          Measure(kChrony, rig.xinetd, kUdpFlows[f], xinetd[p][f], *udp[p]);
          Measure(kOurs, rig.service, kUdpFlows[f], ours, *udp[p]);
          std::printf("  round %d, log %s, %s, %d flows: xinetd %.0f/s, ours %.0f/s\n", r + 1,
                      requests ? "on " : "off", udp[p]->name, kUdpFlows[f],
                      xinetd[p][f].rates.back(), ours.rates.back());
        }
      }
    }
  }
  for (bool requests : {false, true}) {
    if (!rig.SetRequestLog(requests)) return 1;
    for (int p = 0; p < 2; ++p) {
      for (int f = 0; f < kUdpFlowCounts; ++f) {
        const int64_t server0 = Drops(kOurs, udp[p]->port);
        Load l = Generate(kOurs, kUdpFlows[f], kWindowSeconds, kUdpPacedRate, *udp[p]);
        l.serverDrops = Drops(kOurs, udp[p]->port) - server0;
        std::printf(
            "  paced at %.0f/s, log %s, %s, %d flows: %lld sent, %lld unanswered; dropped: "
            "%lld at the server's socket, %lld at the generator's\n",
            kUdpPacedRate, requests ? "on " : "off", udp[p]->name, kUdpFlows[f],
            static_cast<long long>(l.sent), static_cast<long long>(l.sent - l.answered),
            static_cast<long long>(l.serverDrops), static_cast<long long>(l.generatorDrops));
        (requests ? udpOnLoss : udpOffLoss)[p][f] = l;
      }
    }
  }

  const double logLines = rig.CountInServerLog("Sent time: ");
  const double notLogged = rig.CountInServerLog(" not logged");
  getloadavg(load, 3);

  std::printf(
      "\nanswered requests per second (medians of %d windows); ratio to chronyd; CPU time "
      "per request; loss: dropped at our server's sockets under a load paced at "
      "chronyd's rate (the median of three)\n",
      kRounds);
  std::printf("%5s | %10s %7s | %10s %6s %7s %7s | %10s %6s %7s %7s\n", "flows", "chronyd", "CPU",
              "log off", "ratio", "CPU", "loss", "log on", "ratio", "CPU", "loss");
  for (int f = 0; f < kFlowCounts; ++f) {
    const double c = chrony[f].Rate();
    std::printf(
        "%5d | %10.0f %5.2fus | %10.0f %5.2fx %5.2fus %6.3f%% | %10.0f %5.2fx %5.2fus %6.3f%%\n",
        kFlows[f], c, chrony[f].Cpu(), off[f].Rate(), off[f].Rate() / c, off[f].Cpu(),
        offLoss[f].ServerLossPercent(), on[f].Rate(), on[f].Rate() / c, on[f].Cpu(),
        onLoss[f].ServerLossPercent());
  }
  std::printf("paced loads:");
  for (int f = 0; f < kFlowCounts; ++f)
    std::printf(
        " %d flows: off %lld of %lld, on %lld of %lld dropped;", kFlows[f],
        static_cast<long long>(offLoss[f].serverDrops), static_cast<long long>(offLoss[f].sent),
        static_cast<long long>(onLoss[f].serverDrops), static_cast<long long>(onLoss[f].sent));
  std::printf(
      "\n\nTime and Daytime over UDP: answered requests per second (medians of %d windows); "
      "ratio to xinetd; loss: dropped at our server's socket under a load paced at %.0f/s\n",
      kUdpRounds, kUdpPacedRate);
  std::printf("%-11s %5s | %10s | %10s %6s %7s | %10s %6s %7s\n", "server", "flows", "xinetd",
              "log off", "ratio", "loss", "log on", "ratio", "loss");
  for (int p = 0; p < 2; ++p) {
    for (int f = 0; f < kUdpFlowCounts; ++f) {
      const double x = xinetd[p][f].Rate();
      std::printf("%-11s %5d | %10.0f | %10.0f %5.2fx %6.3f%% | %10.0f %5.2fx %6.3f%%\n",
                  udp[p]->name, kUdpFlows[f], x, udpOff[p][f].Rate(), udpOff[p][f].Rate() / x,
                  udpOffLoss[p][f].ServerLossPercent(), udpOn[p][f].Rate(), udpOn[p][f].Rate() / x,
                  udpOnLoss[p][f].ServerLossPercent());
    }
  }
  std::printf("\nrequest log: %.0f lines of requests, %.0f \"not logged\" lines\n", logLines,
              notLogged);
  std::printf("service memory: %.1f MB now, %.1f MB at most (VmRSS, VmHWM)\n",
              MemoryMb(rig.service, "VmRSS"), MemoryMb(rig.service, "VmHWM"));
  std::printf("load average at the end %.1f %.1f %.1f\n", load[0], load[1], load[2]);
  return 0;
}
