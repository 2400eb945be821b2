// The clock of one connection's attempts (connectbudget.h).
#include "platform/core/connect_budget.h"

#include <algorithm>
#include <chrono>

namespace platform {
namespace {

// Steady time, so setting the system clock, real or simulated, neither stretches nor cuts a
// budget.
int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Zero or negative falls back to the kernel's own wait, e.g. 0 gives 127000.
int ownTimeMs(int perAddressMs) {
  return perAddressMs > 0 ? perAddressMs : kSystemConnectMs;
}

}  // namespace

// The deadline is fixed here: perAddressMs 5000 gives now plus 10000.
ConnectBudget::ConnectBudget(int perAddressMs)
    : perAddressMs_(ownTimeMs(perAddressMs)), deadlineMs_(steadyMs() + totalMs(perAddressMs)) {}

int64_t ConnectBudget::totalMs(int perAddressMs) {
  return int64_t{kConnectTotalFactor} * ownTimeMs(perAddressMs);
}

int ConnectBudget::nextWaitMs() const {
  // Clamped at 0 so a passed deadline never yields a negative wait; with 3000 left and 5000 per
  // address, 3000 is returned.
  const int64_t left = std::max<int64_t>(deadlineMs_ - steadyMs(), 0);
  return static_cast<int>(std::min<int64_t>(perAddressMs_, left));
}

}  // namespace platform
