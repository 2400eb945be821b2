#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::log_detail {

// The day files stay open between entries: opening and closing for every line costs more than
// the line when the servers log each request. The path is looked at again at most once a
// second, so a file that was removed, renamed or replaced (a link put in its place, too) is
// left for a fresh one as before. Entries of this process are written one at a time under
// the cache's lock; flock keeps out the other processes.
//
// The descriptors a file needs are kept through a shortage (a flood of connections taking
// every free one): a file let go leaves its descriptor held in reserve until the next file
// opens in its place, so a SIGHUP's reopening and the day's new file find one. Lines that
// could not be written all the same are counted, and the next block that reaches a file of
// the same log starts with a line that says how many.
class OpenLogFiles {
 public:
  ~OpenLogFiles();

  void ForgetAll();

  // Appends the lines of block (ended by CR LF) to the file at path; host names the log in a
  // line that counts lines lost before ("CLIENT", "SERVER").
  [[nodiscard]] bool Append(const std::string& path, const std::string& block,
                            const std::string& host);

 private:
  template <typename Write>
  bool WriteOnce(const std::string& path, Write& write, bool& gone);
  struct Entry {
    std::string path;
    int fd;
    dev_t dev;
    ino_t ino;
    int64_t checkedMs;
    // The file's lock was not had in time: the next blocks do not wait for it again until it
    // has been had once more.
    bool lockWithheld = false;
  };
  // How long a block waits for the file's lock. Other writers of the log hold it for one
  // block; anyone who may read the file may take it too, and hold it for ever.
  static constexpr int64_t kLockWaitMs = 200;
  static constexpr size_t kMaxOpen = 2;  // the client's and the server's file of the day
  static constexpr size_t kMaxFolders = 8;

  // Opens a file; in a shortage of descriptors with the one a reserve gives up, and failing
  // that with that of the file open longest (the other day's, at the day's change).
  int Open(const std::string& path);

  // The file is let go; its descriptor stays held as a reserve, pointed at /dev/null where
  // one can be had, so that no removed file is kept for long.
  void Forget(Entry* entry);

  // As many descriptors held as the files that may be open, open files and reserves alike.
  void KeepReserves();

  // Takes the file's lock, waiting at most kLockWaitMs (not at all while it is withheld);
  // false when the block goes without it.
  static bool LockFile(Entry* entry);

  std::mutex lock_;
  std::vector<Entry> files_;
  std::vector<int> reserves_;  // descriptors held for the next files to open
  // Folders written to, the newest last.
  std::vector<std::string> madeFolders_;
  // Lines that could not be written, by folder and prefix of their log.
  std::vector<std::pair<std::string, int64_t>> lost_;
};

}  // namespace kelvane::log_detail
