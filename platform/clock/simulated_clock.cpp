#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/clock/backends.h"
#include "platform/files.h"

namespace platform {
namespace {

// One decimal integer, blanks and a line end around it allowed; anything else is no offset.
bool parseOffset(const std::string& text, int64_t& value) {
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(s, &end, 10);
  if (end == s || errno == ERANGE) return false;
  for (; *end; ++end)
    if (*end != ' ' && *end != '\t' && *end != '\r' && *end != '\n') return false;
  value = v;
  return true;
}

int64_t readOffset(const std::string& path) {
  if (path.empty()) return 0;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[64];
  ssize_t n;
  do n = read(fd, buf, sizeof buf - 1);
  while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return 0;
  int64_t v = 0;
  return parseOffset(std::string(buf, static_cast<size_t>(n)), v) ? v : 0;
}

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The offset file is shared by every process of a stage. Readers need no lock (the file is
// replaced by rename, so it is always whole); setters serialise on the journal so that
// each journal line's old offset is the one its set replaced.
class SimulatedClock final : public SystemClock {
 public:
  explicit SimulatedClock(std::string path) : path_(std::move(path)) {}

  int64_t nowUtcMs() override { return clockdetail::machineNowMs() + readOffset(path_); }
  int64_t nowUtcUs() override { return clockdetail::machineNowUs() + readOffset(path_) * 1000; }

  int setUtcMs(int64_t unixMs) override {
    if (path_.empty()) return ENOENT;
    int fd = open((path_ + ".journal").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    while (flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        int err = errno;
        close(fd);
        return err;
      }
    }
    const int64_t oldOffset = readOffset(path_);
    const int64_t machine = clockdetail::machineNowMs();
    const int64_t newOffset = unixMs - machine;
    int result = 0;
    if (!writeFileAtomic(path_, std::to_string(newOffset) + "\n", 0644)) {
      result = errno ? errno : EIO;
    } else {
      writeAll(fd, std::to_string(machine) + " " + std::to_string(oldOffset) + " " +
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
      const int64_t oldOffset = readOffset(path_);
      const int64_t newOffset = oldOffset + deltaMs;
      if (!writeFileAtomic(path_, std::to_string(newOffset) + "\n", 0644))
        result = errno ? errno : EIO;
      else
        writeAll(fd, std::to_string(clockdetail::machineNowMs()) + " " + std::to_string(oldOffset) +
                         " " + std::to_string(newOffset) + "\n");
    }
    close(fd);  // releases the lock
    return result;
  }

  bool simulated() const override { return true; }

 private:
  std::string path_;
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
