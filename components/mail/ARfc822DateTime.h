#pragma once
// The mail date: TARfc822DateTime, one date and time with its zone offset in the two text
// forms of internet mail (the header date of RFC 822 and the internal date of RFC 2060).
#include <string>

#include "components/mail/ERfc822DateError.h"
#include "platform/core/datetime.h"

// One date and time with a zone offset. The fields are the master state: they may be set one
// by one (each write carries them into range and recomputes the value), and the texts are
// rebuilt only by a DateTime or TimeZone write. The parsers take what they can read and
// leave the rest; they never fail.
//
// Texts: Rfc822Date 'Tue, 05 Dec 2006 14:03:09 +0100', Rfc2060Date '5-Dec-2006 14:03:09 +0100'.
class TARfc822DateTime {
 public:
  using TDateTime = platform::TDateTime;

  // The zone of this moment (minutes east of UTC, taken once) and the current local time,
  // both from the process's clock (real or simulated); empty texts and fields when that
  // time lies beyond year 9999. Never throws.
  TARfc822DateTime();

  int Day() const { return day_; }
  int Month() const { return month_; }
  int Year() const { return year_; }
  int Hour() const { return hour_; }
  int Minute() const { return minute_; }
  int Second() const { return second_; }
  // Each field write stores the value, then carries the fields into range and recomputes the
  // value (the texts stay). Throws ERfc822DateError when the result is no valid date.
  void SetDay(int value);
  void SetMonth(int value);
  void SetYear(int value);
  void SetHour(int value);
  void SetMinute(int value);
  void SetSecond(int value);

  // Offset of the local time from UTC in minutes, positive east of Greenwich.
  int TimeZone() const { return timeZone_; }
  // Moves Minute by the change of offset (without carrying it) and rebuilds the texts from
  // the unchanged value: the texts then show the same clock time with the new offset.
  void SetTimeZone(int minutes);

  // Carries the fields into range and returns the value they form (days since 1899-12-30).
  // The texts are not rebuilt. Throws ERfc822DateError when the fields form no valid date.
  TDateTime DateTime();
  // Stores the value, splits it into the fields (milliseconds dropped) and rebuilds the
  // texts. Throws ERfc822DateError for a value that is no date (not finite, before year 1
  // or after 9999).
  void SetDateTime(TDateTime value);

  const std::string& Rfc822Date() const { return rfc822Date_; }
  // Reads an RFC 822 date ("Tue, 05 Dec 2006 14:03:09 +0100", zone names UT, GMT, EST ...
  // and the military letters too); sets the fields it reaches and keeps the text. An empty
  // text changes nothing.
  void SetRfc822Date(const std::string& text);
  const std::string& Rfc2060Date() const { return rfc2060Date_; }
  // Reads an RFC 2060 date ("5-Dec-2006 14:03:09 +0100"); zone names are not recognised.
  void SetRfc2060Date(const std::string& text);

  // Length of Month in Year (Gregorian); 31 for a Month outside 1..12.
  int DaysInMonth() const;
  // Rebuilds both texts from the value, Month and TimeZone.
  void UpdateDateStrings();

 private:
  void Normalize();

  TDateTime value_ = 0;
  int day_ = 0, month_ = 0, year_ = 0, hour_ = 0, minute_ = 0, second_ = 0;
  int timeZone_ = 0;
  std::string rfc822Date_, rfc2060Date_;
};
