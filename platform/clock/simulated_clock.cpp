#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/clock/backends.h"
#include "platform/files.h"

namespace platform {
namespace {

// The file's two numbers: the offset and the time a test let pass at once.
struct StageClock {
  int64_t offsetMs = 0;
  int64_t passedMs = 0;
};

// One decimal integer, or two, blanks and a line end around them allowed; anything else is
// no offset.
bool parseClock(const std::string& text, StageClock& value) {
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(s, &end, 10);
  if (end == s || errno == ERANGE) return false;
  long long passed = 0;
  const char* rest = end;
  if (*rest == ' ' || *rest == '\t') {
    errno = 0;
    char* after = nullptr;
    long long p = std::strtoll(rest, &after, 10);
    if (after != rest) {
      if (errno == ERANGE) return false;
      passed = p;
      end = after;
    }
  }
  for (; *end; ++end)
    if (*end != ' ' && *end != '\t' && *end != '\r' && *end != '\n') return false;
  value.offsetMs = v;
  value.passedMs = passed;
  return true;
}

StageClock readClock(const std::string& path) {
  if (path.empty()) return {};
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[64];
  ssize_t n;
  do n = read(fd, buf, sizeof buf - 1);
  while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return {};
  StageClock v;
  return parseClock(std::string(buf, static_cast<size_t>(n)), v) ? v : StageClock{};
}

// The file's text for a new offset; the time passed stays as it was.
std::string clockText(int64_t offsetMs, int64_t passedMs) {
  std::string text = std::to_string(offsetMs);
  if (passedMs != 0) text += ' ' + std::to_string(passedMs);
  return text + '\n';
}

// Counts the forks of this process: a child must not share its parent's watch, or one of
// them would take the other's change notices.
std::atomic<unsigned> gForks{0};
void countFork() {
  gForks.fetch_add(1, std::memory_order_relaxed);
}

// The offset as last read, and a watch on the file's folder that tells when to read it
// again. Reading the file costs an open, a read and a close; asking the watch whether
// anything happened costs one read that finds nothing. A set in this or any other process
// renames or writes the file, which the watch reports before that set returns, so no read
// after a set can miss it. Without a watch (no folder, no inotify instance left, a link in
// the file's place) every read looks at the file, as before.
class OffsetCache {
 public:
  explicit OffsetCache(std::string path) : path_(std::move(path)) {
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, countFork); });
    const auto slash = path_.rfind('/');
    dir_ = slash == std::string::npos ? "." : (slash == 0 ? "/" : path_.substr(0, slash));
    name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  }
  ~OffsetCache() {
    if (fd_ >= 0) close(fd_);
  }

  int64_t offsetMs() { return Current().offsetMs; }
  int64_t passedMs() { return Current().passedMs; }

  StageClock Current() {
    if (path_.empty()) return {};
    std::lock_guard<std::mutex> hold(lock_);
    if (forks_ != gForks.load(std::memory_order_relaxed)) {
      // A forked child: the descriptor is the parent's queue, leave it to the parent.
      forks_ = gForks.load(std::memory_order_relaxed);
      fd_ = -1;
      valid_ = false;
    }
    if (fd_ < 0) Watch();
    if (fd_ < 0 || Changed() || !valid_) {
      value_ = readClock(path_);
      // Only a plain file is cached: a link's target changes without a word to the folder.
      struct stat st;
      valid_ = fd_ >= 0 && (lstat(path_.c_str(), &st) != 0 || !S_ISLNK(st.st_mode));
    }
    return value_;
  }

  // A set of this process: the value it wrote counts at once.
  void Store(StageClock value) {
    std::lock_guard<std::mutex> hold(lock_);
    value_ = value;
  }

 private:
  void Watch() {
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return;
    if (inotify_add_watch(fd, dir_.c_str(),
                          IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                              IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
      close(fd);
      return;
    }
    fd_ = fd;
    valid_ = false;  // whatever was read before the watch stood may be old
  }

  // Takes every notice waiting; true when one may concern the file.
  bool Changed() {
    bool changed = false;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
          // The folder itself went away or notices were lost: no more trust in the watch.
          changed = true;
          if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) dropWatch_ = true;
        } else if (e->len > 0 && std::strcmp(e->name, name_.c_str()) == 0) {
          changed = true;
        }
        p += sizeof(inotify_event) + e->len;
      }
    }
    if (dropWatch_) {
      close(fd_);
      fd_ = -1;
      dropWatch_ = false;
    }
    return changed;
  }

  std::string path_, dir_, name_;
  std::mutex lock_;
  int fd_ = -1;
  bool valid_ = false;
  bool dropWatch_ = false;
  StageClock value_;
  unsigned forks_ = gForks.load(std::memory_order_relaxed);
};

