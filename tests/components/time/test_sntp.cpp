// The SNTP packet as the client reads and writes it, and the checks a reply must pass.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>

#include "components/time/ATimeClient.h"
#include "platform/clock/clock.h"
#include "tests/harness/harness.h"
#include "tests/harness/zone_database.h"

namespace {

// Builds Unix milliseconds from calendar fields through the platform's own conversion. Trailing
// fields default to zero, so Utc(2026, 12, 10, 12) is noon on that day.
int64_t Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  platform::DateTimeParts p;
  p.year = y, p.month = mo, p.day = d, p.hour = h, p.minute = mi, p.second = s;
  p.millisecond = ms;
  return platform::partsToUnixMs(p);
}

// A 48-byte packet that is zero apart from its first two bytes. The default head 0x1C is what
// HeaderByte gives for no warning, version 3 and server mode, and stratum 2 decodes as secondary.
struct Packet {
  unsigned char b[48] = {};
  Packet(uint8_t head = 0x1C, uint8_t stratum = 2) {
    b[0] = head;
    b[1] = stratum;
  }
  // Writes a millisecond timestamp into the 8 bytes at offset and returns the packet, so stamps
  // can be chained.
  Packet& Stamp(int offset, int64_t unixMs) {
    TASntpData::EncodeTimestampMs(b, offset, unixMs);
    return *this;
  }
  // Writes v big-endian. Each assignment to an unsigned char keeps the low 8 bits of its shift, so
  // 0x00010000 becomes the bytes 00 01 00 00.
  Packet& Raw32(int offset, uint32_t v) {
    b[offset] = v >> 24, b[offset + 1] = v >> 16, b[offset + 2] = v >> 8, b[offset + 3] = v;
    return *this;
  }
};

using ZoneScope = kvtest::ZoneSwitch;

}  // namespace

// T1 is 10:00:00.000, T2 10:00:01.000, T3 10:00:01.010 and T4 10:00:00.100. Delay is (T4 - T1) -
// (T3 - T2) = 100 - 10 = 90, offset is (1000 + 910) / 2 = 955, and the server time is T4 + 955 =
// 10:00:01.055.
TEST(SntpPacket, FourTimestampsGiveDelayOffsetAndServerTime) {
  const int64_t t1 = Utc(2026, 12, 10, 10, 0, 0, 0);
  const int64_t t2 = Utc(2026, 12, 10, 10, 0, 1, 0);
  const int64_t t3 = Utc(2026, 12, 10, 10, 0, 1, 10);
  const int64_t t4 = Utc(2026, 12, 10, 10, 0, 0, 100);
  Packet p;
  p.Stamp(TASntpData::OfsOrigTime, t1).Stamp(TASntpData::OfsRecvTime, t2);
  p.Stamp(TASntpData::OfsTransTime, t3);
  TASntpData d;
  ASSERT_TRUE(d.Decode(p.b, t4));
  EXPECT_EQ(d.RoundTripDelay(), 90);
  EXPECT_EQ(d.LocalClockOffset(), 955);
  EXPECT_EQ(d.DateTimeMs(), Utc(2026, 12, 10, 10, 0, 1, 55));
  EXPECT_EQ(platform::dateTimeToUnixMs(d.DateTime()), Utc(2026, 12, 10, 10, 0, 1, 55));
  EXPECT_EQ(platform::dateTimeToUnixMs(d.OrigTimeStamp()), t1);
  EXPECT_EQ(platform::dateTimeToUnixMs(d.RecTimeStamp()), t2);
  EXPECT_EQ(platform::dateTimeToUnixMs(d.TransTimeStamp()), t3);
  EXPECT_EQ(platform::dateTimeToUnixMs(d.DestTimeStamp()), t4);
}

