#pragma once
// The cipher of the stored passwords. A password is kept in the registry as Base64 text (no
// line breaks) of DES blocks in ECB mode: every whole 8-byte block of the plain text, then
// one more block holding the 0 to 7 remaining bytes, zero-filled, its last byte the count of
// those bytes. The DES key is the first 8 bytes of the MD5 digest of a passphrase.
//
// The passphrase is a site setting outside the hives: the file "cipher.key" in the
// platform's settings folder (/etc/kelvane/cipher.key, or $KELVANE_ROOT/etc/cipher.key),
// owned by root, group kelvane, mode 0640. Its bytes are the passphrase; a line end at its
// end is not part of it. A new installation makes a random passphrase of its own there
// (dist/kelvane-setup), so a copy of the hives alone gives no password away; an upgrade keeps
// the file it finds. Without the file the passphrase is the one every earlier build wrote,
// so what a machine without one stored keeps reading. Changing it makes every stored password
// unreadable (a load reads each as empty and names it): enter them again after a change.
//
// Failures: a stored text or a passphrase file that cannot be read throws CipherError (a
// std::runtime_error) with the class library's text and the kind of fault.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "settings/CipherError.h"

namespace cipher {

inline constexpr const char* kDefaultPassphrase = "qorPadeLuvX";
// The longest passphrase file read; a longer one is refused, not read into memory.
inline constexpr size_t kMaxPassphraseBytes = 4096;

using DesKey = std::array<uint8_t, 8>;

// Where the site's passphrase is kept.
std::string passphrasePath();
// The site's passphrase, read afresh: the file's content or the default when there is no
// file. Throws CipherError (KeyUnreadable) when the file exists but cannot be read, is no
// regular file, belongs to a user other than root or this one, may be written by every user,
// is longer than kMaxPassphraseBytes or holds no passphrase.
std::string passphrase();
// First 8 bytes of MD5(passphrase).
DesKey keyFromPassphrase(const std::string& passphrase);

// Plain bytes -> stored text; empty stays empty.
std::string encryptString(const std::string& plain, const DesKey& key);
// Stored text -> plain bytes; empty stays empty. Throws CipherError "Invalid Base64
// Character" (NotBase64) for text that is not Base64, "Invalid file format" (NotSealed) for
// fewer than 8 bytes or a final block whose count is above 7 or whose fill is not zero, as
// a password stored under another key gives but for about one in 256. Bytes after the last
// whole block are ignored.
std::string decryptString(const std::string& stored, const DesKey& key);

}  // namespace cipher
