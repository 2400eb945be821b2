#include "components/time/ATimeClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/clock.h"

namespace {

using platform::TDateTime;

// Milliseconds from 1900-01-01 00:00 UTC (the SNTP and Time epoch) to the Unix epoch.
constexpr int64_t kNtpEpochToUnixMs = 2'208'988'800'000LL;
constexpr int64_t kEraSeconds = int64_t{1} << 32;

constexpr const char* kTimedOutText = "The server has timed out";
constexpr const char* kIncompleteText = "The server's answer was not complete when it timed out";
constexpr const char* kInvalidFormatText = "The received data format is invalid";
constexpr const char* kCancelledText = "The query was cancelled";

// Ports of the query kinds, in the order of TATimeProtocol.
constexpr uint16_t kProtocolPort[] = {37, 37, 13, 13, 123, 123, 123, 13};

bool IsTcp(TATimeProtocol p) {
  return p == tpTimeTcp || p == tpDayTimeTcp || p == tpNist;
}

uint32_t GetBe32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void PutBe32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// Seconds since 1900 of the era the 32-bit count falls into (RFC 4330): counts with the top
// bit clear lie after 2036-02-07 06:28:16.
int64_t EraSeconds(uint32_t seconds) {
  return (seconds & 0x80000000u) ? int64_t{seconds} : int64_t{seconds} + kEraSeconds;
}

int64_t FloorDiv(int64_t a, int64_t b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Nearest whole number of a / b, halves up, so that shifting a by whole b's shifts the
// result by as many.
int64_t RoundDiv(int64_t a, int64_t b) {
  return FloorDiv(a + b / 2, b);
}

// Thrown by a wait when the owner has aborted the client; GetTime ends the query with it.
struct QueryCancelled {};

// Waits until fd is ready for `events` (or has an error or a hang-up) before the monotonic
// deadline; false when the deadline passed first. A signalled cancel descriptor ends the
// query at once, whatever it waits for.
bool PollUntil(int fd, short events, int64_t deadline, int cancelFd) {
  for (;;) {
    const int64_t left = std::max<int64_t>(deadline - platform::monotonicMs(), 0);
    pollfd p[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
    const int r =
        ::poll(p, cancelFd >= 0 ? 2 : 1,
               static_cast<int>(std::min<int64_t>(left, std::numeric_limits<int>::max())));
    if (r < 0 && errno == EINTR) continue;
    if (cancelFd >= 0 && r > 0 && (p[1].revents & POLLIN)) throw QueryCancelled{};
    if (r <= 0) return false;
    return (p[0].revents & (events | POLLERR | POLLHUP)) != 0;
  }
}

// A receive that fails says why: a server (or its host, or the way there) that refused or
// could not be reached, as an ICMP error on our socket reports it, is a failed connection,
// not a server that was too slow.
constexpr int kConnectionErrors[] = {ECONNREFUSED, EHOSTUNREACH, ENETUNREACH,
                                     EHOSTDOWN,    ENETDOWN,     ECONNRESET};
TAErrorStatus ReceiveFailure(int err) {
  return std::find(std::begin(kConnectionErrors), std::end(kConnectionErrors), err) !=
                 std::end(kConnectionErrors)
             ? esConnectFailed
             : esTimeout;
}

// Where the first complete answer of a TCP protocol ends in what has arrived, 0 while it is
// not complete: four bytes for Time (more at once is a wrong answer, which the decoder
// refuses); for Daytime and NIST the first line that holds text, up to and with its line
// end, the blank lines before it included (NIST servers begin with one). A zero byte ends a
// text as a line end does.
int AnswerEnd(TATimeProtocol protocol, const unsigned char* data, int length) {
  if (protocol == tpTimeTcp) return length >= 4 ? length : 0;
  int i = 0;
  while (i < length && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n'))
    ++i;
  for (; i < length; ++i) {
    if (data[i] != '\r' && data[i] != '\n' && data[i] != 0) continue;
    int end = i + 1;
    if (data[i] == '\r' && end < length && data[end] == '\n') ++end;
    return end;
  }
  return 0;
}

int64_t SteadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t PreciseUtcUs() {
  return platform::nowUtcUs();
}

// The Unix milliseconds that stand for TDateTime 0 ("never").
int64_t NeverMs() {
  return platform::dateTimeToUnixMs(0.0);
}

TDateTime ToDateTime(int64_t unixMs) {
  return platform::unixMsToDateTime(unixMs);
}

int32_t Saturate32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Minutes to add to a local time to get UTC, by the zone's state now.
int CurrentBiasMinutes() {
  platform::TimeZoneInfo tz = platform::timeZoneInfo();
  return tz.bias + (tz.daylightInForce ? tz.daylightBias : tz.standardBias);
}

std::string FormatSeconds(TDateTime t) {
  platform::DateTimeParts p = platform::unixMsToParts(platform::dateTimeToUnixMs(t));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                p.minute, p.second);
  return buf;
}

std::string Dotted(const in_addr& a) {
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

std::string ErrnoText(int code) {
  return code ? std::strerror(code) : std::string();
}

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// ---- text helpers of the decoders (byte-wise, as the answers are plain ASCII)

bool IsBlank(unsigned char c) {
  return c <= ' ';
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && IsBlank(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A whole decimal number (optional sign) that fits 32 bits, else `def`.
int ToInt(const std::string& s, int def) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i >= s.size()) return def;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (!IsDigit(s[i])) return def;
    v = v * 10 + (s[i] - '0');
    if (v > int64_t{std::numeric_limits<int32_t>::max()} + 1) return def;
  }
  v = neg ? -v : v;
  if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min())
    return def;
  return static_cast<int>(v);
}

// Splits "a<sep>b<sep>c" the way the decoders read dates and times: the first part is always
// read, the second and third only when a second separator follows. A time of hours and
// minutes alone ("12:34") reads its minutes.
struct Triple {
  int a, b, c;
};
Triple SplitTriple(const std::string& s, char sep, int defA, int defB, int defC, int initB,
                   int initC, bool readPairSecond) {
  Triple t{defA, initB, initC};
  size_t p1 = s.find(sep);
  if (p1 == std::string::npos) return t;
  t.a = ToInt(s.substr(0, p1), defA);
  size_t p2 = s.find(sep, p1 + 1);
  if (p2 != std::string::npos) {
    t.b = ToInt(s.substr(p1 + 1, p2 - p1 - 1), defB);
    t.c = ToInt(s.substr(p2 + 1), defC);
  } else if (readPairSecond) {
    t.b = ToInt(s.substr(p1 + 1), defB);
  }
  return t;
}

// The zone abbreviations a Daytime answer may carry, first match wins (EAST appears twice).
struct ZoneEntry {
  const char* name;
  const char* offset;  // [-]hhmm
};
constexpr ZoneEntry kZones[] = {
    {"NZDT", "1300"},   {"IDLE", "1200"},  {"NZST", "1200"},  {"NZT", "1200"},
    {"AESST", "1100"},  {"ACSST", "1030"}, {"CADT", "1030"},  {"SADT", "1030"},
    {"AEST", "1000"},   {"EAST", "1000"},  {"GST", "1000"},   {"LIGT", "1000"},
    {"SAST", "0930"},   {"CAST", "0930"},  {"AWSST", "0900"}, {"JST", "0900"},
    {"KST", "0900"},    {"MHT", "0900"},   {"WDT", "0900"},   {"MT", "0830"},
    {"AWST", "0800"},   {"CCT", "0800"},   {"WADT", "0800"},  {"WST", "0800"},
    {"JT", "0730"},     {"ALMST", "0700"}, {"WAST", "0700"},  {"CXT", "0700"},
    {"MMT", "0630"},    {"ALMT", "0600"},  {"MAWT", "0600"},  {"IOT", "0500"},
    {"MVT", "0500"},    {"TFT", "0500"},   {"AFT", "0430"},   {"EAST", "0400"},
    {"MUT", "0400"},    {"RET", "0400"},   {"SCT", "0400"},   {"IRT", "0330"},
    {"IT", "0330"},     {"EAT", "0300"},   {"BT", "0300"},    {"EETDST", "0300"},
    {"HMT", "0300"},    {"BDST", "0200"},  {"CEST", "0200"},  {"CETDST", "0200"},
    {"EET", "0200"},    {"FWT", "0200"},   {"IST", "0200"},   {"MEST", "0200"},
    {"METDST", "0200"}, {"SST", "0200"},   {"BST", "0100"},   {"CET", "0100"},
    {"DNT", "0100"},    {"FST", "0100"},   {"MET", "0100"},   {"MEWT", "0100"},
    {"MEZ", "0100"},    {"NOR", "0100"},   {"SET", "0100"},   {"SWT", "0100"},
    {"WETDST", "0100"}, {"GMT", "0000"},   {"UT", "0000"},    {"UTC", "0000"},
    {"Z", "0000"},      {"ZULU", "0000"},  {"WET", "0000"},   {"WAT", "-0100"},
    {"FNST", "-0100"},  {"FNT", "-0200"},  {"BRST", "-0200"}, {"NDT", "-0230"},
    {"ADT", "-0300"},   {"AWT", "-0300"},  {"BRT", "-0300"},  {"NFT", "-0330"},
    {"NST", "-0330"},   {"AST", "-0400"},  {"ACST", "-0400"}, {"EDT", "-0400"},
    {"ACT", "-0500"},   {"CDT", "-0500"},  {"EST", "-0500"},  {"CST", "-0600"},
    {"MDT", "-0600"},   {"MST", "-0700"},  {"PDT", "-0700"},  {"AKDT", "-0800"},
    {"PST", "-0800"},   {"YDT", "-0800"},  {"AKST", "-0900"}, {"HDT", "-0900"},
    {"YST", "-0900"},   {"MART", "-0930"}, {"AHST", "-1000"}, {"HST", "-1000"},
    {"CAT", "-1000"},   {"NT", "-1100"},   {"IDLW", "-1200"}, {"HKT", "0800"},
    {"A", "-0100"},     {"N", "0100"},     {"Y", "1200"},     {"Z", "0000"},
    {"M", "-1200"},
};
static_assert(std::size(kZones) == 109);

bool EqualsNoCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The year this program was built, from the compiler's date ("Mmm dd yyyy").
constexpr int kBuildYear = (__DATE__[7] - '0') * 1000 + (__DATE__[8] - '0') * 100 +
                           (__DATE__[9] - '0') * 10 + (__DATE__[10] - '0');

// A Daytime zone beyond a day away from UTC is no zone at all.
constexpr int kMaxZoneMinutes = 24 * 60;

}  // namespace

// =============================================================================================
// TASntpData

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
  int64_t us = PreciseUtcUs();
  initMs_ = RoundDiv(us, 1000);
  initTime_ = ToDateTime(initMs_);
  EncodeTimestampUs(packet, OfsTransTime, us);
  // The bits below the microsecond carry no time; random ones make the originate timestamp
  // that a reply must echo hard to guess for anyone who did not see the request.
  uint32_t noise = 0;
  if (getrandom(&noise, sizeof noise, 0) != sizeof noise) noise = 0;
  PutBe32(packet + OfsTransTime + 4, GetBe32(packet + OfsTransTime + 4) + noise % 4294u);
  std::memcpy(sentTransmit_, packet + OfsTransTime, 8);
}

