#include "platform/registry/detail/connection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/paths.h"
#include "platform/registry/hive.h"

namespace platform::hive {

Connection::~Connection() {
  // A forked child inherits its parent's connections but none of its locks: closing them
  // there could checkpoint or delete files under the parent's feet, so they are dropped.
  if (pid != getpid()) return;
  for (auto& [sql, s] : statements) sqlite3_finalize(s);
  // The last connection to close copies the log into the file: not into a damaged one.
  const bool whole = (!writable && !(sidecars && sidecars->madeAny())) || stillWhole();
  if (writable && !whole) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  closeInTurn(file, [this] { sqlite3_close_v2(db); });
  const bool last = countClosed(file);
  if (whole) return;
  if (last)
    dropUnusedSidecars(file);
  else if (sidecars)
    sidecars->takeBack();
}

void Connection::exec(const char* sql) {
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw dbError(db);
}

void Connection::execQuietly(const char* sql) noexcept {
  sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

bool Connection::inTransaction() const {
  return sqlite3_get_autocommit(db) == 0;
}

// Nothing is written into a hive the readers would call damaged (a write can succeed on a
// file truncated in mid-page and leave it just as corrupt): before its first write, and
// again whenever the file changed since, the hive is examined as readers examine it.
void Connection::verifyForWrite(const std::string& path) {
  const Finding f = check(path);
  if (f.unreadable) throw DbError{SQLITE_IOERR, "cannot read " + path + ": " + f.cause};
  if (!f.cause.empty())
    throw DbError{f.access ? SQLITE_PERM : SQLITE_CORRUPT,
                  (f.access ? noAccessText(path) : damagedText(path)) + f.cause};
}

// The file as the last check found it whole, or found whole now.
bool Connection::stillWhole() noexcept {
  try {
    return check(file).cause.empty();
  } catch (...) {
    // A file that cannot even be checked is not known to be whole: the connection then
    // closes without copying its log into it, which is the safe side.
    return false;
  }
}

Finding Connection::check(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {systemErrorText(errno), true};
  if (verified && st.st_size == verifiedSize && st.st_mtim.tv_sec == verifiedTime.tv_sec &&
      st.st_mtim.tv_nsec == verifiedTime.tv_nsec)
    return {};
  // The connection's cache counts as current as long as the log says nothing changed; a
  // file cut or overwritten underneath says nothing to the log, so the check reads afresh.
  sqlite3_db_release_memory(db);
  Finding f = examine(db);
  verified = f.cause.empty();
  verifiedSize = st.st_size;
  verifiedTime = st.st_mtim;
  return f;
}

// Gives the space of the write-ahead log back, after a write that found the disk full.
void Connection::truncateLog() noexcept {
  execQuietly("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace platform::hive
