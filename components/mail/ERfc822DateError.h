#pragma once
#include <stdexcept>

// Raised when the broken-down fields do not form a date and time that can be encoded
// (a year outside 1..9999, day 31 of a month of 30 days left by the month carry, ...).
class ERfc822DateError : public std::range_error {
 public:
  using std::range_error::range_error;
};
