// The readers of the Time (RFC 868), Daytime (RFC 867) and NIST answers, with the zone
// abbreviations a Daytime answer may carry.
//
// A Daytime answer has no fixed format, so it is read by a grammar: the text is cut into
// tokens, each token is given a class (a number, a time of day, a month or weekday name, a
// zone, ...), and the row of classes must be one of the shapes of kDaytimeShapes, word for
// word. A token no shape has room for, a word we do not know, a zone that names several
// zones: the answer is refused with the reason, never guessed at.
#include "components/time/ATextTimeDecoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <limits>
#include <string_view>
#include <vector>

#include "components/time/ASntpData.h"
#include "components/time/detail/Token.h"
#include "platform/core/datetime.h"
#include "platform/core/monthnames.h"
#include "platform/core/texttrim.h"

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A run of decimal digits of at most four, else -1 (no field of a date or zone is longer).
int SmallNumber(std::string_view s) {
  if (s.empty() || s.size() > 4) return -1;
  int v = 0;
  for (char c : s) {
    if (!IsDigit(c)) return -1;
    v = v * 10 + (c - '0');
  }
  return v;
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

// Two-digit years take the century RFC 867's own examples imply ("02 FEB 82" is 1982): 70
// to 99 are 19xx, the rest 20xx. A server whose clock was never set ("01 JAN 70") then
// names 1970, which the era rule refuses, instead of 2070.
int FullYear(int year, size_t digits) {
  if (digits != 2) return year;
  return year >= 70 ? 1900 + year : 2000 + year;
}

// A Daytime zone a day or more away from UTC is no zone at all.
constexpr int kMaxZoneMinutes = 24 * 60;

// The zones the earth has lie from 12 hours west of UTC to 14 hours east of it. An offset
// beyond them is no zone but a number read as one ("10 dec 26 12:00:00 2026": the year
// again, as 20 hours 26 minutes east).
bool OnEarth(int minutesEast) {
  return minutesEast >= -12 * 60 && minutesEast <= 14 * 60;
}

// Splits "a<sep>b[<sep>c]" into numbers of at most two digits; false for anything else.
bool SplitSmall(std::string_view s, char sep, int (&out)[3], int& parts, size_t& lastDigits) {
  parts = 0;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(s.find(sep, start), s.size());
    if (parts == 3) return false;
    const std::string_view part = s.substr(start, end - start);
    lastDigits = part.size();
    out[parts] = SmallNumber(part);
    if (out[parts] < 0) return false;
    ++parts;
    if (end == s.size()) return parts >= 2;
    start = end + 1;
  }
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

// Abbreviations that name several zones in common use: a Daytime answer that carries one
// could be hours off whichever we took (IST is India, Israel and Ireland; CST China and
// Central America; SAST South Africa and South Australia; PST Manila and the Pacific coast;
// CDT Havana's summer and Chicago's). The military letters are here
// because their signs were printed the wrong way round once and both readings are about.
constexpr const char* kAmbiguousZones[] = {
    "IST", "CST", "SAST", "EAST", "BST", "AST", "ADT", "GST", "CAT", "SST",  "NST", "ACST",
    "ACT", "WST", "CAST", "MT",   "IT",  "BT",  "NT",  "JT",  "WAT", "WAST", "A",   "N",
    "Y",   "M",   "FST",  "AWT",  "MMT", "HMT", "SET", "DNT", "PST", "CDT"};

// Zones the table lacks that today's zone database writes.
constexpr ZoneEntry kMoreZones[] = {
    {"MSK", "0300"},  {"MSD", "0400"},  {"AEDT", "1100"},  {"ACDT", "1030"}, {"SGT", "0800"},
    {"PKT", "0500"},  {"WIB", "0700"},  {"WITA", "0800"},  {"WIT", "0900"},  {"EEST", "0300"},
    {"WEST", "0100"}, {"CLT", "-0400"}, {"CLST", "-0300"}, {"PHT", "0800"},  {"ChST", "1000"},
    {"SAMT", "0400"}, {"IDT", "0300"},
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

int FindZone(const std::string& abbreviation) {
  for (const ZoneEntry& z : kZones)
    if (EqualsNoCase(abbreviation, z.name)) return OffsetMinutes(z.offset);
  return -1;
}

// ---- the Daytime grammar

using kv::timeclient::daytime::Token;
using enum kv::timeclient::daytime::TokenClass;

// Every shape an answer may have, as the classes of its tokens in order; a class followed by
// "?" may be missing. An answer is read when its tokens fit one row exactly.
struct DaytimeShape {
  const char* classes;
  const char* example;
};
constexpr DaytimeShape kDaytimeShapes[] = {
    {"W?DMYTZ?", "10 DEC 2026 14:05:09 UTC (ours), Thu, 10 Dec 2026 12:00:00 +0100"},
    {"DMYTz", "10 dec 2026 12:00:00 0230"},
    {"W?MDYTZ?", "Thursday, December 10, 2026 12:00:00-EST"},
    {"W?MDTY", "Thu Dec 10 12:00:00 2026"},
    {"W?MDTZY", "Thu Dec 10 12:00:00 UTC 2026"},
    {".TZ?", "10.12.2026 12:00:00"},
};

// An answer longer than any shape is refused before it is read further.
constexpr size_t kMaxTokens = 8;

constexpr const char* kWeekdays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
constexpr const char* kWeekdayNames[] = {"sunday",   "monday", "tuesday", "wednesday",
                                         "thursday", "friday", "saturday"};

// Minutes of an offset written after a sign: "5", "05", "0530", "530", "05:30". -1 when it is
// none, or a day or more.
int OffsetDigits(std::string_view s) {
  int hours = 0, minutes = 0;
  const size_t colon = s.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view h = s.substr(0, colon), m = s.substr(colon + 1);
    if (h.empty() || h.size() > 2 || m.size() != 2) return -1;
    hours = SmallNumber(h), minutes = SmallNumber(m);
  } else if (s.size() <= 2) {
    hours = SmallNumber(s);
  } else {
    const int v = SmallNumber(s);
    if (v < 0) return -1;
    hours = v / 100, minutes = v % 100;
  }
  if (hours < 0 || minutes < 0 || minutes >= 60) return -1;
  const int total = hours * 60 + minutes;
  return total < kMaxZoneMinutes ? total : -1;
}

// A token that Classify will take for a time of day.
bool IsTimeText(const std::string& w) {
  return !w.empty() && IsDigit(w[0]) && w.find(':') != std::string::npos;
}

bool IsUtcWord(const std::string& w) {
  return w == "utc" || w == "gmt" || w == "ut";
}

// Gives a token its classes; false, with the reason, for a token no class takes.
bool Classify(Token& t, std::string& reason) {
  const std::string& s = t.text;
  auto refuse = [&](const std::string& why) {
    reason = why;
    return false;
  };
  if (IsDigit(s[0])) {
    if (s.find_first_not_of("0123456789") == std::string::npos) {
      const int v = SmallNumber(s);
      if (v < 0) return refuse("the number '" + s + "' is too long");
      t.number = true;
      t.value = v;
      // An unsigned zone after the time: "05" is hours, "0230" hours and minutes.
      if (s.size() == 2 || s.size() == 4) {
        const int m = OffsetDigits(s);
        t.bareZone = m >= 0 && OnEarth(m);
        t.bareZoneMinutes = m;
      }
      return true;
    }
    int parts = 0;
    size_t lastDigits = 0;
    if (s.find(':') != std::string::npos) {
      if (!SplitSmall(s, ':', t.hms, parts, lastDigits) || lastDigits > 2)
        return refuse("'" + s + "' is no time of day");
      if (parts == 2) t.hms[2] = 0;  // hours and minutes alone
      t.time = true;
      return true;
    }
    if (s.find('.') != std::string::npos) {
      // The year may have four digits: split it off first.
      const size_t last = s.rfind('.');
      const std::string_view year = std::string_view(s).substr(last + 1);
      int dm[3];
      size_t digits = 0;
      if (year.size() != 2 && year.size() != 4) return refuse("'" + s + "' is no date");
      if (!SplitSmall(std::string_view(s).substr(0, last), '.', dm, parts, digits) || parts != 2)
        return refuse("'" + s + "' is no date");
      const int y = SmallNumber(year);
      if (y < 0) return refuse("'" + s + "' is no date");
      t.dmy[0] = dm[0], t.dmy[1] = dm[1], t.dmy[2] = FullYear(y, year.size());
      t.date = true;
      return true;
    }
    return refuse("'" + s + "' is not understood");
  }
  if (s[0] == '+' || s[0] == '-') {
    const int m = OffsetDigits(std::string_view(s).substr(1));
    if (m < 0) return refuse("the offset '" + s + "' is not understood");
    t.zone = true;
    t.zoneMinutes = s[0] == '-' ? -m : m;
    if (!OnEarth(t.zoneMinutes)) return refuse("the offset '" + s + "' is no zone on earth");
    return true;
  }
  if (s.size() >= 3) {
    if (const int month = platform::MonthFromName(s)) {
      t.month = true;
      t.value = month;
      return true;
    }
    for (int i = 0; i < 7; ++i)
      if (s == kWeekdays[i] || s == kWeekdayNames[i]) {
        t.weekday = true;
        t.value = i;
        return true;
      }
  }
  for (char c : s)
    if (!IsLetter(c)) return refuse("the word '" + s + "' is not understood");
  if (FindZone(s) == -1 && !IsAmbiguousZone(s) && !IsMoreZone(s))
    return refuse("the word '" + s + "' is not understood");
  const std::optional<int> zone = TATextTimeDecoder::DaytimeZone(s);
  if (!zone) return refuse("the zone '" + s + "' names several zones");
  t.zone = true;
  t.zoneMinutes = *zone;
  return true;
}

// Cuts an answer into its tokens. Blanks, commas and semicolons separate; so does a "-"
// before a word ("12:00:00-PST") or after a month name ("10-dec-2026"). A "-" or "+" before
// a number that follows a blank, a time or UTC is the sign of an offset ("12:00:00 -05:00",
// "UTC-5"). False, with the reason, for an answer of more tokens than any shape has.
bool Tokenize(const std::string& text, std::vector<Token>& tokens, std::string& reason) {
  const std::string s = Lower(text);
  size_t i = 0;
  bool blankBefore = true;
  while (i < s.size()) {
    const char c = s[i];
    if (static_cast<unsigned char>(c) <= ' ' || c == ',' || c == ';') {
      ++i;
      blankBefore = true;
      continue;
    }
    if (c == '-' || c == '+') {
      const bool digitAfter = i + 1 < s.size() && IsDigit(s[i + 1]);
      const Token* prev = tokens.empty() ? nullptr : &tokens.back();
      const bool signs =
          digitAfter &&
          (blankBefore || (prev && (IsTimeText(prev->text) || IsUtcWord(prev->text))));
      if (!signs) {
        if (c == '+') {
          reason = "a '+' stands where no offset may";
          return false;
        }
        // A "-" that is no sign joins two parts of one date or a time and its zone, and
        // nothing else: a dash dropped anywhere else would leave the text read as if it had
        // not been there ("--5", "-+5", "EST-05").
        const bool letterAfter = i + 1 < s.size() && IsLetter(s[i + 1]);
        const bool digitBefore = i > 0 && IsDigit(s[i - 1]);
        const bool afterMonth = !blankBefore && prev != nullptr && prev->text.size() >= 3 &&
                                platform::MonthFromName(prev->text) != 0;
        if (!((letterAfter && !blankBefore && (digitBefore || afterMonth)) ||
              (digitAfter && afterMonth))) {
          reason = "a '-' stands where it joins nothing";
          return false;
        }
        ++i;
        blankBefore = true;
        continue;
      }
    }
    // A token runs to the next separator; a sign only at its start, and a "-" ends a word
    // or a time ("12:00:00-0500", "utc-5").
    size_t end = i + 1;
    while (end < s.size()) {
      const char e = s[end];
      if (static_cast<unsigned char>(e) <= ' ' || e == ',' || e == ';' || e == '+') break;
      if (e == '-') break;
      ++end;
    }
    if (tokens.size() == kMaxTokens) {
      reason = "more words than a date and time have";
      return false;
    }
    Token t;
    t.text = s.substr(i, end - i);
    tokens.push_back(std::move(t));
    i = end;
    blankBefore = false;
  }
  return true;
}

// Whether tokens[from...] fit the classes of `shape` from its position `at` to its end.
bool FitsShape(const std::vector<Token>& tokens, size_t from, const char* shape,
               std::vector<char>& taken) {
  if (*shape == '\0') return from == tokens.size();
  const char cls = shape[0];
  const bool optional = shape[1] == '?';
  const char* next = shape + (optional ? 2 : 1);
  if (from < tokens.size() && tokens[from].Fits(cls)) {
    taken.push_back(cls);
    if (FitsShape(tokens, from + 1, next, taken)) return true;
    taken.pop_back();
  }
  return optional && FitsShape(tokens, from, next, taken);
}

// The fields of a NIST line, "JJJJJ YY-MM-DD HH:MM:SS TT L H msADV UTC(NIST) OTM", apart by
// blanks.
struct NistField {
  enum : size_t {
    DayNumber = 0,
    Date = 1,
    Time = 2,
    Daylight = 3,
    Leap = 4,
    Health = 5,
    Advance = 6,
    Label = 7,
    Mark = 8,
    Count = 9
  };
};

// Why an answer without a word names no time: nothing came, or bytes that are no text.
std::string NoText(const std::string& text) {
  if (text.empty()) return "the answer is empty";
  return "the answer holds no text, only " + std::to_string(text.size()) +
         (text.size() == 1 ? " blank or control byte" : " blank or control bytes");
}

// The fields of a line, at most one past its last.
std::vector<std::string> NistFields(const std::string& text) {
  std::vector<std::string> fields;
  for (size_t i = 0; i < text.size() && fields.size() <= NistField::Count;) {
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    size_t b = i;
    while (i < text.size() && static_cast<unsigned char>(text[i]) > ' ') ++i;
    if (i > b) fields.push_back(text.substr(b, i - b));
  }
  return fields;
}

// The fields after the health move no clock, but a line is read whole or not at all: each
// that is there must be what it is (the advance in ms, the lab's label, the on-time mark).
constexpr bool (*kNistTail[])(const std::string&) = {
    [](const std::string& f) {
      const size_t dot = f.find('.');
      const std::string_view whole = std::string_view(f).substr(0, dot);
      const std::string_view tenths =
          dot == std::string::npos ? std::string_view("0") : std::string_view(f).substr(dot + 1);
      return SmallNumber(whole) >= 0 && !tenths.empty() && tenths.size() <= 3 &&
             SmallNumber(tenths) >= 0;
    },
    [](const std::string& f) {
      if (f.size() < 6 || f.compare(0, 4, "UTC(") != 0 || f.back() != ')') return false;
      return std::all_of(f.begin() + 4, f.end() - 1, [](char c) { return c >= 'A' && c <= 'Z'; });
    },
    [](const std::string& f) { return f == "*" || f == "#"; },
};

// Why the fields are no complete line from a healthy server; empty when they are. A line is
// complete when it reaches the health field, and only a healthy server (0) is believed: a
// line cut off after the time, or from a server that knows it is off, sets no clock.
std::string NistShapeFault(const std::vector<std::string>& fields) {
  if (fields.size() <= NistField::Health) return "the line ends before its health field";
  if (fields.size() > NistField::Count)
    return "'" + fields[NistField::Count] + "' stands after the end of the line";
  for (size_t i = NistField::Advance; i < fields.size(); ++i)
    if (!kNistTail[i - NistField::Advance](fields[i]))
      return "'" + fields[i] + "' is not understood";
  if (fields[NistField::Health] != "0")
    return "the server reports its health as " + fields[NistField::Health];
  // The fields between the time and the health are read too, though they move no clock: a
  // line whose daylight code is not two digits or whose leap flag is not 0 to 3 is no NIST
  // line, whatever its first fields look like.
  const std::string& daylight = fields[NistField::Daylight];
  const std::string& leap = fields[NistField::Leap];
  if (daylight.size() != 2 || !IsDigit(daylight[0]) || !IsDigit(daylight[1]) || leap.size() != 1 ||
      leap[0] < '0' || leap[0] > '3')
    return "'" + daylight + " " + leap + "' is no daylight code and leap flag";
  return std::string();
}

// The moment the date and time fields name, checked against the day number; the fault, or
// empty with *utcMs set.
std::string NistMoment(const std::vector<std::string>& fields, int64_t* utcMs) {
  const std::string& dateText = fields[NistField::Date];
  const std::string& timeText = fields[NistField::Time];
  // The year may have two or four digits; month and day have one or two.
  const size_t dash = dateText.find('-');
  int md[3], hms[3] = {0, 0, 0}, parts = 0;
  size_t digits = 0;
  const std::string yearText = dateText.substr(0, dash);
  const int yearNumber = dash == std::string::npos ? -1 : SmallNumber(yearText);
  if (yearNumber < 0 || (yearText.size() != 2 && yearText.size() != 4) ||
      !SplitSmall(std::string_view(dateText).substr(dash + 1), '-', md, parts, digits) ||
      parts != 2)
    return "'" + dateText + "' is no date";
  if (!SplitSmall(timeText, ':', hms, parts, digits) || digits > 2)
    return "'" + timeText + "' is no time of day";
  if (parts == 2) hms[2] = 0;
  const int year = FullYear(yearNumber, yearText.size()), month = md[0], day = md[1];
  if (hms[0] >= 24 || hms[1] >= 60 || hms[2] >= 60 || !platform::isValidDate(year, month, day))
    return "no such date or time of day";
  platform::DateTimeParts p;
  p.year = year, p.month = month, p.day = day;
  p.hour = hms[0], p.minute = hms[1], p.second = hms[2], p.millisecond = 0;
  const int64_t ms = platform::partsToUnixMs(p);
  // The day number says which day the date means; a line whose two disagree is refused,
  // whichever of them is wrong.
  constexpr int64_t kUnixEpochDayNumber = 40587;  // 1970-01-01
  const int64_t dayNumber =
      (ms >= 0 ? ms / 86400000 : (ms - 86399999) / 86400000) + kUnixEpochDayNumber;
  const std::string& dayText = fields[NistField::DayNumber];
  if (!std::all_of(dayText.begin(), dayText.end(), IsDigit) || ToInt(dayText, -1) != dayNumber)
    return "the day number " + dayText + " is not the day of " + dateText;
  *utcMs = ms;
  return std::string();
}

}  // namespace

