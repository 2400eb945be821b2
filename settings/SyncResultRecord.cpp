/*
 * Both functions walk SyncResultLayout's offsets with the shared field codecs, so a record made
 * here decodes to the shown fields, with its texts cut to their sizes.
 */
#include "settings/SyncResultRecord.h"

#include "platform/files/recordfields.h"

namespace kelvane {

SyncResultRecord MakeSyncResultRecord(const TKelvaneSyncResult& Result) {
  namespace L = SyncResultLayout;
  using namespace platform::record;
  // The value-initialised array is all zeros, which fills the reserved bytes and the tail of every
  // text.
  SyncResultRecord r{};
  PutDateTime(r.data() + L::DateTime, Result.DateTime);
  PutText(r.data() + L::HostName, L::HostNameSize, Result.HostName);
  PutText(r.data() + L::HostAddr, L::HostAddrSize, Result.HostAddr);
  PutInt32(r.data() + L::Mode, Result.Mode);
  PutInt32(r.data() + L::ErrorCode, Result.ErrorCode);
  PutText(r.data() + L::ErrorText, L::ErrorTextSize, Result.ErrorText);
  PutInt32(r.data() + L::Approximating, Result.Approximating ? 1 : 0);
  // A Diff of 3,000,000,000 ms is stored as 2,147,483,647.
  PutInt32(r.data() + L::Diff, Saturate32(Result.Diff));
  return r;
}

bool ReadSyncResultRecord(const void* Data, std::size_t Size, TKelvaneSyncResult& Result) {
  namespace L = SyncResultLayout;
  using namespace platform::record;
  if (!Data || Size != kSyncResultRecordSize) return false;
  const auto* r = static_cast<const uint8_t*>(Data);
  // Decoding into a fresh result leaves Data, ReceivedMono and the other arrival fields at their
  // defaults once it replaces Result.
  TKelvaneSyncResult n;
  n.DateTime = GetDateTime(r + L::DateTime);
  n.HostName = GetText(r + L::HostName, L::HostNameSize);
  n.HostAddr = GetText(r + L::HostAddr, L::HostAddrSize);
  n.Mode = GetInt32(r + L::Mode);
  n.ErrorCode = GetInt32(r + L::ErrorCode);
  n.ErrorText = GetText(r + L::ErrorText, L::ErrorTextSize);
  n.Approximating = GetInt32(r + L::Approximating) != 0;
  n.Diff = GetInt32(r + L::Diff);
  Result = std::move(n);
  return true;
}

}  // namespace kelvane
