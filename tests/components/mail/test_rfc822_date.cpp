// The mail date: its two texts, the parsers of both forms, the carrying of fields into
// range, the zone write and the zone the object takes when it is made.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "components/mail/ARfc822DateTime.h"
#include "platform/clock/clock.h"
#include "platform/core/datetime.h"
#include "tests/harness/harness.h"
#include "tests/harness/zone_database.h"

namespace {

// Goes through Unix milliseconds: the parts become a millisecond count, which becomes the
// platform's day-count value, so every expected value in these tests is built by the platform's
// own calendar. Fields left out default to midnight.
platform::TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  platform::DateTimeParts p;
  p.year = y;
  p.month = mo;
  p.day = d;
  p.hour = h;
  p.minute = mi;
  p.second = s;
  p.millisecond = ms;
  return platform::unixMsToDateTime(platform::partsToUnixMs(p));
}

// The seven values the object reports, in the order of FieldsOf. zone is in minutes with the sign
// of the text: "+0530" is 330 and "-0800" is -480. The defaulted == compares all seven, so one
// EXPECT_EQ checks a whole parse.
struct Fields {
  int day, month, year, hour, minute, second, zone;
  bool operator==(const Fields&) const = default;
};
// Lets gtest print a Fields that does not match as year-month-day time and zone, instead of raw
// bytes.
std::ostream& operator<<(std::ostream& o, const Fields& f) {
  return o << f.year << "-" << f.month << "-" << f.day << " " << f.hour << ":" << f.minute << ":"
           << f.second << " zone " << f.zone;
}
// Reads the getters as they stand. The Rfc822Parse cases show that a getter returns a parsed field
// such as day 35 unchanged; only reading DateTime() carries the fields into range.
Fields FieldsOf(const TARfc822DateTime& d) {
  return {d.Day(), d.Month(), d.Year(), d.Hour(), d.Minute(), d.Second(), d.TimeZone()};
}

// An object at 2001-02-03 04:05:06 with zone 77: the fields a parse does not reach keep
// these values.
TARfc822DateTime Known() {
  TARfc822DateTime d;
  // The zone is set before the value. Setting it afterwards shifts the minute (see
  // ZoneWriteShiftsMinuteOnlyAndKeepsTheClockTime), which would leave minute 5 + 77 = 82 instead
  // of 5.
  d.SetTimeZone(77);
  d.SetDateTime(At(2001, 2, 3, 4, 5, 6));
  return d;
}
// What FieldsOf returns for Known(): the expectation for a text from which no field can be read.
const Fields kKnown{3, 2, 2001, 4, 5, 6, 77};

class Rfc822DateTest : public ::testing::Test {
 protected:
  // Every test starts in UTC, so an object built without a zone takes zone 0 unless the test
  // switches the zone itself.
  void SetUp() override {
    UseZone("UTC");
    platform::resetSystemClock();  // the clock of this test's stage
  }
  // Resets the clock again so the offset set by MadeWithTheZoneAndLocalTimeOfTheMoment does not
  // reach later tests.
  void TearDown() override { platform::resetSystemClock(); }
  void UseZone(const char* tz) { zone_.To(tz); }
  kvtest::ZoneSwitch zone_;
  // Gives the clock offset that the last test moves to reach a chosen instant.
  kvtest::Stage stage_;
};

}  // namespace

