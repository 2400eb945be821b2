#pragma once
#include <stdexcept>

namespace cipher {

// "Invalid Base64 Character", "Invalid file format", or a passphrase file that exists but
// cannot be read.
class CipherError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace cipher
