#pragma once
// A result record (settings/SyncResultRecord.h) as the panel's displays take it: its texts
// as QString, its flag and difference as the record holds them.
#include <QString>
#include <cstddef>
#include <cstdint>

#include "platform/datetime.h"
#include "settings/SyncResultRecord.h"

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
