#pragma once
// One SNTP packet (RFC 4330): TASntpData decodes server and broadcast packets, writes the
// client request, and offers the timestamp encoding that the time servers use to build their
// replies and the request log uses to read them. The time client, the SNTP server and the log
// all use this one codec.
#include <cstdint>
#include <string>

#include "platform/core/datetime.h"

enum TASntpLeapIndicator : uint8_t { liNoWarning, liLastMinute61, liLastMinute59, liAlarm };
enum TASntpMode : uint8_t { smUnknown, smSymActive, smSymPassive, smClient, smServer, smBroadcast };
// Scoped: "ss" alone is the service's state (TAServiceStatus).
enum class TASntpStratum : uint8_t { ssUnspecified, ssPrimary, ssSecondary, ssUnknown };

class TASntpData {
 public:
  using TDateTime = platform::TDateTime;

  // Layout of the 48-byte packet (multi-byte fields big-endian).
  static constexpr int PacketSize = 48;
  static constexpr int OfsHeader = 0;  // leap (bits 7-6), version (5-3), mode (2-0)
  static constexpr int OfsStratum = 1;
  static constexpr int OfsPoll = 2;
  static constexpr int OfsPrecision = 3;
  static constexpr int OfsRootDelay = 4;  // 16.16 fixed point seconds
  static constexpr int OfsRootDisp = 8;   // 16.16 fixed point seconds
  static constexpr int OfsRefId = 12;
  static constexpr int OfsRefTime = 16;
  static constexpr int OfsOrigTime = 24;
  static constexpr int OfsRecvTime = 32;
  static constexpr int OfsTransTime = 40;

  TASntpData() = default;

  // Writes a client request into `packet` (48 bytes, bytes 4-39 zeroed by the caller): header
  // 0x1B (version 3, client), transmit timestamp = now; InitTimeStamp records that time, and
  // the monotonic clock (platform::clockMonotonicMs) is read beside it.
  void BuildRequest(unsigned char* packet);
  // Decodes a server (mode 4) or broadcast (mode 5) packet of 48 bytes, taking the current
  // UTC time as its arrival (DestTimeStamp). False for any other mode; then only the leap
  // indicator, version, mode and arrival time change. Offset and delay are worked out to the
  // microsecond and given in whole milliseconds, rounded.
  bool Decode(const unsigned char* packet);
  // The same with the arrival time given, in Unix milliseconds or microseconds.
  bool Decode(const unsigned char* packet, int64_t destUnixMs);
  // destMonoMs: the same arrival on the monotonic clock (0: not known). With it, a step of
  // the system clock between the request and the reply moves neither the round trip nor the
  // time the reply names (ArrivalOnRequestClockUs).
  bool DecodeAtUs(const unsigned char* packet, int64_t destUnixUs, int64_t destMonoMs = 0);
  // The arrival of a reply to the last request as the clock that stamped the request would
  // read it: destUnixUs itself, unless the system clock was stepped in between (the two
  // clocks then disagree about the time that passed by more than StepToleranceUs); then the
  // request's stamp plus the time the monotonic clock says passed.
  int64_t ArrivalOnRequestClockUs(int64_t destUnixUs, int64_t destMonoMs) const;
  static constexpr int64_t StepToleranceUs = 5'000;

  // Timestamp at `offset`, UTC. Seconds with the top bit clear belong to the era after
  // 2036-02-07 (RFC 4330); an all-zero timestamp means "not set" and decodes as 0.
  static TDateTime DecodeTimestamp(const unsigned char* packet, int offset,
                                   bool withFraction = true);
  static int64_t DecodeTimestampMs(const unsigned char* packet, int offset,
                                   bool withFraction = true);                 // Unix milliseconds
  static int64_t DecodeTimestampUs(const unsigned char* packet, int offset);  // Unix us
  // Writes a UTC time as a timestamp with millisecond resolution; times before 1900 (the
  // never-set TDateTime 0 among them) are written as 0.
  static void EncodeTimestamp(unsigned char* packet, int offset, TDateTime utc);
  static void EncodeTimestampMs(unsigned char* packet, int offset, int64_t unixMs);
  static void EncodeTimestampUs(unsigned char* packet, int offset, int64_t unixUs);
  // The current UTC time (real or simulated clock) to the microsecond, for timestamps that
  // are to be compared with a server's.
  static int64_t NowUtcUs();
  // Byte 0 of a packet.
  static uint8_t HeaderByte(TASntpLeapIndicator leap, int version, TASntpMode mode);
  // 16.16 fixed point seconds from milliseconds (root delay, root dispersion), truncated.
  static uint32_t MsToFixed16(double ms);

