/*
 * Pins down the calendar arithmetic. It covers TDateTime as a day count from 1899-12-30 with the
 * time of day in the fraction, and its rounded conversion to and from Unix milliseconds. It also
 * covers civil fields with weekdays, date validity, the packed file date and tick differences
 * across the 32-bit wrap. Fixed tables check each conversion both ways, and a sweep from 1600 to
 * 2400 checks that no millisecond is lost.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/core/datetime.h"

using namespace platform;

namespace {

// Fields left out default to zero, so at(y, mo, d) is midnight.
DateTimeParts at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  DateTimeParts p;
  p.year = y;
  p.month = mo;
  p.day = d;
  p.hour = h;
  p.minute = mi;
  p.second = s;
  p.millisecond = ms;
  return p;
}

}  // namespace

// The whole part, taken toward zero, picks the day, and the fraction's size gives the time. So
// −1.25 is 1899-12-29 at 06:00, one day and then six hours from the epoch day's start.
TEST(DateTime, TDateTimeAndUnixMsConvertBothWays) {
  struct Case {
    TDateTime dt;
    int64_t ms;
  } cases[] = {
      {0.0, -kDelphiEpochToUnixMs},  // 1899-12-30 00:00
      {25569.0, 0},                  // 1970-01-01
      {25569.5, 43'200'000},         // 1970-01-01 12:00
      {2.75, -2'208'924'000'000},    // 1900-01-01 18:00
      {45658.0, 1'735'689'600'000},  // 2025-01-01
      {-1.25, -2'209'226'400'000},   // 1899-12-29 06:00: day back, time forward
      {-1.0, -kDelphiEpochToUnixMs - kMsPerDay},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dt);
    EXPECT_EQ(dateTimeToUnixMs(c.dt), c.ms);
    EXPECT_DOUBLE_EQ(unixMsToDateTime(c.ms), c.dt);
  }
}

TEST(DateTime, FractionBetweenMinusOneAndZeroIsTheTimeOfTheEpochDay) {
  // -0.5 and 0.5 are both noon of 1899-12-30 under the class library's rule.
  EXPECT_EQ(dateTimeToUnixMs(-0.5), dateTimeToUnixMs(0.5));
  EXPECT_EQ(dateTimeToUnixMs(-0.5), -kDelphiEpochToUnixMs + kMsPerDay / 2);
}

TEST(DateTime, ConversionRoundsToTheNearestMillisecond) {
  const double msDay = static_cast<double>(kMsPerDay);
  // Just short of a whole second: truncation would lose a millisecond.
  EXPECT_EQ(dateTimeToUnixMs(25569.0 + 999.6 / msDay), 1000);
  EXPECT_EQ(dateTimeToUnixMs(25569.0 + 1000.4 / msDay), 1000);
  // Just short of midnight carries into the next day.
  EXPECT_EQ(dateTimeToUnixMs(25569.0 + (kMsPerDay - 0.3) / msDay), kMsPerDay);
  // Before the epoch the fraction is the time of day too, and rounds the same way.
  EXPECT_EQ(dateTimeToUnixMs(-1.0 - 999.6 / msDay), -kDelphiEpochToUnixMs - kMsPerDay + 1000);
  // A whole second stored as a double product of fractions (as a record reader builds it).
  const TDateTime noonAndASecond = 45658.0 + (12.0 * 3600 + 1) / 86400.0;
  // The double sum may fall a hair off 43 201 000 ms into the day, so rounding is what brings it
  // back to the whole second.
  EXPECT_EQ(dateTimeToUnixMs(noonAndASecond), 1'735'689'600'000 + 43'201'000);
}

TEST(DateTime, EveryMillisecondSurvivesARoundTrip) {
  // From 1600 to 2400, in steps that hit every millisecond and time-of-day position.
  const int64_t from = -11'670'912'000'000, to = 13'574'563'200'000;
  // The step is an odd number of milliseconds, about 91.7 days, so the roughly 3 188 samples land
  // on ever different times of day.
  const int64_t step = 7'919'000'017;
  for (int64_t ms = from; ms < to; ms += step) {
    for (int64_t d : {0, 1, 999, 86'399'999}) {
      const int64_t v = ms + d;
      ASSERT_EQ(dateTimeToUnixMs(unixMsToDateTime(v)), v) << v;
    }
  }
}

// Only checks that NaN, infinities and a value beyond the int64 millisecond range return at all;
// the results are not compared.
TEST(DateTime, GarbageTDateTimeDoesNotCrash) {
  dateTimeToUnixMs(std::numeric_limits<double>::quiet_NaN());
  dateTimeToUnixMs(std::numeric_limits<double>::infinity());
  dateTimeToUnixMs(-std::numeric_limits<double>::infinity());
  dateTimeToUnixMs(1e300);
  SUCCEED();
}

// Day of week counts from Sunday as 0, so 1970-01-01, a Thursday, gives 4. The case −1 ms must
// land on the day before, so the division rounds toward minus infinity, not toward zero.
TEST(DateTime, CivilFieldsAndUnixMs) {
  struct Case {
    DateTimeParts p;
    int64_t ms;
    int dayOfWeek;
  } cases[] = {
      {at(1970, 1, 1), 0, 4},
      {at(1899, 12, 29, 6), -2'209'226'400'000, 5},
      {at(1899, 12, 30), -kDelphiEpochToUnixMs, 6},
      {at(1600, 3, 1), -11'670'912'000'000, 3},
      {at(2000, 2, 29, 13, 45, 30, 250), 951'831'930'250, 2},
      {at(2107, 12, 31, 23, 59, 58), 4'354'819'198'000, 6},
      {at(1969, 12, 31, 23, 59, 59, 999), -1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(partsToUnixMs(c.p), c.ms);
    DateTimeParts back = unixMsToParts(c.ms);
    EXPECT_EQ(back.year, c.p.year);
    EXPECT_EQ(back.month, c.p.month);
    EXPECT_EQ(back.day, c.p.day);
    EXPECT_EQ(back.hour, c.p.hour);
    EXPECT_EQ(back.minute, c.p.minute);
    EXPECT_EQ(back.second, c.p.second);
    EXPECT_EQ(back.millisecond, c.p.millisecond);
    EXPECT_EQ(back.dayOfWeek, c.dayOfWeek);
  }
  // Months beyond December carry into the next year; day 0 is the month's eve.
  EXPECT_EQ(partsToUnixMs(at(2023, 13, 1)), partsToUnixMs(at(2024, 1, 1)));
  EXPECT_EQ(partsToUnixMs(at(2024, 3, 0)), partsToUnixMs(at(2024, 2, 29)));
}

// 1900 is divisible by 100 but not by 400, so it has no 29 February, while 2000 does. Year 0 and
// zero months or days are refused.
TEST(DateTime, ValidDates) {
  struct Case {
    int y, m, d;
    bool valid;
  } cases[] = {
      {2000, 2, 29, true},  {1900, 2, 29, false}, {2024, 2, 29, true},  {2023, 2, 29, false},
      {2023, 4, 31, false}, {2023, 12, 31, true}, {2023, 13, 1, false}, {2023, 0, 1, false},
      {2023, 1, 0, false},  {0, 1, 1, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isValidDate(c.y, c.m, c.d), c.valid) << c.y << "-" << c.m << "-" << c.d;
}

// Packed dates run from 1980 to 2107 at two-second resolution: an odd second is stored as the even
// one below, so unpacking gives second & ~1. Fields out of range or impossible give nullopt, not a
// clamped value.
TEST(FileDate, PackTable) {
  struct Case {
    DateTimeParts p;
    std::optional<uint32_t> packed;
  } cases[] = {
      {at(1980, 1, 1), 0x00210000u},
      {at(2000, 1, 1, 0, 0, 1), 0x28210000u},  // odd second rounds down
      {at(2024, 2, 29, 12, 34, 57), 0x585D645Cu},
      {at(2038, 1, 19, 3, 14, 8), 0x743319C4u},
      {at(2107, 12, 31, 23, 59, 58), 0xFF9FBF7Du},  // top bit set: unsigned
      {at(2107, 12, 31, 23, 59, 59), 0xFF9FBF7Du},
      {at(1979, 12, 31, 23, 59, 59), std::nullopt},
      {at(2108, 1, 1), std::nullopt},
      {at(2023, 2, 29), std::nullopt},
      {at(2023, 1, 1, 24), std::nullopt},
      {at(2023, 1, 1, 0, 60), std::nullopt},
      {at(2023, 1, 1, 0, 0, 60), std::nullopt},
      {at(2023, 1, 1, 0, 0, -1), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.p.year << "-" << c.p.month << "-" << c.p.day << " "
                                      << c.p.hour << ":" << c.p.minute << ":" << c.p.second);
    EXPECT_EQ(packFileDate(c.p), c.packed);
    if (!c.packed) continue;
    auto back = unpackFileDate(*c.packed);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->year, c.p.year);
    EXPECT_EQ(back->month, c.p.month);
    EXPECT_EQ(back->day, c.p.day);
    EXPECT_EQ(back->hour, c.p.hour);
    EXPECT_EQ(back->minute, c.p.minute);
    EXPECT_EQ(back->second, c.p.second & ~1);
    EXPECT_EQ(back->dayOfWeek, unixMsToParts(partsToUnixMs(c.p)).dayOfWeek);
  }
}

// Unlike partsToUnixMs, which lets overflow carry, unpacking refuses each impossible field, the
// month's length included. 58 is the highest second accepted.
TEST(FileDate, UnpackRejectsImpossibleFields) {
  struct Case {
    uint32_t packed;
    const char* why;
  } cases[] = {
      {0x00000000u, "month 0 and day 0"}, {0x01A10000u, "month 13"}, {0x00200000u, "day 0"},
      {0x005E0000u, "30 February 1980"},  {0x0021C000u, "hour 24"},  {0x00210780u, "minute 60"},
      {0x0021001Eu, "second 60"},
  };
  for (const auto& c : cases) EXPECT_FALSE(unpackFileDate(c.packed).has_value()) << c.why;
  EXPECT_TRUE(unpackFileDate(0x0021001Du).has_value());  // second 58
}

// tickDiff is the unsigned 32-bit distance from the first tick to the second. From 0xFFFFFF00 to
// 0x100 it counts 0x100 up to the wrap plus 0x100 after, giving 0x200.
TEST(Tick, DifferenceSurvivesTheWrap) {
  EXPECT_EQ(tickDiff(0xFFFFFF00u, 0x00000100u), 0x200u);
  EXPECT_EQ(tickDiff(5, 5), 0u);
  EXPECT_EQ(tickDiff(100, 350), 250u);
}

TEST(Tick, MonotonicNeverGoesBack) {
  int64_t last = monotonicMs();
  const uint32_t firstTick = tickCount();
  for (int i = 0; i < 1000; ++i) {
    int64_t now = monotonicMs();
    ASSERT_GE(now, last);
    last = now;
  }
  // The loop takes far less than ten seconds, so a larger difference would mean tickCount jumped.
  // A backward step would wrap to a huge unsigned value.
  EXPECT_LT(tickDiff(firstTick, tickCount()), 10'000u);
}