bool TASntpData::Decode(const unsigned char* packet) {
  return DecodeAtUs(packet, PreciseUtcUs());
}

bool TASntpData::Decode(const unsigned char* packet, int64_t destUnixMs) {
  return DecodeAtUs(packet, destUnixMs * 1000);
}

bool TASntpData::DecodeAtUs(const unsigned char* packet, int64_t destUnixUs) {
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
  stratum_ = stratum == 0    ? ssUnspecified
             : stratum == 1  ? ssPrimary
             : stratum <= 15 ? ssSecondary
                             : ssUnknown;
  uint8_t poll = packet[OfsPoll];
  pollInterval_ = poll >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << poll);
  precision_ = std::ldexp(1.0, static_cast<int8_t>(packet[OfsPrecision])) * 1000.0;
  rootDelay_ = GetBe32(packet + OfsRootDelay) / 65536.0 * 1000.0;
  rootDisp_ = GetBe32(packet + OfsRootDisp) / 65536.0 * 1000.0;

  const unsigned char* ref = packet + OfsRefId;
  switch (stratum_) {
    case ssUnspecified:
    case ssPrimary: {
      // Four characters (a kiss code or a clock's name), ended early by a zero byte. Control
      // characters would break the log's lines, so they do not pass.
      refId_.clear();
      for (int i = 0; i < 4 && ref[i] != 0; ++i)
        refId_ += (ref[i] < 0x20 || ref[i] == 0x7F) ? '?' : static_cast<char>(ref[i]);
      break;
    }
    case ssSecondary:
      if (version_ == 3) {
        char buf[20];
        std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", ref[0], ref[1], ref[2], ref[3]);
        refId_ = buf;
      } else if (version_ == 4) {
        refId_ = FormatSeconds(LocalToUtc(DecodeTimestamp(packet, OfsRefId, false)));
      } else {
        refId_ = "N/A";
      }
      break;
    case ssUnknown:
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
    roundTripDelayUs_ = (t4 - t1) - (t3 - t2);
    localClockOffsetUs_ = ((t2 - t1) + (t3 - t4)) / 2;
  }
  roundTripDelay_ = RoundDiv(roundTripDelayUs_, 1000);
  localClockOffset_ = RoundDiv(localClockOffsetUs_, 1000);
  dateTimeMs_ = RoundDiv(t4 + localClockOffsetUs_, 1000);
  dateTime_ = ToDateTime(dateTimeMs_);
  return true;
}

// =============================================================================================
// TATimeClient: properties

// The activity thread's own state; its sockets close with its last reference.
struct TATimeClient::Worker {
  std::atomic<bool> stop{false};
  int wakeFd = -1;
  int listenFd = -1;  // -1 for periodic queries
  ~Worker() {
    if (wakeFd >= 0) ::close(wakeFd);
    if (listenFd >= 0) ::close(listenFd);
  }
};

TATimeClient::TATimeClient() : cancelFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TATimeClient::~TATimeClient() {
  StopWorker();
  if (cancelFd_ >= 0) ::close(cancelFd_);
}

void TATimeClient::Abort() {
  aborted_ = true;
  // Never read back: the descriptor stays readable, so every wait from now on ends at once.
  uint64_t one = 1;
  if (cancelFd_ >= 0) (void)!::write(cancelFd_, &one, sizeof one);
}

