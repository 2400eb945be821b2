#pragma once
// The wait left until a deadline, in the whole milliseconds poll() and its kin take.
#include <algorithm>
#include <chrono>

namespace platform {

// Rounded up: a wait of this many milliseconds ends after the deadline, never the fraction of
// a millisecond before it that would tell a peer still in time as late (or give a wait of
// less than a millisecond none at all). 0 once the deadline has passed; at most 2^30.
inline int waitLeftMs(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
}

}  // namespace platform
