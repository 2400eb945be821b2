/*
 * Turns the service's raw record into a TSyncResult. Numbers at fixed offsets are read
 * little-endian through readLe. Each text field is cut at its first zero byte and converted from
 * the legacy code page to UTF-8 before becoming a QString.
 */
#include "panel/SyncResult.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/files.h"

namespace {

constexpr double kMinDateTime = -693593.0;  // 0001-01-01
constexpr double kMaxDateTime = 2958466.0;  // 9999-12-31 24:00

uint64_t readLe(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  // Bytes are taken from the last one down, so p[0] ends up lowest: the bytes 01 02 give 0x0201.
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

int32_t readInt32(const uint8_t* record, std::size_t offset) {
  // Going through uint32 first keeps the sign bit: four 0xFF bytes give -1.
  return static_cast<int32_t>(static_cast<uint32_t>(readLe(record + offset, 4)));
}

// The service writes its texts in the system's code page; older senders in a Windows one.
QString readText(const uint8_t* record, std::size_t offset, std::size_t size) {
  const auto* begin = reinterpret_cast<const char*>(record + offset);
  // The search is limited to the field, so it never reads into the next one.
  const void* nul = std::memchr(begin, 0, size);
  const std::size_t length = nul ? static_cast<const char*>(nul) - begin : size;
  return QString::fromStdString(platform::toUtf8FromLegacy(std::string(begin, length)));
}

}  // namespace

bool DecodeSyncResultRecord(const void* data, std::size_t size, TSyncResult& result) {
  if (!data || size != kSyncResultRecordSize) return false;
  const auto* r = static_cast<const uint8_t*>(data);
  // Filled in a local and copied at the end, so result changes only on a complete decode.
  TSyncResult d;
  // The eight bytes are the double's bit pattern, not an integer to convert.
  d.DateTime = std::bit_cast<double>(readLe(r + 0, 8));
  // A time outside the calendar the programs know (years 1 to 9999) counts as none.
  if (!std::isfinite(d.DateTime) || d.DateTime < kMinDateTime || d.DateTime > kMaxDateTime)
    d.DateTime = 0;
  d.HostName = readText(r, 8, 200);
  d.HostAddr = readText(r, 208, 20);
  d.Mode = readInt32(r, 228);
  d.ErrorCode = readInt32(r, 232);
  d.ErrorText = readText(r, 236, 256);
  d.Approximating = readInt32(r, 492);
  d.Diff = readInt32(r, 496);
  result = d;
  return true;
}