TEST(SntpPacket, ClockFiftyYearsOffIsMeasuredExactly) {
  // A machine that woke up in 1976 asks a server in 2026.
  const int64_t local = Utc(1976, 3, 1, 8, 0, 0, 0);
  const int64_t server = Utc(2026, 3, 1, 8, 0, 0, 0);
  Packet p;
  p.Stamp(TASntpData::OfsOrigTime, local).Stamp(TASntpData::OfsRecvTime, server + 5);
  p.Stamp(TASntpData::OfsTransTime, server + 6);
  TASntpData d;
  ASSERT_TRUE(d.Decode(p.b, local + 20));
  // Delay is (T4 - T1) - (T3 - T2) = 20 - 1 = 19. The offset before rounding is server - local -
  // 4.5, which halves-up rounding takes to -4, while the microsecond offset keeps the half as
  // -4500.
  EXPECT_EQ(d.RoundTripDelay(), 19);
  // ((T2 - T1) + (T3 - T4)) / 2 to the nearest millisecond, halves up.
  EXPECT_EQ(d.LocalClockOffset(), server - local - 4);
  EXPECT_EQ(d.LocalClockOffsetUs(), (server - local) * 1000 - 4500);
  // About fifty years in milliseconds, far beyond what 32 bits hold, so the offset has to be
  // carried without wrapping.
  EXPECT_GT(d.LocalClockOffset(), int64_t{1'500'000'000'000});
  EXPECT_EQ(d.DateTimeMs(), local + 20 + d.LocalClockOffset());
}

// With originate and receive both zero, the offset is T3 minus the arrival time, here 2500, and
// the delay is reported as zero.
TEST(SntpPacket, BroadcastOffsetIsTransmitMinusArrival) {
  // chrony's broadcasts carry a zero originate and receive timestamp.
  const int64_t t3 = Utc(2026, 12, 10, 10, 0, 1, 10);
  Packet p(0x25, 3);  // version 4, mode 5
  p.Stamp(TASntpData::OfsTransTime, t3);
  TASntpData d;
  ASSERT_TRUE(d.Decode(p.b, t3 - 2500));
  EXPECT_EQ(d.Mode(), smBroadcast);
  EXPECT_EQ(d.LocalClockOffset(), 2500);
  EXPECT_EQ(d.RoundTripDelay(), 0);
  EXPECT_EQ(d.DateTimeMs(), t3);
  EXPECT_EQ(d.OrigTimeStamp(), 0.0);  // an all-zero timestamp means "not set"
}

// The 32-bit fraction becomes milliseconds by truncation, not rounding. 4294967 is just under 2^32
// / 1000 and gives 0, 4294968 is just over it and gives 1, and 0xFFFFFFFF gives 999.
TEST(SntpPacket, FractionDecodesToWholeMilliseconds) {
  const struct {
    uint32_t fraction;
    int ms;
  } cases[] = {{0, 0},        {0x80000000u, 500}, {0xFFFFFFFFu, 999}, {0x40000000u, 250},
               {4294967u, 0}, {4294968u, 1}};
  for (const auto& c : cases) {
    Packet p;
    // The seconds word stays fixed so that only the fraction in the 8 bytes at offset 40 changes.
    p.Raw32(40, 0xEEC512C0u).Raw32(44, c.fraction);
    EXPECT_EQ(TASntpData::DecodeTimestampMs(p.b, 40), Utc(2026, 12, 10, 12) + c.ms) << c.fraction;
    // With false, the decode drops the fraction and returns the whole second.
    EXPECT_EQ(TASntpData::DecodeTimestampMs(p.b, 40, false), Utc(2026, 12, 10, 12));
  }
}

// Since decoding truncates the fraction, each of the 1000 millisecond values must come back
// unchanged. Encoding therefore cannot write a fraction that falls even slightly short of its
// millisecond.
TEST(SntpPacket, EncodedMillisecondsDecodeToThemselves) {
  const int64_t base = Utc(2026, 12, 10, 12);
  for (int ms = 0; ms < 1000; ++ms) {
    Packet p;
    p.Stamp(40, base + ms);
    ASSERT_EQ(TASntpData::DecodeTimestampMs(p.b, 40), base + ms) << ms;
  }
  // The time servers write TDateTime values; those come back to the millisecond as well.
  Packet p;
  // EncodeTimestamp takes a TDateTime, a double made here from base + 321 ms, and that too must
  // decode to the exact millisecond.
  TASntpData::EncodeTimestamp(p.b, 16, platform::unixMsToDateTime(base + 321));
  EXPECT_EQ(TASntpData::DecodeTimestampMs(p.b, 16), base + 321);
}