bool TATimeClient::Await(int fd, short events, int64_t deadlineMs) {
  return PollUntil(fd, events, deadlineMs, cancelFd_);
}

#define KV_GETTER(Type, Name, member)      \
  Type TATimeClient::Name() const {        \
    std::lock_guard<std::mutex> lock(mu_); \
    return member;                         \
  }
#define KV_SETTER(Type, Name, member)        \
  void TATimeClient::Set##Name(Type value) { \
    std::lock_guard<std::mutex> lock(mu_);   \
    member = value;                          \
  }

KV_GETTER(bool, TimeValid, timeValid_)
KV_GETTER(int, Interval, interval_)
KV_GETTER(bool, ForcePort, forcePort_)
KV_SETTER(bool, ForcePort, forcePort_)
KV_GETTER(int, ServerTimeZone, serverTimeZone_)
KV_GETTER(int, PresetTimeZone, presetTimeZone_)
KV_SETTER(int, PresetTimeZone, presetTimeZone_)
KV_GETTER(TAErrorStatus, ErrorStatus, errorStatus_)
KV_GETTER(std::string, LastErrorText, lastErrorText_)
KV_GETTER(TATimeProtocol, Protocol, protocol_)
KV_SETTER(TATimeProtocol, Protocol, protocol_)
KV_GETTER(std::string, Address, address_)
KV_SETTER(const std::string&, Address, address_)
KV_GETTER(std::string, Host, host_)
KV_SETTER(const std::string&, Host, host_)
KV_GETTER(TDateTime, UtcTime, utcTime_)
KV_GETTER(TDateTime, LocalTime, localTime_)
KV_GETTER(bool, SetTime, setTime_)
KV_SETTER(bool, SetTime, setTime_)
KV_GETTER(std::string, ProxyHost, proxyHost_)
KV_SETTER(const std::string&, ProxyHost, proxyHost_)
KV_GETTER(int, ProxyPort, proxyPort_)
KV_SETTER(int, ProxyPort, proxyPort_)
KV_GETTER(std::string, ProxyLogin, proxyLogin_)
KV_SETTER(const std::string&, ProxyLogin, proxyLogin_)
KV_GETTER(std::string, ProxyPassword, proxyPassword_)
KV_SETTER(const std::string&, ProxyPassword, proxyPassword_)
KV_GETTER(std::string, LocalIp, localIp_)
KV_SETTER(const std::string&, LocalIp, localIp_)
KV_GETTER(std::string, ServerAddress, serverAddress_)
KV_GETTER(std::string, ReceivedText, receivedText_)
KV_GETTER(uint32_t, RawTime, rawTime_)
KV_GETTER(int32_t, TimeDiff, timeDiff_)
KV_GETTER(int, LastError, lastError_)
KV_GETTER(TASntpData, SntpData, sntpData_)
KV_GETTER(uint16_t, ProxyRelayPort, proxyRelayPort_)
#undef KV_GETTER
#undef KV_SETTER

std::string TATimeClient::FormatDateTimeString(TDateTime value) {
  platform::DateTimeParts p = platform::unixMsToParts(platform::dateTimeToUnixMs(value));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.04d-%.02d-%.02d %.02d:%.02d:%.02d,%.03d", p.year, p.month,
                p.day, p.hour, p.minute, p.second, p.millisecond);
  return buf;
}

// =============================================================================================
// Errors and events

void TATimeClient::Fire(const TNotifyEvent& event) {
  if (event) event(this);
}

void TATimeClient::SetError(TAErrorStatus status) {
  int code = errno;
  std::lock_guard<std::mutex> lock(mu_);
  errorStatus_ = status;
  lastError_ = code;
  lastErrorText_ = ErrnoText(code);
}

// The one place where a failure is recorded and reported; returns false for the caller.
bool TATimeClient::Fail(TAErrorStatus status, int code, const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    errorStatus_ = status;
    lastError_ = code;
    lastErrorText_ = text.empty() ? ErrnoText(code) : text;
  }
  Fire(OnError);
  return false;
}

void TATimeClient::RecordUnexpected(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  errorStatus_ = esSocketError;
  lastError_ = 0;
  lastErrorText_ = text;
  timeValid_ = false;
}

std::shared_ptr<TATimeClient::Worker> TATimeClient::CurrentWorker() const {
  std::lock_guard<std::mutex> lock(mu_);
  return worker_;
}

void TATimeClient::ResetError() {
  std::lock_guard<std::mutex> lock(mu_);
  lastError_ = 0;
  errorStatus_ = esNoError;
  lastErrorText_.clear();
}

void TATimeClient::Accept(int64_t utcMs, int32_t timeDiff, int serverZone) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    utcMs_ = utcMs;
    utcTime_ = ToDateTime(utcMs);
    localTime_ = TASntpData::UtcToLocal(utcTime_);
    serverTimeZone_ = serverZone;
    timeDiff_ = timeDiff;
    timeValid_ = true;
    acceptedAtMono_ = platform::monotonicMs();
  }
  Fire(OnTime);
}

// Time, Daytime and NIST answers report the difference to the local clock as a magnitude.
void TATimeClient::AcceptTextTime(int64_t utcMs, int serverZone) {
  int64_t diff = platform::nowUtcMs() - utcMs;
  Accept(utcMs, Saturate32(diff < 0 ? -diff : diff), serverZone);
}

// Sets the clock to the accepted time, moved on by however long the OnTime handlers took.
void TATimeClient::ApplyClock() {
  int64_t target;
  {
    std::lock_guard<std::mutex> lock(mu_);
    target = utcMs_ + (platform::monotonicMs() - acceptedAtMono_);
  }
  int rc = platform::setSystemTimeUtc(target);
  if (rc != 0) {
    // The answer itself stays valid; the caller finds why the clock did not move here.
    std::lock_guard<std::mutex> lock(mu_);
    lastError_ = rc;
    lastErrorText_ = ErrnoText(rc);
  }
}

// =============================================================================================
// Queries

