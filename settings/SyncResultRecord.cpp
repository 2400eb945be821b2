#include "settings/SyncResultRecord.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/files.h"

static_assert(std::endian::native == std::endian::little, "the record is little-endian");
static_assert(sizeof(double) == 8);

namespace kelvane {
namespace {

constexpr double kMinDateTime = -693593.0;  // 0001-01-01
constexpr double kMaxDateTime = 2958466.0;  // 9999-12-31 24:00

void PutInt32(uint8_t* At, int32_t Value) {
  std::memcpy(At, &Value, sizeof Value);
}

int32_t GetInt32(const uint8_t* At) {
  int32_t Value;
  std::memcpy(&Value, At, sizeof Value);
  return Value;
}

std::string GetText(const uint8_t* Field, int Size) {
  const auto* begin = reinterpret_cast<const char*>(Field);
  const void* nul = std::memchr(begin, 0, Size);
  const std::size_t length = nul ? static_cast<const char*>(nul) - begin : Size;
  return platform::toUtf8FromLegacy(std::string(begin, length));
}

}  // namespace

void PutRecordText(uint8_t* Field, int Size, const std::string& Text) {
  std::memset(Field, 0, Size);
  size_t n = std::min(Text.size(), static_cast<size_t>(Size - 1));
  // Back off to the start of the character the cut falls into.
  if (n < Text.size())
    while (n > 0 && (static_cast<uint8_t>(Text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(Field, Text.data(), n);
}

SyncResultRecord MakeSyncResultRecord(const TKelvaneResultNotice& Notice) {
  namespace L = SyncResultLayout;
  SyncResultRecord r{};
  std::memcpy(r.data() + L::DateTime, &Notice.DateTime, sizeof Notice.DateTime);
  PutRecordText(r.data() + L::HostName, L::HostNameSize, Notice.HostName);
  PutRecordText(r.data() + L::HostAddr, L::HostAddrSize, Notice.HostAddr);
  PutInt32(r.data() + L::Mode, Notice.Mode);
  PutInt32(r.data() + L::ErrorCode, Notice.ErrorCode);
  PutRecordText(r.data() + L::ErrorText, L::ErrorTextSize, Notice.ErrorText);
  PutInt32(r.data() + L::Approximating, Notice.Approximating ? 1 : 0);
  PutInt32(r.data() + L::Diff, Saturate32(Notice.Diff));
  return r;
}

bool ReadSyncResultRecord(const void* Data, std::size_t Size, TKelvaneResultNotice& Notice) {
  namespace L = SyncResultLayout;
  if (!Data || Size != kSyncResultRecordSize) return false;
  const auto* r = static_cast<const uint8_t*>(Data);
  TKelvaneResultNotice n;
  std::memcpy(&n.DateTime, r + L::DateTime, sizeof n.DateTime);
  // A time outside the calendar the programs know (years 1 to 9999) counts as none.
  if (!std::isfinite(n.DateTime) || n.DateTime < kMinDateTime || n.DateTime > kMaxDateTime)
    n.DateTime = 0;
  n.HostName = GetText(r + L::HostName, L::HostNameSize);
  n.HostAddr = GetText(r + L::HostAddr, L::HostAddrSize);
  n.Mode = GetInt32(r + L::Mode);
  n.ErrorCode = GetInt32(r + L::ErrorCode);
  n.ErrorText = GetText(r + L::ErrorText, L::ErrorTextSize);
  n.Approximating = GetInt32(r + L::Approximating) != 0;
  n.Diff = GetInt32(r + L::Diff);
  Notice = std::move(n);
  return true;
}

}  // namespace kelvane
