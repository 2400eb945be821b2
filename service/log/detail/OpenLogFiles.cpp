#include "service/log/detail/OpenLogFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/clock/clock.h"
#include "platform/core/datetime.h"
#include "platform/core/paths.h"
#include "platform/files/files.h"
#include "service/log/KelvaneLog.h"

namespace kelvane::log_detail {
namespace {

// Opens the day's file for appending: created when missing, never truncated, never through a
// symbolic link, only when it is a regular file. -1 when that is not possible.
int OpenLogFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  0644);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

OpenLogFiles::~OpenLogFiles() {
  for (auto& f : files_) ::close(f.fd);
  for (int fd : reserves_) ::close(fd);
}

bool OpenLogFiles::LockFile(Entry* entry) {
  const int64_t until = platform::monotonicMs() + (entry->lockWithheld ? 0 : kLockWaitMs);
  for (;;) {
    if (::flock(entry->fd, LOCK_EX | LOCK_NB) == 0) {
      entry->lockWithheld = false;
      return true;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || platform::monotonicMs() >= until) break;
    ::usleep(2000);
  }
  entry->lockWithheld = true;
  return false;
}

void OpenLogFiles::ForgetAll() {
  std::lock_guard<std::mutex> hold(lock_);
  while (!files_.empty()) Forget(&files_.front());
}

template <typename Write>
bool OpenLogFiles::WriteOnce(const std::string& path, Write& write, bool& gone) {
  gone = false;
  const int64_t now = platform::monotonicMs();
  Entry* entry = nullptr;
  for (auto& f : files_)
    if (f.path == path) entry = &f;
  if (entry && now - entry->checkedMs >= 1000) {
    struct stat byPath;
    if (::lstat(path.c_str(), &byPath) != 0 || !S_ISREG(byPath.st_mode) ||
        byPath.st_dev != entry->dev || byPath.st_ino != entry->ino) {
      Forget(entry);
      entry = nullptr;
    } else {
      entry->checkedMs = now;
    }
  }
  if (!entry) {
    int fd = Open(path);
    // A folder this log has written to and that was taken away meanwhile is made again:
    // the service made it at its start, and the operator who removed it wants the log,
    // not its silent loss. A folder never written to is not made here.
    const std::string folder = path.substr(0, path.rfind('/'));
    if (fd < 0 && errno == ENOENT &&
        std::find(madeFolders_.begin(), madeFolders_.end(), folder) != madeFolders_.end() &&
        platform::forceDirectories(folder))
      fd = Open(path);
    if (fd < 0) return false;
    if (std::find(madeFolders_.begin(), madeFolders_.end(), folder) == madeFolders_.end()) {
      if (madeFolders_.size() >= kMaxFolders) madeFolders_.erase(madeFolders_.begin());
      madeFolders_.push_back(folder);
    }
    struct stat st;
    ::fstat(fd, &st);
    // A new day's file: the others are done with.
    while (files_.size() >= kMaxOpen) Forget(&files_.front());
    files_.push_back({path, fd, st.st_dev, st.st_ino, now});
    entry = &files_.back();
  }
  // A lock withheld keeps no line out: the block is appended without it (O_APPEND puts it
  // at the end all the same), never waiting on whoever holds it.
  const bool locked = LockFile(entry);
  // Under the lock the end of the file is where this block starts: a block that does not
  // fit (a full disk) is cut back to there, so no half line is left for the next one to be
  // glued to. Without the lock another writer's block may follow: the line is ended instead.
  const off_t end = locked ? ::lseek(entry->fd, 0, SEEK_END) : -1;
  bool ok = write(entry->fd);
  if (!ok) {
    const int error = errno;
    struct stat now;
    if (end < 0 ||
        (::fstat(entry->fd, &now) == 0 && now.st_size > end && ::ftruncate(entry->fd, end) != 0)) {
      // Cannot be cut back: end the line instead, so the next one starts on its own.
      (void)!::write(entry->fd, "\r\n", 2);
    }
    errno = error;
  }
  // A file removed (alone or with its folder) while it was open has no name left: what
  // went into it is read by no one.
  struct stat after;
  if (ok && ::fstat(entry->fd, &after) == 0 && after.st_nlink == 0) gone = true;
  if (locked) ::flock(entry->fd, LOCK_UN);
  if (!ok || gone) {
    const int error = errno;
    Forget(entry);
    errno = error;
  }
  return ok;
}

bool OpenLogFiles::Append(const std::string& path, const std::string& block,
                          const std::string& host) {
  std::lock_guard<std::mutex> hold(lock_);
  const std::string log = path.substr(0, path.rfind('/') + 2);  // folder and prefix
  auto lost =
      std::find_if(lost_.begin(), lost_.end(), [&](const auto& l) { return l.first == log; });
  std::string text;
  if (lost != lost_.end())
    text = FormatLogLine(
        platform::unixMsToParts(LocalNowMs()), "", host, "ERR",
        "Lines that could not be written to the log: " + std::to_string(lost->second));
  text += block;
  const auto write = [&](int fd) { return platform::writeAll(fd, text); };
  // A file that was deleted while it was open (its folder removed whole, say) takes the
  // lines and loses them with it: they are written again to the file made anew. Once is
  // enough; a folder removed twice within one write is beyond saving.
  bool gone = false;
  bool ok = WriteOnce(path, write, gone);
  if (ok && gone) ok = WriteOnce(path, write, gone);
  const int error = errno;
  if (ok && lost != lost_.end()) {
    lost_.erase(lost);
  } else if (!ok) {
    const int64_t lines = std::count(block.begin(), block.end(), '\n');
    if (lost != lost_.end()) {
      lost->second += lines;
    } else {
      if (lost_.size() >= kMaxFolders * 2) lost_.erase(lost_.begin());
      lost_.emplace_back(log, lines);
    }
  }
  KeepReserves();
  errno = error;
  return ok;
}

int OpenLogFiles::Open(const std::string& path) {
  int fd = OpenLogFile(path);
  while (fd < 0 && (errno == EMFILE || errno == ENFILE) &&
         (!reserves_.empty() || !files_.empty())) {
    if (!reserves_.empty()) {
      ::close(reserves_.back());
      reserves_.pop_back();
    } else {
      ::close(files_.front().fd);
      files_.erase(files_.begin());
    }
    fd = OpenLogFile(path);
  }
  return fd;
}

void OpenLogFiles::Forget(Entry* entry) {
  const int fd = entry->fd;
  files_.erase(files_.begin() + (entry - files_.data()));
  if (files_.size() + reserves_.size() >= kMaxOpen) {
    ::close(fd);
    return;
  }
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null >= 0) ::close(fd);
  reserves_.push_back(null >= 0 ? null : fd);
}

void OpenLogFiles::KeepReserves() {
  while (files_.size() + reserves_.size() > kMaxOpen && !reserves_.empty()) {
    ::close(reserves_.back());
    reserves_.pop_back();
  }
  while (files_.size() + reserves_.size() < kMaxOpen) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    reserves_.push_back(fd);
  }
}

}  // namespace kelvane::log_detail