bool TATimeClient::WaitForSocket(int socket, int timeoutMs) {
  int64_t deadline = platform::monotonicMs() + std::max(timeoutMs, 0);
  for (;;) {
    int64_t left = deadline - platform::monotonicMs();
    if (left < 0) left = 0;
    pollfd p{socket, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r > 0) return (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool TATimeClient::GetTime() {
  if (Protocol() == tpMulticastSntp) return false;
  bool idle = false;
  if (!busy_.compare_exchange_strong(idle, true)) return false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    lastError_ = 0;
    errorStatus_ = esNoError;
    lastErrorText_.clear();
    timeValid_ = false;
    timeDiff_ = 0;
  }
  bool ok = false;
  try {
    if (aborted_) throw QueryCancelled{};
    ok = RunQuery();
  } catch (const QueryCancelled&) {
    // The owner is going away: the sockets have closed on the way out, and the query ends
    // as a failure that says so.
    ok = Fail(esTimeout, ECANCELED, kCancelledText);
  } catch (const std::exception& e) {
    // Nothing of ours throws on purpose; whatever did (memory, a handler) ends this query.
    RecordUnexpected(e.what());
  } catch (...) {
    RecordUnexpected("Unexpected failure");
  }
  busy_ = false;
  return ok && TimeValid();
}

bool TATimeClient::RunQuery() {
  TATimeProtocol protocol;
  std::string target, proxy;
  {
    std::lock_guard<std::mutex> lock(mu_);
    protocol = protocol_;
    target = address_.empty() ? host_ : address_;
    proxy = proxyHost_;
  }
  if (protocol > tpNist) return Fail(esSocketError, EINVAL);
  uint16_t port = kProtocolPort[protocol];
  if (!proxy.empty() && protocol != tpAnycastSntp) return QueryThroughProxy(target, port);

  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  if (protocol == tpAnycastSntp) {
    remote.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  } else {
    if (!ResolveTarget(target, remote)) return false;
    std::lock_guard<std::mutex> lock(mu_);
    serverAddress_ = Dotted(remote.sin_addr);
  }
  return IsTcp(protocol) ? QueryTcp(remote) : QueryUdp(remote, protocol == tpAnycastSntp);
}

// =============================================================================================
// SOCKS5 proxy (RFC 1928, RFC 1929)

namespace {

constexpr const char* kProxyUnreachableText = "The given proxy server was unreachable";
constexpr const char* kProxyTimedOutText = "The proxy server has timed out";
constexpr const char* kProxyDeniedText = "The connection was denied by the proxy server";
constexpr const char* kProxyLoginFailedText = "The proxy server login failed";
constexpr const char* kProxyCommandFailedText = "Proxy server command failed; ";

// The texts of the reply codes 1 to 9; every other code reads as code 1.
constexpr const char* kSocksReplyTexts[] = {
    "General error",       "General error",         "Connection not allowed by rule set",
    "Network unreachable", "Host unreachable",      "Connection refused",
    "TTL expired",         "Command not supported", "Address type not supported",
    "Invalid address",
};

constexpr unsigned char kSocksVersion = 0x05;
constexpr unsigned char kSocksNoAuth = 0x00;
constexpr unsigned char kSocksUserPass = 0x02;
constexpr unsigned char kSocksConnect = 0x01;
constexpr unsigned char kSocksUdpAssociate = 0x03;
constexpr unsigned char kSocksIpv4 = 0x01;
constexpr unsigned char kSocksName = 0x03;
constexpr unsigned char kSocksIpv6 = 0x04;
// Longest user name, password and host name: their lengths travel in one byte.
constexpr size_t kSocksMaxField = 255;

// Sends all of `data` before the deadline.
bool SendBy(int fd, const std::vector<unsigned char>& data, int64_t deadline, int cancelFd) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!PollUntil(fd, POLLOUT, deadline, cancelFd)) return false;
      continue;
    }
    return false;
  }
  return true;
}

// Receives exactly `count` bytes before the deadline.
bool ReceiveBy(int fd, unsigned char* buf, size_t count, int64_t deadline, int cancelFd) {
  size_t done = 0;
  while (done < count) {
    if (!PollUntil(fd, POLLIN, deadline, cancelFd)) return false;
    ssize_t n = ::recv(fd, buf + done, count - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      return false;
    }
  }
  return true;
}

// The address part of a request or a relay header: a dotted address as one, a name as a
// name for the proxy to look up. False for a name that does not fit its length byte.
bool AppendSocksAddress(std::vector<unsigned char>& out, const std::string& host) {
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) == 1) {
    out.push_back(kSocksIpv4);
    const auto* b = reinterpret_cast<const unsigned char*>(&a.s_addr);
    out.insert(out.end(), b, b + 4);
    return true;
  }
  if (host.empty() || host.size() > kSocksMaxField) return false;
  out.push_back(kSocksName);
  out.push_back(static_cast<unsigned char>(host.size()));
  out.insert(out.end(), host.begin(), host.end());
  return true;
}

void AppendPort(std::vector<unsigned char>& out, int port) {
  out.push_back(static_cast<unsigned char>((port >> 8) & 0xFF));
  out.push_back(static_cast<unsigned char>(port & 0xFF));
}

// Length of the header in front of a datagram from the relay, 0 when it does not fit.
int RelayHeaderLength(const unsigned char* data, int length) {
  if (length < 4) return 0;
  int header = 0;
  switch (data[3]) {
    case kSocksIpv4:
      header = 10;
      break;
    case kSocksIpv6:
      header = 22;
      break;
    case kSocksName:
      if (length < 5) return 0;
      header = 7 + data[4];
      break;
    default:
      return 0;
  }
  return header <= length ? header : 0;
}

// A name the proxy sent, fit for the log's lines.
std::string PrintableName(const unsigned char* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i)
    out += (p[i] < 0x20 || p[i] == 0x7F) ? '?' : static_cast<char>(p[i]);
  return out;
}

}  // namespace

int TATimeClient::RecordError(TAErrorStatus status, int code, const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  errorStatus_ = status;
  lastError_ = code;
  lastErrorText_ = text.empty() ? ErrnoText(code) : text;
  return -1;
}