TATextTime TATextTimeDecoder::Time(uint32_t count) {
  TATextTime r;
  r.Valid = true;
  r.UtcMs = kv::timeclient::EraSeconds(count) * 1000 - kv::timeclient::kNtpEpochToUnixMs;
  return r;
}

int TATextTimeDecoder::FindTimeZone(const std::string& abbreviation) {
  return FindZone(abbreviation);
}

std::optional<int> TATextTimeDecoder::DaytimeZone(const std::string& zone) {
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
  if (minutes >= kMaxZoneMinutes || !OnEarth(negative ? -minutes : minutes)) return std::nullopt;
  return negative ? -minutes : minutes;
}

bool TATextTimeDecoder::OneLine(const std::string& answer, std::string& reason) {
  size_t end = answer.size();
  while (end > 0 && answer[end - 1] == '\0') --end;
  if (answer.find('\0') < end) {
    reason = "a zero byte stands inside the answer";
    return false;
  }
  // The first line is where the first word is; after its end only blanks may follow.
  const auto word = [](char c) { return static_cast<unsigned char>(c) > ' '; };
  const auto lineEnd = [](char c) { return c == '\r' || c == '\n'; };
  const auto first = std::find_if(answer.begin(), answer.begin() + end, word);
  const auto after = std::find_if(first, answer.begin() + end, lineEnd);
  if (std::find_if(after, answer.begin() + end, word) != answer.begin() + end) {
    reason = "a second line follows the first";
    return false;
  }
  return true;
}

