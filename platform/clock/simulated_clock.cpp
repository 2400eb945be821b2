#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/clock/backends.h"
#include "platform/clock/offset_cache.h"
#include "platform/files/files.h"

namespace platform {
namespace {

using clockdetail::OffsetCache;
using clockdetail::readClock;
using clockdetail::StageClock;

// The file's text for a new offset; the time passed stays as it was.
std::string clockText(int64_t offsetMs, int64_t passedMs) {
  std::string text = std::to_string(offsetMs);
  if (passedMs != 0) text += ' ' + std::to_string(passedMs);
  return text + '\n';
}

// The journal's line of a set. The clock has moved whether or not the line is written, so a
// line that cannot be is said on stderr and the set still succeeds.
void appendJournal(int fd, const std::string& line) {
  if (!platform::writeAll(fd, line))
    std::fprintf(stderr, "the simulated clock's journal was not written: %s\n",
                 std::strerror(errno));
}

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
      appendJournal(fd, std::to_string(machine) + " " + std::to_string(oldOffset) + " " +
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
        appendJournal(fd, std::to_string(clockdetail::machineNowMs()) + " " +
                              std::to_string(oldOffset) + " " + std::to_string(newOffset) + "\n");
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
