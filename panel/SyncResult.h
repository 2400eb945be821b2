#pragma once
// The result record the service sends to the panel's window with WM_COPYDATA after every
// synchronization result and every step of a successive approximation: 504 bytes,
// little-endian, no header.
//   0 DateTime (double)  8 HostName (char[200])  208 HostAddr (char[20])  228 Mode (int32)
//   232 ErrorCode (int32)  236 ErrorText (char[256])  492 Approximating (int32)
//   496 Diff (int32, ms)  500 reserved (4)
// Each text is taken up to its first zero byte and never beyond its field; a field without
// a zero byte ends with the field. A DateTime outside the years 1 to 9999 (or not a number)
// reads as 0, no time.
#include <QString>
#include <cstddef>
#include <cstdint>

#include "platform/datetime.h"

inline constexpr std::size_t kSyncResultRecordSize = 504;

struct TSyncResult {
  platform::TDateTime DateTime = 0;
  QString HostName;
  QString HostAddr;
  int32_t Mode = 0;  // ProtocolIndex
  int32_t ErrorCode = 0;
  QString ErrorText;
  int32_t Approximating = 0;
  int32_t Diff = 0;
};

// Decodes a record; false (result untouched) unless size is exactly the record's.
bool DecodeSyncResultRecord(const void* data, std::size_t size, TSyncResult& result);
