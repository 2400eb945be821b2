#pragma once
// A token of a Daytime answer and the classes it may have, private to the Daytime reader.
#include <string>

namespace kv::timeclient::daytime {

// The classes a token of a Daytime answer may have.
enum TokenClass : char {
  kDay = 'D',      // a number of one or two digits
  kYear = 'Y',     // a number of two or four digits
  kMonth = 'M',    // a month name, "dec" or "december"
  kWeekday = 'W',  // a weekday name, "thu" or "thursday"
  kTime = 'T',     // hh:mm or hh:mm:ss
  kDate = '.',     // dd.mm.yy or dd.mm.yyyy
  kZone = 'Z',     // an abbreviation, a signed offset, or UTC with an offset
  kBareZone = 'z'  // an unsigned offset of two (hours) or four (hhmm) digits
};

// One word of an answer with what it may be read as.
struct Token {
  std::string text;  // as written, lower-cased
  bool number = false;
  int value = 0;  // the number; the month of a month name
  bool month = false, weekday = false;
  bool time = false;
  int hms[3] = {0, 0, 0};
  bool date = false;
  int dmy[3] = {0, 0, 0};
  bool zone = false;
  int zoneMinutes = 0;
  bool bareZone = false;
  int bareZoneMinutes = 0;

  // Whether the token can stand where a shape has the class cls.
  bool Fits(char cls) const;
};

}  // namespace kv::timeclient::daytime
