#pragma once
// The clocks that synchronization reads and sets, behind one interface so that the scheduler
// and the clock adjustment can be driven by a test clock: the system time (real or
// simulated, see platform/clock/clock.h), a monotonic clock for everything that measures elapsed
// time, the time zone, and whether the machine is online.
#include <cstdint>

class TKelvaneSyncClock {
 public:
  virtual ~TKelvaneSyncClock() = default;
  // The system time, Unix milliseconds UTC.
  virtual int64_t UtcMs() = 0;
  // Sets the system time; 0 on success, else the system's error number.
  virtual int SetUtcMs(int64_t UnixMs) = 0;
  // Moves the system time by DeltaMs from where it stands, at one instant; 0 on success,
  // else the system's error number.
  virtual int AdjustMs(int64_t DeltaMs) = 0;
  // Milliseconds that never go back and do not follow the system time.
  virtual int64_t MonotonicMs() = 0;
  // Local time of a UTC instant and back, Unix-style milliseconds.
  virtual int64_t UtcToLocalMs(int64_t UnixMs) = 0;
  virtual int64_t LocalToUtcMs(int64_t LocalMs) = 0;
  // The connection test of the on-connection schedule.
  virtual bool IsOnline() = 0;
};

namespace kelvane {
// The machine's clocks, time zone and routing table.
TKelvaneSyncClock& SystemSyncClock();
}  // namespace kelvane
