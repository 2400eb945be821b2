/*
 * Returns one system clock, shared by all callers and built on first use.
 */
#include "service/sync/SyncClock.h"

#include "service/sync/detail/SystemSyncClock.h"

namespace kelvane {

TKelvaneSyncClock& SystemSyncClock() {
  static TSystemSyncClock clock;
  return clock;
}

}  // namespace kelvane
