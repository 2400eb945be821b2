#include "components/mailtransport/detail/ReplyClock.h"

#include <algorithm>

namespace mail {

int ReplyClock::LeftMs() const {
  if (!running_) return limit_.count();
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline_ - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

}  // namespace mail
