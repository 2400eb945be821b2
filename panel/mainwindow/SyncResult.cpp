/*
 * Turns a raw result record into a TSyncResult once kelvane::ReadSyncResultRecord accepts it, with
 * its texts made QString.
 */
#include "panel/mainwindow/SyncResult.h"

bool DecodeSyncResultRecord(const void* data, std::size_t size, TSyncResult& result) {
  TKelvaneResultNotice n;
  if (!kelvane::ReadSyncResultRecord(data, size, n)) return false;
  result.DateTime = n.DateTime;
  result.HostName = QString::fromStdString(n.HostName);
  result.HostAddr = QString::fromStdString(n.HostAddr);
  result.Mode = n.Mode;
  result.ErrorCode = n.ErrorCode;
  result.ErrorText = QString::fromStdString(n.ErrorText);
  // Any nonzero flag is stored as 1.
  result.Approximating = n.Approximating ? 1 : 0;
  // The difference is kept as a 32-bit int.
  result.Diff = static_cast<int32_t>(n.Diff);
  return true;
}
