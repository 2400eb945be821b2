/*
 * Converts the clock status to and from its fixed 248-byte record, using the field helpers at
 * fixed offsets. It reads and writes that record as a binary registry value under the settings
 * key. ReadStatus replaces the fields only when a value of exactly the record's size was read
 * whole. WriteStatus turns every failure into false and, when asked, a reason.
 */
#include "settings/AKelvaneClockStatus.h"

#include <exception>

#include "platform/files/recordfields.h"
#include "platform/registry/registry.h"
#include "settings/AKelvaneSettings.h"

using platform::Hive;
using platform::Registry;
using platform::RegistryError;
using platform::ValueType;

namespace {

// Host takes bytes 0–199 and Addr 200–219. Mode, Leap and Diff are four bytes each, from 220, 224
// and 228. DateTime takes 232–239 and the flag byte is 240.
enum : size_t {
  kHostOffset = 0,
  kHostSize = 200,
  kAddrOffset = 200,
  kAddrSize = 20,
  kModeOffset = 220,
  kLeapOffset = 224,
  kDiffOffset = 228,
  kDateTimeOffset = 232,
  kFlagsOffset = 240,
};

constexpr const char* kClockStatusValue = "ClockStatus";

}  // namespace

ClockStatusRecord TAKelvaneClockStatus::ToRecord() const {
  using namespace platform::record;
  // Value-initialised, so bytes 241–247 and any unused text bytes stay zero.
  ClockStatusRecord record{};
  PutText(record.data() + kHostOffset, kHostSize, Host);
  PutText(record.data() + kAddrOffset, kAddrSize, Addr);
  PutInt32(record.data() + kModeOffset, Mode);
  PutInt32(record.data() + kLeapOffset, Leap);
  PutInt32(record.data() + kDiffOffset, Diff);
  PutDateTime(record.data() + kDateTimeOffset, DateTime);
  record[kFlagsOffset] = Sync ? 1 : 0;
  return record;
}

void TAKelvaneClockStatus::FromRecord(const ClockStatusRecord& record) {
  using namespace platform::record;
  Host = GetText(record.data() + kHostOffset, kHostSize);
  Addr = GetText(record.data() + kAddrOffset, kAddrSize);
  Mode = GetInt32(record.data() + kModeOffset);
  Leap = GetInt32(record.data() + kLeapOffset);
  Diff = GetInt32(record.data() + kDiffOffset);
  // A damaged record must not hand a NaN, an infinity or a year beyond 9999 to date
  // arithmetic downstream.
  DateTime = GetDateTime(record.data() + kDateTimeOffset);
  // Only bit 0 is read; the other bits of the flag byte are ignored.
  Sync = (record[kFlagsOffset] & 1) != 0;
}

void TAKelvaneClockStatus::ReadStatus() {
  Registry reg(Hive::LocalMachine);
  if (!reg.openKeyReadOnly(SettingsKey)) return;
  auto info = reg.valueInfo(kClockStatusValue);
  if (!info) return;
  if (info->type != ValueType::Binary || info->size > kClockStatusRecordSize)
    throw RegistryError::invalidType(kClockStatusValue);
  if (info->size < kClockStatusRecordSize) return;  // not a record: nothing known
  ClockStatusRecord record{};
  // A read shorter than the record leaves every field as it was.
  if (reg.readBinaryData(kClockStatusValue, record.data(), kClockStatusRecordSize) !=
      kClockStatusRecordSize)
    return;
  FromRecord(record);
}

bool TAKelvaneClockStatus::WriteStatus(std::string* Why) const {
  try {
    Registry reg(Hive::LocalMachine);
    if (!reg.openKey(SettingsKey, true)) {
      // The reasons are tried in order: the registry's own failure text, then the hive's problem,
      // then a fixed sentence, so Why is never left empty.
      if (Why) {
        *Why = reg.failure();
        if (Why->empty()) *Why = platform::hiveProblem(Hive::LocalMachine);
        if (Why->empty()) *Why = "the settings key cannot be opened for writing";
      }
      return false;
    }
    const ClockStatusRecord record = ToRecord();
    reg.writeBinary(kClockStatusValue, record.data(), kClockStatusRecordSize);
    return true;
  } catch (const std::exception& e) {
    if (Why) *Why = e.what();
    return false;
  }
}
