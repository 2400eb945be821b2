#pragma once
#include <sqlite3.h>

#include <string>

#include "platform/registry/detail/hive_files.h"
#include "platform/registry/detail/sidecars.h"

namespace platform::hive {

// A read-only look at a hive file for problem(), on a connection of its own.
class Inspection {
 public:
  explicit Inspection(const std::string& path);
  ~Inspection();
  Inspection(const Inspection&) = delete;
  Inspection& operator=(const Inspection&) = delete;

  Finding finding();

 private:
  std::string path_;
  Sidecars sidecars_;
  bool damaged_ = false;
  sqlite3* db_ = nullptr;
  int code_ = SQLITE_OK;
};

}  // namespace platform::hive