TEST_F(Rfc822DateTest, TextsOfAValue) {
  struct Case {
    platform::TDateTime value;
    int zone;
    std::string rfc822, rfc2060;
  };
  // The same instant under three zones prints the same clock time with only the suffix changed, so
  // the texts show the stored fields without converting them. The 999 ms case prints 23:59:59, so
  // milliseconds are dropped rather than rounded. Year 99 is padded to 0099, and only the RFC 2060
  // day is left unpadded.
  const std::vector<Case> cases = {
      {At(2006, 12, 5, 14, 3, 9), 60, "Tue, 05 Dec 2006 14:03:09 +0100",
       "5-Dec-2006 14:03:09 +0100"},
      {At(2006, 12, 5, 14, 3, 9), -300, "Tue, 05 Dec 2006 14:03:09 -0500",
       "5-Dec-2006 14:03:09 -0500"},
      {At(2006, 12, 5, 14, 3, 9), 0, "Tue, 05 Dec 2006 14:03:09 +0000",
       "5-Dec-2006 14:03:09 +0000"},
      {At(2024, 6, 30, 0, 0, 0), 330, "Sun, 30 Jun 2024 00:00:00 +0530",
       "30-Jun-2024 00:00:00 +0530"},
      {At(2024, 7, 6, 23, 59, 59, 999), -90, "Sat, 06 Jul 2024 23:59:59 -0130",
       "6-Jul-2024 23:59:59 -0130"},
      {At(99, 1, 1, 1, 2, 3), 0, "Thu, 01 Jan 0099 01:02:03 +0000", "1-Jan-0099 01:02:03 +0000"},
      {At(1899, 12, 29, 6, 0, 0), 0, "Fri, 29 Dec 1899 06:00:00 +0000",
       "29-Dec-1899 06:00:00 +0000"},
      {At(9999, 12, 31, 23, 59, 59), 720, "Fri, 31 Dec 9999 23:59:59 +1200",
       "31-Dec-9999 23:59:59 +1200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rfc822);
    TARfc822DateTime d;
    d.SetTimeZone(c.zone);
    d.SetDateTime(c.value);
    EXPECT_EQ(d.Rfc822Date(), c.rfc822);
    EXPECT_EQ(d.Rfc2060Date(), c.rfc2060);
    EXPECT_EQ(d.TimeZone(), c.zone);
  }
}

TEST_F(Rfc822DateTest, ValueOutsideTheCalendarIsRefused) {
  TARfc822DateTime d;
  // The refusal names the value and the rule it broke.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {std::nan(""), "Invalid date value nan: not a number of days"},
      {1e300, "Invalid date value 1e+300: outside the years 1 to 9999 (-693594 to below 2958466)"},
      {-1e9, "Invalid date value -1e+09: outside the years 1 to 9999"},
      {-693594.5, "Invalid date value -693594.5: outside the years 1 to 9999"},
      {2958466.0, "Invalid date value 2958466: outside the years 1 to 9999"},
  };
  // Each value is refused with an ERfc822DateError. The range is half-open: -693594.5 lies below
  // the low bound, and 2958466 itself is already outside.
  for (const auto& c : cases) {
    try {
      d.SetDateTime(c.value);
      ADD_FAILURE() << c.value << " was taken";
    } catch (const ERfc822DateError& e) {
      // rfind at position 0 matches only at the start, so each case gives a prefix and the message
      // may go on after it.
      EXPECT_EQ(std::string(e.what()).rfind(c.text, 0), 0u) << e.what();
    }
  }
}

