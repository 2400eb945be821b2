// The acceptance rules of every time, whatever brought it.
#include "components/time/ATimeGate.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/core/datetime.h"

namespace {

// The year this program was built, from the compiler's date ("Mmm dd yyyy").
constexpr int kBuildYear = (__DATE__[7] - '0') * 1000 + (__DATE__[8] - '0') * 100 +
                           (__DATE__[9] - '0') * 10 + (__DATE__[10] - '0');

constexpr const char* kRefusalNames[] = {
    "accepted",
    "malformed",
    "unsynchronized (leap indicator 3)",
    "kiss code",
    "stratum above 15",
    "zero timestamp",
    "not our request",
    "outside the era",
    "our own broadcast",
    "stamps that contradict each other",
    "a client's request",
};
static_assert(std::size(kRefusalNames) == trClientRequest + 1);

// How far an answer's stamps may seem to run backwards before they are taken to contradict
// each other: a server that stamps in whole milliseconds (ours does) can make a quick round
// trip look up to one below zero, and a server's claimed precision adds its own blur. No more
// than a second, whatever it claims: a round trip of minus one second already moves the
// offset by half of it.
int64_t StampToleranceUs(const unsigned char* p) {
  const int precision = static_cast<int8_t>(p[TASntpData::OfsPrecision]);
  const int64_t claimed =
      precision >= 0 ? 1'000'000 : (precision < -20 ? 0 : 1'000'000 >> -precision);
  return 1'000 + std::min<int64_t>(claimed, 1'000'000);
}

bool Zero(const unsigned char* p) {
  static const unsigned char kZero[8] = {};
  return std::memcmp(p, kZero, 8) == 0;
}

TATimeRefusal JudgeSntp(const TATimeSample& s, const TATimeGate::TOwnBroadcast& own) {
  const unsigned char* p = s.Packet;
  if (s.Length < TASntpData::PacketSize) return trMalformed;
  const uint8_t head = p[TASntpData::OfsHeader];
  const int version = (head >> 3) & 7;
  if (version < 1 || version > 4) return trMalformed;
  // A listener for broadcasts hears the requests of clients that ask this computer too, with
  // or without extension fields and a key after the 48 bytes.
  if ((head & 7) == smClient && s.Mode == smBroadcast) return trClientRequest;
  if (s.Length != TASntpData::PacketSize || (head & 7) != s.Mode) return trMalformed;
  // Nothing in an answer is believed before it is known to answer our request: a forged
  // kiss code or alarm with a wrong origin is a stray like any other.
  if (s.Mode == smServer && (s.RequestTransmit == nullptr || Zero(p + TASntpData::OfsOrigTime) ||
                             std::memcmp(p + TASntpData::OfsOrigTime, s.RequestTransmit, 8) != 0))
    return trNotOurRequest;
  // A kiss-o'-death packet carries leap indicator 3 as well; its code says more.
  const uint8_t stratum = p[TASntpData::OfsStratum];
  if (stratum == 0) return trKissCode;
  if ((head >> 6) == liAlarm) return trUnsynchronized;
  if (stratum > 15) return trStratum;
  // An answer without the time our request arrived cannot give an offset: the missing time
  // would count as 1900.
  if (Zero(p + TASntpData::OfsTransTime) ||
      (s.Mode == smServer && Zero(p + TASntpData::OfsRecvTime)))
    return trZeroStamp;
  const int64_t sent = TASntpData::DecodeTimestampMs(p, TASntpData::OfsTransTime);
  if (!TATimeGate::Plausible(sent)) return trOutsideEra;
  if (s.Mode == smServer &&
      !TATimeGate::Plausible(TASntpData::DecodeTimestampMs(p, TASntpData::OfsRecvTime)))
    return trOutsideEra;
  if (s.Mode == smBroadcast && own && own(sent)) return trOwnBroadcast;
  if (s.Mode == smServer) {
    // The server cannot send its answer before the request came, and the answer cannot
    // take less than no time on the way: stamps that say so are not to be believed.
    const int64_t received = TASntpData::DecodeTimestampUs(p, TASntpData::OfsRecvTime);
    const int64_t transmitted = TASntpData::DecodeTimestampUs(p, TASntpData::OfsTransTime);
    const int64_t tolerance = StampToleranceUs(p);
    if (transmitted < received - tolerance) return trContradictory;
    if (s.ArrivalUs != 0) {
      const int64_t asked = TASntpData::DecodeTimestampUs(s.RequestTransmit, 0);
      if ((s.ArrivalUs - asked) - (transmitted - received) < -tolerance) return trContradictory;
    }
  }
  return trNone;
}

}  // namespace

TATimeRefusal TATimeGate::Judge(const TATimeSample& Sample, const TOwnBroadcast& OwnBroadcast) {
  if (Sample.Packet != nullptr) return JudgeSntp(Sample, OwnBroadcast);
  // All zeros and all ones are what a Time server sends that has no time (an unset value, a
  // failed clock call); the era rule would read both as the seam of 2036.
  if (Sample.TimeCount == 0 || Sample.TimeCount == 0xFFFFFFFFLL) return trZeroStamp;
  return Plausible(Sample.UtcMs) ? trNone : trOutsideEra;
}

int TATimeGate::EarliestYear() {
  return kBuildYear;
}

bool TATimeGate::Plausible(int64_t UtcMs) {
  platform::DateTimeParts first, end;
  first.year = EarliestYear(), first.month = 1, first.day = 1;
  end.year = EarliestYear() + PlausibleYears, end.month = 1, end.day = 1;
  return UtcMs >= platform::partsToUnixMs(first) && UtcMs < platform::partsToUnixMs(end);
}

const char* TATimeGate::RefusalName(TATimeRefusal Refusal) {
  return Refusal <= trClientRequest ? kRefusalNames[Refusal] : "unknown";
}

std::string TATimeGate::RefusedBroadcastText(TATimeRefusal Refusal) {
  if (Refusal == trClientRequest) return "Client request not answered: the SNTP server is off";
  return std::string("Broadcast refused: ") + RefusalName(Refusal);
}
