// The gate every time passes: each rule by itself, on a packet that breaks only that rule.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "components/time/ATimeGate.h"
#include "platform/core/datetime.h"

namespace {

using Bytes = std::vector<unsigned char>;

int64_t YearMs(int year) {
  platform::DateTimeParts p;
  p.year = year, p.month = 1, p.day = 1;
  return platform::partsToUnixMs(p);
}

const int64_t kGood = YearMs(TATimeGate::EarliestYear()) + 86'400'000LL * 40;
const unsigned char kRequest[8] = {0xEE, 1, 2, 3, 4, 5, 6, 7};

// A packet of the mode asked for from a synchronized stratum-2 server at kGood; an answer
// echoes kRequest.
Bytes Packet(TASntpMode mode) {
  Bytes p(48, 0);
  p[0] = TASntpData::HeaderByte(liNoWarning, 4, mode);
  p[1] = 2;
  if (mode == smServer) std::memcpy(p.data() + TASntpData::OfsOrigTime, kRequest, 8);
  TASntpData::EncodeTimestampMs(p.data(), TASntpData::OfsRecvTime, kGood);
  TASntpData::EncodeTimestampMs(p.data(), TASntpData::OfsTransTime, kGood);
  return p;
}

TATimeRefusal Judge(const Bytes& p, TASntpMode mode, const TATimeGate::TOwnBroadcast& own = {}) {
  TATimeSample s;
  s.Packet = p.data();
  s.Length = static_cast<int>(p.size());
  s.Mode = mode;
  s.RequestTransmit = mode == smServer ? kRequest : nullptr;
  return TATimeGate::Judge(s, own);
}

}  // namespace

TEST(TimeGate, EachRuleRefusesAnSntpPacketThatBreaksIt) {
  auto at = [](int offset, int64_t ms) {
    return [offset, ms](Bytes& p) { TASntpData::EncodeTimestampMs(p.data(), offset, ms); };
  };
  const struct {
    const char* what;
    std::function<void(Bytes&)> change;
    TATimeRefusal answer, broadcast;  // the verdict on an answer and on a broadcast
  } cases[] = {
      {"nothing wrong", [](Bytes&) {}, trNone, trNone},
      {"47 bytes", [](Bytes& p) { p.pop_back(); }, trMalformed, trMalformed},
      {"version 5", [](Bytes& p) { p[0] = static_cast<unsigned char>((p[0] & 0xC7) | (5 << 3)); },
       trMalformed, trMalformed},
      {"leap indicator 3", [](Bytes& p) { p[0] |= 0xC0; }, trUnsynchronized, trUnsynchronized},
      {"a kiss code, leap indicator 3 too", [](Bytes& p) { p[0] |= 0xC0, p[1] = 0; }, trKissCode,
       trKissCode},
      {"stratum 16", [](Bytes& p) { p[1] = 16; }, trStratum, trStratum},
      {"no transmit time", [](Bytes& p) { std::memset(p.data() + 40, 0, 8); }, trZeroStamp,
       trZeroStamp},
      // A broadcast has no receive time of a request.
      {"no receive time", [](Bytes& p) { std::memset(p.data() + 32, 0, 8); }, trZeroStamp, trNone},
      {"another originate", [](Bytes& p) { p[24] ^= 1; }, trNotOurRequest, trNone},
      {"1970-01-02", at(TASntpData::OfsTransTime, 86'400'000), trOutsideEra, trOutsideEra},
      {"the last day before the build year",
       at(TASntpData::OfsTransTime, YearMs(TATimeGate::EarliestYear()) - 1), trOutsideEra,
       trOutsideEra},
      {"the first year beyond the era rule",
       at(TASntpData::OfsTransTime,
          YearMs(TATimeGate::EarliestYear() + TATimeGate::PlausibleYears)),
       trOutsideEra, trOutsideEra},
      {"a receive time in 1970", at(TASntpData::OfsRecvTime, 86'400'000), trOutsideEra, trNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes answer = Packet(smServer), broadcast = Packet(smBroadcast);
    c.change(answer);
    c.change(broadcast);
    // Refusal names are for the log: each says something.
    EXPECT_EQ(Judge(answer, smServer), c.answer)
        << TATimeGate::RefusalName(Judge(answer, smServer));
    EXPECT_EQ(Judge(broadcast, smBroadcast), c.broadcast);
    // The wrong mode is refused whatever else holds.
    EXPECT_EQ(Judge(answer, smBroadcast), trMalformed);
  }
}

// Where broadcasts are heard, a well-formed request of a client is told apart from a broken
// broadcast, and said as what it is; where an answer is awaited it stays a stray like any
// packet of another mode.
TEST(TimeGate, AClientsRequestIsToldApartWhereBroadcastsAreHeard) {
  const struct {
    const char* what;
    std::function<void(Bytes&)> change;
    TATimeRefusal broadcast;
  } cases[] = {
      {"a request of version 4", [](Bytes&) {}, trClientRequest},
      {"a request of version 1",
       [](Bytes& p) { p[0] = TASntpData::HeaderByte(liNoWarning, 1, smClient); }, trClientRequest},
      {"a request with a key after it", [](Bytes& p) { p.resize(68, 0xAB); }, trClientRequest},
      {"a request of version 0",
       [](Bytes& p) { p[0] = TASntpData::HeaderByte(liNoWarning, 0, smClient); }, trMalformed},
      {"47 bytes of a request", [](Bytes& p) { p.pop_back(); }, trMalformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes request(48, 0);
    request[0] = TASntpData::HeaderByte(liNoWarning, 4, smClient);
    c.change(request);
    EXPECT_EQ(Judge(request, smBroadcast), c.broadcast);
    EXPECT_EQ(Judge(request, smServer), trMalformed);
  }
  EXPECT_EQ(TATimeGate::RefusedBroadcastText(trClientRequest),
            "Client request not answered: the SNTP server is off");
  EXPECT_EQ(TATimeGate::RefusedBroadcastText(trStratum), "Broadcast refused: stratum above 15");
  EXPECT_STREQ(TATimeGate::RefusalName(trClientRequest), "a client's request");
}

TEST(TimeGate, OurOwnBroadcastIsRefusedOnlyAsABroadcast) {
  const auto own = [](int64_t sent) { return sent == kGood; };
  EXPECT_EQ(Judge(Packet(smBroadcast), smBroadcast, own), trOwnBroadcast);
  EXPECT_EQ(Judge(Packet(smServer), smServer, own), trNone);
  Bytes other = Packet(smBroadcast);
  TASntpData::EncodeTimestampMs(other.data(), TASntpData::OfsTransTime, kGood + 5);
  EXPECT_EQ(Judge(other, smBroadcast, own), trNone);
}

TEST(TimeGate, TimesOfTheTextProtocolsAndTimeCounts) {
  auto judge = [](int64_t ms, int64_t count = -1) {
    TATimeSample s;
    s.UtcMs = ms;
    s.TimeCount = count;
    return TATimeGate::Judge(s);
  };
  EXPECT_EQ(judge(kGood), trNone);
  EXPECT_EQ(judge(kGood, 12345), trNone);
  EXPECT_EQ(judge(kGood, 0), trZeroStamp);
  EXPECT_EQ(judge(kGood, 0xFFFFFFFFLL), trZeroStamp);
  EXPECT_EQ(judge(86'400'000), trOutsideEra);
  EXPECT_EQ(judge(YearMs(2104)), trOutsideEra);
}
