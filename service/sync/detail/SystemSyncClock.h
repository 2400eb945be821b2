#pragma once
// The clocks of the machine itself, as the service reads and sets them outside tests.
#include <cstdint>

#include "platform/clock/clock.h"
#include "platform/core/datetime.h"
#include "platform/net/net.h"
#include "service/sync/SyncClock.h"

namespace kelvane {

class TSystemSyncClock final : public TKelvaneSyncClock {
 public:
  int64_t UtcMs() override { return platform::nowUtcMs(); }
  int SetUtcMs(int64_t UnixMs) override { return platform::setSystemTimeUtc(UnixMs); }
  int AdjustMs(int64_t DeltaMs) override { return platform::adjustSystemTime(DeltaMs); }
  int64_t MonotonicMs() override { return platform::clockMonotonicMs(); }
  int64_t UtcToLocalMs(int64_t UnixMs) override { return platform::utcToLocalMs(UnixMs); }
  int64_t LocalToUtcMs(int64_t LocalMs) override { return platform::localToUtcMs(LocalMs); }
  bool IsOnline() override { return platform::isOnline(); }
};

}  // namespace kelvane
