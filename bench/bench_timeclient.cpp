// Time client: the time one SNTP query to chronyd on loopback takes, and how far the
// client's offset lies from the truth over 100 queries. chronyd serves the machine's own
// clock, so the true offset is 0; chronyd's one-shot measurement (chronyd -Q) of the same
// clock against the same server is printed beside ours, once and then in turn with ours. Needs
// root: the program moves into a network namespace of its own, where chronyd may take port 123.
// The first query of a process is measured directly and through dante's UDP relay too.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio_reporter.h"
#include "components/time/ATimeClient.h"
#include "platform/clock/clock.h"
#include "platform/core/tcp_connect.h"
#include "tests/harness/dante_proxy.h"
#include "tests/harness/harness.h"
#include "tests/harness/silent_network.h"

namespace {

std::string Chronyd() {
  return std::filesystem::exists("/usr/sbin/chronyd") ? "/usr/sbin/chronyd" : "chronyd";
}

// The SOCKS5 proxy of the proxied rows: dante on 127.0.0.1:1080, relaying to chronyd.
constexpr int kProxyPort = 1080;

// Sets a client to ask chronyd, directly or through the proxy.
void AskChronyd(TATimeClient& c, bool proxied) {
  c.SetProtocol(tpSntp);
  c.SetAddress("127.0.0.1");
  if (!proxied) return;
  c.SetProxyHost("127.0.0.1");
  c.SetProxyPort(kProxyPort);
}

// The run's namespace, chronyd, dante (once a proxied row asks) and temporary folder.
struct Rig {
  bool ready = false;
  std::string dir;
  kvtest::PeerProcess chronyd;
  kvtest::DanteProxy dante;
  bool proxyTried = false, proxyReady = false;
  std::string proxyError;