TATextTime TATextTimeDecoder::Daytime(const std::string& text, int presetZoneMinutes) {
  TATextTime r;
  if (!OneLine(text, r.Reason)) return r;
  std::vector<Token> tokens;
  if (!Tokenize(text, tokens, r.Reason)) return r;
  if (tokens.empty()) {
    r.Reason = NoText(text);
    return r;
  }
  for (Token& t : tokens)
    if (!Classify(t, r.Reason)) return r;
  // UTC and the offset after it are one zone, with or without a blank between: "UTC -5" is
  // five hours behind UTC, as "UTC-5" is.
  for (size_t i = 0; i + 1 < tokens.size(); ++i)
    if (IsUtcWord(tokens[i].text) &&
        (tokens[i + 1].text[0] == '-' || tokens[i + 1].text[0] == '+')) {
      tokens[i].zoneMinutes = tokens[i + 1].zoneMinutes;
      tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
  std::vector<char> taken;
  const DaytimeShape* shape = nullptr;
  for (const DaytimeShape& s : kDaytimeShapes) {
    taken.clear();
    if (FitsShape(tokens, 0, s.classes, taken)) {
      shape = &s;
      break;
    }
  }
  if (shape == nullptr) {
    r.Reason = "no date and time of day in a form we read";
    return r;
  }
  int year = 0, month = 0, day = 0, zone = 0, weekday = -1;
  const int* hms = nullptr;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    switch (taken[i]) {
      case kDay:
        day = t.value;
        break;
      case kYear:
        year = FullYear(t.value, t.text.size());
        break;
      case kMonth:
        month = t.value;
        break;
      case kWeekday:
        weekday = t.value;
        break;
      case kTime:
        hms = t.hms;
        break;
      case kDate:
        day = t.dmy[0], month = t.dmy[1], year = t.dmy[2];
        break;
      case kZone:
        zone = t.zoneMinutes;
        break;
      case kBareZone:
        zone = t.bareZoneMinutes;
        break;
      default:
        break;
    }
  }
  if (hms == nullptr || hms[0] >= 24 || hms[1] >= 60 || hms[2] >= 60 ||
      !platform::isValidDate(year, month, day)) {
    r.Reason = "no such date or time of day";
    return r;
  }
  platform::DateTimeParts parts;
  parts.year = year, parts.month = month, parts.day = day;
  const int64_t dayMs = platform::partsToUnixMs(parts);
  // A weekday is read as the date is: one that is not the date's own says the text is wrong
  // somewhere, and no part of it can be trusted more than another.
  if (weekday >= 0) {
    const int64_t days = (dayMs >= 0 ? dayMs : dayMs - 86399999) / 86400000;
    const int own = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1 January 1970: Thursday
    if (own != weekday) {
      r.Reason = std::string("'") + kWeekdays[weekday] + "' is not the weekday of that date";
      return r;
    }
  }
  parts.hour = hms[0], parts.minute = hms[1], parts.second = hms[2], parts.millisecond = 0;
  const int64_t utcMs =
      platform::partsToUnixMs(parts) - int64_t{presetZoneMinutes} * 60000 - int64_t{zone} * 60000;
  r = {true, utcMs, zone, ""};
  // Blanks and empty lines in front of the text carry no time, and may have left before the
  // time was made: the answer stands for the first byte of its text.
  r.DatedAt =
      static_cast<size_t>(std::find_if(text.begin(), text.end(),
                                       [](char c) { return static_cast<unsigned char>(c) > ' '; }) -
                          text.begin());
  return r;
}

TATextTime TATextTimeDecoder::Nist(const std::string& text) {
  TATextTime r;
  if (!OneLine(text, r.Reason)) return r;
  const std::vector<std::string> fields = NistFields(text);
  r.Reason = fields.empty() ? NoText(text) : NistShapeFault(fields);
  if (!r.Reason.empty()) return r;
  int64_t utcMs = 0;
  r.Reason = NistMoment(fields, &utcMs);
  if (!r.Reason.empty()) return r;
  r = {true, utcMs, 0, ""};
  // The line holds one mark at most, its last field; without it the line's end stands where
  // the mark would have come.
  const size_t last = text.find_last_not_of(std::string(" \t\r\n\0", 5));
  r.DatedAt = fields.size() > NistField::Mark ? text.find_last_of("*#")
                                              : std::min(last + 1, text.size() - 1);
  return r;
}
