#pragma once
#include <sqlite3.h>
#include <sys/types.h>

#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/registry/detail/hive_files.h"
#include "platform/registry/detail/sidecars.h"

namespace platform::hive {

// One thread's SQLite connection to one hive file, with its cache of prepared statements.
struct Connection {
  sqlite3* db = nullptr;
  std::string file;
  std::unique_ptr<Sidecars> sidecars;  // set while this connection may have made them
  bool writable = false;
  pid_t pid = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  // The file as it was when last found whole: a write checks it again once it changed.
  bool verified = false;
  off_t verifiedSize = 0;
  struct timespec verifiedTime {};
  std::unordered_map<const char*, sqlite3_stmt*> statements;

  ~Connection();
  void exec(const char* sql);
  void execQuietly(const char* sql) noexcept;
  bool inTransaction() const;
  // Nothing is written into a hive the readers would call damaged (a write can succeed on a
  // file truncated in mid-page and leave it just as corrupt): before its first write, and
  // again whenever the file changed since, the hive is examined as readers examine it.
  void verifyForWrite(const std::string& path);
  // The file as the last check found it whole, or found whole now.
  bool stillWhole() noexcept;
  Finding check(const std::string& path);
  // Gives the space of the write-ahead log back, after a write that found the disk full.
  void truncateLog() noexcept;
};

}  // namespace platform::hive