bool TATimeClient::ResolveProxy(sockaddr_in& proxy) {
  const std::string host = ProxyHost();
  proxy = {};
  proxy.sin_family = AF_INET;
  if (inet_pton(AF_INET, host.c_str(), &proxy.sin_addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || !found) {
    if (found) freeaddrinfo(found);
    RecordError(esInvalidProxy, rc == EAI_SYSTEM ? errno : rc, kProxyUnreachableText);
    return false;
  }
  proxy.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

int TATimeClient::OpenSocks5Connection(const std::string& host, int port, bool udp) {
  std::string login, password;
  int proxyPort;
  {
    std::lock_guard<std::mutex> lock(mu_);
    login = proxyLogin_;
    password = proxyPassword_;
    proxyPort = proxyPort_;
  }
  // RFC 1929 gives each of them one length byte: a longer one cannot be sent at all.
  if (!login.empty() && (login.size() > kSocksMaxField || password.size() > kSocksMaxField))
    return RecordError(esProxyLoginFailed, 0,
                       "The proxy user name or password is longer than 255 bytes");
  Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.get() < 0) return RecordError(esSocketError, errno, "");
  sockaddr_in proxy{};
  if (!ResolveProxy(proxy)) return -1;
  if (proxyPort < 1 || proxyPort > 65535)
    return RecordError(esInvalidProxy, EINVAL, kProxyUnreachableText);
  proxy.sin_port = htons(static_cast<uint16_t>(proxyPort));

  // The connect, like every exchange after it, waits at most the answer time-out.
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&proxy), sizeof proxy) != 0) {
    if (errno != EINPROGRESS) return RecordError(esInvalidProxy, errno, kProxyUnreachableText);
    if (!Await(sock.get(), POLLOUT, platform::monotonicMs() + AnswerTimeoutMs))
      return RecordError(esInvalidProxy, ETIMEDOUT, kProxyUnreachableText);
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return RecordError(esInvalidProxy, err, kProxyUnreachableText);
  }

  const auto timedOut = [this] { return RecordError(esProxyTimeout, 0, kProxyTimedOutText); };
  // Method: none, or user name and password when a login is given.
  const bool withLogin = !login.empty();
  if (!SendBy(sock.get(), {kSocksVersion, 0x01, withLogin ? kSocksUserPass : kSocksNoAuth},
              platform::monotonicMs() + AnswerTimeoutMs, cancelFd_))
    return timedOut();
  unsigned char choice[2];
  if (!ReceiveBy(sock.get(), choice, 2, platform::monotonicMs() + AnswerTimeoutMs, cancelFd_))
    return timedOut();
  const unsigned char method = choice[1];
  if (method != kSocksNoAuth && !(withLogin && method == kSocksUserPass))
    return RecordError(esProxyDenied, 0, kProxyDeniedText);
  if (method == kSocksUserPass) {
    std::vector<unsigned char> auth{0x01, static_cast<unsigned char>(login.size())};
    auth.insert(auth.end(), login.begin(), login.end());
    auth.push_back(static_cast<unsigned char>(password.size()));
    auth.insert(auth.end(), password.begin(), password.end());
    bool sent = false;
    try {
      sent = SendBy(sock.get(), auth, platform::monotonicMs() + AnswerTimeoutMs, cancelFd_);
    } catch (const QueryCancelled&) {
      std::fill(auth.begin(), auth.end(), 0);
      throw;
    }
    std::fill(auth.begin(), auth.end(), 0);  // the password lives no longer than needed
    if (!sent) return timedOut();
    unsigned char status[2];
    if (!ReceiveBy(sock.get(), status, 2, platform::monotonicMs() + AnswerTimeoutMs, cancelFd_))
      return timedOut();
    if (status[1] != 0) return RecordError(esProxyLoginFailed, 0, kProxyLoginFailedText);
  }

  // The command names the time server and its port; for an association, the address the
  // datagrams will come from is not known yet, which RFC 1928 says with zeros.
  std::vector<unsigned char> request{kSocksVersion, udp ? kSocksUdpAssociate : kSocksConnect, 0x00};
  if (udp) {
    request.insert(request.end(), {kSocksIpv4, 0, 0, 0, 0});
    AppendPort(request, 0);
  } else {
    if (!AppendSocksAddress(request, host))
      return RecordError(esInvalidHost, 0, "The time server's name is too long");
    AppendPort(request, port);
  }
  if (!SendBy(sock.get(), request, platform::monotonicMs() + AnswerTimeoutMs, cancelFd_))
    return timedOut();
  const int64_t deadline = platform::monotonicMs() + AnswerTimeoutMs;
  unsigned char reply[4];
  if (!ReceiveBy(sock.get(), reply, 4, deadline, cancelFd_)) return timedOut();
  if (reply[1] != 0) {
    const unsigned code = reply[1] < std::size(kSocksReplyTexts) ? reply[1] : 1;
    return RecordError(esProxyDenied, 0,
                       std::string(kProxyCommandFailedText) + kSocksReplyTexts[code]);
  }
  // The bound address and port. They follow the reply at once, so the same deadline holds:
  // a proxy that stops half-way cannot hold the thread.
  std::string bound;
  bool haveBound = false;
  unsigned char addr[256];
  switch (reply[3]) {
    case kSocksIpv4: {
      if (!ReceiveBy(sock.get(), addr, 4, deadline, cancelFd_)) return timedOut();
      in_addr a{};
      std::memcpy(&a.s_addr, addr, 4);
      bound = Dotted(a);
      haveBound = true;
      break;
    }
    case kSocksName: {
      unsigned char n = 0;
      if (!ReceiveBy(sock.get(), &n, 1, deadline, cancelFd_)) return timedOut();
      if (n > 0 && !ReceiveBy(sock.get(), addr, n, deadline, cancelFd_)) return timedOut();
      bound = PrintableName(addr, n);
      haveBound = true;
      break;
    }
    case kSocksIpv6:
      if (!ReceiveBy(sock.get(), addr, 16, deadline, cancelFd_)) return timedOut();
      break;
    default:
      break;
  }
  unsigned char boundPort[2];
  if (!ReceiveBy(sock.get(), boundPort, 2, deadline, cancelFd_)) return timedOut();
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (haveBound) serverAddress_ = bound;
    proxyRelayPort_ = static_cast<uint16_t>((boundPort[0] << 8) | boundPort[1]);
  }
  return sock.release();
}

int TATimeClient::SendSocks5UdpData(const std::string& host, int port, const unsigned char* data,
                                    int length, sockaddr_in& local) {
  Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.get() < 0) return RecordError(esSocketError, errno, "");
  sockaddr_in relay{};
  if (!ResolveProxy(relay)) return -1;
  relay.sin_port = htons(ProxyRelayPort());
  local = {};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    // The protocol's port is taken (our own SNTP server, another time service on this
    // machine): any port will do, as for a direct query. A bind that fails even so is a
    // local failure and says what it was, never that the proxy could not be reached.
    local.sin_port = 0;
    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
      return RecordError(esConnectFailed, errno, "");
  }
  // Connected to the relay, so that nothing else can pass for the answer.
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&relay), sizeof relay) != 0)
    return RecordError(esInvalidProxy, errno, kProxyUnreachableText);
  std::vector<unsigned char> datagram{0x00, 0x00, 0x00};
  if (!AppendSocksAddress(datagram, host))
    return RecordError(esInvalidHost, 0, "The time server's name is too long");
  AppendPort(datagram, port);
  if (data != nullptr && length > 0) datagram.insert(datagram.end(), data, data + length);
  if (::send(sock.get(), datagram.data(), datagram.size(), 0) !=
      static_cast<ssize_t>(datagram.size()))
    return RecordError(esInvalidProxy, errno, kProxyUnreachableText);
  return sock.release();
}

bool TATimeClient::QueryThroughProxy(const std::string& target, uint16_t port) {
  const TATimeProtocol protocol = Protocol();
  const bool udp = !IsTcp(protocol);
  Fd control(OpenSocks5Connection(target, port, udp));
  if (control.get() < 0) {
    Fire(OnError);
    return false;
  }
  if (!udp) return ReadTcpAnswer(control.release());

  unsigned char request[200] = {};
  int requestLength = 4;
  if (protocol == tpDayTimeUdp) {
    requestLength = 48;
  } else if (protocol == tpSntp) {
    std::lock_guard<std::mutex> lock(mu_);
    sntpData_.BuildRequest(request);
    requestLength = TASntpData::PacketSize;
  }
  sockaddr_in local{};
  Fd sock(SendSocks5UdpData(target, port, request, requestLength, local));
  if (sock.get() < 0) {
    Fire(OnError);
    return false;
  }
  Fire(OnConnect);

  // Room for the largest relay header in front of any answer we read.
  unsigned char buf[7 + 255 + 200];
  ssize_t n = -1;
  int64_t receivedAt = 0;
  sockaddr_in from{};
  const int64_t deadline = platform::monotonicMs() + AnswerTimeoutMs;
  for (;;) {
    if (!Await(sock.get(), POLLIN, deadline)) return Fail(esTimeout, 0, kTimedOutText);
    socklen_t fromLen = sizeof from;
    n = ::recvfrom(sock.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    receivedAt = SteadyUs();
    if (n >= 0) break;
    if (errno != EINTR && errno != EAGAIN) return Fail(ReceiveFailure(errno), errno);
  }
  const int64_t arrivalUs = PreciseUtcUs() - (SteadyUs() - receivedAt);
  {
    std::lock_guard<std::mutex> lock(mu_);
    serverAddress_ = Dotted(from.sin_addr);
  }
  sock.reset();
  control.reset();
  Fire(OnDisconnect);
  const int header = RelayHeaderLength(buf, static_cast<int>(n));
  if (header == 0) return Complete();  // no relay datagram: nothing to decode
  return DecodeUdpAnswer(buf + header, static_cast<int>(n) - header, arrivalUs);
}

bool TATimeClient::ResolveTarget(const std::string& target, sockaddr_in& remote) {
  if (!target.empty() && inet_pton(AF_INET, target.c_str(), &remote.sin_addr) == 1) return true;
  if (target.empty()) return Fail(esInvalidHost, 0, "No time server was given");
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(target.c_str(), nullptr, &hints, &found);
  if (rc != 0 || !found) {
    int code = rc == EAI_SYSTEM ? errno : rc;
    std::string text = rc == EAI_SYSTEM ? ErrnoText(errno) : gai_strerror(rc);
    if (found) freeaddrinfo(found);
    return Fail(esInvalidHost, code, text);
  }
  remote.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

bool TATimeClient::QueryTcp(const sockaddr_in& remote) {
  Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.get() < 0) return Fail(esSocketError, errno);
  // Non-blocking connect, so that an unreachable server costs at most the answer timeout.
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    if (errno != EINPROGRESS) return Fail(esConnectFailed, errno);
    if (!Await(sock.get(), POLLOUT, platform::monotonicMs() + AnswerTimeoutMs))
      return Fail(esConnectFailed, ETIMEDOUT);
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return Fail(esConnectFailed, err);
  }
  return ReadTcpAnswer(sock.release());
}

