// The decoders of the Time (RFC 868), Daytime (RFC 867) and NIST answers, with the zone
// abbreviations a Daytime answer may carry.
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
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "components/time/ATimeClient.h"
#include "components/time/detail/TimeClientCommon.h"
#include "platform/clock.h"
#include "platform/texttrim.h"

using namespace kv::timeclient;

namespace {

// ---- text helpers of the decoders (byte-wise, as the answers are plain ASCII)

bool IsBlank(unsigned char c) {
  return c <= ' ';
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

// A Daytime zone beyond a day away from UTC is no zone at all.
constexpr int kMaxZoneMinutes = 24 * 60;

// Abbreviations that name several zones in common use: a Daytime answer that carries one
// could be hours off whichever we took (IST is India, Israel and Ireland; CST China and
// Central America; SAST South Africa and South Australia). The military letters are here
// because their signs were printed the wrong way round once and both readings are about.
constexpr const char* kAmbiguousZones[] = {
    "IST",  "CST", "SAST", "EAST", "BST", "AST", "ADT", "GST", "CAT", "SST", "NST",
    "ACST", "ACT", "WST",  "CAST", "MT",  "IT",  "BT",  "NT",  "JT",  "WAT", "WAST",
    "A",    "N",   "Y",    "M",    "FST", "AWT", "MMT", "HMT", "SET", "DNT"};

// Zones the table lacks that today's zone database writes.
constexpr ZoneEntry kMoreZones[] = {
    {"MSK", "0300"},   {"MSD", "0400"},  {"AEDT", "1100"}, {"ACDT", "1030"},
    {"SGT", "0800"},   {"PKT", "0500"},  {"WIB", "0700"},  {"WITA", "0800"},
    {"WIT", "0900"},   {"EEST", "0300"}, {"WEST", "0100"}, {"CLT", "-0400"},
    {"CLST", "-0300"}, {"PHT", "0800"},  {"ChST", "1000"}, {"SAMT", "0400"},
};

bool IsAmbiguousZone(const std::string& token) {
  for (const char* z : kAmbiguousZones)
    if (EqualsNoCase(token, z)) return true;
  return false;
}

bool IsMoreZone(const std::string& token) {
  for (const ZoneEntry& e : kMoreZones)
    if (EqualsNoCase(token, e.name)) return true;
  return false;
}

int OffsetMinutes(const char* text) {
  std::string off = text;
  int sign = 1;
  if (!off.empty() && off[0] == '-') {
    sign = -1;
    off.erase(0, 1);
  }
  return (ToInt(off.substr(0, off.size() - 2), 0) * 60 + ToInt(off.substr(off.size() - 2), 0)) *
         sign;
}

}  // namespace

void TATimeClient::CalcTime(const unsigned char* data, int length) {
  if (data != nullptr && length == 4) CalcTime(GetBe32(data));
}

void TATimeClient::CalcTime(uint32_t number) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    rawTime_ = number;
  }
  AcceptTextTime(EraSeconds(number) * 1000 - kNtpEpochToUnixMs, 0, number);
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
  for (const ZoneEntry& z : kZones)
    if (EqualsNoCase(abbreviation, z.name)) return OffsetMinutes(z.offset);
  return -1;
}