TEST(SntpPacket, MicrosecondsSurviveTheRoundTrip) {
  const int64_t base = Utc(2026, 12, 10, 12) * 1000;
  // The values span the microsecond range, ends included. The millisecond decode of the same bytes
  // truncates to the whole millisecond.
  for (int64_t us : {int64_t{0}, int64_t{1}, int64_t{999}, int64_t{123'456}, int64_t{999'999}}) {
    Packet p;
    TASntpData::EncodeTimestampUs(p.b, 32, base + us);
    EXPECT_EQ(TASntpData::DecodeTimestampUs(p.b, 32), base + us) << us;
    EXPECT_EQ(TASntpData::DecodeTimestampMs(p.b, 32), (base + us) / 1000) << us;
  }
  // Offset and delay come from the microseconds and round to whole milliseconds.
  const int64_t t1 = base;
  Packet p;
  // Offsets 24, 32 and 40 take T1, T2 and T3, with T4 = T1 + 400 us. The offset is (1700 + (1800 -
  // 400)) / 2 = 1550 us, rounding to 2 ms. The delay is 400 - 100 = 300 us, rounding to 0 ms.
  TASntpData::EncodeTimestampUs(p.b, 24, t1);
  TASntpData::EncodeTimestampUs(p.b, 32, t1 + 1'700);
  TASntpData::EncodeTimestampUs(p.b, 40, t1 + 1'800);
  TASntpData d;
  ASSERT_TRUE(d.DecodeAtUs(p.b, t1 + 400));
  EXPECT_EQ(d.LocalClockOffsetUs(), 1'550);
  EXPECT_EQ(d.LocalClockOffset(), 2);
  EXPECT_EQ(d.RoundTripDelayUs(), 300);
  EXPECT_EQ(d.RoundTripDelay(), 0);
  // The server time is T4 plus the offset in microseconds, rounded to the nearest millisecond by
  // adding 500 before dividing.
  EXPECT_EQ(d.DateTimeMs(), (t1 + 400 + 1'550 + 500) / 1000);
}

TEST(SntpPacket, PreciseClockAgreesWithTheMillisecondClock) {
  kvtest::Stage stage;
  stage.setClockOffsetMs(123'456);
  platform::resetSystemClock();
  // Two hundred rounds let the check meet the clock at many points within a millisecond, and the
  // staged offset of 123456 ms shows NowUtcUs reads the same shifted clock.
  for (int i = 0; i < 200; ++i) {
    // The millisecond clock reads the nearest whole millisecond: a reading m stands for a time
    // within half a millisecond of m. (Rounding the microseconds again may differ by one.)
    int64_t before = platform::nowUtcMs();
    int64_t us = TASntpData::NowUtcUs();
    int64_t after = platform::nowUtcMs();
    ASSERT_GE(us, before * 1000 - 500);
    ASSERT_LE(us, after * 1000 + 500);
  }
  // A set clock is noticed at the next reading.
  stage.setClockOffsetMs(-5'000);
  int64_t before = platform::nowUtcMs();
  int64_t us = TASntpData::NowUtcUs();
  EXPECT_GE(us, before * 1000 - 500);
  EXPECT_LE(us, platform::nowUtcMs() * 1000 + 500);
  // Restored so that later tests do not inherit the shifted clock.
  platform::resetSystemClock();
}

// Seconds at or above 0x80000000 fall in the earlier era and those below it in the next, so
// 0x00000001 lands two seconds after 0xFFFFFFFF and 0x7FFFFFFF is the last second of the later
// span.
TEST(SntpPacket, EraRuleCarriesTimestampsPast2036) {
  const struct {
    uint32_t seconds;
    int64_t unixMs;
  } cases[] = {
      {0x80000000u, Utc(1968, 1, 20, 3, 14, 8)},
      {0xFFFFFFFFu, Utc(2036, 2, 7, 6, 28, 15)},
      {0x00000001u, Utc(2036, 2, 7, 6, 28, 17)},
      {0x7FFFFFFFu, Utc(2104, 2, 26, 9, 42, 23)},
  };
  for (const auto& c : cases) {
    Packet p;
    p.Raw32(40, c.seconds);
    EXPECT_EQ(TASntpData::DecodeTimestampMs(p.b, 40, false), c.unixMs) << std::hex << c.seconds;
  }
  // Times past the wrap are written with the era dropped and must still decode to themselves, as
  // must one from the earlier era.
  for (int64_t t :
       {Utc(2036, 2, 7, 6, 28, 16, 1), Utc(2040, 6, 1, 0, 0, 0, 5), Utc(1999, 12, 31)}) {
    Packet p;
    p.Stamp(40, t);
    EXPECT_EQ(TASntpData::DecodeTimestampMs(p.b, 40), t);
  }
}

// The 0xAA fill shows that all 8 bytes get written. A zero TDateTime is written as all-zero bytes,
// and those decode back to 0.0, the value for a stamp never set.
TEST(SntpPacket, NeverSetTimeIsWrittenAsZero) {
  Packet p;
  std::memset(p.b, 0xAA, sizeof p.b);
  TASntpData::EncodeTimestamp(p.b, 16, 0.0);
  for (int i = 16; i < 24; ++i) EXPECT_EQ(p.b[i], 0) << i;
  EXPECT_EQ(TASntpData::DecodeTimestamp(p.b, 16), 0.0);
}

// In these cases Decode accepts only server and broadcast modes, and it fills leap indicator,
// version and mode even for a packet it refuses. A leap alarm is still accepted here; the client
// decoder below refuses it.
TEST(SntpPacket, FirstByteDecidesWhatIsAccepted) {
  const struct {
    uint8_t head;
    bool accepted;
    TASntpLeapIndicator leap;
    int version;
    TASntpMode mode;
  } cases[] = {
      {0x24, true, liNoWarning, 4, smServer},      {0x1C, true, liNoWarning, 3, smServer},
      {0x1D, true, liNoWarning, 3, smBroadcast},   {0xDC, true, liAlarm, 3, smServer},
      {0x1B, false, liNoWarning, 3, smClient},     {0xE3, false, liAlarm, 4, smClient},
      {0x14, true, liNoWarning, 0, smServer},      {0x5E, false, liLastMinute61, 3, smUnknown},
      {0x98, false, liLastMinute59, 3, smUnknown}, {0x19, false, liNoWarning, 3, smSymActive},
  };
  for (const auto& c : cases) {
    Packet p(c.head, 2);
    TASntpData d;
    EXPECT_EQ(d.Decode(p.b, 0), c.accepted) << std::hex << int(c.head);
    EXPECT_EQ(d.LeapIndicator(), c.leap) << std::hex << int(c.head);
    EXPECT_EQ(d.Version(), c.version) << std::hex << int(c.head);
    EXPECT_EQ(d.Mode(), c.mode) << std::hex << int(c.head);
  }
}

// A refused packet changes none of the fields after the first byte, so the stratum and reference
// of the last accepted packet stay in place.
TEST(SntpPacket, RefusedPacketLeavesTheFieldsAfterTheModeAlone) {
  TASntpData d;
  Packet good(0x1C, 1);
  std::memcpy(good.b + 12, "GPS", 4);
  ASSERT_TRUE(d.Decode(good.b, 0));
  Packet request(0x1B, 9);
  std::memcpy(request.b + 12, "XXXX", 4);
  EXPECT_FALSE(d.Decode(request.b, 0));
  EXPECT_EQ(d.Stratum(), TASntpStratum::ssPrimary);
  EXPECT_EQ(d.RefID(), "GPS");
}

// Stratum decides how the 4 reference bytes are read: 0 gives the ASCII kiss code, 1 a name, and 2
// or 15 a dotted address in versions 3 and 4, while 16 leaves the previous reference as it was.
TEST(SntpPacket, StratumAndReferenceIdentifier) {
  ZoneScope zone("UTC0");
  TASntpData d;
  Packet gps(0x1C, 1);
  std::memcpy(gps.b + 12, "GPS\0", 4);
  ASSERT_TRUE(d.Decode(gps.b, 0));
  EXPECT_EQ(d.Stratum(), TASntpStratum::ssPrimary);
  EXPECT_EQ(d.RefID(), "GPS");

  Packet unknown(0x1C, 16);
  std::memcpy(unknown.b + 12, "ZZZZ", 4);
  ASSERT_TRUE(d.Decode(unknown.b, 0));
  EXPECT_EQ(d.Stratum(), TASntpStratum::ssUnknown);
  EXPECT_EQ(d.RefID(), "GPS");  // left as it was

  Packet kiss(0x1C, 0);
  std::memcpy(kiss.b + 12, "RATE", 4);
  ASSERT_TRUE(d.Decode(kiss.b, 0));
  EXPECT_EQ(d.Stratum(), TASntpStratum::ssUnspecified);
  EXPECT_EQ(d.RefID(), "RATE");

  Packet v3(0x1C, 2);
  unsigned char addr[4] = {192, 168, 1, 20};
  std::memcpy(v3.b + 12, addr, 4);
  ASSERT_TRUE(d.Decode(v3.b, 0));
  EXPECT_EQ(d.Stratum(), TASntpStratum::ssSecondary);
  EXPECT_EQ(d.RefID(), "192.168.1.20");

  Packet v4(0x24, 15);
  v4.Raw32(12, 0xEEC512C0u);
  ASSERT_TRUE(d.Decode(v4.b, 0));
  EXPECT_EQ(d.RefID(), "238.197.18.192");  // an address, as in version 3, not a date

  // The 0x14 head, with all-zero reference bytes, yields N/A.
  Packet v2(0x14, 3);
  ASSERT_TRUE(d.Decode(v2.b, 0));
  EXPECT_EQ(d.RefID(), "N/A");

  // A line break in a received name must not reach the log as one.
  Packet hostile(0x1C, 1);
  std::memcpy(hostile.b + 12, "A\r\nB", 4);
  ASSERT_TRUE(d.Decode(hostile.b, 0));
  EXPECT_EQ(d.RefID(), "A??B");
}

// Poll is a power of two in seconds, 2^10 = 1024. Precision is a signed power, 0xFA = -6, so 2^-6
// s = 15.625 ms. Root delay and dispersion are 16.16 fixed point in seconds, so 0x00010000 is 1000
// ms and 315108 / 65536 s is about 4808.167 ms.
TEST(SntpPacket, PollPrecisionAndRootFields) {
  Packet p(0x1C, 2);
  p.b[2] = 10;
  p.b[3] = 0xFA;
  p.Raw32(4, 0x00010000u);  // 1 s
  p.Raw32(8, 315108u);      // the service's 4.808 s
  TASntpData d;
  ASSERT_TRUE(d.Decode(p.b, 0));
  EXPECT_EQ(d.PollInterval(), 1024u);
  EXPECT_DOUBLE_EQ(d.Precision(), 15.625);
  EXPECT_DOUBLE_EQ(d.RootDelay(), 1000.0);
  EXPECT_NEAR(d.RootDisp(), 4808.167, 0.01);
  // MsToFixed16 goes the other way and must round back to the same word.
  EXPECT_EQ(TASntpData::MsToFixed16(4808.167), 315108u);

  p.b[2] = 200;  // beyond 32 bits: the largest interval, not undefined arithmetic
  // 0x7F is precision +127, that is 2^127 seconds, which a double still holds.
  p.b[3] = 0x7F;
  ASSERT_TRUE(d.Decode(p.b, 0));
  EXPECT_EQ(d.PollInterval(), 0xFFFFFFFFu);
  EXPECT_GT(d.Precision(), 1e30);
}

TEST(SntpPacket, RequestIsVersion3ClientStampedNow) {
  kvtest::Stage stage;
  // The staged clock runs thirty years behind, and the year below 2000 checked later shows the
  // request's stamp comes from it.
  stage.setClockOffsetMs(-86'400'000LL * 365 * 30);  // a clock thirty years behind
  platform::resetSystemClock();
  unsigned char b[48];
  std::memset(b, 0, sizeof b);
  // The first four bytes start as 0x77, so the checks below see BuildRequest overwrite them.
  std::memset(b, 0x77, 4);
  TASntpData d;
  int64_t before = platform::nowUtcMs();
  d.BuildRequest(b);
  int64_t after = platform::nowUtcMs();
  EXPECT_EQ(b[0], 0x1B);
  // Each byte between the head and the transmit stamp is cleared.
  for (int i = 1; i < 40; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_GE(d.InitTimeStampMs(), before);
  EXPECT_LE(d.InitTimeStampMs(), after);
  // The transmit stamp equals the initiation time to within half a millisecond, and
  // RequestTransmit holds exactly those 8 bytes.
  EXPECT_NEAR(TASntpData::DecodeTimestampUs(b, 40), d.InitTimeStampMs() * 1000, 500);
  EXPECT_EQ(std::memcmp(d.RequestTransmit(), b + 40, 8), 0);
  EXPECT_LT(platform::unixMsToParts(d.InitTimeStampMs()).year, 2000);
  platform::resetSystemClock();
}

TEST(SntpPacket, HeaderByteBuildsWhatDecodeReads) {
  EXPECT_EQ(TASntpData::HeaderByte(liNoWarning, 3, smServer), 0x1C);
  EXPECT_EQ(TASntpData::HeaderByte(liNoWarning, 3, smBroadcast), 0x1D);
  EXPECT_EQ(TASntpData::HeaderByte(liAlarm, 3, smBroadcast), 0xDD);
  EXPECT_EQ(TASntpData::HeaderByte(liNoWarning, 3, smClient), 0x1B);
}

// CalcSntp is the client's decoder: on top of the packet's own rules it refuses what a
// client must not take for the time.
TEST(SntpClientDecoder, RefusesWhatIsNoUsableTime) {
  // valid() builds a stratum-2 server reply with originate, receive and transmit at 3, 2 and 1 ms
  // before now. Each case spoils it in one way.
  const int64_t now = platform::nowUtcMs();
  auto valid = [&] {
    Packet p(0x1C, 2);
    p.Stamp(24, now - 3).Stamp(32, now - 2).Stamp(40, now - 1);
    return p;
  };
  const struct {
    const char* what;
    std::function<void(Packet&)> change;
    int length;
  } refused[] = {
      {"unsynchronized server", [](Packet& p) { p.b[0] = 0xDC; }, 48},
      {"kiss-o'-death", [](Packet& p) { p.b[1] = 0; }, 48},
      {"stratum 16", [](Packet& p) { p.b[1] = 16; }, 48},
      {"zero transmit", [](Packet& p) { std::memset(p.b + 40, 0, 8); }, 48},
      {"client request", [](Packet& p) { p.b[0] = 0x1B; }, 48},
      {"broadcast as an answer", [](Packet& p) { p.b[0] = 0x1D; }, 48},
      {"49 bytes", [](Packet&) {}, 49},
      {"47 bytes", [](Packet&) {}, 47},
      {"reply to another request", [](Packet&) {}, 48},
  };
  // A fresh client is used each time. The 64-byte buffer keeps the 49-byte case in bounds, and the
  // unchanged reply-to-another-request packet goes to a client that made no request.
  for (const auto& r : refused) {
    TATimeClient c;
    int fired = 0;
    c.OnTime = [&](TATimeClient*) { ++fired; };
    unsigned char buf[64] = {};
    Packet p = valid();
    r.change(p);
    std::memcpy(buf, p.b, 48);
    c.CalcSntp(buf, r.length);
    // A refusal must leave TimeValid false and must not fire OnTime.
    EXPECT_FALSE(c.TimeValid()) << r.what;
    EXPECT_EQ(fired, 0) << r.what;
  }
}
