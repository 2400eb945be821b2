#pragma once
// Figures at two sizes of input, n and 10n, and the ratio of their times: a benchmark
// registered with Arg(n) and Arg(10 * n) is run, reported as usual, and then the time at 10n
// over the time at n is printed (near 10 when the work grows in proportion to the input).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace kvbench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // The median of the repetitions where there are several, else the one run.
    for (const Run& r : runs) {
      const std::string key = r.run_name.function_name + "/" + r.run_name.args;
      if (r.run_type == Run::RT_Aggregate ? r.aggregate_name == "median" : !times_.count(key))
        times_[key] = r.GetAdjustedRealTime();
    }
  }

  // Prints one line of ratios for each benchmark name and its size n.
  void PrintRatios(const std::vector<std::pair<std::string, int>>& cases) const {
    std::printf("\ntime at 10n / time at n (10 when linear):\n");
    for (const auto& [name, n] : cases) {
      const auto small = times_.find(name + "/" + std::to_string(n));
      const auto large = times_.find(name + "/" + std::to_string(10 * n));
      if (small == times_.end() || large == times_.end() || small->second <= 0) continue;
      std::printf("  %-17s n=%-6d 10n=%-7d ratio %.1f\n", name.c_str(), n, 10 * n,
                  large->second / small->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace kvbench
