#pragma once
// Where the programs read and set the system time: the machine's clock or a stage's.
#include <cstdint>

#include "platform/core/datetime.h"

namespace platform {

class SystemClock {
 public:
  virtual ~SystemClock() = default;
  virtual int64_t nowUtcMs() = 0;  // Unix milliseconds
  virtual int64_t nowUtcUs() = 0;  // Unix microseconds, for protocol timestamps
  // This clock minus the machine's (CLOCK_REALTIME), in microseconds: what turns a time the
  // kernel stamped (a packet's arrival) into this clock's time. 0 for the real clock.
  virtual int64_t machineOffsetUs() { return 0; }
  // 0 on success, else the errno the system gave (EPERM without the right to set).
  virtual int setUtcMs(int64_t unixMs) = 0;
  // Moves the clock by deltaMs from wherever it stands at that instant, so no time that
  // passes around the call is lost (the steps of a successive approximation). 0 on success,
  // else the errno the system gave.
  virtual int adjustMs(int64_t deltaMs) = 0;
  // The monotonic clock that goes with this clock, in milliseconds: the machine's
  // (platform::monotonicMs), and on a stage the machine's plus the time a test let pass at
  // once (see makeSimulatedClock). What measures elapsed time against the system time (the
  // schedule, the age of an answer) reads this one; waits and time-outs read the machine's.
  virtual int64_t monotonicMs() { return platform::monotonicMs(); }
  virtual bool simulated() const = 0;
};

}  // namespace platform
