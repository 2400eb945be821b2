#pragma once
// The status of the last synchronization as the service stores it beside the settings (the
// registry value "ClockStatus" under SettingsKey) and the panel shows it.
//
// Errors: ReadStatus lets the registry's RegistryError ("Invalid data type for
// 'ClockStatus'", "Failed to get data for 'ClockStatus'") reach the caller; WriteStatus, which
// the service calls after every result, never throws.
//
// The class does not lock: it is a plain value, copied between threads.
#include <array>
#include <cstdint>
#include <string>

#include "platform/core/datetime.h"

// The 248-byte registry value "ClockStatus", little-endian:
//   0 Host (NUL-terminated, 200)  200 Addr (NUL-terminated, 20)  220 Mode  224 Leap
//   228 Diff (ms)  232 DateTime (double, UTC)  240 flags (bit 0 Sync)  241 zero (7)
inline constexpr int kClockStatusRecordSize = 248;
using ClockStatusRecord = std::array<uint8_t, kClockStatusRecordSize>;

class TAKelvaneClockStatus {
 public:
  std::string Addr;  // dotted address of the last server that answered
  std::string Host;  // its host name
  int32_t Mode = 0;  // ProtocolIndex
  int32_t Leap = 0;
  int32_t Diff = 0;  // ms, positive when the local clock was behind
  bool Sync = false;
  platform::TDateTime DateTime = 0;  // server time (UTC) of the last success

  // Replaces the properties with the stored record when there is one; a missing key or
  // value, or a binary value shorter than the record, leaves them as they are. A value that
  // is not binary or is longer than the record throws "Invalid data type for 'ClockStatus'".
  void ReadStatus();
  // Stores the record under SettingsKey (created when missing). False when it could not be
  // written.
  // False when the hive would not take it; Why (when given) then says why.
  [[nodiscard]] bool WriteStatus(std::string* Why = nullptr) const;

  // The record and back, each field as platform/files/recordfields.h has it: texts too long for
  // their field are cut at a UTF-8 character boundary and keep their terminating zero, texts
  // an older program wrote in a Windows code page are read as such, and a time outside the
  // years 1 to 9999 reads as none.
  ClockStatusRecord ToRecord() const;
  void FromRecord(const ClockStatusRecord& record);
};