  Rig() {
    unsetenv("KELVANE_CLOCK");  // the machine's clock, read and never set
    platform::resetSystemClock();
    if (geteuid() != 0 || !kvtest::enterPrivateNetwork()) return;
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvbench-tc.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return;
    dir = tmpl;
    std::ofstream(dir + "/chrony.conf")
        << "local stratum 5\nallow 127.0.0.1\nport 123\ncmdport 0\nbindcmdaddress /\n"
        << "pidfile " << dir << "/chronyd.pid\ndriftfile " << dir << "/drift\n";
    if (!chronyd.start({Chronyd(), "-x", "-d", "-u", "root", "-f", dir + "/chrony.conf"},
                       dir + "/chronyd.log"))
      return;
    TATimeClient c;
    c.SetProtocol(tpSntp);
    c.SetAddress("127.0.0.1");
    for (int i = 0; i < 100 && chronyd.running() && !ready; ++i) {
      ready = c.GetTime();
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Rig() {
    dante.stop();
    chronyd.stop();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }

  // Starts dante for the proxied rows; true once a query through it is answered, else the
  // reason is in proxyError.
  bool StartProxy() {
    if (proxyTried) return proxyReady;
    proxyTried = true;
    if (!dante.start({.folder = dir, .port = kProxyPort, .external = "lo"})) {
      proxyError = "needs dante (danted) relaying to chronyd: " + dante.error();
      return false;
    }
    TATimeClient c;
    AskChronyd(c, true);
    for (int i = 0; i < 100 && !proxyReady; ++i) {
      proxyReady = c.GetTime();
      if (!proxyReady) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!proxyReady) proxyError = "dante listens, but no query through it was answered";
    return proxyReady;
  }

  // chronyd's own one-shot offset of this machine's clock against the server, in us.
  bool ChronydOffsetUs(double& us) {
    std::string text;
    if (kvtest::runCommand(
            {Chronyd(), "-x", "-Q", "-u", "root", "server 127.0.0.1 iburst maxsamples 1",
             "pidfile " + dir + "/query.pid"},
            &text) != 0)
      return false;
    const std::string key = "System clock wrong by ";
    size_t at = text.find(key);
    if (at == std::string::npos) return false;
    us = std::strtod(text.c_str() + at + key.size(), nullptr) * 1e6;
    return true;
  }
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

void BM_SntpQueryLoopback(benchmark::State& state) {
  if (!TheRig().ready) {
    state.SkipWithError("needs root (a namespace of its own) and chronyd");
    return;
  }
  TATimeClient c;
  c.SetProtocol(tpSntp);
  c.SetAddress("127.0.0.1");
  int failed = 0;
  for (auto _ : state)
    if (!c.GetTime()) ++failed;
  state.counters["failed"] = failed;
}
BENCHMARK(BM_SntpQueryLoopback)->Unit(benchmark::kMicrosecond);

// 100 queries in a row; the figures are the errors of the client's offset (the true offset
// is 0), in microseconds, and of the whole-millisecond field the callers read.
void BM_OffsetErrorVsChronyd(benchmark::State& state) {
  Rig& rig = TheRig();
  if (!rig.ready) {
    state.SkipWithError("needs root (a namespace of its own) and chronyd");
    return;
  }
  double chronydUs = 0;
  bool haveChronyd = rig.ChronydOffsetUs(chronydUs);
  std::vector<double> errors, delays;
  int64_t worstMs = 0;
  for (auto _ : state) {
    TATimeClient c;
    c.SetProtocol(tpSntp);
    c.SetAddress("127.0.0.1");
    errors.clear();
    delays.clear();
    for (int i = 0; i < 100; ++i) {
      if (!c.GetTime()) continue;
      TASntpData d = c.SntpData();
      errors.push_back(static_cast<double>(d.LocalClockOffsetUs()));
      delays.push_back(static_cast<double>(d.RoundTripDelayUs()));
      worstMs = std::max<int64_t>(worstMs, std::llabs(d.LocalClockOffset()));
    }
  }
  if (errors.empty()) {
    state.SkipWithError("no answers");
    return;
  }
  double sum = 0, sumAbs = 0, maxAbs = 0;
  for (double e : errors) sum += e, sumAbs += std::fabs(e), maxAbs = std::max(maxAbs, std::fabs(e));
  std::vector<double> sorted = errors;
  for (double& e : sorted) e = std::fabs(e);
  std::sort(sorted.begin(), sorted.end());
  std::sort(delays.begin(), delays.end());
  state.counters["answers"] = errors.size();
  state.counters["mean_err_us"] = sum / errors.size();
  state.counters["mean_abs_err_us"] = sumAbs / errors.size();
  state.counters["p95_abs_err_us"] = sorted[sorted.size() * 95 / 100];
  state.counters["max_abs_err_us"] = maxAbs;
  state.counters["max_abs_err_ms_field"] = static_cast<double>(worstMs);
  state.counters["median_delay_us"] = delays[delays.size() / 2];
  if (haveChronyd) state.counters["chronyd_Q_offset_us"] = chronydUs;
}
BENCHMARK(BM_OffsetErrorVsChronyd)->Iterations(1)->Unit(benchmark::kMillisecond);

// Mean and 95th percentile of the magnitude of offsets (the true offset is 0), in us.
struct Spread {
  double mean = 0, p95 = 0;
};
Spread SpreadOf(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  for (double x : v) s.mean += x;
  s.mean /= static_cast<double>(v.size());
  for (double& x : v) x = std::fabs(x);
  std::sort(v.begin(), v.end());
  s.p95 = v[std::min(v.size() - 1, v.size() * 95 / 100)];
  return s;
}

// Ours and chronyd -Q in turn, one measurement each per round, against the same chronyd
// server in the same run: the mean offset (its bias) and the p95 of its magnitude for each,
// and ours' p95 over chronyd's (wanted at most 1.5; chronyd's is taken as at least 1 us, the
// resolution of both figures).
void BM_AlternatingWithChronydQ(benchmark::State& state) {
  Rig& rig = TheRig();
  if (!rig.ready) {
    state.SkipWithError("needs root (a namespace of its own) and chronyd");
    return;
  }
  const int rounds = static_cast<int>(state.range(0));
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    ours.clear();
    theirs.clear();
    TATimeClient c;
    c.SetProtocol(tpSntp);
    c.SetAddress("127.0.0.1");
    for (int i = 0; i < rounds; ++i) {
      if (c.GetTime()) ours.push_back(static_cast<double>(c.SntpData().LocalClockOffsetUs()));
      double us = 0;
      if (rig.ChronydOffsetUs(us)) theirs.push_back(us);
    }
  }
  if (ours.empty() || theirs.empty()) {
    state.SkipWithError("no answers");
    return;
  }
  const Spread a = SpreadOf(ours), b = SpreadOf(theirs);
  state.counters["ours_n"] = static_cast<double>(ours.size());
  state.counters["ours_mean_us"] = a.mean;
  state.counters["ours_p95_us"] = a.p95;
  state.counters["chronyd_n"] = static_cast<double>(theirs.size());
  state.counters["chronyd_mean_us"] = b.mean;
  state.counters["chronyd_p95_us"] = b.p95;
  state.counters["p95_ratio"] = a.p95 / std::max(b.p95, 1.0);
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load_1m"] = load[0];
}
BENCHMARK(BM_AlternatingWithChronydQ)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);

// The first query of a process beside the later ones and chronyd -Q, in turn, against the
// same chronyd server, directly (argument 0) or through dante (1): each round starts this
// program afresh for one query (as the service's first cycle after a start makes it), then
// makes one query of a client that has asked before, then one chronyd -Q (always direct:
// chronyd has no proxy). The mean and p95 of each; the first query's p95 over chronyd's is
// wanted at most 1.5 (chronyd's taken as at least 1 us).
// Through dante, the first datagram it relays after a pause (here the seconds of chronyd -Q)
// waits milliseconds in dante itself, whichever process sends it: the first query of a round
// met that pause and the later one, right after it, did not. Each of the two now follows an
// untimed query through dante, so both meet the relay as it is in use and the figure is the
// first query's own; the relay's pause is printed beside them (relay_after_pause_p95_us,
// a later query's offset after the pause).
void BM_FirstQueryBesideLaterAndChronydQ(benchmark::State& state) {
  Rig& rig = TheRig();
  if (!rig.ready) {
    state.SkipWithError("needs root (a namespace of its own) and chronyd");
    return;
  }
  const bool proxied = state.range(1) != 0;
  if (proxied && !rig.StartProxy()) {
    state.SkipWithError(rig.proxyError.c_str());
    return;
  }
  const int rounds = static_cast<int>(state.range(0));
  std::vector<double> first, later, theirs, paused;
  for (auto _ : state) {
    first.clear();
    later.clear();
    theirs.clear();
    paused.clear();
    TATimeClient c, relayWarm;
    AskChronyd(c, proxied);
    AskChronyd(relayWarm, proxied);
    c.GetTime();  // from here on a later query
    // The relay in use before each measured query; nothing to do on the direct path.
    auto warmRelay = [&] {
      if (proxied) relayWarm.GetTime();
    };
    for (int i = 0; i < rounds; ++i) {
      // Right after the pause of the last chronyd -Q: what the relay's pause costs.
      if (proxied && i > 0 && c.GetTime())
        paused.push_back(static_cast<double>(c.SntpData().LocalClockOffsetUs()));
      warmRelay();
      std::string out;
      if (kvtest::runCommand({"/proc/self/exe", "--one-query", proxied ? "proxied" : "direct"},
                             &out) == 0) {
        std::istringstream f(out);
        double us = 0;
        if (f >> us) first.push_back(us);
      }
      warmRelay();
      if (c.GetTime()) later.push_back(static_cast<double>(c.SntpData().LocalClockOffsetUs()));
      double us = 0;
      if (rig.ChronydOffsetUs(us)) theirs.push_back(us);
    }
  }
  if (first.empty() || later.empty() || theirs.empty()) {
    state.SkipWithError("no answers");
    return;
  }
  const Spread a = SpreadOf(first), l = SpreadOf(later), b = SpreadOf(theirs);
  state.counters["first_n"] = static_cast<double>(first.size());
  state.counters["first_mean_us"] = a.mean;
  state.counters["first_p95_us"] = a.p95;
  state.counters["later_mean_us"] = l.mean;
  state.counters["later_p95_us"] = l.p95;
  state.counters["chronyd_mean_us"] = b.mean;
  state.counters["chronyd_p95_us"] = b.p95;
  state.counters["first_p95_ratio"] = a.p95 / std::max(b.p95, 1.0);
  // Through the proxy both of ours carry the relay's own delays, which chronyd -Q never
  // meets: there the first query is judged against the later ones.
  state.counters["first_over_later_p95"] = a.p95 / std::max(l.p95, 1.0);
  if (!paused.empty()) state.counters["relay_after_pause_p95_us"] = SpreadOf(paused).p95;
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load_1m"] = load[0];
}
BENCHMARK(BM_FirstQueryBesideLaterAndChronydQ)
    ->ArgNames({"rounds", "proxied"})
    ->Args({30, 0})
    ->Args({30, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A Time TCP query to a name of n addresses that never answer: the seconds until it fails,
// beside the one bound of every connect (twice the answer time, however many addresses). The
// query runs in a child with the run's namespace, a silent route and a hosts file of its own
// (a mount namespace), so the machine's stays untouched.
double SilentNameSeconds(int n) {
  const std::string dir = TheRig().dir + "/silent" + std::to_string(n);
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/hosts") << kvtest::SilentHosts("silent.kelvane.test", n);
  int out[2];
  if (pipe(out) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount((dir + "/hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0 ||
        !kvtest::RouteIntoSilence())
      _exit(2);
    TATimeClient c;
    c.SetProtocol(tpTimeTcp);
    c.SetHost("silent.kelvane.test");
    const auto start = std::chrono::steady_clock::now();
    const bool got = c.GetTime();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (got || c.ErrorStatus() != esConnectFailed) _exit(3);
    (void)!write(out[1], &seconds, sizeof seconds);
    _exit(0);
  }
  close(out[1]);
  double seconds = -1;
  if (read(out[0], &seconds, sizeof seconds) != sizeof seconds) seconds = -1;
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// The silent-address rows whose query outlasted the bound: the program's exit status says so.
int silentAboveBound = 0;

void BM_SilentAddressesOfAName(benchmark::State& state) {
  if (TheRig().dir.empty()) return state.SkipWithError("no network namespace (needs root)");
  const int n = static_cast<int>(state.range(0));
  double seconds = -1;
  for (auto _ : state) seconds = SilentNameSeconds(n);
  if (seconds < 0) return state.SkipWithError("the query did not fail as a connect");
  const double bound = platform::ConnectBudget::totalMs(TATimeClient::AnswerTimeoutMs) / 1000.0;
  state.counters["seconds"] = seconds;
  state.counters["bound_s"] = bound;
  state.SetLabel(seconds <= bound + 1 ? "within the bound" : "above the bound");
  silentAboveBound += seconds > bound + 1;
  std::printf("silent addresses: %d, %.2f s until the query failed; the bound %.0f s%s\n", n,
              seconds, bound, seconds <= bound + 1 ? "" : "  above the bound");
}
BENCHMARK(BM_SilentAddressesOfAName)
    ->ArgName("addresses")
    ->Arg(1)
    ->Arg(30)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The child of BM_FirstQueryBesideLaterAndChronydQ: one query, directly or through the proxy,
// its offset in us on stdout.
int OneQuery(bool proxied) {
  TATimeClient c;
  AskChronyd(c, proxied);
  if (!c.GetTime()) return 1;
  std::printf("%lld\n", static_cast<long long>(c.SntpData().LocalClockOffsetUs()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A child started for one query stays in the namespace it was started in.
  if (argc > 1 && std::strcmp(argv[1], "--one-query") == 0)
    return OneQuery(argc > 2 && std::strcmp(argv[2], "proxied") == 0);
  TheRig();  // the namespace is entered before any thread exists
  benchmark::Initialize(&argc, argv);
  // A row that could not be measured, or a name's silent addresses past the bound, fails.
  kvbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.Failed() > 0 || silentAboveBound > 0 ? 1 : 0;
}
