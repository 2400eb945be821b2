#pragma once
// The readers of the answers that carry no SNTP packet: the Time protocol's count of seconds
// (RFC 868), the Daytime protocol's line of text (RFC 867, in no fixed format) and the NIST
// daytime line. They know nothing of sockets or of the client's state: each takes what
// arrived and says what time it names, or why it names none. The time client calls them and
// puts what they read through the acceptance rules that every time passes (ATimeGate.h).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// What one answer names.
struct TATextTime {
  bool Valid = false;
  int64_t UtcMs = 0;   // the time named, Unix ms UTC
  int Zone = 0;        // the answer's zone, minutes east of UTC (Daytime only)
  std::string Reason;  // why the answer names no time, for the log; empty when Valid
  // The byte whose arrival the time stands for: the first of a Time answer or of a Daytime
  // text (not the blanks in front of it), as its server makes it before it sends it; a NIST
  // line's on-time mark, which its server sends to arrive at the second named (where the line
  // ends, when it stops before its mark).
  size_t DatedAt = 0;
};

class TATextTimeDecoder {
 public:
  // A Time answer: seconds since 1900, in the era that lies nearest to today's.
  static TATextTime Time(uint32_t count);
  // A Daytime line. presetZoneMinutes (east of UTC) is the zone the user says the server
  // keeps; it applies on top of a zone the answer names.
  static TATextTime Daytime(const std::string& text, int presetZoneMinutes);
  // A NIST line: "JJJJJ YY-MM-DD HH:MM:SS TT L H msADV UTC(NIST) OTM".
  static TATextTime Nist(const std::string& text);
  // Whether a Daytime or NIST answer, whole as the server sent it (every byte of the
  // datagram, or all a TCP server sent before it closed), is one line of text: blanks and
  // line ends may stand before it and after it, zero bytes at its very end (a terminator);
  // a zero byte inside it or words after its line end refuse it, with the reason. Another
  // reader would stop at either and read another time than we would. Daytime and Nist ask it
  // first, so every path that reads such an answer keeps this rule.
  static bool OneLine(const std::string& answer, std::string& reason);

  // Minutes east of UTC of an abbreviation of the classic zone table (any letter case), -1
  // when it is not there.
  static int FindTimeZone(const std::string& abbreviation);
  // The zone of a Daytime answer in minutes east of UTC: a numeric offset ("+0530", "-03",
  // two digits being hours), UTC with an offset ("UTC-5") or an abbreviation that names one
  // zone only. Nothing for an abbreviation we do not know or that names several zones, so
  // that no answer is read hours off.
  static std::optional<int> DaytimeZone(const std::string& zone);
};
