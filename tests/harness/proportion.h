#pragma once
// Work over names built to collide under the standard library's string hash, measured against
// itself at ten times the names and against ordinary names of the same length: the check that
// a table over names from outside is keyed. Times are the process's processor time, the least
// of three runs each, which a loaded machine disturbs little; a round that misses a bound is
// measured again.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "tests/harness/colliding_names.h"

namespace kvtest {

inline double ProcessorMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1000 + double(ts.tv_nsec) / 1e6;
}

inline double LeastProcessorMs(const std::function<void()>& work, int runs = 3) {
  double least = 1e300;
  for (int i = 0; i < runs; ++i) {
    const double start = ProcessorMs();
    work();
    least = std::min(least, ProcessorMs() - start);
  }
  return least;
}

// Runs work over n and 10n colliding names (Head first in each) and over 10n ordinary ones;
// fails when 10n take more than 15 times what n take, or the colliding ones more than 5
// times the ordinary ones. Times below a millisecond count as one.
inline void ExpectCollidingNamesInProportion(
    const std::string& what, size_t n,
    const std::function<void(const std::vector<std::string>& names)>& work,
    const std::string& Head = "collide:") {
  const std::vector<std::string> many = StdHashCollidingNames(10 * n, 0, Head);
  const std::vector<std::string> few(many.begin(), many.begin() + long(n));
  std::vector<std::string> ordinary = OrdinaryNames(10 * n, many[0].size() - Head.size());
  for (std::string& name : ordinary) name = Head + name;
  struct Round {
    double atN, atTenN, plain;
    bool met() const { return atTenN <= 15 * atN && atTenN <= 5 * plain; }
  };
  const auto measure = [&] {
    Round r{};
    r.atN = std::max(1.0, LeastProcessorMs([&] { work(few); }));
    r.atTenN = LeastProcessorMs([&] { work(many); });
    r.plain = std::max(1.0, LeastProcessorMs([&] { work(ordinary); }));
    return r;
  };
  // Other processes on the machine slow a run now and then, the long runs most (they outgrow
  // the caches the others share), while the short runs of n find the machine's quiet moments:
  // a round that misses a bound is measured again, whole, up to three times more, and the
  // last round counts. Work that grows out of proportion misses the bounds in every round.
  Round round = measure();
  for (int again = 0; again < 3 && !round.met(); ++again) round = measure();
  const double atN = round.atN, atTenN = round.atTenN, plain = round.plain;

  EXPECT_LE(atTenN, 15 * atN) << what << ": " << n << " names " << atN << " ms, " << 10 * n
                              << " names " << atTenN << " ms";
  EXPECT_LE(atTenN, 5 * plain) << what << ": " << 10 * n << " colliding names " << atTenN
                               << " ms, ordinary names " << plain << " ms";
}

}  // namespace kvtest