// The wait, the answer and its decoding on a connected TCP socket (direct or through the
// proxy), which this closes.
bool TATimeClient::ReadTcpAnswer(int fd) {
  Fd sock(fd);
  Fire(OnConnect);

  // The answer is decoded, and so timed, the moment it is complete: a server that keeps the
  // connection open after it, or sends it a byte at a time, cannot make it late. An answer
  // also ends where the server closes, or where it fills the buffer.
  const TATimeProtocol protocol = Protocol();
  unsigned char buf[254];
  int total = 0, end = 0;
  const int64_t deadline = platform::monotonicMs() + AnswerTimeoutMs;
  while (end == 0 && total < static_cast<int>(sizeof buf)) {
    if (!Await(sock.get(), POLLIN, deadline))
      return Fail(esTimeout, 0, total == 0 ? kTimedOutText : kIncompleteText);
    ssize_t n = ::recv(sock.get(), buf + total, sizeof buf - total, 0);
    if (n > 0) {
      total += static_cast<int>(n);
      end = AnswerEnd(protocol, buf, total);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR && errno != EAGAIN) {
      return Fail(ReceiveFailure(errno), errno);
    }
  }
  if (end == 0) end = total;
  sock.reset();
  Fire(OnDisconnect);

  switch (protocol) {
    case tpTimeTcp:
      if (end == 4) CalcTime(GetBe32(buf));
      break;
    case tpDayTimeTcp:
      CalcDayTime(buf, end);
      break;
    default:
      CalcNist(buf, end);
      break;
  }
  return Complete();
}

bool TATimeClient::QueryUdp(const sockaddr_in& remote, bool anycast) {
  TATimeProtocol protocol;
  bool forcePort;
  std::string localIp;
  {
    std::lock_guard<std::mutex> lock(mu_);
    protocol = protocol_;
    forcePort = forcePort_;
    localIp = localIp_;
  }
  unsigned char request[200] = {};
  int requestLength = 0;
  switch (protocol) {
    case tpTimeUdp:
      requestLength = 4;
      break;
    case tpDayTimeUdp:
      requestLength = 48;
      break;
    default: {
      std::lock_guard<std::mutex> lock(mu_);
      sntpData_.BuildRequest(request);
      requestLength = TASntpData::PacketSize;
      break;
    }
  }

  Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.get() < 0) return Fail(esSocketError, errno);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(forcePort ? ntohs(remote.sin_port) : 0);
  if (!localIp.empty() && inet_pton(AF_INET, localIp.c_str(), &local.sin_addr) != 1)
    return Fail(esConnectFailed, EADDRNOTAVAIL);
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    if (!forcePort) return Fail(esConnectFailed, errno);
    local.sin_port = 0;  // the protocol's port is taken: any port will do
    if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      return Fail(esConnectFailed, errno);
  }
  if (anycast) {
    int on = 1;
    if (setsockopt(sock.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
      return Fail(esSocketError, errno);
    if (::sendto(sock.get(), request, requestLength, 0, reinterpret_cast<const sockaddr*>(&remote),
                 sizeof remote) != requestLength)
      return Fail(esConnectFailed, errno);
  } else {
    // Connected, so that only the server asked can answer (RFC 9109).
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0)
      return Fail(esConnectFailed, errno);
    if (::send(sock.get(), request, requestLength, 0) != requestLength)
      return Fail(esConnectFailed, errno);
  }
  Fire(OnConnect);

  unsigned char buf[200];
  ssize_t n = -1;
  int64_t receivedAt = 0;
  sockaddr_in from{};
  int64_t deadline = platform::monotonicMs() + AnswerTimeoutMs;
  for (;;) {
    if (!Await(sock.get(), POLLIN, deadline)) return Fail(esTimeout, 0, kTimedOutText);
    socklen_t fromLen = sizeof from;
    n = ::recvfrom(sock.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    receivedAt = SteadyUs();
    if (n >= 0) break;
    if (errno != EINTR && errno != EAGAIN) return Fail(ReceiveFailure(errno), errno);
  }
  const int64_t arrivalUs = PreciseUtcUs() - (SteadyUs() - receivedAt);
  {
    std::lock_guard<std::mutex> lock(mu_);
    serverAddress_ = Dotted(anycast ? from.sin_addr : remote.sin_addr);
  }
  sock.reset();
  Fire(OnDisconnect);
  return DecodeUdpAnswer(buf, static_cast<int>(n), arrivalUs);
}

bool TATimeClient::DecodeUdpAnswer(const unsigned char* data, int length, int64_t arrivalUs) {
  switch (Protocol()) {
    case tpTimeUdp:
      CalcTime(data, length);
      break;
    case tpDayTimeUdp:
      CalcDayTime(data, length);
      break;
    default:
      DecodeSntp(data, length, false, arrivalUs);
      break;
  }
  return Complete();
}

// The end of every answered query: a refused answer is an error, an accepted one may set
// the clock (after OnTime, which the decoder fired).
bool TATimeClient::Complete() {
  if (!TimeValid()) return Fail(esInvalidFormat, 0, kInvalidFormatText);
  if (SetTime()) ApplyClock();
  return true;
}

// =============================================================================================
// Decoders

void TATimeClient::CalcSntp(const unsigned char* data, int length) {
  std::shared_ptr<Worker> w = CurrentWorker();
  DecodeSntp(data, length, w && w->listenFd >= 0, TASntpData::NowUtcUs());
}

void TATimeClient::DecodeSntp(const unsigned char* data, int length, bool listening,
                              int64_t arrivalUs) {
  if (length != TASntpData::PacketSize || data == nullptr) return;
  TASntpData& d = sntpData_;  // only this thread writes it while a query or a tick runs
  std::unique_lock<std::mutex> lock(mu_);
  if (!d.DecodeAtUs(data, arrivalUs)) return;
  if (!SntpAcceptable(data, length, listening ? smBroadcast : smServer)) return;
  // A reply must also echo our request.
  static const unsigned char kZero[8] = {};
  if (!listening && (std::memcmp(data + TASntpData::OfsOrigTime, kZero, 8) == 0 ||
                     std::memcmp(data + TASntpData::OfsOrigTime, d.RequestTransmit(), 8) != 0))
    return;
  int64_t utcMs = d.DateTimeMs();
  int32_t diff = Saturate32(d.LocalClockOffset());
  lock.unlock();
  Accept(utcMs, diff, 0);
}

bool TATimeClient::SntpAcceptable(const unsigned char* data, int length, TASntpMode mode) {
  if (data == nullptr || length != TASntpData::PacketSize) return false;
  const uint8_t head = data[TASntpData::OfsHeader];
  const int version = (head >> 3) & 7;
  const uint8_t stratum = data[TASntpData::OfsStratum];
  static const unsigned char kZero[8] = {};
  return (head & 7) == mode && (head >> 6) != liAlarm && version >= 1 && version <= 4 &&
         stratum >= 1 && stratum <= 15 &&
         std::memcmp(data + TASntpData::OfsTransTime, kZero, 8) != 0;
}

int TATimeClient::EarliestYear() {
  return kBuildYear;
}

void TATimeClient::CalcTime(const unsigned char* data, int length) {
  if (data != nullptr && length == 4) CalcTime(GetBe32(data));
}

void TATimeClient::CalcTime(uint32_t number) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    rawTime_ = number;
  }
  // No count of all zeros or all ones is a time: they are what a server sends that has
  // none (an unset value, a failed clock call), and the era rule would read both as the
  // seam of 2036. Nor is a time before this program was built.
  if (number == 0 || number == 0xFFFFFFFFu) return;
  const int64_t utcMs = EraSeconds(number) * 1000 - kNtpEpochToUnixMs;
  platform::DateTimeParts earliest;
  earliest.year = kBuildYear, earliest.month = 1, earliest.day = 1;
  if (utcMs < platform::partsToUnixMs(earliest)) return;
  AcceptTextTime(utcMs, 0);
}

