/*
 * Lends each SQL text one prepared statement from the connection's cache, preparing and caching it
 * on first use. The destructor resets the statement and clears its bindings, so the next Statement
 * of that text starts clean. Every SQLite failure throws the connection's dbError.
 */
#include "platform/registry/statement.h"

#include "platform/registry/detail/connection.h"
#include "platform/registry/hive.h"

namespace platform::hive {

Statement::Statement(Connection& c, const char* sql) : c_(c), s_(nullptr) {
  auto it = c.statements.find(sql);
  if (it != c.statements.end()) {
    s_ = it->second;
    return;
  }
  // Prepared as persistent, since the cache keeps the statement and reuses it.
  int rc = sqlite3_prepare_v3(c.db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s_, nullptr);
  if (rc != SQLITE_OK) throw dbError(c.db);
  c.statements.emplace(sql, s_);
}

Statement::~Statement() {
  sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
}

Statement& Statement::bind(int i, int64_t v) {
  if (sqlite3_bind_int64(s_, i, v) != SQLITE_OK) throw dbError(c_.db);
  return *this;
}

Statement& Statement::bind(int i, std::string_view text) {
  if (sqlite3_bind_text(s_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK)
    throw dbError(c_.db);
  return *this;
}

Statement& Statement::bindBlob(int i, const void* data, int size) {
  // A zero-length blob must stay a blob, not NULL.
  int rc = size == 0 ? sqlite3_bind_zeroblob(s_, i, 0)
                     : sqlite3_bind_blob(s_, i, data, size, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) throw dbError(c_.db);
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw dbError(c_.db);
}

int64_t Statement::integer(int col) const {
  return sqlite3_column_int64(s_, col);
}

std::string Statement::text(int col) const {
  // Reading the column as a blob takes its bytes as stored, without text conversion; a NULL column
  // yields an empty string.
  const void* p = sqlite3_column_blob(s_, col);
  int n = sqlite3_column_bytes(s_, col);
  return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

// Counts the rows changed by the connection's latest completed write, not by this statement alone.
int Statement::changes() const {
  return sqlite3_changes(c_.db);
}

int64_t Statement::lastInsertId() const {
  return sqlite3_last_insert_rowid(c_.db);
}

}  // namespace platform::hive
