// The service's conversion between local time and UTC: by the bias of the zone now, with the
// daylight bias while daylight time is in force.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/clock/clock.h"
#include "service/KelvaneService.h"
#include "tests/harness/harness.h"
#include "tests/harness/zone_database.h"
#include "tests/service/sync/sync_fixtures.h"

TEST(NowUtc, AddsTheBiasInForceNow) {
  const kvtest::ZoneSwitch zone("Europe/Berlin");
  kvtest::Stage stage;
  const double t = 46000.25;
  struct Case {
    const char* now;  // the stage's local time
    double minutes;   // local to UTC
  } cases[] = {{"2026-07-15 12:00:00", -120}, {"2026-01-15 12:00:00", -60}};
  for (const Case& c : cases) {
    stage.setClockOffsetMs(synctest::LocalToUtc(c.now) - synctest::MachineClockMs());
    platform::resetSystemClock();
    EXPECT_NEAR(TKelvaneService::NowUtc(false, t), t + c.minutes / 1440, 1e-9) << c.now;
    EXPECT_NEAR(TKelvaneService::NowUtc(true, t), t - c.minutes / 1440, 1e-9) << c.now;
  }
  platform::resetSystemClock();
}
