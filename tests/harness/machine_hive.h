#pragma once
// A statement run straight on the machine hive of the test's stage: a trigger that refuses a
// write, a value made unreadable. How a test makes the registry fail with the hive's own words.
#include <sqlite3.h>

#include <string>

#include "platform/core/paths.h"

namespace kvtest {

// SQLITE_OK when the statement ran; *changes, when given, the rows it changed.
inline int RunOnMachineHive(const std::string& sql, int* changes = nullptr) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open(platform::machineHivePath().c_str(), &db);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK && changes) *changes = sqlite3_changes(db);
  sqlite3_close(db);
  return rc;
}

}  // namespace kvtest
