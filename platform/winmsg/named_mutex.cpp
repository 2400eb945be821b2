// Named mutexes: every holder keeps a shared flock on the name's lock file, so the name
// exists exactly while some process holds it, and the system drops the lock of a process
// that ends, however it ends.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/core/paths.h"
#include "platform/winmsg/endpoint_name.h"
#include "platform/winmsg/winmsg.h"

namespace platform::winmsg {
namespace {

// The caller's namespace: <runtime>/mutex/<uid>/, private to the user. Empty, with the
// reason in why, when it cannot be had.
std::string mutexDir(std::string& why) {
  const std::string base = runtimeFolder("mutex", &why);
  if (base.empty()) return "";
  std::string dir = base + "/" + std::to_string(geteuid());
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    why = "cannot make " + dir + ": " + systemErrorText(errno);
    return "";
  }
  // Another user's folder of our name is not ours to use.
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    why = dir + " is not a folder of this user's";
    return "";
  }
  return dir;
}

int openLockFile(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

int flockRetry(int fd, int op) {
  int r;
  do r = flock(fd, op);
  while (r != 0 && errno == EINTR);
  return r;
}

}  // namespace

NamedMutex::NamedMutex(const std::string& name) {
  std::string encoded = detail::encodeName(name);
  if (name.empty() || encoded.size() > detail::kMaxEncodedName) {
    error_ = EINVAL;
    errorText_ = "no mutex can have the name \"" + name + "\"";
    return;
  }
  std::string dir = mutexDir(errorText_);
  if (dir.empty()) {
    error_ = EACCES;
    return;
  }
  // Creation is serialized by the folder's guard, so telling "first holder" from "another
  // holds it" and then settling on a shared lock is one step for everyone else.
  const std::string guardPath = dir + "/.guard", path = dir + "/" + encoded;
  const auto failed = [this](const std::string& file) {
    error_ = errno;
    errorText_ = "cannot lock " + file + ": " + systemErrorText(error_);
  };
  int guard = openLockFile(guardPath);
  if (guard < 0) {
    failed(guardPath);
    return;
  }
  int fd = -1;
  if (flockRetry(guard, LOCK_EX) == 0) {
    fd = openLockFile(path);
    if (fd < 0) {
      failed(path);
    } else if (flockRetry(fd, LOCK_EX | LOCK_NB) == 0) {
      alreadyExisted_ = false;
    } else if (errno == EWOULDBLOCK) {
      alreadyExisted_ = true;
    } else {
      failed(path);
    }
    if (fd >= 0 && error_ == 0 && flockRetry(fd, LOCK_SH) != 0) failed(path);
  } else {
    failed(guardPath);
  }
  ::close(guard);
  if (error_ != 0) {
    if (fd >= 0) ::close(fd);
    alreadyExisted_ = false;
    return;
  }
  fd_ = fd;
}

NamedMutex::~NamedMutex() {
  close();
}

void NamedMutex::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace platform::winmsg
