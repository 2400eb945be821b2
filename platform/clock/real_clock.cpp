#include <sys/timex.h>
#include <time.h>

#include <cerrno>

#include "platform/clock/backends.h"

namespace platform {
namespace clockdetail {

int64_t machineNowMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + (ts.tv_nsec + 500'000) / 1'000'000;
}

// Truncated, not rounded: a microsecond reading rounded to the millisecond then never runs
// ahead of a millisecond reading taken after it (two roundings in a row could).
int64_t machineNowUs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

}  // namespace clockdetail

namespace {

class RealClock final : public SystemClock {
 public:
  int64_t nowUtcMs() override { return clockdetail::machineNowMs(); }
  int64_t nowUtcUs() override { return clockdetail::machineNowUs(); }

  int setUtcMs(int64_t unixMs) override {
    int64_t sec = unixMs / 1000;
    int64_t ms = unixMs % 1000;
    if (ms < 0) {
      ms += 1000;
      --sec;
    }
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(sec);
    ts.tv_nsec = static_cast<long>(ms * 1'000'000);
    return clock_settime(CLOCK_REALTIME, &ts) == 0 ? 0 : errno;
  }

  // ADJ_SETOFFSET adds the offset inside the kernel, at one instant.
  int adjustMs(int64_t deltaMs) override {
    timex tx{};
    tx.modes = ADJ_SETOFFSET | ADJ_NANO;
    int64_t sec = deltaMs / 1000;
    int64_t ms = deltaMs % 1000;
    if (ms < 0) {
      ms += 1000;
      --sec;
    }
    tx.time.tv_sec = static_cast<time_t>(sec);
    tx.time.tv_usec = static_cast<suseconds_t>(ms * 1'000'000);  // nanoseconds with ADJ_NANO
    return clock_adjtime(CLOCK_REALTIME, &tx) < 0 ? errno : 0;
  }

  bool simulated() const override { return false; }
};

}  // namespace

std::unique_ptr<SystemClock> makeRealClock() {
  return std::make_unique<RealClock>();
}

}  // namespace platform
