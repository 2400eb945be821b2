#pragma once
// The fields of the fixed-size little-endian records the system stores, sends and reads from
// files: texts in fields of a fixed width, 32-bit numbers and times. The clock status and the
// result record (settings/), the binary language profiles and the help-context file
// (components/) all take their fields from here, so they cut, pad and read texts, numbers and
// times alike.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/core/datetime.h"

namespace platform::record {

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

// The same on a record held in a string, the field At bytes from its start; the record must
// reach past the field.
inline void PutText(std::string& Record, std::size_t At, std::size_t Size,
                    const std::string& Text) {
  PutText(reinterpret_cast<uint8_t*>(Record.data() + At), Size, Text);
}
inline std::string GetText(const std::string& Record, std::size_t At, std::size_t Size) {
  return GetText(reinterpret_cast<const uint8_t*>(Record.data() + At), Size);
}
inline void PutInt32(std::string& Record, std::size_t At, int32_t Value) {
  PutInt32(reinterpret_cast<uint8_t*>(Record.data() + At), Value);
}
inline int32_t GetInt32(const std::string& Record, std::size_t At) {
  return GetInt32(reinterpret_cast<const uint8_t*>(Record.data() + At));
}

}  // namespace platform::record
