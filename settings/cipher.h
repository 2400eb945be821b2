#pragma once
// The cipher of the stored passwords. A password is kept in the registry as Base64 text (no
// line breaks) of DES blocks in ECB mode: every whole 8-byte block of the plain text, then
// one more block holding the 0 to 7 remaining bytes, zero-filled, its last byte the count of
// those bytes. The DES key is the first 8 bytes of the MD5 digest of a passphrase.
//
// The passphrase is a site setting outside the hives: the file "cipher.key" in the
// platform's settings folder (/etc/kelvane/cipher.key, or $KELVANE_ROOT/etc/cipher.key),
// owned by root, group kelvane, mode 0640. Its bytes are the passphrase; a line end at its
// end is not part of it. Without the file the passphrase is "qorPadeLuvX", so passwords
// stored by any installation that never set one keep reading. Changing it makes every stored
// password unreadable: enter them again after a change.
//
// Failures: a stored text or a passphrase file that cannot be read throws CipherError (a
// std::runtime_error) with the class library's text.
#include <array>
#include <cstdint>
#include <string>

#include "settings/CipherError.h"

namespace cipher {

inline constexpr const char* kDefaultPassphrase = "qorPadeLuvX";

using DesKey = std::array<uint8_t, 8>;

// Where the site's passphrase is kept.
std::string passphrasePath();
// The site's passphrase, read afresh: the file's content or the default when there is no
// file. Throws CipherError when the file exists but cannot be read.
std::string passphrase();
// First 8 bytes of MD5(passphrase).
DesKey keyFromPassphrase(const std::string& passphrase);

// Plain bytes -> stored text; empty stays empty.
std::string encryptString(const std::string& plain, const DesKey& key);
// Stored text -> plain bytes; empty stays empty. Throws CipherError "Invalid Base64
// Character" for text that is not Base64, "Invalid file format" for fewer than 8 bytes or a
// final block whose count is above 7. Bytes after the last whole block are ignored.
std::string decryptString(const std::string& stored, const DesKey& key);

}  // namespace cipher
