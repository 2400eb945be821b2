#pragma once
#include <stdexcept>
#include <string>

namespace cipher {

// Why a stored password cannot be read, or a key cannot be had.
enum class CipherFault {
  NotBase64,      // "Invalid Base64 Character": the stored text is no Base64
  NotSealed,      // "Invalid file format": its bytes are not a password sealed under this key
  KeyUnreadable,  // the passphrase file exists but cannot be read (what() names it and why)
};

class CipherError : public std::runtime_error {
 public:
  CipherError(CipherFault fault, const std::string& what)
      : std::runtime_error(what), fault_(fault) {}
  CipherFault fault() const { return fault_; }

 private:
  CipherFault fault_;
};

}  // namespace cipher
