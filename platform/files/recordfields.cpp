#include "platform/files/recordfields.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "platform/files/files.h"

namespace platform::record {
namespace {

constexpr double kMinDateTime = -693593.0;  // 0001-01-01
constexpr double kMaxDateTime = 2958466.0;  // 9999-12-31 24:00

void putUint(uint8_t* At, uint64_t Value, int Bytes) {
  for (int i = 0; i < Bytes; ++i) At[i] = static_cast<uint8_t>(Value >> (8 * i));
}

uint64_t getUint(const uint8_t* At, int Bytes) {
  uint64_t value = 0;
  for (int i = 0; i < Bytes; ++i) value |= static_cast<uint64_t>(At[i]) << (8 * i);
  return value;
}

// How much of text fits in limit bytes without splitting a UTF-8 character.
std::size_t utf8Prefix(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t cut = limit;
  // Back off over the continuation bytes of the character the limit falls into; a longer run
  // is not UTF-8 at all and is cut where it is.
  while (cut > 0 && limit - cut < 3 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
  if ((static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) cut = limit;
  return cut;
}

}  // namespace

void PutText(uint8_t* Field, std::size_t Size, const std::string& Text) {
  std::memset(Field, 0, Size);
  if (Size == 0) return;
  const std::string value = Text.substr(0, Text.find('\0'));
  std::memcpy(Field, value.data(), utf8Prefix(value, Size - 1));
}

std::string GetText(const uint8_t* Field, std::size_t Size) {
  const auto* begin = reinterpret_cast<const char*>(Field);
  const void* nul = std::memchr(begin, 0, Size);
  const std::size_t length =
      nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - begin) : Size;
  return platform::toUtf8FromLegacy(std::string(begin, length));
}

void PutInt32(uint8_t* At, int32_t Value) {
  putUint(At, static_cast<uint32_t>(Value), 4);
}

int32_t GetInt32(const uint8_t* At) {
  return static_cast<int32_t>(static_cast<uint32_t>(getUint(At, 4)));
}

void PutDateTime(uint8_t* At, platform::TDateTime Value) {
  putUint(At, std::bit_cast<uint64_t>(Value), 8);
}

platform::TDateTime GetDateTime(const uint8_t* At) {
  const double value = std::bit_cast<double>(getUint(At, 8));
  return std::isfinite(value) && value >= kMinDateTime && value <= kMaxDateTime ? value : 0;
}

}  // namespace platform::record
