/*
 * Opens a hive read-only on a private connection for problem(), judges it through examine, and on
 * destruction closes in turn with other programs. finding() sets damaged_, so only an inspection
 * that found damage removes sidecars.
 */
#include "platform/registry/detail/inspection.h"

#include <cerrno>

#include "platform/core/paths.h"

namespace platform::hive {

Inspection::Inspection(const std::string& path) : path_(path), sidecars_(path) {
  int flags =
      SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE | SQLITE_OPEN_EXRESCODE;
  const std::string name = openName(path, flags);
  // Counted before the open, so the destructor's countClosed balances even when the open fails.
  countOpen(path);
  code_ = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
  if (code_ == SQLITE_OK) sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

Inspection::~Inspection() {
  closeInTurn(path_, [this] { sqlite3_close_v2(db_); });
  const bool last = countClosed(path_);
  // When this was the last connection, dropUnusedSidecars takes away the empty log and
  // shared-memory file; otherwise takeBack removes only what this connection made.
  if (!damaged_) return;
  if (last)
    dropUnusedSidecars(path_);
  else
    sidecars_.takeBack();
}

Finding Inspection::finding() {
  if (code_ != SQLITE_OK) {
    // A disk that refuses the file says nothing of who may reach it.
    const int error = db_ ? sqlite3_system_errno(db_) : 0;
    // Other errno values mean the disk refused the read, so the file is reported unreadable, not
    // inaccessible.
    if (error != 0 && error != EACCES && error != EPERM && error != EROFS)
      return {systemErrorText(error), false, false, true};
    return unreachable(code_, path_.c_str());
  }
  Finding f = examine(db_);
  damaged_ = !f.cause.empty() && !f.access && !f.unreadable;
  return f;
}

}  // namespace platform::hive