std::optional<int> TATimeClient::DaytimeZone(const std::string& zone) {
  std::string z = platform::TrimBlanks(zone);
  if (z.empty()) return std::nullopt;
  // "GMT+1", "UTC-5", "UTC+0530": UTC and a signed offset, the sign as written (UTC-5 is 5
  // hours behind UTC). POSIX TZ strings ("EST5EDT", "<+03>-3") count the other way and are
  // not taken: they fall through to the names below, which know none of them.
  for (const char* utc : {"GMT", "UTC", "UT"}) {
    const size_t n = std::strlen(utc);
    if (z.size() > n + 1 && EqualsNoCase(z.substr(0, n), utc) && (z[n] == '+' || z[n] == '-'))
      return IsDigit(z[n + 1]) ? DaytimeZone(z.substr(n)) : std::nullopt;
  }
  const bool negative = z[0] == '-';
  const bool numeric = negative || z[0] == '+' || IsDigit(z[0]);
  if (!numeric) {
    if (IsAmbiguousZone(z)) return std::nullopt;
    for (const ZoneEntry& e : kMoreZones)
      if (EqualsNoCase(z, e.name)) return OffsetMinutes(e.offset);
    const int known = FindTimeZone(z);
    if (known == -1) return std::nullopt;
    return known;
  }
  z.erase(0, z[0] == '-' || z[0] == '+' ? 1 : 0);
  const size_t n = z.size();
  if (n == 0 || n > 4) return std::nullopt;
  for (char c : z)
    if (!IsDigit(c)) return std::nullopt;
  // "-03", "+5": hours; "0530", "-0300": hours and minutes.
  int minutes =
      n <= 2 ? ToInt(z, 0) * 60 : ToInt(z.substr(0, n - 2), 0) * 60 + ToInt(z.substr(n - 2), 0);
  if (n > 2 && ToInt(z.substr(n - 2), 0) >= 60) return std::nullopt;
  if (minutes >= kMaxZoneMinutes) return std::nullopt;
  return negative ? -minutes : minutes;
}

void TATimeClient::CalcDayTime(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    receivedText_ = text;
  }
  std::string dayText, monthText, yearText, timeText, dateText, zoneText;
  bool haveDay = false, haveMonth = false, haveYear = false, haveZone = false;
  // "UTC-5" comes as "utc" ended by the dash, then the hours; any other zone name followed
  // by a dash and a number is a POSIX TZ string ("CET-1CEST"), which is refused.
  bool offsetFollows = false, posixZone = false;

  // Tokens end at a space or a "-". A "-" right before a number keeps it as the number's
  // sign when that number turns out to be the zone ("12:00:00 -0500"). The text is walked
  // once by position: an answer of many short tokens costs no more than its length.
  const std::string lower = Lower(text);
  size_t pos = 0, end = lower.size();
  bool trimmedEnd = false;
  bool dashBefore = false;
  while (pos < end) {
    std::string token;
    bool endedByDash = false;
    size_t p = lower.find_first_of(" -", pos);
    if (p == std::string::npos || p >= end) {
      token = lower.substr(pos, end - pos);
      pos = end;
    } else {
      token = lower.substr(pos, p - pos);
      endedByDash = lower[p] == '-';
      // What follows a separator is read without the blanks around it.
      pos = p + 1;
      if (!trimmedEnd) {
        while (end > pos && IsBlank(static_cast<unsigned char>(lower[end - 1]))) --end;
        trimmedEnd = true;
      }
      while (pos < end && IsBlank(static_cast<unsigned char>(lower[pos]))) ++pos;
    }
    size_t b = token.find_first_not_of(",;");
    token = b == std::string::npos ? std::string() : token.substr(b);
    size_t e = token.find_last_not_of(",;");
    token = e == std::string::npos ? std::string() : token.substr(0, e + 1);
    token = platform::TrimBlanks(token);
    bool negativeSign = dashBefore;
    dashBefore = token.empty() ? (dashBefore || endedByDash) : endedByDash;
    if (token.empty()) continue;

    const bool offsetHere = offsetFollows && negativeSign;
    offsetFollows = false;
    if (IsDigit(token[0])) {
      if (offsetHere) {
        const bool utc = zoneText == "utc" || zoneText == "gmt" || zoneText == "ut";
        if (utc && token.find_first_not_of("0123456789") == std::string::npos)
          zoneText += "-" + token;
        else
          posixZone = true;
      } else if (token.find(':') != std::string::npos) {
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
    } else if (!haveZone &&
               (FindTimeZone(token) != -1 || IsAmbiguousZone(token) || IsMoreZone(token))) {
      zoneText = token, haveZone = true;
      offsetFollows = endedByDash;
    } else if (!haveZone && !timeText.empty()) {
      // What stands right after the time is the zone, whatever its form ("gmt+1",
      // "est5edt"): DaytimeZone reads it or refuses it, and it is never taken as UTC.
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
  if (posixZone) return;
  if (!zoneText.empty()) {
    const std::optional<int> read = DaytimeZone(zoneText);
    if (!read) return;
    zone = *read;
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
