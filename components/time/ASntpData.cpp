// The SNTP packet codec: decoding replies and broadcasts, building requests, and the timestamp
// arithmetic the time servers and the log share.
#include "components/time/ASntpData.h"

#include <sys/random.h>

#include <cmath>
#include <cstdio>

#include "components/time/detail/TimeClientCommon.h"
#include "platform/clock/clock.h"

using namespace kv::timeclient;

namespace {

int64_t FloorDiv(int64_t a, int64_t b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Nearest whole number of a / b, halves up, so that shifting a by whole b's shifts the
// result by as many.
int64_t RoundDiv(int64_t a, int64_t b) {
  return FloorDiv(a + b / 2, b);
}

// Minutes to add to a local time to get UTC, by the zone's state now.
int CurrentBiasMinutes() {
  return platform::timeZoneInfo().currentBias();
}

}  // namespace

int64_t TASntpData::DecodeTimestampMs(const unsigned char* packet, int offset, bool withFraction) {
  uint32_t seconds = GetBe32(packet + offset);
  uint32_t fraction = withFraction ? GetBe32(packet + offset + 4) : 0;
  if (seconds == 0 && fraction == 0) return NeverMs();
  int64_t ms = EraSeconds(seconds) * 1000 + static_cast<int64_t>((uint64_t{fraction} * 1000) >> 32);
  return ms - kNtpEpochToUnixMs;
}

int64_t TASntpData::DecodeTimestampUs(const unsigned char* packet, int offset) {
  uint32_t seconds = GetBe32(packet + offset);
  uint32_t fraction = GetBe32(packet + offset + 4);
  if (seconds == 0 && fraction == 0) return NeverMs() * 1000;
  int64_t us = EraSeconds(seconds) * 1'000'000 +
               static_cast<int64_t>((uint64_t{fraction} * 1'000'000) >> 32);
  return us - kNtpEpochToUnixMs * 1000;
}

TDateTime TASntpData::DecodeTimestamp(const unsigned char* packet, int offset, bool withFraction) {
  return ToDateTime(DecodeTimestampMs(packet, offset, withFraction));
}

void TASntpData::EncodeTimestampMs(unsigned char* packet, int offset, int64_t unixMs) {
  int64_t m = unixMs + kNtpEpochToUnixMs;
  if (m < 0) {
    std::memset(packet + offset, 0, 8);
    return;
  }
  uint32_t seconds = static_cast<uint32_t>((m / 1000) % kEraSeconds);
  // Rounded up, so that decoding (which truncates) gives back the same millisecond.
  uint32_t fraction = static_cast<uint32_t>((((m % 1000) << 32) + 999) / 1000);
  PutBe32(packet + offset, seconds);
  PutBe32(packet + offset + 4, fraction);
}

void TASntpData::EncodeTimestampUs(unsigned char* packet, int offset, int64_t unixUs) {
  int64_t u = unixUs + kNtpEpochToUnixMs * 1000;
  if (u < 0) {
    std::memset(packet + offset, 0, 8);
    return;
  }
  uint32_t seconds = static_cast<uint32_t>((u / 1'000'000) % kEraSeconds);
  uint32_t fraction = static_cast<uint32_t>((((u % 1'000'000) << 32) + 999'999) / 1'000'000);
  PutBe32(packet + offset, seconds);
  PutBe32(packet + offset + 4, fraction);
}

int64_t TASntpData::NowUtcUs() {
  return PreciseUtcUs();
}

void TASntpData::EncodeTimestamp(unsigned char* packet, int offset, TDateTime utc) {
  EncodeTimestampMs(packet, offset, platform::dateTimeToUnixMs(utc));
}

uint8_t TASntpData::HeaderByte(TASntpLeapIndicator leap, int version, TASntpMode mode) {
  return static_cast<uint8_t>(((leap & 3) << 6) | ((version & 7) << 3) | (mode & 7));
}

uint32_t TASntpData::MsToFixed16(double ms) {
  double v = std::trunc(ms / 1000.0 * 65536.0);
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

TDateTime TASntpData::LocalToUtc(TDateTime local) {
  return ToDateTime(platform::dateTimeToUnixMs(local) + int64_t{CurrentBiasMinutes()} * 60000);
}

TDateTime TASntpData::UtcToLocal(TDateTime utc) {
  return ToDateTime(platform::dateTimeToUnixMs(utc) - int64_t{CurrentBiasMinutes()} * 60000);
}

void TASntpData::BuildRequest(unsigned char* packet) {
  std::memset(packet, 0, 4);
  packet[OfsHeader] = HeaderByte(liNoWarning, 3, smClient);
  // The bits below the microsecond carry no time; random ones make the originate timestamp
  // that a reply must echo hard to guess for anyone who did not see the request. Drawn
  // first: the clock is read as late as possible, just before the request goes.
  uint32_t noise = 0;
  if (getrandom(&noise, sizeof noise, 0) != sizeof noise) noise = 0;
  int64_t us = PreciseUtcUs();
  sentMonoMs_ = platform::clockMonotonicMs();
  initMs_ = RoundDiv(us, 1000);
  initTime_ = ToDateTime(initMs_);
  EncodeTimestampUs(packet, OfsTransTime, us);
  PutBe32(packet + OfsTransTime + 4, GetBe32(packet + OfsTransTime + 4) + noise % 4294u);
  std::memcpy(sentTransmit_, packet + OfsTransTime, 8);
}

bool TASntpData::Decode(const unsigned char* packet) {
  return DecodeAtUs(packet, PreciseUtcUs());
}

bool TASntpData::Decode(const unsigned char* packet, int64_t destUnixMs) {
  return DecodeAtUs(packet, destUnixMs * 1000);
}

int64_t TASntpData::ArrivalOnRequestClockUs(int64_t destUnixUs, int64_t destMonoMs) const {
  if (destMonoMs == 0 || sentMonoMs_ == 0) return destUnixUs;
  const int64_t sentUs = DecodeTimestampUs(sentTransmit_, 0);
  const int64_t passedUs = (destMonoMs - sentMonoMs_) * 1000;
  const int64_t seemsUs = destUnixUs - sentUs;
  return seemsUs - passedUs > StepToleranceUs || passedUs - seemsUs > StepToleranceUs
             ? sentUs + passedUs
             : destUnixUs;
}

bool TASntpData::DecodeAtUs(const unsigned char* packet, int64_t destUnixUs, int64_t destMonoMs) {
  destMs_ = RoundDiv(destUnixUs, 1000);
  destTime_ = ToDateTime(destMs_);
  uint8_t head = packet[OfsHeader];
  leap_ = static_cast<TASntpLeapIndicator>(head >> 6);
  int version = (head >> 3) & 7;
  version_ = (version == 3 || version == 4) ? version : 0;
  int mode = head & 7;
  mode_ = (mode >= 1 && mode <= 5) ? static_cast<TASntpMode>(mode) : smUnknown;
  if (mode_ != smServer && mode_ != smBroadcast) return false;

  uint8_t stratum = packet[OfsStratum];
  stratum_ = stratum == 0    ? TASntpStratum::ssUnspecified
             : stratum == 1  ? TASntpStratum::ssPrimary
             : stratum <= 15 ? TASntpStratum::ssSecondary
                             : TASntpStratum::ssUnknown;
  uint8_t poll = packet[OfsPoll];
  pollInterval_ = poll >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << poll);
  precision_ = std::ldexp(1.0, static_cast<int8_t>(packet[OfsPrecision])) * 1000.0;
  rootDelay_ = GetBe32(packet + OfsRootDelay) / 65536.0 * 1000.0;
  rootDisp_ = GetBe32(packet + OfsRootDisp) / 65536.0 * 1000.0;

  const unsigned char* ref = packet + OfsRefId;
  switch (stratum_) {
    case TASntpStratum::ssUnspecified:
    case TASntpStratum::ssPrimary: {
      // Four characters (a kiss code or a clock's name), ended early by a zero byte. Control
      // characters would break the log's lines, so they do not pass.
      refId_.clear();
      for (int i = 0; i < 4 && ref[i] != 0; ++i)
        refId_ += (ref[i] < 0x20 || ref[i] == 0x7F) ? '?' : static_cast<char>(ref[i]);
      break;
    }
    case TASntpStratum::ssSecondary:
      if (version_ == 3 || version_ == 4) {
        // The address of the server's own source (for an IPv6 source, version 4 puts the
        // first bytes of a hash of its address here, which reads as an address all the same).
        char buf[20];
        std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", ref[0], ref[1], ref[2], ref[3]);
        refId_ = buf;
      } else {
        refId_ = "N/A";
      }
      break;
    case TASntpStratum::ssUnknown:
      break;
  }

  refTime_ = DecodeTimestamp(packet, OfsRefTime);
  origTime_ = DecodeTimestamp(packet, OfsOrigTime);
  recTime_ = DecodeTimestamp(packet, OfsRecvTime);
  transTime_ = DecodeTimestamp(packet, OfsTransTime);
  const int64_t t1 = DecodeTimestampUs(packet, OfsOrigTime);
  const int64_t t2 = DecodeTimestampUs(packet, OfsRecvTime);
  const int64_t t3 = DecodeTimestampUs(packet, OfsTransTime);
  const int64_t t4 = destUnixUs;
  if (mode_ == smBroadcast) {
    // A broadcast answers no request of ours: its originate and receive fields say nothing
    // about our clock, so the offset is the one-way difference and the delay unknown (0).
    roundTripDelayUs_ = 0;
    localClockOffsetUs_ = t3 - t4;
  } else {
    // The round trip on the clock that stamped the request: a step of the system clock while
    // the request was out is no part of it, nor of the time the reply names.
    const int64_t t4r = ArrivalOnRequestClockUs(t4, destMonoMs);
    roundTripDelayUs_ = (t4r - t1) - (t3 - t2);
    localClockOffsetUs_ = t4r + ((t2 - t1) + (t3 - t4r)) / 2 - t4;
  }
  roundTripDelay_ = RoundDiv(roundTripDelayUs_, 1000);
  localClockOffset_ = RoundDiv(localClockOffsetUs_, 1000);
  dateTimeMs_ = RoundDiv(t4 + localClockOffsetUs_, 1000);
  dateTime_ = ToDateTime(dateTimeMs_);
  return true;
}