void TATimeClient::CalcDayTime(const unsigned char* data, int length) {
  if (data == nullptr || length <= 0) {
    CalcDayTime(std::string());
    return;
  }
  const unsigned char* end = std::find(data, data + length, 0);
  CalcDayTime(std::string(reinterpret_cast<const char*>(data), end - data));
}

void TATimeClient::CalcNist(const unsigned char* data, int length) {
  if (data == nullptr || length <= 0) {
    CalcNist(std::string());
    return;
  }
  const unsigned char* end = std::find(data, data + length, 0);
  CalcNist(std::string(reinterpret_cast<const char*>(data), end - data));
}

int TATimeClient::FindTimeZone(const std::string& abbreviation) {
  for (const ZoneEntry& z : kZones) {
    if (!EqualsNoCase(abbreviation, z.name)) continue;
    std::string off = z.offset;
    int sign = 1;
    if (!off.empty() && off[0] == '-') {
      sign = -1;
      off.erase(0, 1);
    }
    int hours = ToInt(off.substr(0, off.size() - 2), 0);
    int minutes = ToInt(off.substr(off.size() - 2), 0);
    return (hours * 60 + minutes) * sign;
  }
  return -1;
}

void TATimeClient::CalcDayTime(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    receivedText_ = text;
  }
  std::string dayText, monthText, yearText, timeText, dateText, zoneText;
  bool haveDay = false, haveMonth = false, haveYear = false, haveZone = false;

  // Tokens end at a space or a "-". A "-" right before a number keeps it as the number's
  // sign when that number turns out to be the zone ("12:00:00 -0500").
  std::string rest = text;
  bool dashBefore = false;
  while (!rest.empty()) {
    rest = Lower(rest);
    std::string token;
    bool endedByDash = false;
    size_t p = rest.find_first_of(" -");
    if (p == std::string::npos) {
      token = rest;
      rest.clear();
    } else {
      token = rest.substr(0, p);
      endedByDash = rest[p] == '-';
      rest = Trim(rest.substr(p + 1));
    }
    size_t b = token.find_first_not_of(",;");
    token = b == std::string::npos ? std::string() : token.substr(b);
    size_t e = token.find_last_not_of(",;");
    token = e == std::string::npos ? std::string() : token.substr(0, e + 1);
    token = Trim(token);
    bool negativeSign = dashBefore;
    dashBefore = token.empty() ? (dashBefore || endedByDash) : endedByDash;
    if (token.empty()) continue;

    if (IsDigit(token[0])) {
      if (token.find(':') != std::string::npos) {
        timeText = token;
      } else if (token.find('.') != std::string::npos) {
        dateText = token;
        haveDay = haveMonth = haveYear = true;
      } else if (!haveDay) {
        dayText = token, haveDay = true;
      } else if (!haveMonth) {
        monthText = token, haveMonth = true;
      } else if (!haveYear) {
        yearText = token, haveYear = true;
      } else if (!haveZone) {
        zoneText = negativeSign ? "-" + token : token, haveZone = true;
      }
      continue;
    }
    if (token.size() > 1 && token[0] == '+' && IsDigit(token[1])) {
      // A numeric zone east of UTC ("+0100").
      if (!haveZone) zoneText = token, haveZone = true;
      continue;
    }
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    int month = 0;
    for (int i = 0; i < 12; ++i)
      if (token.compare(0, 3, kMonths[i]) == 0) month = i + 1;
    if (!haveMonth && month != 0) {
      monthText = std::to_string(month), haveMonth = true;
    } else if (!haveZone && FindTimeZone(token) != -1) {
      zoneText = token, haveZone = true;
    }
  }

  int day = 0, month = 0, year = 0;
  if (!dateText.empty()) {
    Triple d = SplitTriple(dateText, '.', 0, 0, 3000, 0, 0, false);
    day = d.a, month = d.b, year = d.c;
  } else {
    day = ToInt(dayText, 0);
    month = ToInt(monthText, 0);
    year = ToInt(yearText, 3000);
  }
  Triple t = SplitTriple(timeText, ':', 0, 0, 60, 0, 0, true);
  int hour = t.a, minute = t.b, second = t.c;

  int64_t zone = 0;
  if (!zoneText.empty()) {
    std::string z = Trim(zoneText);
    bool negative = !z.empty() && z[0] == '-';
    size_t s = z.find_first_not_of("-+");
    z = s == std::string::npos ? std::string() : z.substr(s);
    int known = FindTimeZone(z);
    if (known != -1) {
      zone = known;
    } else {
      size_t n = z.size();
      if (n == 2)
        zone = ToInt(z, 0);
      else if (n > 2)
        zone = int64_t{ToInt(z.substr(0, n - 2), 0)} * 60 + ToInt(z.substr(n - 2), 0);
      if (negative) zone = -zone;
    }
  }

  if (year < 0 || year >= 3000 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
      hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60)
    return;
  if (zone <= -kMaxZoneMinutes || zone >= kMaxZoneMinutes) return;
  if (year < 100) year += 2000;
  if (!platform::isValidDate(year, month, day)) return;

  platform::DateTimeParts parts;
  parts.year = year, parts.month = month, parts.day = day;
  parts.hour = hour, parts.minute = minute, parts.second = second, parts.millisecond = 0;
  int64_t utcMs = platform::partsToUnixMs(parts);
  utcMs -= int64_t{PresetTimeZone()} * 60000;
  utcMs -= zone * 60000;
  AcceptTextTime(utcMs, static_cast<int>(zone));
}

