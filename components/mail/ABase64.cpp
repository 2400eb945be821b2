/*
 * Encodes three bytes into four alphabet characters, padding a last one or two bytes with "=".
 * Decodes through a 256-entry table built at compile time, skipping characters outside the
 * alphabet and collecting groups of four.
 */
#include "components/mail/ABase64.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kLineLength = 76;
constexpr int kFill = 64;   // "="
constexpr int kOther = -1;  // not part of Base64 text

// Every byte starts as kOther, so one lookup tells data, fill and other characters apart.
constexpr std::array<int8_t, 256> makeDecodeTable() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = kOther;
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  table['='] = kFill;
  return table;
}
constexpr auto kDecode = makeDecodeTable();

}  // namespace

std::string EncodeBase64(const std::string& data, int count) {
  std::string text;
  if (count <= 0) return text;
  const size_t n = std::min(static_cast<size_t>(count), data.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  text.reserve(n / 3 * 4 + n / 57 * 2 + 8);
  int line = 0;
  size_t pos = 0;
  for (; pos + 3 <= n; pos += 3) {
    const uint32_t group = (bytes[pos] << 16) | (bytes[pos + 1] << 8) | bytes[pos + 2];
    for (int shift = 18; shift >= 0; shift -= 6) text += kAlphabet[(group >> shift) & 0x3F];
    line += 4;
    // Nineteen groups make 76 characters. A text whose last full group does not end a line gets no
    // CR LF after it.
    if (line == kLineLength) {
      text += "\r\n";
      line = 0;
    }
  }
  const size_t rest = n - pos;
  if (rest > 0) {
    // One byte left gives two characters and two fills, as "A" gives "QQ==". Two left give three
    // characters and one fill.
    uint32_t group = bytes[pos] << 16;
    if (rest == 2) group |= bytes[pos + 1] << 8;
    text += kAlphabet[(group >> 18) & 0x3F];
    text += kAlphabet[(group >> 12) & 0x3F];
    text += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    text += "=\r\n";
  }
  return text;
}

std::string DecodeBase64(const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  int group[4];
  int have = 0;
  for (unsigned char c : text) {
    const int value = kDecode[c];
    if (value == kOther) continue;
    group[have++] = value;
    if (have < 4) continue;
    have = 0;
    // Only the characters before the first "=" carry data: two of them make one byte,
    // three make two, four make three.
    int data = 0;
    while (data < 4 && group[data] != kFill) ++data;
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits = (bits << 6) | (i < data ? group[i] : 0);
    // For "TWE=", data is 3: the 18 bits of T, W and E give two bytes, and the fill's bits count
    // as zero.
    const int count = data == 4 ? 3 : data == 3 ? 2 : data == 2 ? 1 : 0;
    for (int i = 0; i < count; ++i) bytes += static_cast<char>((bits >> (16 - 8 * i)) & 0xFF);
  }
  return bytes;
}
