#pragma once
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Runs close, one close of a connection to hive, in turn with every other program's. The last
// connection to close a hive in write-ahead mode copies the log into the file and takes the log
// and the shared-memory file away, but only when it finds no other program with the hive open:
// two programs closing at once (the service stopping while kelvane-sc still reads) each find
// the other still there, and both leave the two files beside a sound hive. Taking turns, the
// second to close finds the first gone. The turn is an exclusive flock on the hive's folder,
// not on the hive: closing a descriptor of the hive would drop the locks SQLite holds on it for
// this process. A folder that cannot be opened gives no turn, and the close runs all the same.
template <class Close>
void closeInTurn(const std::string& hive, Close&& close) {
  const std::string::size_type slash = hive.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : hive.substr(0, slash + 1);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  close();
  if (fd >= 0) ::close(fd);  // and with it the turn
}

}  // namespace platform::hive
