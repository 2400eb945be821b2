/*
 * Checks the zone conversions against real tz database entries around the 2024 daylight-saving
 * switches of Berlin and New York. Each test selects a zone through Zone, then compares
 * utcToLocalMs and localToUtcMs with instants built by utc and local. In the spring gap a local
 * time is read with the offset from before the gap, and in the repeated autumn hour it is read as
 * the first pass. Every other instant comes back unchanged.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/clock/clock.h"
#include "tests/harness/harness.h"
#include "tests/harness/zone_database.h"

using namespace platform;

namespace {

int64_t utc(int y, int mo, int d, int h, int mi, int s = 0) {
  DateTimeParts p;
  p.year = y;
  p.month = mo;
  p.day = d;
  p.hour = h;
  p.minute = mi;
  p.second = s;
  return partsToUnixMs(p);
}
// Local readings are written as Unix milliseconds of the same wall-clock fields.
int64_t local(int y, int mo, int d, int h, int mi, int s = 0) {
  // A local reading is the number utc gives for the wall-clock fields: 14:00 in Berlin summer is
  // local(...,14,0), while its instant is utc(...,12,0).
  return utc(y, mo, d, h, mi, s);
}

// Sets TZ for the test and puts the old value back afterwards.
class Zone : public kvtest::ZoneSwitch {
 public:
  explicit Zone(const char* name) : ZoneSwitch(name) {
    // Flags a missing database entry without stopping the test, so the failure names the entry
    // instead of showing up as wrong offsets.
    EXPECT_EQ(access((std::string("/usr/share/zoneinfo/") + name).c_str(), R_OK), 0)
        << "tz database entry missing: " << name;
  }
};

struct Conversion {
  int64_t utcMs;
  int64_t localMs;
  const char* what;
};

}  // namespace

// Berlin is UTC+1 in winter and UTC+2 in summer, and both switches fall at 01:00 UTC. In October
// the local clock goes from 02:59:59 back to 02:00, so 02:30 is read at both 00:30 and 01:30 UTC.
TEST(TimeZone, BerlinUtcToLocalAroundEachSwitch) {
  Zone z("Europe/Berlin");
  const Conversion cases[] = {
      {utc(2024, 3, 31, 0, 59, 59), local(2024, 3, 31, 1, 59, 59), "last second of winter time"},
      {utc(2024, 3, 31, 1, 0), local(2024, 3, 31, 3, 0), "summer time begins"},
      {utc(2024, 10, 27, 0, 30), local(2024, 10, 27, 2, 30), "first 02:30, summer time"},
      {utc(2024, 10, 27, 0, 59, 59), local(2024, 10, 27, 2, 59, 59), "last second of summer"},
      {utc(2024, 10, 27, 1, 0), local(2024, 10, 27, 2, 0), "back to 02:00 winter time"},
      {utc(2024, 10, 27, 1, 30), local(2024, 10, 27, 2, 30), "second 02:30, winter time"},
      {utc(2024, 1, 15, 12, 0), local(2024, 1, 15, 13, 0), "winter"},
      {utc(2024, 7, 15, 12, 0), local(2024, 7, 15, 14, 0), "summer"},
  };
  for (const auto& c : cases) EXPECT_EQ(utcToLocalMs(c.utcMs), c.localMs) << c.what;
}

// A gap time such as 02:30 on 31 March does not exist, so it takes the winter offset and becomes
// 01:30 UTC, the instant of 03:30. A repeated time takes the summer offset: 02:30 on 27 October
// becomes 00:30 UTC.
TEST(TimeZone, BerlinLocalToUtcAroundEachSwitch) {
  Zone z("Europe/Berlin");
  const Conversion cases[] = {
      {utc(2024, 3, 31, 0, 59), local(2024, 3, 31, 1, 59), "before the spring gap"},
      {utc(2024, 3, 31, 1, 0), local(2024, 3, 31, 2, 0), "start of the gap moves to 03:00"},
      {utc(2024, 3, 31, 1, 30), local(2024, 3, 31, 2, 30), "inside the gap moves to 03:30"},
      {utc(2024, 3, 31, 1, 0), local(2024, 3, 31, 3, 0), "after the gap"},
      {utc(2024, 10, 26, 23, 59), local(2024, 10, 27, 1, 59), "before the autumn hour"},
      {utc(2024, 10, 27, 0, 0), local(2024, 10, 27, 2, 0), "02:00 falls twice: the first"},
      {utc(2024, 10, 27, 0, 30), local(2024, 10, 27, 2, 30), "02:30 falls twice: the first"},
      {utc(2024, 10, 27, 2, 0), local(2024, 10, 27, 3, 0), "after the autumn hour"},
  };
  for (const auto& c : cases) EXPECT_EQ(localToUtcMs(c.localMs), c.utcMs) << c.what;
}

// New York is UTC−5 in standard time and UTC−4 in daylight time. The same rules give 02:30 in the
// March gap → 07:30 UTC, and the November 01:30 → 05:30 UTC.
TEST(TimeZone, NewYorkBothWaysAroundEachSwitch) {
  Zone z("America/New_York");
  const Conversion toLocal[] = {
      {utc(2024, 3, 10, 6, 59), local(2024, 3, 10, 1, 59), "last minute of standard time"},
      {utc(2024, 3, 10, 7, 0), local(2024, 3, 10, 3, 0), "daylight time begins"},
      {utc(2024, 11, 3, 5, 30), local(2024, 11, 3, 1, 30), "first 01:30, daylight time"},
      {utc(2024, 11, 3, 6, 30), local(2024, 11, 3, 1, 30), "second 01:30, standard time"},
  };
  for (const auto& c : toLocal) EXPECT_EQ(utcToLocalMs(c.utcMs), c.localMs) << c.what;
  const Conversion toUtc[] = {
      {utc(2024, 3, 10, 6, 59), local(2024, 3, 10, 1, 59), "before the spring gap"},
      {utc(2024, 3, 10, 7, 30), local(2024, 3, 10, 2, 30), "inside the gap moves to 03:30"},
      {utc(2024, 3, 10, 7, 0), local(2024, 3, 10, 3, 0), "after the gap"},
      {utc(2024, 11, 3, 4, 59), local(2024, 11, 3, 0, 59), "before the autumn hour"},
      {utc(2024, 11, 3, 5, 30), local(2024, 11, 3, 1, 30), "01:30 falls twice: the first"},
      {utc(2024, 11, 3, 7, 0), local(2024, 11, 3, 2, 0), "after the autumn hour"},
  };
  for (const auto& c : toUtc) EXPECT_EQ(localToUtcMs(c.localMs), c.utcMs) << c.what;
}

TEST(TimeZone, EveryInstantAroundTheSwitchesComesBack) {
  struct Span {
    const char* zone;
    int64_t from;
  } spans[] = {
      {"Europe/Berlin", utc(2024, 3, 30, 12, 0)},
      {"Europe/Berlin", utc(2024, 10, 26, 12, 0)},
      {"America/New_York", utc(2024, 3, 9, 18, 0)},
      {"America/New_York", utc(2024, 11, 2, 18, 0)},
  };
  for (const auto& s : spans) {
    Zone z(s.zone);
    // The step is 433 001 ms, an odd size, so the roughly 400 samples fall on changing seconds and
    // on both sides of each switch.
    for (int64_t u = s.from; u < s.from + 2 * kMsPerDay; u += 7 * 60'000 + 13'001) {
      const int64_t l = utcToLocalMs(u);
      const int64_t back = localToUtcMs(l);
      // The one exception is the second pass of the autumn hour, which reads as the first.
      if (back != u) {
        // Reading the second pass as the first gives an instant exactly one hour earlier, and that
        // instant must show the same local reading.
        EXPECT_EQ(u - back, 3'600'000) << s.zone << " " << u;
        EXPECT_EQ(utcToLocalMs(back), l);
      }
    }
  }
}

// Biases are in minutes with UTC = local + bias, so zones east of Greenwich are negative.
// daylightBias is added while daylight time is in force: Berlin in July is −60 + −60 = −120, and
// Sydney's daylight time falls in January.
TEST(TimeZone, InformationAsTheSystemReportsIt) {
  struct Case {
    const char* zone;
    int64_t at;
    int bias, daylightBias;
    bool inForce;
    const char *standardName, *daylightName;
    int current;  // the bias in force, which every reader of the zone's offset takes
  } cases[] = {
      {"Europe/Berlin", utc(2024, 1, 15, 12, 0), -60, -60, false, "CET", "CEST", -60},
      {"Europe/Berlin", utc(2024, 7, 15, 12, 0), -60, -60, true, "CET", "CEST", -120},
      {"America/New_York", utc(2024, 1, 15, 12, 0), 300, -60, false, "EST", "EDT", 300},
      {"America/New_York", utc(2024, 7, 15, 12, 0), 300, -60, true, "EST", "EDT", 240},
      {"Australia/Sydney", utc(2024, 1, 15, 12, 0), -600, -60, true, "AEST", "AEDT", -660},
      {"Australia/Sydney", utc(2024, 7, 15, 12, 0), -600, -60, false, "AEST", "AEDT", -600},
      {"Asia/Tokyo", utc(2024, 7, 15, 12, 0), -540, 0, false, "JST", "", -540},
      {"UTC", utc(2024, 7, 15, 12, 0), 0, 0, false, "UTC", "", 0},
  };
  for (const auto& c : cases) {
    Zone z(c.zone);
    SCOPED_TRACE(::testing::Message() << c.zone << " " << c.at);
    TimeZoneInfo info = timeZoneInfoAt(c.at);
    EXPECT_EQ(info.bias, c.bias);
    EXPECT_EQ(info.standardBias, 0);
    EXPECT_EQ(info.daylightBias, c.daylightBias);
    EXPECT_EQ(info.daylightInForce, c.inForce);
    EXPECT_EQ(info.standardName, c.standardName);
    EXPECT_EQ(info.daylightName, c.daylightName);
    EXPECT_EQ(info.currentBias(), c.current);
    // UTC = local + bias, as the conversions of the same instant have it.
    EXPECT_EQ(c.at - utcToLocalMs(c.at), int64_t{info.currentBias()} * 60000);
  }
}

// resetSystemClock before and after clears the process's clock choice, so the set goes to the
// stage's clock and later code chooses afresh.
TEST(TimeZone, SetLocalTimeSetsTheUtcInstant) {
  kvtest::Stage stage;
  resetSystemClock();
  Zone z("Europe/Berlin");
  // 12:00 in Berlin summer is 10:00 UTC.
  const TDateTime noon = unixMsToDateTime(local(2024, 7, 1, 12, 0));
  ASSERT_EQ(setSystemTimeLocal(noon), 0);
  EXPECT_NEAR(static_cast<double>(nowUtcMs()), static_cast<double>(utc(2024, 7, 1, 10, 0)), 1000.0);
  EXPECT_NEAR(nowLocal(), noon, 1.0 / 86400);
  // In Berlin summer nowUtc is 2/24 of a day behind nowLocal. A tolerance of 1/86400 of a day is
  // one second.
  EXPECT_NEAR(nowUtc(), noon - 2.0 / 24, 1.0 / 86400);
  EXPECT_TRUE(timeZoneInfo().daylightInForce);
  resetSystemClock();
}
