#pragma once
// Figures at two sizes of input, n and 10n, and the ratio of their times: a benchmark
// registered with Arg(n) and Arg(10 * n) is run, reported as usual, and then the time at 10n
// over the time at n is printed (near 10 when the work grows in proportion to the input).
// The ratio is taken of the processor time (the process's, where the benchmark asks for
// it), which other work on the machine disturbs far less than the time on the clock; the
// ratio of the clock's time follows it for comparison.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kvbench {

// Keeps this process on the processor it runs on, so that both sides of a ratio run on the
// same one: the processors of a virtual machine differ, and a row whose n and 10n ran on
// different ones moved its ratio by as much as 1.8 times. Returns the processor, or -1.
inline int PinToOneProcessor() {
  const int cpu = sched_getcpu();
  if (cpu < 0) return -1;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // The median of the repetitions where there are several, else the one run.
    // A run that stopped with an error has no times (they read 0): its size is not measured,
    // whatever its other repetitions gave.
    for (const Run& r : runs) {
      const std::string key = r.run_name.function_name + "/" + r.run_name.args;
      ran_.insert(r.run_name.function_name);
      if (r.error_occurred) failed_.insert(key);
      if (r.run_type == Run::RT_Aggregate ? r.aggregate_name == "median" : !times_.count(key))
        times_[key] = {r.GetAdjustedCPUTime(), r.GetAdjustedRealTime()};
    }
  }

  // The sizes whose runs ended in an error (nothing measured): a program reports them as failed.
  int Failed() const { return int(failed_.size()); }

  struct Times {
    double cpu = 0, real = 0;
  };
  // The times of one name at size n; false when it was not measured: not run, a repetition
  // failed, or no time was taken.
  bool Find(const std::string& name, int n, Times& out) const {
    const std::string key = name + "/" + std::to_string(n);
    const auto it = times_.find(key);
    if (it == times_.end() || failed_.count(key) || it->second.cpu <= 0 || it->second.real <= 0)
      return false;
    out = it->second;
    return true;
  }

  // Prints one line of ratios for each benchmark name that ran and its size n, marking those
  // above limit (the processor's or the clock's ratio: time spent waiting counts too) and those
  // that ran but were not measured at both sizes; returns how many are either.
  int PrintRatios(const std::vector<std::pair<std::string, int>>& cases, double limit = 15) const {
    std::printf("\ntime at 10n / time at n (10 when linear, at most %.0f wanted):\n", limit);
    int above = 0;
    for (const auto& [name, n] : cases) {
      if (!ran_.count(name)) continue;  // not selected
      Times small, large;
      if (!Find(name, n, small) || !Find(name, 10 * n, large)) {
        ++above;
        std::printf("  %-17s n=%-6d 10n=%-7d not measured: a run failed\n", name.c_str(), n,
                    10 * n);
        continue;
      }
      const double ratio = large.cpu / small.cpu, clock = large.real / small.real;
      const bool bad = ratio > limit || clock > limit;
      above += bad;
      std::printf("  %-17s n=%-6d 10n=%-7d ratio %5.1f  (clock %5.1f)%s\n", name.c_str(), n, 10 * n,
                  ratio, clock, bad ? "  above the limit" : "");
    }
    return above;
  }

 private:
  std::map<std::string, Times> times_;
  std::set<std::string> ran_, failed_;  // names run; name/n of the sizes that failed
};

// Every run of a program in the order it ran, its processor and clock times (0 for one that
// failed). Rows registered as rounds of n and 10n give pairs of runs that met the machine as
// it was at that moment: the ratio of each pair is the row's own, whatever other work the
// machine took up or dropped between the pairs.
class RunOrderReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate) continue;
      if (r.error_occurred)
        runs_.push_back({});
      else
        runs_.push_back({r.GetAdjustedCPUTime(), r.GetAdjustedRealTime()});
    }
  }
  const std::vector<RatioReporter::Times>& Runs() const { return runs_; }

 private:
  std::vector<RatioReporter::Times> runs_;
};

}  // namespace kvbench