void TATimeClient::CalcNist(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    receivedText_ = text;
  }
  // "JJJJJ YY-MM-DD HH:MM:SS TT L H msADV UTC(NIST) OTM", fields apart by blanks. A line is
  // complete when it reaches the health field H, and only a healthy server (0) is believed:
  // a line cut off after the time, or from a server that knows it is off, sets no clock.
  enum { kDate = 1, kTime = 2, kHealth = 5 };
  std::vector<std::string> fields;
  for (size_t i = 0; i < text.size() && fields.size() <= kHealth;) {
    while (i < text.size() && IsBlank(static_cast<unsigned char>(text[i]))) ++i;
    size_t b = i;
    while (i < text.size() && !IsBlank(static_cast<unsigned char>(text[i]))) ++i;
    if (i > b) fields.push_back(text.substr(b, i - b));
  }
  if (fields.size() <= kHealth || fields[kHealth] != "0") return;
  const std::string& dateText = fields[kDate];
  const std::string& timeText = fields[kTime];
  Triple d = SplitTriple(dateText, '-', 100, 0, 0, 0, 0, false);
  int year = dateText.find('-') == std::string::npos ? 0 : d.a;
  int month = d.b, day = d.c;
  Triple t = SplitTriple(timeText, ':', 0, 0, 0, 0, 0, true);
  int hour = t.a, minute = t.b, second = t.c;

  if (year < 0 || year == 100 || year >= 10000 || month < 1 || month > 12 || day < 1 || day > 31 ||
      hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60)
    return;
  if (year < 100) year += 2000;
  if (!platform::isValidDate(year, month, day)) return;
  platform::DateTimeParts parts;
  parts.year = year, parts.month = month, parts.day = day;
  parts.hour = hour, parts.minute = minute, parts.second = second, parts.millisecond = 0;
  AcceptTextTime(platform::partsToUnixMs(parts), 0);
}

// =============================================================================================
// Activity: periodic queries and multicast listening

void TATimeClient::SetInterval(int ms) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    interval_ = ms;
  }
  // A running timer picks up the new period at once.
  std::shared_ptr<Worker> w = CurrentWorker();
  if (w) {
    uint64_t one = 1;
    (void)!::write(w->wakeFd, &one, sizeof one);
  }
}

void TATimeClient::SetActive(bool value) {
  std::lock_guard<std::recursive_mutex> guard(activeMu_);
  if (value == active_) return;
  if (!value) {
    std::shared_ptr<Worker> w = CurrentWorker();
    bool wasListening = w && w->listenFd >= 0;
    StopWorker();
    active_ = false;
    if (wasListening) busy_ = false;  // queries are possible again
    return;
  }
  bool listening = Protocol() == tpMulticastSntp;
  if (StartWorker(listening)) active_ = true;
}

bool TATimeClient::StartWorker(bool listening) {
  // A worker that stopped itself from one of its own events may still be finishing.
  if (workerThread_.joinable()) {
    if (workerThread_.get_id() == std::this_thread::get_id())
      workerThread_.detach();
    else
      workerThread_.join();
  }
  auto w = std::make_shared<Worker>();
  if (listening) {
    ResetError();
    w->listenFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (w->listenFd < 0) return Fail(esSocketError, errno);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kProtocolPort[tpMulticastSntp]);
    std::string localIp = LocalIp();
    if (!localIp.empty() && inet_pton(AF_INET, localIp.c_str(), &local.sin_addr) != 1)
      return Fail(esSocketError, EADDRNOTAVAIL);
    if (::bind(w->listenFd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      return Fail(esSocketError, errno);
    ip_mreq group{};
    inet_pton(AF_INET, MulticastGroup, &group.imr_multiaddr);
    group.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(w->listenFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
      // Without a route for the group (a network with no default route) it cannot be
      // joined, yet broadcasts to 255.255.255.255 still reach the port: say so once, and
      // listen for them.
      const int err = errno;
      Fail(esSocketError, err,
           std::string("The multicast group ") + MulticastGroup + " could not be joined (" +
               ErrnoText(err) + "); listening for broadcasts only");
    }
  }
  w->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (w->wakeFd < 0) return Fail(esSocketError, errno);
  if (listening) busy_ = true;  // no query while the port is ours
  {
    std::lock_guard<std::mutex> lock(mu_);
    worker_ = w;
  }
  workerThread_ = std::thread(&TATimeClient::WorkerLoop, this, w);
  return true;
}

void TATimeClient::StopWorker() {
  std::shared_ptr<Worker> w;
  {
    std::lock_guard<std::mutex> lock(mu_);
    w.swap(worker_);
  }
  if (w) {
    w->stop = true;
    uint64_t one = 1;
    (void)!::write(w->wakeFd, &one, sizeof one);
  }
  if (!workerThread_.joinable()) return;
  // From one of its own events the worker cannot be joined; it ends when the event returns
  // and its sockets close with its last reference.
  if (workerThread_.get_id() == std::this_thread::get_id())
    workerThread_.detach();
  else
    workerThread_.join();
}

void TATimeClient::WorkerLoop(std::shared_ptr<Worker> w) {
  while (!w->stop) {
    pollfd fds[2] = {{w->wakeFd, POLLIN, 0}, {w->listenFd, POLLIN, 0}};
    int timeout = -1;
    if (w->listenFd < 0) {
      int interval = Interval();
      timeout = interval > 0 ? interval : -1;
    }
    int r = ::poll(fds, w->listenFd >= 0 ? 2 : 1, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (w->stop) break;
    if (fds[0].revents) {
      uint64_t count;
      (void)!::read(w->wakeFd, &count, sizeof count);
      continue;
    }
    try {
      if (w->listenFd >= 0) {
        if (fds[1].revents) ReadDatagram(w->listenFd);
      } else if (r == 0) {
        GetTime();
      }
    } catch (...) {
      // A handler's exception must not end the process from this thread; the activity goes on.
    }
  }
}

void TATimeClient::OnTimer() {
  std::shared_ptr<Worker> w = CurrentWorker();
  if (w && w->listenFd >= 0) {
    int waiting = 0;
    if (::ioctl(w->listenFd, FIONREAD, &waiting) == 0 && waiting > 0) ReadDatagram(w->listenFd);
    return;
  }
  GetTime();
}

void TATimeClient::ReadDatagram(int fd) {
  unsigned char buf[100];
  sockaddr_in from{};
  socklen_t fromLen = sizeof from;
  ssize_t n =
      ::recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
  const int64_t receivedAt = SteadyUs();
  const int64_t arrivalUs = PreciseUtcUs() - (SteadyUs() - receivedAt);
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return;
    Fail(esSocketError, errno);
    return;
  }
  ResetError();
  {
    std::lock_guard<std::mutex> lock(mu_);
    serverAddress_ = Dotted(from.sin_addr);
    timeValid_ = false;
  }
  DecodeSntp(buf, static_cast<int>(n), true, arrivalUs);
  if (!TimeValid()) {
    Fail(esInvalidFormat, 0, kInvalidFormatText);
    return;
  }
  if (SetTime()) ApplyClock();
}