// The offset file is shared by every process of a stage. Readers need no lock (the file is
// replaced by rename, so it is always whole); setters serialise on the journal so that
// each journal line's old offset is the one its set replaced.
class SimulatedClock final : public SystemClock {
 public:
  explicit SimulatedClock(std::string path) : path_(path), offset_(std::move(path)) {}

  int64_t nowUtcMs() override { return clockdetail::machineNowMs() + offset_.offsetMs(); }
  int64_t nowUtcUs() override { return clockdetail::machineNowUs() + offset_.offsetMs() * 1000; }
  int64_t machineOffsetUs() override { return offset_.offsetMs() * 1000; }
  int64_t monotonicMs() override { return platform::monotonicMs() + offset_.passedMs(); }

  int setUtcMs(int64_t unixMs) override {
    if (path_.empty()) return ENOENT;
    // The time is the caller's for this moment: read before the journal is opened and
    // locked, which a busy machine or another setter can make last.
    const int64_t machine = clockdetail::machineNowMs();
    int fd = open((path_ + ".journal").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    while (flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        int err = errno;
        close(fd);
        return err;
      }
    }
    const StageClock old = readClock(path_);
    const int64_t oldOffset = old.offsetMs;
    const int64_t newOffset = unixMs - machine;
    int result = 0;
    if (!writeFileAtomic(path_, clockText(newOffset, old.passedMs), 0644)) {
      result = errno ? errno : EIO;
    } else {
      offset_.Store({newOffset, old.passedMs});
      platform::writeAll(fd, std::to_string(machine) + " " + std::to_string(oldOffset) + " " +
                                 std::to_string(newOffset) + "\n");
    }
    close(fd);  // releases the lock
    return result;
  }

  // The new offset is the old one plus delta, read and written under the journal's lock:
  // however long the rewrite takes, the move is exactly delta.
  int adjustMs(int64_t deltaMs) override {
    if (path_.empty()) return ENOENT;
    int fd = open((path_ + ".journal").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    int locked;
    do locked = flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    int result = locked != 0 ? errno : 0;
    if (result == 0) {
      const StageClock old = readClock(path_);
      const int64_t oldOffset = old.offsetMs;
      const int64_t newOffset = oldOffset + deltaMs;
      if (!writeFileAtomic(path_, clockText(newOffset, old.passedMs), 0644)) {
        result = errno ? errno : EIO;
      } else {
        offset_.Store({newOffset, old.passedMs});
        platform::writeAll(fd, std::to_string(clockdetail::machineNowMs()) + " " +
                                   std::to_string(oldOffset) + " " + std::to_string(newOffset) +
                                   "\n");
      }
    }
    close(fd);  // releases the lock
    return result;
  }

  bool simulated() const override { return true; }

 private:
  std::string path_;
  OffsetCache offset_;
};

}  // namespace

std::unique_ptr<SystemClock> makeSimulatedClock(const std::string& offsetFile) {
  return std::make_unique<SimulatedClock>(offsetFile);
}

std::vector<ClockJournalEntry> readClockJournal(const std::string& offsetFile) {
  std::vector<ClockJournalEntry> entries;
  std::ifstream in(offsetFile + ".journal");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    ClockJournalEntry e;
    long long machine, oldOff, newOff;
    if (fields >> machine >> oldOff >> newOff) {
      e.machineMs = machine;
      e.oldOffsetMs = oldOff;
      e.newOffsetMs = newOff;
      entries.push_back(e);
    }
  }
  return entries;
}

}  // namespace platform
