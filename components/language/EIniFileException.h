#pragma once
#include <stdexcept>

// "Unable to write to <file>": Save could not write the language file.
class EIniFileException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
