#pragma once
// The simulated clock's offset file as last read, kept fresh by a watch on its folder.
#include <cstdint>
#include <mutex>
#include <string>

namespace platform::clockdetail {

// The file's two numbers: the offset and the time a test let pass at once.
struct StageClock {
  int64_t offsetMs = 0;
  int64_t passedMs = 0;
};

// The file's numbers; a missing, unreadable or malformed file gives zeros.
StageClock readClock(const std::string& path);

// The offset as last read, and a watch on the file's folder that tells when to read it
// again. Reading the file costs an open, a read and a close; asking the watch whether
// anything happened costs one read that finds nothing. A set in this or any other process
// renames or writes the file, which the watch reports before that set returns, so no read
// after a set can miss it. Without a watch (no folder, no inotify instance left, a link in
// the file's place) every read looks at the file, as before.
class OffsetCache {
 public:
  explicit OffsetCache(std::string path);
  ~OffsetCache();

  int64_t offsetMs() { return Current().offsetMs; }
  int64_t passedMs() { return Current().passedMs; }

  StageClock Current();

  // A set of this process: the value it wrote counts at once.
  void Store(StageClock value);

 private:
  void Watch();

  // Takes every notice waiting; true when one may concern the file.
  bool Changed();

  std::string path_, dir_, name_;
  std::mutex lock_;
  int fd_ = -1;
  bool valid_ = false;
  bool dropWatch_ = false;
  StageClock value_;
  unsigned forks_;
};

}  // namespace platform::clockdetail
