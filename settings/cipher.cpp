#include "settings/cipher.h"

#include <fcntl.h>
#include <nettle/base64.h>
#include <nettle/des.h>
#include <nettle/md5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/core/paths.h"
#include "platform/core/texttrim.h"

namespace cipher {

std::string passphrasePath() {
  return platform::configDir() + "/cipher.key";
}

namespace {

[[noreturn]] void refuseKey(const std::string& path, const std::string& why) {
  throw CipherError(CipherFault::KeyUnreadable,
                    "Cannot read the cipher key \"" + path + "\": " + why);
}

// The key file must be a plain file of root or of this user that no one else may write, or
// a stranger could choose the key the next password is sealed with; a FIFO or a device would
// stall or flood the load.
void checkKeyFile(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) refuseKey(path, platform::systemErrorText(errno));
  if (!S_ISREG(st.st_mode)) refuseKey(path, "it is no regular file");
  if (st.st_uid != 0 && st.st_uid != ::geteuid())
    refuseKey(path, "it belongs to user " + std::to_string(st.st_uid) + ", not to root");
  if ((st.st_mode & S_IWOTH) != 0) refuseKey(path, "every user may write it (chmod o-w)");
  if (st.st_size > static_cast<off_t>(kMaxPassphraseBytes))
    refuseKey(path, "it is longer than " + std::to_string(kMaxPassphraseBytes) + " bytes");
}

}  // namespace

std::string passphrase() {
  const std::string path = passphrasePath();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return kDefaultPassphrase;
    // A key file we may not read must not silently become the default key: passwords saved
    // with it could then never be read by the service.
    refuseKey(path, platform::systemErrorText(errno));
  }
  std::string text;
  try {
    checkKeyFile(fd, path);
    char buf[512];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) refuseKey(path, platform::systemErrorText(errno));
      if (n == 0) break;
      text.append(buf, static_cast<size_t>(n));
      if (text.size() > kMaxPassphraseBytes)
        refuseKey(path, "it is longer than " + std::to_string(kMaxPassphraseBytes) + " bytes");
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  text = platform::TrimRightChars(text, "\r\n");
  // An empty passphrase is a key everyone knows: what it sealed any copy of the hive gives away.
  if (text.empty()) refuseKey(path, "it holds no passphrase");
  return text;
}

DesKey keyFromPassphrase(const std::string& passphrase) {
  md5_ctx md5;
  md5_init(&md5);
  md5_update(&md5, passphrase.size(), reinterpret_cast<const uint8_t*>(passphrase.data()));
  uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&md5, sizeof digest, digest);
  DesKey key;
  std::memcpy(key.data(), digest, key.size());
  return key;
}

namespace {

des_ctx makeDes(const DesKey& key) {
  des_ctx ctx;
  // The result only tells whether the key is one of DES's weak keys; the stored format has
  // no say in the key, so a weak one is used as it is.
  (void)des_set_key(&ctx, key.data());
  return ctx;
}

std::string toBase64(const std::vector<uint8_t>& bytes) {
  std::string text(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
  base64_encode_raw(text.data(), bytes.size(), bytes.data());
  return text;
}

std::vector<uint8_t> fromBase64(const std::string& text) {
  std::vector<uint8_t> bytes(BASE64_DECODE_LENGTH(text.size()) + 1);
  base64_decode_ctx ctx;
  base64_decode_init(&ctx);
  size_t length = bytes.size();
  if (!base64_decode_update(&ctx, &length, bytes.data(), text.size(), text.data()) ||
      !base64_decode_final(&ctx))
    throw CipherError(CipherFault::NotBase64, "Invalid Base64 Character");
  bytes.resize(length);
  return bytes;
}

}  // namespace

std::string encryptString(const std::string& plain, const DesKey& key) {
  if (plain.empty()) return "";
  des_ctx ctx = makeDes(key);
  const size_t whole = plain.size() / DES_BLOCK_SIZE * DES_BLOCK_SIZE;
  const size_t rest = plain.size() - whole;
  // The text, zero-filled up to a whole block beyond it.
  std::vector<uint8_t> block(plain.begin(), plain.end());
  block.resize(whole + DES_BLOCK_SIZE, 0);
  block.back() = static_cast<uint8_t>(rest);
  std::vector<uint8_t> out(block.size());
  des_encrypt(&ctx, block.size(), out.data(), block.data());
  return toBase64(out);
}

std::string decryptString(const std::string& stored, const DesKey& key) {
  if (stored.empty()) return "";
  std::vector<uint8_t> data = fromBase64(stored);
  const CipherError notSealed(CipherFault::NotSealed, "Invalid file format");
  if (data.size() < DES_BLOCK_SIZE) throw notSealed;
  data.resize(data.size() / DES_BLOCK_SIZE * DES_BLOCK_SIZE);
  des_ctx ctx = makeDes(key);
  std::vector<uint8_t> plain(data.size());
  des_decrypt(&ctx, data.size(), plain.data(), data.data());
  // The last block holds the count of the bytes it carries and zeros up to the count: what a
  // block of another key gives breaks that rule but for about one value in 256.
  const uint8_t rest = plain.back();
  if (rest >= DES_BLOCK_SIZE) throw notSealed;
  const size_t end = plain.size() - DES_BLOCK_SIZE + rest;
  for (size_t i = end; i + 1 < plain.size(); ++i)
    if (plain[i] != 0) throw notSealed;
  plain.resize(end);
  return std::string(plain.begin(), plain.end());
}

}  // namespace cipher
