#pragma once
// The fields of the fixed-size records the programs store and send: the clock status in the
// registry (settings/AKelvaneSettings.h) and the result record of WM_COPYDATA
// (settings/SyncResultRecord.h). Both are little-endian without a header, and both codecs take
// every field from here, so they cut, pad and check texts, numbers and times alike.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/datetime.h"

namespace kelvane::record {

// Copies Text into a field of Size bytes: up to its first zero byte and at most Size - 1
// bytes, cut before a UTF-8 character that would not fit whole; the rest of the field is
// zeros, so the text always keeps its terminating zero.
void PutText(uint8_t* Field, std::size_t Size, const std::string& Text);
// The text of a field up to its first zero byte, never beyond the field. Bytes that are not
// UTF-8 (texts written in a Windows code page by older programs) are read as Windows-1252.
std::string GetText(const uint8_t* Field, std::size_t Size);

void PutInt32(uint8_t* At, int32_t Value);
int32_t GetInt32(const uint8_t* At);

// A time as the record's 8-byte double.
void PutDateTime(uint8_t* At, platform::TDateTime Value);
// A time outside the calendar the programs know (years 1 to 9999), or one that is not a
// number, reads as 0: no time.
platform::TDateTime GetDateTime(const uint8_t* At);

}  // namespace kelvane::record
