#pragma once
// Small helpers of the message-model and mail-client tests: files in the test's own folder,
// reproducible random bytes, and the codec programs and python3 run as independent peers.
#include <nettle/hmac.h>
#include <nettle/md5.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace mailfix {

// Display names no address field holds on one line, for every writer of such fields (the
// message model, the notification): each is to arrive whole, on header lines of 78
// characters at most, every encoded word of 75 at most.
inline std::vector<std::string> LongDisplayNames() {
  std::string long200;
  while (long200.size() < 200)
    long200 +=
        "Zeitdienst M\xC3\xBCller-L\xC3\xBC"
        "denscheidt ";
  long200.pop_back();
  return {
      "Physikalisch-Technische Bundesanstalt: Zeitdienst M\xC3\xBCller",  // 57 characters
      long200,
      // Plain ASCII, folded at its blanks as it stands, and as a quoted string.
      "Physikalisch Technische Bundesanstalt Braunschweig Fachbereich Zeit und Frequenz "
      "Arbeitsgruppe Zeitdienst",
      "Physikalisch-Technische Bundesanstalt Braunschweig: Fachbereich Zeit und Frequenz: "
      "Arbeitsgruppe Zeitdienst",
  };
}

// The first line of a header block longer than 78 characters or holding an encoded word
// longer than 75; empty when none is.
inline std::string HeaderLimitOffence(const std::string& header) {
  for (size_t start = 0; start < header.size();) {
    size_t end = header.find("\r\n", start);
    if (end == std::string::npos) end = header.size();
    const std::string line = header.substr(start, end - start);
    if (line.size() > 78) return line;
    for (size_t w = line.find("=?"); w != std::string::npos; w = line.find("=?", w + 2)) {
      const size_t close = line.find("?=", line.find('?', line.find('?', w + 2) + 1) + 1);
      if (close == std::string::npos || close + 2 - w > 75) return line;
    }
    start = end + 2;
  }
  return std::string();
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

inline std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

// Splits data into pieces of random sizes from 1 to maxPiece.
inline std::vector<std::string> RandomPieces(const std::string& data, unsigned seed,
                                             size_t maxPiece = 97) {
  std::mt19937 gen(seed);
  std::vector<std::string> pieces;
  for (size_t i = 0; i < data.size();) {
    const size_t n = 1 + gen() % maxPiece;
    pieces.push_back(data.substr(i, n));
    i += n;
  }
  return pieces;
}

inline std::string RemoveAll(std::string s, const std::string& chars) {
  std::string out;
  for (char c : s)
    if (chars.find(c) == std::string::npos) out += c;
  return out;
}

// The system's python3 (the one with the distribution's packages), or empty.
inline std::string Python() {
  for (const std::string& py : {std::string("/usr/bin/python3"), kvtest::findProgram("python3")})
    if (!py.empty() && access(py.c_str(), X_OK) == 0) return py;
  return std::string();
}

// Runs a program to its end; its output (stdout and stderr) in *out. True on exit status 0.
inline bool Run(const std::vector<std::string>& argv, std::string* out = nullptr) {
  std::string text;
  const int rc = kvtest::runCommand(argv, &text);
  if (out) *out = text;
  return rc == 0;
}

inline std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// HMAC-MD5 of text keyed with key, as hex: the CRAM-MD5 answer (RFC 2195) a peer expects.
inline std::string HmacMd5Hex(const std::string& key, const std::string& text) {
  hmac_md5_ctx ctx;
  hmac_md5_set_key(&ctx, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
  hmac_md5_update(&ctx, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
  uint8_t digest[MD5_DIGEST_SIZE];
  hmac_md5_digest(&ctx, sizeof digest, digest);
  return Hex(std::string(reinterpret_cast<char*>(digest), sizeof digest));
}

inline std::string Unhex(const std::string& hex) {
  std::string out;
  auto v = [](char c) { return c <= '9' ? c - '0' : (c | 32) - 'a' + 10; };
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(v(hex[i]) * 16 + v(hex[i + 1]));
  return out;
}

}  // namespace mailfix
