#include "platform/clock/offset_cache.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform::clockdetail {
namespace {

// One decimal integer, or two, blanks and a line end around them allowed; anything else is
// no offset.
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

// Counts the forks of this process: a child must not share its parent's watch, or one of
// them would take the other's change notices.
std::atomic<unsigned> gForks{0};
void countFork() {
  gForks.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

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
OffsetCache::OffsetCache(std::string path)
    : path_(std::move(path)), forks_(gForks.load(std::memory_order_relaxed)) {
  static std::once_flag registered;
  std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, countFork); });
  const auto slash = path_.rfind('/');
  dir_ = slash == std::string::npos ? "." : (slash == 0 ? "/" : path_.substr(0, slash));
  name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

OffsetCache::~OffsetCache() {
  if (fd_ >= 0) close(fd_);
}

StageClock OffsetCache::Current() {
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

void OffsetCache::Store(StageClock value) {
  std::lock_guard<std::mutex> hold(lock_);
  value_ = value;
}

void OffsetCache::Watch() {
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

bool OffsetCache::Changed() {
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

}  // namespace platform::clockdetail
