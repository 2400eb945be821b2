#include "components/mailtransport/detail/ReplyClock.h"

#include <algorithm>

namespace mail {

int ReplyClock::LeftMs() const {
  if (!running_) return limit_.count();
  // Rounded up: a wait or a socket's deadline of this many milliseconds (which counts whole
  // milliseconds of its own) ends after the clock's end, never a fraction before it, when
  // the reply would not yet count as late and its end would be told as some other failure.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

}  // namespace mail
