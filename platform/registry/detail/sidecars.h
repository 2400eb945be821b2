#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/registry/detail/hive_files.h"

namespace platform::hive {

// The files SQLite makes beside a hive in write-ahead mode, and which of them were there
// before a connection opened it: one that finds the hive damaged takes away what it made,
// so the file is left as it was found, with nothing new beside it.
struct Sidecars {
  std::string path;
  bool wal = false, shm = false;
  explicit Sidecars(const std::string& hive)
      : path(hive), wal(exists(hive + "-wal")), shm(exists(hive + "-shm")) {}
  bool madeAny() const { return !wal || !shm; }
  // Nothing writes into a damaged hive, so its log, if this connection made it, holds nothing.
  void takeBack() const {
    if (!wal) {
      struct stat st {};
      if (lstat((path + "-wal").c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        unlink((path + "-wal").c_str());
    }
    if (!shm) unlink((path + "-shm").c_str());
  }
};

}  // namespace platform::hive