  // Local time <-> UTC by the zone's current bias (GetTimeZoneInformation's rule).
  static TDateTime LocalToUtc(TDateTime local);
  static TDateTime UtcToLocal(TDateTime utc);

  TASntpLeapIndicator LeapIndicator() const { return leap_; }
  int Version() const { return version_; }
  TASntpMode Mode() const { return mode_; }
  TASntpStratum Stratum() const { return stratum_; }
  uint32_t PollInterval() const { return pollInterval_; }  // seconds
  double Precision() const { return precision_; }          // milliseconds
  double RootDelay() const { return rootDelay_; }          // milliseconds
  double RootDisp() const { return rootDisp_; }            // milliseconds
  const std::string& RefID() const { return refId_; }
  TDateTime InitTimeStamp() const { return initTime_; }
  TDateTime RefTimeStamp() const { return refTime_; }
  TDateTime OrigTimeStamp() const { return origTime_; }           // T1
  TDateTime RecTimeStamp() const { return recTime_; }             // T2
  TDateTime TransTimeStamp() const { return transTime_; }         // T3
  TDateTime DestTimeStamp() const { return destTime_; }           // T4
  TDateTime DateTime() const { return dateTime_; }                // server time at T4
  int64_t RoundTripDelay() const { return roundTripDelay_; }      // milliseconds
  int64_t LocalClockOffset() const { return localClockOffset_; }  // ms, + = local clock behind

  // The same instants in Unix milliseconds (rounded), offset and delay also in microseconds.
  int64_t InitTimeStampMs() const { return initMs_; }
  int64_t DestTimeStampMs() const { return destMs_; }
  int64_t DateTimeMs() const { return dateTimeMs_; }
  int64_t LocalClockOffsetUs() const { return localClockOffsetUs_; }
  int64_t RoundTripDelayUs() const { return roundTripDelayUs_; }
  // Raw transmit timestamp of the last request; a reply must echo it as its originate.
  const unsigned char* RequestTransmit() const { return sentTransmit_; }

 private:
  TASntpLeapIndicator leap_ = liNoWarning;
  int version_ = 0;
  TASntpMode mode_ = smUnknown;
  TASntpStratum stratum_ = TASntpStratum::ssUnspecified;
  uint32_t pollInterval_ = 0;
  double precision_ = 0, rootDelay_ = 0, rootDisp_ = 0;
  std::string refId_;
  TDateTime initTime_ = 0, refTime_ = 0, origTime_ = 0, recTime_ = 0, transTime_ = 0, destTime_ = 0,
            dateTime_ = 0;
  int64_t roundTripDelay_ = 0, localClockOffset_ = 0;
  int64_t initMs_ = 0, destMs_ = 0, dateTimeMs_ = 0;
  int64_t localClockOffsetUs_ = 0, roundTripDelayUs_ = 0;
  unsigned char sentTransmit_[8] = {};
  int64_t sentMonoMs_ = 0;  // the monotonic clock when the last request was stamped
};

// The wire's facts that the time client and the time servers share: the epoch of SNTP and
// of the Time protocol, and their big-endian 32-bit words.
namespace kv::timeclient {

// Milliseconds from 1900-01-01 00:00 UTC (the SNTP and Time epoch) to the Unix epoch.
inline constexpr int64_t kNtpEpochToUnixMs = 2'208'988'800'000LL;
inline constexpr int64_t kEraSeconds = int64_t{1} << 32;

inline uint32_t GetBe32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void PutBe32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// Seconds since 1900 of the era the 32-bit count falls into (RFC 4330): counts with the top
// bit clear lie after 2036-02-07 06:28:16.
inline int64_t EraSeconds(uint32_t seconds) {
  return (seconds & 0x80000000u) ? int64_t{seconds} : int64_t{seconds} + kEraSeconds;
}

}  // namespace kv::timeclient
