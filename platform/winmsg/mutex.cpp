// Named mutexes: every holder keeps a shared flock on the name's lock file, so the name
// exists exactly while some process holds it, and the system drops the lock of a process
// that ends, however it ends.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/paths.h"
#include "platform/winmsg.h"
#include "platform/winmsg/endpoint_name.h"

namespace platform::winmsg {
namespace {

// The caller's namespace: <runtime>/mutex/<uid>/, private to the user.
std::string mutexDir() {
  std::string base = runtimeDir() + "/mutex";
  struct stat st {};
  if (stat(base.c_str(), &st) != 0 && mkdir(base.c_str(), 0755) == 0) chmod(base.c_str(), 01777);
  std::string dir = base + "/" + std::to_string(geteuid());
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return "";
  // Another user's folder of our name is not ours to use.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return "";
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
    return;
  }
  std::string dir = mutexDir();
  if (dir.empty()) {
    error_ = EACCES;
    return;
  }
  // Creation is serialized by the folder's guard, so telling "first holder" from "another
  // holds it" and then settling on a shared lock is one step for everyone else.
  int guard = openLockFile(dir + "/.guard");
  if (guard < 0) {
    error_ = errno;
    return;
  }
  int fd = -1;
  if (flockRetry(guard, LOCK_EX) == 0) {
    fd = openLockFile(dir + "/" + encoded);
    if (fd < 0) {
      error_ = errno;
    } else if (flockRetry(fd, LOCK_EX | LOCK_NB) == 0) {
      alreadyExisted_ = false;
    } else if (errno == EWOULDBLOCK) {
      alreadyExisted_ = true;
    } else {
      error_ = errno;
    }
    if (fd >= 0 && error_ == 0 && flockRetry(fd, LOCK_SH) != 0) error_ = errno;
  } else {
    error_ = errno;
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