TEST_F(Rfc822DateTest, Rfc822Parse) {
  struct Case {
    std::string text;
    Fields expected;
  };
  // Two-digit years are kept as written: "06" becomes year 6, not 2006. Where the day and year
  // cannot be read, they become 1 and 2000. A text that ends before the year, such as "Tue, 05
  // Dec", sets the day but leaves the month at February.
  const std::vector<Case> cases = {
      {"Tue, 05 Dec 2006 14:03:09 GMT", {5, 12, 2006, 14, 3, 9, 0}},
      {"05 Dec 2006 14:03:09 -0800", {5, 12, 2006, 14, 3, 9, -480}},
      {"Tue, 05 Dec 2006 14:03:09 +0530", {5, 12, 2006, 14, 3, 9, 330}},
      {"05 DEC 06 14:03:09 EDT", {5, 12, 6, 14, 3, 9, -240}},
      {"Mon,  4 jan 2010 08:00:00 UT", {4, 1, 2010, 8, 0, 0, 0}},
      {"4 Jan 2010 08:00:00 z", {4, 1, 2010, 8, 0, 0, 0}},
      {"4 Jan 2010 08:00:00 EST", {4, 1, 2010, 8, 0, 0, -300}},
      {"4 Jan 2010 08:00:00 CST", {4, 1, 2010, 8, 0, 0, -360}},
      {"4 Jan 2010 08:00:00 CDT", {4, 1, 2010, 8, 0, 0, -300}},
      {"4 Jan 2010 08:00:00 MST", {4, 1, 2010, 8, 0, 0, -420}},
      {"4 Jan 2010 08:00:00 MDT", {4, 1, 2010, 8, 0, 0, -360}},
      {"4 Jan 2010 08:00:00 PST", {4, 1, 2010, 8, 0, 0, -480}},
      {"4 Jan 2010 08:00:00 PDT", {4, 1, 2010, 8, 0, 0, -420}},
      // The military letters as the mail components have always read them.
      {"4 Jan 2010 08:00:00 A", {4, 1, 2010, 8, 0, 0, -60}},
      {"4 Jan 2010 08:00:00 M", {4, 1, 2010, 8, 0, 0, -720}},
      {"4 Jan 2010 08:00:00 N", {4, 1, 2010, 8, 0, 0, 60}},
      {"4 Jan 2010 08:00:00 Y", {4, 1, 2010, 8, 0, 0, 720}},
      {"4 Jan 2010 08:00:00 -0000", {4, 1, 2010, 8, 0, 0, 0}},
      // Unreadable parts take their defaults; an unknown month keeps the month.
      {"xx Foo yyyy 08:00:00 +0100", {1, 2, 2000, 8, 0, 0, 60}},
      // Not carried into range by the parse.
      {"35 Dec 2006 25:61:61 +0000", {35, 12, 2006, 25, 61, 61, 0}},
      // A time without seconds stops after the hour.
      {"Tue, 05 Dec 2006 14:03 +0100", {5, 12, 2006, 14, 5, 6, 77}},
      // No zone: the seconds are not reached either.
      {"Tue, 05 Dec 2006 14:03:09", {5, 12, 2006, 14, 3, 6, 77}},
      {"Tue, 05 Dec", {5, 2, 2001, 4, 5, 6, 77}},
      {"nonsense", kKnown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TARfc822DateTime d = Known();
    // The RFC 2060 text is taken before the parse to show that it is kept separately. Setting the
    // RFC 822 text neither rebuilds nor clears it, and Rfc822Date returns the text as it was
    // given.
    const std::string before2060 = d.Rfc2060Date();
    d.SetRfc822Date(c.text);
    EXPECT_EQ(FieldsOf(d), c.expected);
    EXPECT_EQ(d.Rfc822Date(), c.text);
    EXPECT_EQ(d.Rfc2060Date(), before2060);
  }
}

TEST_F(Rfc822DateTest, EmptyTextChangesNothing) {
  TARfc822DateTime d = Known();
  const std::string text = d.Rfc822Date(), text2060 = d.Rfc2060Date();
  // Both setters are given an empty string, so neither the fields nor either stored text may
  // change.
  d.SetRfc822Date("");
  d.SetRfc2060Date("");
  EXPECT_EQ(FieldsOf(d), kKnown);
  EXPECT_EQ(d.Rfc822Date(), text);
  EXPECT_EQ(d.Rfc2060Date(), text2060);
}

TEST_F(Rfc822DateTest, ParsedFieldsCarryIntoRangeOnRead) {
  TARfc822DateTime d = Known();
  // Traced: second 61 becomes minute 62 and second 1; minute 62 becomes hour 26 and minute 2; hour
  // 26 becomes day 36 at 02:00. Day 36 of December 2006 is 5 January 2007, which gives 02:02:01.
  d.SetRfc822Date("35 Dec 2006 25:61:61 +0000");
  EXPECT_DOUBLE_EQ(d.DateTime(), At(2007, 1, 5, 2, 2, 1));
  EXPECT_EQ(FieldsOf(d), (Fields{5, 1, 2007, 2, 2, 1, 0}));
}

TEST_F(Rfc822DateTest, Rfc2060Parse) {
  struct Case {
    std::string text;
    Fields expected;
  };
  // An unreadable zone such as "EST" gives 0 here, replacing Known's 77, whereas a text that stops
  // before the zone keeps 77.
  const std::vector<Case> cases = {
      {"5-Dec-2006 14:03:09 +0100", {5, 12, 2006, 14, 3, 9, 60}},
      {" 5-dec-2006 14:03:09 -0500", {5, 12, 2006, 14, 3, 9, -300}},
      {"17-Jul-1996 02:44:25 -0730", {17, 7, 1996, 2, 44, 25, -450}},
      // Zone names are not read here.
      {"5-Dec-2006 14:03:09 EST", {5, 12, 2006, 14, 3, 9, 0}},
      {"x-Dec-2006 14:03:09 +0100", {1, 12, 2006, 14, 3, 9, 60}},
      {"5-Dec-2006 14:03", {5, 12, 2006, 14, 5, 6, 77}},
      {"5-Dec", {5, 2, 2001, 4, 5, 6, 77}},
      {"no dash at all", kKnown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TARfc822DateTime d = Known();
    const std::string before822 = d.Rfc822Date();
    // Mirrors Rfc822Parse: only the RFC 2060 text is replaced, and the RFC 822 text stays as it
    // was.
    d.SetRfc2060Date(c.text);
    EXPECT_EQ(FieldsOf(d), c.expected);
    EXPECT_EQ(d.Rfc2060Date(), c.text);
    EXPECT_EQ(d.Rfc822Date(), before822);
  }
}

TEST_F(Rfc822DateTest, FieldWritesCarryIntoRange) {
  struct Case {
    const char* name;
    platform::TDateTime start;
    void (TARfc822DateTime::*set)(int);
    int value;
    platform::TDateTime expected;
  };
  using T = TARfc822DateTime;
  // Day 0 is the last day of the month before; month 0 is December of the year before. Month -25
  // from 2006 counts back through 0 (Dec 2005), -12 (Dec 2004) and -24 (Dec 2003) to -25, November
  // 2003.
  const std::vector<Case> cases = {
      {"day 32 of December", At(2006, 12, 5), &T::SetDay, 32, At(2007, 1, 1)},
      {"day 0 of March in a leap year", At(2024, 3, 5), &T::SetDay, 0, At(2024, 2, 29)},
      {"day 0 of March", At(2023, 3, 5), &T::SetDay, 0, At(2023, 2, 28)},
      {"day -365", At(2023, 3, 5), &T::SetDay, -365, At(2022, 2, 28)},
      {"second 75", At(2006, 12, 5, 14, 3, 9), &T::SetSecond, 75, At(2006, 12, 5, 14, 4, 15)},
      {"minute -1 at new year", At(2007, 1, 1), &T::SetMinute, -1, At(2006, 12, 31, 23, 59)},
      {"hour 48", At(2006, 2, 27, 5), &T::SetHour, 48, At(2006, 3, 1)},
      {"month 13", At(2006, 5, 10), &T::SetMonth, 13, At(2007, 1, 10)},
      {"month 0", At(2006, 5, 10), &T::SetMonth, 0, At(2005, 12, 10)},
      {"month -25", At(2006, 5, 10), &T::SetMonth, -25, At(2003, 11, 10)},
      // Day 31 compared with February's length first: the surplus moves into March.
      {"February with day 31", At(2006, 1, 31), &T::SetMonth, 2, At(2006, 3, 3)},
      {"seconds far back", At(2006, 1, 1), &T::SetSecond, INT_MIN,
       platform::unixMsToDateTime(platform::dateTimeToUnixMs(At(2006, 1, 1)) +
                                  static_cast<int64_t>(INT_MIN) * 1000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TARfc822DateTime d;
    d.SetDateTime(c.start);
    (d.*c.set)(c.value);
    EXPECT_DOUBLE_EQ(d.DateTime(), c.expected);
  }
}

TEST_F(Rfc822DateTest, SurplusDaysFollowTheCalendar) {
  // Days beyond a month move on month by month, each with its own length: the same as
  // counting days in the calendar, however many there are.
  for (int day :
       {400, 146097, 146097 * 3 + 10, 1000000, -1000, -146097, -146097 * 2 - 5, -1000000}) {
    // 146097 is the number of days in 400 Gregorian years, so these counts cross whole leap cycles
    // in both directions. Starting in months 1, 2 and 12 makes the first step use 31, 28 or 29,
    // and 31 days.
    for (int month : {1, 2, 12}) {
      SCOPED_TRACE(std::to_string(day) + " of month " + std::to_string(month));
      TARfc822DateTime d;
      d.SetDateTime(At(4000, month, 1, 12));
      d.SetDay(day);
      const int64_t first = platform::dateTimeToUnixMs(At(4000, month, 1, 12));
      // Day 1 is the start itself, so day n lies n - 1 whole days of 86,400,000 ms later.
      EXPECT_DOUBLE_EQ(d.DateTime(), platform::unixMsToDateTime(
                                         first + static_cast<int64_t>(day - 1) * 86'400'000));
    }
  }
}

TEST_F(Rfc822DateTest, FieldsThatFormNoDateRaise) {
  TARfc822DateTime d;
  d.SetDateTime(At(2006, 1, 31));
  // Month 14 keeps day 31 (a month out of range counts 31 days), then becomes February.
  EXPECT_THROW(d.SetMonth(14), ERfc822DateError);
  d.SetDateTime(At(2006, 1, 1));
  EXPECT_THROW(d.SetYear(0), ERfc822DateError);
  try {
    d.SetYear(10000);
    ADD_FAILURE() << "year 10000 was taken";
  } catch (const ERfc822DateError& e) {
    EXPECT_STREQ(e.what(),
                 "Invalid date: the fields come to the year 10000, outside the years 1 "
                 "to 9999");
  }
  d.SetDateTime(At(2006, 1, 1));
  // INT_MAX days from 2006 runs far past year 9999, so it raises rather than wrapping.
  EXPECT_THROW(d.SetDay(INT_MAX), ERfc822DateError);
  d.SetDateTime(At(2006, 1, 1));
  EXPECT_THROW(d.SetMonth(INT_MIN), ERfc822DateError);
  d.SetDateTime(At(2006, 1, 1));
  EXPECT_THROW(d.SetMonth(INT_MAX), ERfc822DateError);
}

TEST_F(Rfc822DateTest, ZoneWriteShiftsMinuteOnlyAndKeepsTheClockTime) {
  TARfc822DateTime d;
  d.SetTimeZone(60);
  d.SetDateTime(At(2006, 12, 5, 14, 3, 9));
  // Raising the zone from 60 to 120 adds the 60-minute difference to the minute only: 3 + 60 = 63.
  // The texts still print 14:03:09 with the new suffix. Once DateTime() is read, minute 63 carries
  // into 15:03:09.
  d.SetTimeZone(120);
  EXPECT_EQ(d.Minute(), 63);  // not carried
  EXPECT_EQ(d.Hour(), 14);
  EXPECT_EQ(d.Rfc822Date(), "Tue, 05 Dec 2006 14:03:09 +0200");
  EXPECT_EQ(d.Rfc2060Date(), "5-Dec-2006 14:03:09 +0200");
  // The next read carries it.
  EXPECT_DOUBLE_EQ(d.DateTime(), At(2006, 12, 5, 15, 3, 9));
}

TEST_F(Rfc822DateTest, DaysInMonth) {
  struct Case {
    int month, year, days;
  };
  // 1900 is divisible by 100 but not by 400, so its February has 28 days; 2000 is divisible by
  // 400, so its February has 29.
  for (const Case& c : std::vector<Case>{{2, 1900, 28},
                                         {2, 2000, 29},
                                         {2, 2024, 29},
                                         {2, 2023, 28},
                                         {4, 2023, 30},
                                         {12, 2023, 31}}) {
    TARfc822DateTime d;
    d.SetDateTime(At(c.year, c.month, 1));
    EXPECT_EQ(d.DaysInMonth(), c.days) << c.month << "/" << c.year;
  }
}

TEST_F(Rfc822DateTest, MadeWithTheZoneAndLocalTimeOfTheMoment) {
  struct Case {
    const char* tz;
    platform::TDateTime utc;
    int zone;
    platform::TDateTime local;
  };
  const std::vector<Case> cases = {
      {"Europe/Berlin", At(2026, 7, 1, 10), 120, At(2026, 7, 1, 12)},
      {"Europe/Berlin", At(2026, 1, 15, 10), 60, At(2026, 1, 15, 11)},
      {"America/New_York", At(2026, 7, 1, 10), -240, At(2026, 7, 1, 6)},
      {"Asia/Kolkata", At(2026, 7, 1, 10), 330, At(2026, 7, 1, 15, 30)},
      {"UTC", At(2026, 7, 1, 10), 0, At(2026, 7, 1, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    // Each case switches the process zone first, so the object takes that zone's offset in force
    // at the simulated instant. Berlin gives 120 in July and 60 in January.
    UseZone(c.tz);
    // The simulated clock of the stage, a little before the instant wanted.
    const int64_t machine = platform::nowUtcMs() - stage_.clockOffsetMs();
    stage_.setClockOffsetMs(platform::dateTimeToUnixMs(c.utc) - machine);
    TARfc822DateTime d;
    EXPECT_EQ(d.TimeZone(), c.zone);
    // Taken to the second, within the time the test itself takes.
    const platform::TDateTime value = d.DateTime();
    // DateTime counts in days, so 5.0 / 86400 allows five seconds.
    EXPECT_NEAR(value, c.local, 5.0 / 86400);
    char zone[32];
    // Builds the ±HHMM suffix from minutes: 330 gives "+0530" and -240 gives "-0400". It is
    // compared with the last five characters of the RFC 822 text.
    std::snprintf(zone, sizeof zone, "%c%02d%02d", c.zone < 0 ? '-' : '+', std::abs(c.zone) / 60,
                  std::abs(c.zone) % 60);
    EXPECT_EQ(d.Rfc822Date().substr(d.Rfc822Date().size() - 5), zone);
  }
}
