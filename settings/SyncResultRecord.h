#pragma once
// The record of one synchronization result that the service sends to the windows showing it
// (the panel's main window and the tray clock) as the data of a WM_COPYDATA message: its
// layout, and the one encoder and decoder the sender and the receivers call (their fields as
// platform/files/recordfields.h writes and reads them). 504 bytes, little-endian, no header:
//     0 DateTime (double)        8 HostName (char[200])   208 HostAddr (char[20])
//   228 Mode (int32)           232 ErrorCode (int32)      236 ErrorText (char[256])
//   492 Approximating (int32)  496 Diff (int32, ms)       500 reserved, zero
// A record is built whole and zero-filled; a text longer than its field is cut on a character
// boundary and always keeps its terminating zero. A reader takes each text up to its first
// zero byte and never beyond its field.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/core/datetime.h"
#include "settings/SyncResult.h"

inline constexpr std::size_t kSyncResultRecordSize = 504;
using SyncResultRecord = std::array<uint8_t, kSyncResultRecordSize>;

// Field offsets and text sizes of the record.
namespace SyncResultLayout {
inline constexpr int DateTime = 0;
inline constexpr int HostName = 8, HostNameSize = 200;
inline constexpr int HostAddr = 208, HostAddrSize = 20;
inline constexpr int Mode = 228;
inline constexpr int ErrorCode = 232;
inline constexpr int ErrorText = 236, ErrorTextSize = 256;
inline constexpr int Approximating = 492;
inline constexpr int Diff = 496;
inline constexpr int Reserved = 500;
}  // namespace SyncResultLayout

namespace kelvane {

// A difference as a 32-bit field holds it: beyond the range, its nearest end.
inline int32_t Saturate32(int64_t Value) {
  return Value > INT32_MAX   ? INT32_MAX
         : Value < INT32_MIN ? INT32_MIN
                             : static_cast<int32_t>(Value);
}

// The record of what Result shows; how the answer arrived is not written.
SyncResultRecord MakeSyncResultRecord(const TKelvaneSyncResult& Result);

// Decodes a record into Result, which then holds what the record tells and nothing of how an
// answer arrived; false (Result untouched) unless Size is exactly the record's. Texts written in a
// Windows code page by older senders come back as UTF-8. A DateTime outside the years 1 to 9999 (or
// not a number) reads as 0, no time.
bool ReadSyncResultRecord(const void* Data, std::size_t Size, TKelvaneSyncResult& Result);

}  // namespace kelvane
