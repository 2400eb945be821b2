// The Time, Daytime and NIST decoders and the zone table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "components/time/ATextTimeDecoder.h"
#include "components/time/ATimeClient.h"
#include "platform/clock/clock.h"
#include "tests/harness/fuzz.h"
#include "tests/harness/harness.h"
#include "tests/harness/zone_database.h"

namespace {

int64_t Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  platform::DateTimeParts p;
  p.year = y, p.month = mo, p.day = d, p.hour = h, p.minute = mi, p.second = s;
  return platform::partsToUnixMs(p);
}

int64_t UtcMsOf(const TATimeClient& c) {
  return platform::dateTimeToUnixMs(c.UtcTime());
}

constexpr int64_t kRefused = std::numeric_limits<int64_t>::min();

struct TextCase {
  const char* text;
  int64_t utc;  // kRefused: not accepted
  int zone = 0;
};

}  // namespace

// Seconds since 1900 of the first instant of a year (the era before 2036).
uint32_t YearStart(int year) {
  return static_cast<uint32_t>(Utc(year, 1, 1) / 1000 + 2'208'988'800LL);
}

TEST(TimeDecoder, NumberIsSecondsSince1900InTheRightEra) {
  const int built = TATimeGate::EarliestYear();
  ASSERT_GE(built, 2026);
  const struct {
    uint32_t number;
    int64_t utc;  // kRefused: no time
  } cases[] = {
      {4'005'892'800u, Utc(2026, 12, 10, 12)},
      {YearStart(built), Utc(built, 1, 1)},
      {YearStart(built) - 1, kRefused},  // before the year this program was built
      {0x80000000u, kRefused},           // 1968
      {0x83AA7E7Fu, kRefused},           // a failed clock call: 1969-12-31 23:59:59
      {0xFFFFFFFFu, kRefused},           // all ones: no time, though it reads as 2036
      {0u, kRefused},                    // all zeros: no time either
      {0xFFFFFFFEu, Utc(2036, 2, 7, 6, 28, 14)},
      {1u, Utc(2036, 2, 7, 6, 28, 17)},  // the next era
      {600u, Utc(2036, 2, 7, 6, 38, 16)},
      // The era rule reads up to 2104, but no answer lies beyond the plausible years.
      {0x7FFFFFFFu,
       built + TATimeGate::PlausibleYears <= 2104 ? kRefused : Utc(2104, 2, 26, 9, 42, 23)},
  };
  for (const auto& c : cases) {
    TATimeClient client;
    int fired = 0;
    client.OnTime = [&](TATimeClient* sender) {
      EXPECT_EQ(sender, &client);
      ++fired;
    };
    client.CalcTime(c.number);
    EXPECT_EQ(client.RawTime(), c.number);
    if (c.utc == kRefused) {
      EXPECT_FALSE(client.TimeValid()) << c.number;
      EXPECT_EQ(fired, 0) << c.number;
      continue;
    }
    EXPECT_TRUE(client.TimeValid()) << c.number;
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(UtcMsOf(client), c.utc) << c.number;
    EXPECT_EQ(client.ServerTimeZone(), 0);
  }
}

TEST(TimeDecoder, OnlyFourBytesAreAnAnswer) {
  const unsigned char bytes[] = {0xEE, 0xC5, 0x12, 0xC0, 0x00};
  for (int length : {0, 2, 3, 5}) {
    TATimeClient client;
    client.CalcTime(bytes, length);
    EXPECT_FALSE(client.TimeValid()) << length;
  }
  TATimeClient client;
  client.CalcTime(bytes, 4);
  ASSERT_TRUE(client.TimeValid());
  EXPECT_EQ(UtcMsOf(client), Utc(2026, 12, 10, 12));
}

TEST(TimeDecoder, DifferenceToTheLocalClockIsAMagnitudeThatSaturates) {
  kvtest::Stage stage;
  platform::resetSystemClock();
  const int64_t now = platform::nowUtcMs();
  const uint32_t seconds = static_cast<uint32_t>((now + 2'208'988'800'000LL) / 1000);
  TATimeClient ahead;
  ahead.CalcTime(seconds + 100);  // the server 100 s ahead
  EXPECT_NEAR(ahead.TimeDiff(), 100'000 - (now % 1000), 1500);
  TATimeClient behind;
  behind.CalcTime(seconds - 100);
  EXPECT_NEAR(behind.TimeDiff(), 100'000 + (now % 1000), 1500);
  TATimeClient decades;
  decades.CalcTime(seconds + 50u * 365 * 86400);
  EXPECT_EQ(decades.TimeDiff(), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(UtcMsOf(decades), (now / 1000 + 50LL * 365 * 86400) * 1000);
}

TEST(TimeDecoder, LocalTimeFollowsTheZone) {
  const kvtest::ZoneSwitch zone("XXT-2");  // two hours east, no daylight time
  TATimeClient client;
  client.CalcTime(4'005'892'800u);
  EXPECT_EQ(platform::dateTimeToUnixMs(client.LocalTime()), Utc(2026, 12, 10, 14));
}

TEST(DaytimeDecoder, AcceptsTheUsualForms) {
  const TextCase cases[] = {
      // The service's own Daytime server.
      {"10 DEC 2026 14:05:09 UTC\r\n", Utc(2026, 12, 10, 14, 5, 9)},
      // A weekday, a month name and a zone split off by "-" (RFC 867's first form).
      {"Thursday, December 10, 2026 12:00:00-EST", Utc(2026, 12, 10, 17), -300},
      {"Thu Dec 10 12:00:00 2026", Utc(2026, 12, 10, 12)},
      {"Thu Dec 10 12:00:00 UTC 2026", Utc(2026, 12, 10, 12)},
      {"Thu Dec 10 12:00:00 -08:00 2026", Utc(2026, 12, 10, 20), -480},
      {"10-dec-2026 12:00:00 UTC", Utc(2026, 12, 10, 12)},
      {"10.12.2026 12:00:00", Utc(2026, 12, 10, 12)},
      {"10 dec 26 12:00:00", Utc(2026, 12, 10, 12)},
      {"10 dec 2026 12:00", Utc(2026, 12, 10, 12)},
      {"10 dec 2026 12:34", Utc(2026, 12, 10, 12, 34)},  // hours and minutes alone
      {"10 dec 2026 12:00:00 CEST", Utc(2026, 12, 10, 10), 120},
      {"10 dec 2026 12:00:00 MSK", Utc(2026, 12, 10, 9), 180},
      {"10 dec 2026 12:00:00 AEDT", Utc(2026, 12, 10, 1), 660},
      {"10 dec 2026 12:00:00 -03", Utc(2026, 12, 10, 15), -180},  // two digits are hours
      {"10 dec 2026 12:00:00 -0500", Utc(2026, 12, 10, 17), -300},
      {"10 dec 2026 12:00:00-0500", Utc(2026, 12, 10, 17), -300},
      {"10 dec 2026 12:00:00 +0130", Utc(2026, 12, 10, 10, 30), 90},
      {"10 dec 2026 12:00:00 0230", Utc(2026, 12, 10, 9, 30), 150},
      {"10 dec 2026 12:00:00 05", Utc(2026, 12, 10, 7), 300},
      {"Thu, 10 Dec 2026 12:00:00 Z", Utc(2026, 12, 10, 12)},
      {"Sunday, 1 Jan 2040 0:0:0", Utc(2040, 1, 1)},
      {"  29 feb 2028 23:59:59  ", Utc(2028, 2, 29, 23, 59, 59)},
      {"1 jan 40 0:0:0", Utc(2040, 1, 1)},
      // UTC and an offset, the sign as written: UTC-5 is five hours behind UTC.
      {"10 dec 2026 12:00:00 GMT+1", Utc(2026, 12, 10, 11), 60},
      {"10 dec 2026 12:00:00 UTC-5", Utc(2026, 12, 10, 17), -300},
      {"10 dec 2026 12:00:00 UTC+0530", Utc(2026, 12, 10, 6, 30), 330},
      {"10 dec 2026 12:00:00 gmt-0330", Utc(2026, 12, 10, 15, 30), -210},
      {"10 dec 2026 12:00:00 UT+2", Utc(2026, 12, 10, 10), 120},
      // ... with a blank before the offset, and the offset with a colon.
      {"10 dec 2026 12:00:00 UTC -5", Utc(2026, 12, 10, 17), -300},
      {"10 dec 2026 12:00:00 GMT +1", Utc(2026, 12, 10, 11), 60},
      {"10 dec 2026 12:00:00 UTC -05:00", Utc(2026, 12, 10, 17), -300},
      {"10 dec 2026 12:00:00 -05:00", Utc(2026, 12, 10, 17), -300},
      // The farthest zones there are: Kiribati's and Baker Island's.
      {"10 dec 2026 12:00:00 +1400", Utc(2026, 12, 9, 22), 840},
      {"10 dec 2026 12:00:00 -12", Utc(2026, 12, 11, 0), -720},
  };
  for (const auto& c : cases) {
    TATimeClient client;
    client.CalcDayTime(std::string(c.text));
    ASSERT_TRUE(client.TimeValid()) << c.text;
    EXPECT_EQ(UtcMsOf(client), c.utc) << c.text;
    EXPECT_EQ(client.ServerTimeZone(), c.zone) << c.text;
    EXPECT_EQ(client.ReceivedText(), c.text);
  }
}

TEST(DaytimeDecoder, RefusesWhatNamesNoTime) {
  const char* cases[] = {
      "",
      "31 apr 2026 12:00:00",          // no such day
      "10 dec 2026 25:00:00",          // no such hour
      "10 dec 2026 12:60:00",          //
      "10 dec 2026 12:00:00.5",        // a fraction is no whole second
      "10 2026 12:00:00",              // month missing
      "dec 2026 12:00:00",             // day missing (2026 becomes the day)
      "10 dec 12:00:00",               // year missing
      "10 dec 3000 12:00:00",          //
      "29 feb 2027 12:00:00",          //
      "10 dec 2026 12:00:00 +999999",  // a zone more than a day away
      "10 dec 2026 12:00:00 45",       // 45 hours
      "1 jan 0 0:0:0",                 // 2000: before this program was built
      // Abbreviations that name several zones, and one we do not know: refused, not guessed.
      "10 dec 2026 12:00:00 IST",
      "10 dec 2026 12:00:00 CST",
      "10 dec 2026 12:00:00 SAST",
      "10 dec 2026 12:00:00 east",
      "10 dec 2026 12:00:00 XYZT",
      // POSIX TZ strings count the other way, and forms we do not know are no zone.
      "10 dec 2026 12:00:00 EST5EDT",
      "10 dec 2026 12:00:00 CET-1CEST",
      "10 dec 2026 12:00:00 <+03>-3",
      "10 dec 2026 12:00:00 UTC+",
      "10 dec 2026 12:00:00 GMT+x",
      "10 dec 2026 12:00:00 UTC+25",
      "hello world",
      // Every word must be understood: nothing is skipped, and nothing guessed.
      "10 dec 2026",                                 // no time of day
      "10 DEC 2026 14:05:09 UTC extra words 77 88",  //
      "10 dec 2026 12:00:00 UTC up 3:21",            // an uptime after the time
      "10 dec 2026 12:00:00 MESZ",                   // a zone we do not know
      "10 dec 2026 12:00:00 PST",                    // Manila's (+08) or the Pacific's
      "10 dec 2026 12:00:00 CDT",                    // Havana's (-04) or Chicago's
      "10 dec 2026 12:00:00 UTC 12:00:01",           // two times
      "10 dec 2026 12:00:00 UTC UTC",                // two zones
      "10 dec 2026 dec 12:00:00",                    // two months
      "10 dec 2026 12:00:00 +05:70",                 // no such minute
      "10 dec 202 12:00:00",                         // a year of three digits
      // One line: a second would be read as part of the first here and not at all elsewhere.
      "10 dec 2026 12:00:00 UTC\r\n+0500\r\n",
      "10 dec 2026 12:00:00\nEST",
      "\r\n10 dec 2026\r\n12:00:00 UTC\r\n",
      // A dash that joins nothing is not dropped: the sign after it would be a guess.
      "10 dec 2026 12:00:00 --5",
      "10 dec 2026 12:00:00 -+5",
      "10 dec 2026 12:00:00 - -5",
      "10 dec 2026 12:00:00 UTC -",
      "10 dec 2026 - 12:00:00",
      "Thu Dec 10 12:00:00 EST-2026",
      // An offset beyond the zones of the earth (12 hours west to 14 east) is a number read
      // as a zone: the year again, a day of hours.
      "10 dec 26 12:00:00 2026",
      "10 dec 2026 12:00:00 +1401",
      "10 dec 2026 12:00:00 -1201",
      "10 dec 2026 12:00:00 UTC+15",
      "10 dec 2026 12:00:00 2359",
      "10 dec 2026 12:00:00 -23:59",
      // A weekday that is not the date's: one of the two is wrong.
      "Mon, 10 Dec 2026 12:00:00 +0000",
      "Sat Dec 10 12:00:00 UTC 2026",
  };
  for (const char* text : cases) {
    TATimeClient client;
    int fired = 0;
    client.OnTime = [&](TATimeClient*) { ++fired; };
    client.CalcDayTime(std::string(text));
    EXPECT_FALSE(client.TimeValid()) << text;
    EXPECT_EQ(fired, 0) << text;
    EXPECT_EQ(client.ReceivedText(), text);
    EXPECT_EQ(client.UtcTime(), 0.0) << text;
  }
}

TEST(DaytimeDecoder, TwoDigitYearsTakeTheCenturyOfRfc867) {
  // RFC 867's own example is of 1982; a server whose clock was never set says 70. Read as
  // 19xx, the era rule refuses both, where 20xx would have set the clock decades ahead.
  const struct {
    const char* text;
    int64_t utc;
  } cases[] = {
      {"02 FEB 82 07:59:01 UTC", Utc(1982, 2, 2, 7, 59, 1)},
      {"01 JAN 70 00:00:05 UTC", Utc(1970, 1, 1, 0, 0, 5)},
      {"31 dec 99 23:59:59", Utc(1999, 12, 31, 23, 59, 59)},
      {"10 dec 26 12:00:00", Utc(2026, 12, 10, 12)},
      {"1 jan 69 0:0:0", Utc(2069, 1, 1)},
      {"01.01.70 00:00:05", Utc(1970, 1, 1, 0, 0, 5)},
  };
  for (const auto& c : cases) {
    const TATextTime read = TATextTimeDecoder::Daytime(c.text, 0);
    ASSERT_TRUE(read.Valid) << c.text << ": " << read.Reason;
    EXPECT_EQ(read.UtcMs, c.utc) << c.text;
    TATimeClient client;
    client.CalcDayTime(std::string(c.text));
    EXPECT_EQ(client.TimeValid(), TATimeGate::Plausible(c.utc)) << c.text;
  }
}

TEST(DaytimeDecoder, ARefusalNamesWhatWasNotUnderstood) {
  const struct {
    const char* text;
    const char* named;
  } cases[] = {
      {"10 dec 2026 12:00:00 UTC up 3:21", "'up'"},
      {"10 dec 2026 12:00:00 MESZ", "'mesz'"},
      {"10 dec 2026 12:00:00 EST5EDT", "'est5edt'"},
      {"10 dec 2026 12:00:00 PST", "'pst' names several zones"},
      {"10 dec 2026 12:00:00 +05:70", "'+05:70'"},
      {"10 dec 2026 12:00:00 UTC 12:00:01", "no date and time"},
      {"10 dec 2026 12:00:00 -+5", "'-'"},
      {"Mon, 10 Dec 2026 12:00:00 +0000", "'mon' is not the weekday"},
  };
  for (const auto& c : cases) {
    const TATextTime read = TATextTimeDecoder::Daytime(c.text, 0);
    EXPECT_FALSE(read.Valid) << c.text;
    EXPECT_NE(read.Reason.find(c.named), std::string::npos) << c.text << ": " << read.Reason;
  }
}

// Every zone of the machine's zone database, in summer and in winter, written as our server,
// date(1) and a mail header write it: each text is read to the second or refused, and only
// an abbreviation with more than one meaning (or none we know) is refused.
TEST(DaytimeDecoder, TheZoneDatabaseReadsRightOrIsRefused) {
  const std::vector<std::string> zones = kvtest::ZoneDatabaseZones();
  if (zones.empty()) GTEST_SKIP() << "no zone database on this machine";
  kvtest::ZoneSwitch tz;
  const time_t instants[] = {Utc(2026, 1, 15, 12, 34, 56) / 1000,
                             Utc(2026, 7, 15, 23, 45, 7) / 1000};
  int accepted = 0, refused = 0;
  std::set<std::string> refusedNames;
  for (const std::string& zone : zones) {
    for (const time_t at : instants) {
      const auto local = tz.At(zone, at);
      char ours[80], date1[80], mail[80];
      std::strftime(date1, sizeof date1, "%a %b %e %H:%M:%S %Z %Y", &local.parts);
      std::strftime(mail, sizeof mail, "%a, %d %b %Y %H:%M:%S %z", &local.parts);
      std::string upper(date1 + 4, 3);
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      std::snprintf(ours, sizeof ours, "%02d %s %04d %02d:%02d:%02d %s\r\n", local.parts.tm_mday,
                    upper.c_str(), local.parts.tm_year + 1900, local.parts.tm_hour,
                    local.parts.tm_min, local.parts.tm_sec, local.abbreviation.c_str());
      for (const char* text : {ours, date1, mail}) {
        const TATextTime read = TATextTimeDecoder::Daytime(text, 0);
        if (!read.Valid) {
          ++refused;
          refusedNames.insert(local.abbreviation);
          // A numeric zone is always read; only a name may be refused.
          EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(local.abbreviation[0])))
              << zone << ": " << text << ": " << read.Reason;
          continue;
        }
        ++accepted;
        EXPECT_EQ(read.UtcMs, int64_t{at} * 1000) << zone << ": " << text;
        EXPECT_EQ(read.Zone, local.eastMinutes) << zone << ": " << text;
      }
    }
  }
  // The names that stand for several zones of the database are among the refused.
  for (const char* several : {"PST", "CDT", "CST", "IST"})
    EXPECT_EQ(refusedNames.count(several), 1u) << several;
  EXPECT_GT(accepted, 4 * refused);
}

TEST(DaytimeDecoder, PresetZoneAndAnswerZoneBothApply) {
  TATimeClient client;
  client.SetPresetTimeZone(60);
  client.CalcDayTime(std::string("10 dec 2026 12:00:00"));
  ASSERT_TRUE(client.TimeValid());
  EXPECT_EQ(UtcMsOf(client), Utc(2026, 12, 10, 11));
  client.CalcDayTime(std::string("10 dec 2026 12:00:00 CET"));
  EXPECT_EQ(UtcMsOf(client), Utc(2026, 12, 10, 10));
  EXPECT_EQ(client.ServerTimeZone(), 60);
}

// A zero byte is a byte of the answer: inside the text it refuses it (another reader would
// end the text there and read another time), and so does a word after the first line, for
// Daytime and NIST alike. Zero bytes at the very end are a terminator, and blank lines may
// stand before the line and after it.
TEST(TextDecoders, AZeroByteOrASecondLineRefusesTheAnswer) {
  const std::string nist = "\n61384 26-12-10 12:00:00 00 0 0 50.0 UTC(NIST) *\n";
  const std::string zero(1, '\0');
  const struct {
    std::string text;
    bool isNist;
    const char* refusal;  // nullptr: read as noon of 10 Dec 2026
  } cases[] = {
      {"10 DEC 2026 12:00:00 UTC" + zero, false, nullptr},
      {"10 DEC 2026 12:00:00 UTC\r\n" + zero + zero, false, nullptr},
      {"\r\n\r\n10 DEC 2026 12:00:00 UTC\r\n\r\n \t", false, nullptr},
      {nist + zero, true, nullptr},
      {"10 DEC 2026 12:00:00" + zero + " -0500", false, "a zero byte stands inside the answer"},
      {"10 DEC 2026 12:00:00 UTC\r\n" + zero + "-0500", false,
       "a zero byte stands inside the answer"},
      {zero + "10 DEC 2026 12:00:00 UTC", false, "a zero byte stands inside the answer"},
      {"10 DEC 2026 12:00:00 UTC\r -0500", false, "a second line follows the first"},
      {"10 DEC 2026 12:00:00 UTC\n(EST, -0500)", false, "a second line follows the first"},
      {nist.substr(0, nist.size() - 1) + zero + "-0500\n", true,
       "a zero byte stands inside the answer"},
      {nist + "61385 26-12-11 12:00:00 00 0 0 50.0 UTC(NIST) *\n", true,
       "a second line follows the first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const TATextTime read =
        c.isNist ? TATextTimeDecoder::Nist(c.text) : TATextTimeDecoder::Daytime(c.text, 0);
    TATimeClient client;
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.text.data());
    const int length = static_cast<int>(c.text.size());
    c.isNist ? client.CalcNist(bytes, length) : client.CalcDayTime(bytes, length);
    EXPECT_EQ(client.ReceivedText(), c.text);
    if (c.refusal) {
      EXPECT_FALSE(read.Valid);
      EXPECT_EQ(read.Reason, c.refusal);
      EXPECT_FALSE(client.TimeValid());
    } else {
      ASSERT_TRUE(read.Valid) << read.Reason;
      EXPECT_EQ(read.UtcMs, Utc(2026, 12, 10, 12));
      EXPECT_TRUE(client.TimeValid());
    }
  }
}

TEST(DaytimeDecoder, AnswersOfManyTokensCostTheirLength) {
  // A quarter megabyte after a readable answer, of separators or of short tokens: one pass
  // (each token used to copy and lower-case all the text behind it). Blanks, commas and
  // semicolons are no words, so the time still reads; a dash that joins nothing, words and
  // numbers are more than a time has, and the answer is refused as soon as they are.
  struct Shape {
    const char* what;
    const char* prefix;
    const char* unit;
    bool reads;
  };
  const Shape shapes[] = {
      {"dashes", "10-dec-2026 12:00:00 UTC ", "-", false},
      {"blanks and dashes", "10 dec 2026 12:00:00 UTC", " -\t", false},
      {"commas", "10 dec 2026 12:00:00 UTC ", ",-", false},
      {"blanks, commas and semicolons", "10-dec-2026 12:00:00 UTC", " ,;\t", true},
      {"numbers", "10 dec 2026 12:00:00 UTC ", "7 ", false},
      {"words", "10 dec 2026 12:00:00 UTC ", "ab; ", false},
      {"one long word", "10 dec 2026 12:00:00 UTC ", "z", false},
      // Line ends, looked at once each: blank lines after the line, or lines of words, which
      // refuse it.
      {"blank lines", "10 dec 2026 12:00:00 UTC", "\r\n", true},
      {"lines of words", "10 dec 2026 12:00:00 UTC", "\r\nx", false},
  };
  for (const Shape& shape : shapes) {
    std::string text = shape.prefix;
    while (text.size() < (256u << 10)) text += shape.unit;
    TATimeClient client;
    kvtest::ExpectBoundedWork(shape.what, text.size(), [&] { client.CalcDayTime(text); });
    EXPECT_EQ(client.TimeValid(), shape.reads) << shape.what;
    if (shape.reads) {
      EXPECT_EQ(UtcMsOf(client), Utc(2026, 12, 10, 12)) << shape.what;
    }
  }
}

TEST(NistDecoder, ReadsDateAndTimeFields) {
  const TextCase cases[] = {
      {"\n61384 26-12-10 12:00:00 00 0 0 50.0 UTC(NIST) *\n", Utc(2026, 12, 10, 12)},
      {"61384 26-12-10 12:34 00 0 0 50.0 UTC(NIST) *", Utc(2026, 12, 10, 12, 34)},
      {"63231 2031-12-31 23:59:59 00 0 0 50.0 UTC(NIST) *", Utc(2031, 12, 31, 23, 59, 59)},
      {"61830   28-02-29   01:02:03   00 0 0", Utc(2028, 2, 29, 1, 2, 3)},
      {"61830\t28-02-29 01:02:03 00\t0 0", Utc(2028, 2, 29, 1, 2, 3)},
      {"84781 2090-12-31 23:59:59 50 1 0 45.5 UTC(NIST) #", Utc(2090, 12, 31, 23, 59, 59)},
      // The fields after the health may be missing from the end.
      {"61384 26-12-10 12:00:00 00 0 0 50.0", Utc(2026, 12, 10, 12)},
      {"61384 26-12-10 12:00:00 00 0 0 50 UTC(NIST)", Utc(2026, 12, 10, 12)},
  };
  for (const auto& c : cases) {
    TATimeClient client;
    client.CalcNist(std::string(c.text));
    ASSERT_TRUE(client.TimeValid()) << c.text;
    EXPECT_EQ(UtcMsOf(client), c.utc) << c.text;
    EXPECT_EQ(client.ServerTimeZone(), 0);
    EXPECT_EQ(client.ReceivedText(), c.text);
  }
}

TEST(NistDecoder, RefusesWhatNamesNoTime) {
  const char* cases[] = {
      "",
      "61384",
      "61384 26-12-10",                // the date needs a space after it
      "61384 100-12-10 12:00:00 x",    // year 100 marks a missing year
      "61384 10000-12-10 12:00:00 x",  // five-digit years are refused
      // Outside the years an answer may name.
      "61384 1999-12-31 23:59:59 00 0 0 50.0 UTC(NIST) *",
      "61384 9999-12-31 23:59:59 50 1 0 x",
      "61384 99999999999-12-10 12:00:00 x",  //
      "61384 26-04-31 12:00:00 x",           //
      "61384 26-12-10 24:00:00 x",           //
      "61384 26-13-10 12:00:00 x",           //
      "61384 26/12/10 12:00:00 x",           //
      "61384 -5-12-10 12:00:00 x",           //
      // Cut off after the time (it was read as midnight), or before the health field.
      "61386 26-12-12 16:31:33",
      "61386 26-12-12 16:31:33 ",
      "61386 26-12-12 16:31:33 00 0",
      // A server that says it is off: by up to 5 s (1), by more (2), failed (3, 4).
      "61386 26-12-12 16:31:33 00 0 1 50.0 UTC(NIST) *",
      "61386 26-12-12 16:31:33 00 0 2 50.0 UTC(NIST) *",
      "61386 26-12-12 16:31:33 00 0 3 50.0 UTC(NIST) *",
      "61386 26-12-12 16:31:33 00 0 4 50.0 UTC(NIST) *",
      "61386 26-12-12 16:31:33 00 0 00 50.0 UTC(NIST) *",
      // The day number says which day the date is: a line whose two disagree is refused.
      "61385 26-12-12 16:31:33 00 0 0 50.0 UTC(NIST) *",
      "61384 2031-12-31 23:59:59 00 0 0 50.0 UTC(NIST) *",
      "x 26-12-12 16:31:33 00 0 0 50.0 UTC(NIST) *",
      "+61386 26-12-12 16:31:33 00 0 0 50.0 UTC(NIST) *",
      // A clock never set: 70 is 1970, as its day number says, not 2070.
      "40587 70-01-01 00:00:05 00 0 0 50.0 UTC(NIST) *",
      "84787 70-01-01 00:00:05 00 0 0 50.0 UTC(NIST) *",
      // Every field up to the health is read: a daylight code of two digits, a leap flag of 0
      // to 3.
      "61386 26-12-12 16:31:33 xx 0 0 50.0 UTC(NIST) *",
      "61386 26-12-12 16:31:33 0 0 0 50.0 UTC(NIST) *",
      "61386 26-12-12 16:31:33 00 y 0 50.0 UTC(NIST) *",
      "61386 26-12-12 16:31:33 00 4 0 50.0 UTC(NIST) *",
      "61386 26-12-12 16:31:33 PST 0 0 50.0 UTC(NIST) *",
      // And every field after it: a line is read whole or refused.
      "61386 26-12-12 16:31:33 00 0 0 x",
      "61386 26-12-12 16:31:33 00 0 0 50.0 NIST *",
      "61386 26-12-12 16:31:33 00 0 0 50.0 UTC(NIST) +",
      "61386 26-12-12 16:31:33 00 0 0 50.0 UTC(NIST) * -0500",
      "61386 26-12-12 16:31:33 00 0 0 50.0 UTC(NIST) *\n61387 26-12-13 16:31:33 00 0 0",
  };
  for (const char* text : cases) {
    TATimeClient client;
    client.CalcNist(std::string(text));
    EXPECT_FALSE(client.TimeValid()) << text;
    EXPECT_EQ(client.ReceivedText(), text);
  }
}

// A NIST line stands for the arrival of its on-time mark, which its server sends to arrive at
// the second named; one that stops before its mark for where its line ends. A Time answer
// stands for its first byte, a Daytime answer for the first byte of its text.
TEST(TextDecoders, EachAnswerNamesTheByteItStandsFor) {
  const std::string mark = "\n61384 26-12-10 12:00:00 00 0 0 50.0 UTC(NIST) *\n";
  const std::string calibrated =
      std::string("84781 2090-12-31 23:59:59 50 1 0 45.5 UTC(NIST) #") + '\0';
  const std::string noMark = "61384 26-12-10 12:00:00 00 0 0 50.0\r\n";
  const std::string noEnd = "61384 26-12-10 12:00:00 00 0 0 50.0";
  const struct {
    std::string text;
    size_t datedAt;
  } nist[] = {
      {mark, mark.size() - 2},
      {calibrated, calibrated.size() - 2},
      {noMark, noMark.size() - 2},
      {noEnd, noEnd.size() - 1},
  };
  for (const auto& c : nist) {
    const TATextTime read = TATextTimeDecoder::Nist(c.text);
    ASSERT_TRUE(read.Valid) << c.text << read.Reason;
    EXPECT_EQ(read.DatedAt, c.datedAt) << c.text;
  }
  EXPECT_EQ(TATextTimeDecoder::Daytime("10 DEC 2026 12:00:00 UTC\r\n", 0).DatedAt, 0u);
  EXPECT_EQ(TATextTimeDecoder::Daytime("\r\n \t10 DEC 2026 12:00:00 UTC\r\n", 0).DatedAt, 4u);
  EXPECT_EQ(TATextTimeDecoder::Time(0xEEC512C0u).DatedAt, 0u);
}

// An answer without a word says what it held instead: nothing, or blanks and control bytes.
TEST(TextDecoders, AnAnswerWithoutAWordSaysWhatItHeld) {
  for (const bool isNist : {false, true}) {
    auto reason = [&](const std::string& text) {
      return isNist ? TATextTimeDecoder::Nist(text).Reason
                    : TATextTimeDecoder::Daytime(text, 0).Reason;
    };
    EXPECT_EQ(reason(""), "the answer is empty");
    EXPECT_EQ(reason("\x01\x02\x03"), "the answer holds no text, only 3 blank or control bytes");
    EXPECT_EQ(reason("\r"), "the answer holds no text, only 1 blank or control byte");
  }
}

TEST(ZoneTable, EveryAbbreviationInOrderFirstMatchWins) {
  // The table as the documentation lists it; a later duplicate never wins.
  const char* listed =
      "NZDT 1300, IDLE 1200, NZST 1200, NZT 1200, AESST 1100, ACSST 1030, CADT 1030, SADT 1030, "
      "AEST 1000, EAST 1000, GST 1000, LIGT 1000, SAST 0930, CAST 0930, AWSST 0900, JST 0900, "
      "KST 0900, MHT 0900, WDT 0900, MT 0830, AWST 0800, CCT 0800, WADT 0800, WST 0800, JT "
      "0730, ALMST 0700, WAST 0700, CXT 0700, MMT 0630, ALMT 0600, MAWT 0600, IOT 0500, MVT "
      "0500, TFT 0500, AFT 0430, EAST 0400, MUT 0400, RET 0400, SCT 0400, IRT 0330, IT 0330, "
      "EAT 0300, BT 0300, EETDST 0300, HMT 0300, BDST 0200, CEST 0200, CETDST 0200, EET 0200, "
      "FWT 0200, IST 0200, MEST 0200, METDST 0200, SST 0200, BST 0100, CET 0100, DNT 0100, FST "
      "0100, MET 0100, MEWT 0100, MEZ 0100, NOR 0100, SET 0100, SWT 0100, WETDST 0100, GMT "
      "0000, UT 0000, UTC 0000, Z 0000, ZULU 0000, WET 0000, WAT -0100, FNST -0100, FNT -0200, "
      "BRST -0200, NDT -0230, ADT -0300, AWT -0300, BRT -0300, NFT -0330, NST -0330, AST -0400, "
      "ACST -0400, EDT -0400, ACT -0500, CDT -0500, EST -0500, CST -0600, MDT -0600, MST -0700, "
      "PDT -0700, AKDT -0800, PST -0800, YDT -0800, AKST -0900, HDT -0900, YST -0900, MART "
      "-0930, AHST -1000, HST -1000, CAT -1000, NT -1100, IDLW -1200, HKT 0800, A -0100, N "
      "0100, Y 1200, Z 0000, M -1200";
  std::istringstream in(listed);
  std::string name, offset;
  std::map<std::string, int> first;
  int count = 0;
  while (in >> name >> offset) {
    if (offset.back() == ',') offset.pop_back();
    int sign = offset[0] == '-' ? -1 : 1;
    std::string digits = offset.substr(sign < 0 ? 1 : 0);
    int minutes = sign * (std::stoi(digits.substr(0, 2)) * 60 + std::stoi(digits.substr(2)));
    first.emplace(name, minutes);
    ++count;
    EXPECT_EQ(TATimeClient::FindTimeZone(name), first[name]) << name;
  }
  EXPECT_EQ(count, 109);
  EXPECT_EQ(TATimeClient::FindTimeZone("cest"), 120);
  EXPECT_EQ(TATimeClient::FindTimeZone("EAST"), 600);
  EXPECT_EQ(TATimeClient::FindTimeZone("nDt"), -150);
  EXPECT_EQ(TATimeClient::FindTimeZone("XYZ"), -1);
  EXPECT_EQ(TATimeClient::FindTimeZone(""), -1);
  EXPECT_EQ(TATimeClient::FindTimeZone("UTC "), -1);
}

TEST(TimeClient, FormatsDateTimeWithMilliseconds) {
  int64_t t = Utc(2026, 12, 10, 9, 5, 3) + 42;
  EXPECT_EQ(TATimeClient::FormatDateTimeString(platform::unixMsToDateTime(t)),
            "2026-12-10 09:05:03,042");
}

TEST(TimeClient, NewClientHoldsTheDefaults) {
  TATimeClient c;
  EXPECT_FALSE(c.Active());
  EXPECT_FALSE(c.TimeValid());
  EXPECT_EQ(c.Interval(), 0);
  EXPECT_FALSE(c.ForcePort());
  EXPECT_FALSE(c.SetTime());
  EXPECT_EQ(c.Protocol(), tpTimeTcp);
  EXPECT_EQ(c.ErrorStatus(), esNoError);
  EXPECT_EQ(c.UtcTime(), 0.0);
  EXPECT_EQ(c.LocalTime(), 0.0);
  EXPECT_TRUE(c.Host().empty() && c.Address().empty() && c.ProxyHost().empty());
}
