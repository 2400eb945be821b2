// Named mutexes: every holder keeps a shared flock on the name's lock file, so the name
// exists exactly while some process holds it, and the system drops the lock of a process
// that ends, however it ends.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/core/paths.h"
#include "platform/winmsg/endpoint_name.h"
#include "platform/winmsg/winmsg.h"

namespace platform::winmsg {
namespace {

bool ownFolder(const std::string& dir) {
  struct stat st {};
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

// The user's login session's own folder ($XDG_RUNTIME_DIR: the user's, closed to everyone
// else), with a folder of ours in it; empty outside a session and on a stage, whose programs
// keep every name in the stage's runtime folder.
std::string sessionDir() {
  const char* session = std::getenv("XDG_RUNTIME_DIR");
  if (!stageRoot().empty() || !session || session[0] != '/') return "";
  struct stat st {};
  if (!ownFolder(session) || stat(session, &st) != 0 || (st.st_mode & 077) != 0) return "";
  const std::string dir = std::string(session) + "/kelvane";
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return "";
  return ownFolder(dir) ? dir : "";
}

// Makes the user's folder in the runtime folder's "mutex", which every user may write in.
// What another user left at its name is no reason to fail: root moves it aside (nobody else
// may), another user is told whose it is and what frees it. True when dir is ours.
bool takeFolder(const std::string& base, const std::string& dir, std::string& why) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      why = "cannot make " + dir + ": " + systemErrorText(errno);
      return false;
    }
    if (ownFolder(dir)) return true;
    struct stat st {};
    const bool ours = lstat(dir.c_str(), &st) == 0 && st.st_uid == geteuid();
    if (ours && unlink(dir.c_str()) == 0) continue;  // a file or link of the user's own
    if (geteuid() == 0) {
      const std::string aside = base + "/." + std::to_string(geteuid()) + ".left-by-" +
                                std::to_string(st.st_uid) + "." + std::to_string(st.st_ino);
      if (rename(dir.c_str(), aside.c_str()) == 0) continue;
    }
    break;
  }
  why = dir + " is " + placeText(dir) + ", not a folder of this user's: remove it as root (rm -r " +
        dir + "), or start the program in a login session, whose runtime folder " +
        "(XDG_RUNTIME_DIR) is the user's own";
  return false;
}

// The caller's namespace: a folder only this user may write, where nobody else can take a
// name first. Empty, with the reason in why, when it cannot be had.
std::string mutexDir(std::string& why) {
  if (std::string own = sessionDir(); !own.empty()) return own;
  const std::string base = runtimeFolder("mutex", &why);
  if (base.empty()) return "";
  const std::string dir = base + "/" + std::to_string(geteuid());
  return takeFolder(base, dir, why) ? dir : "";
}

// Opens a lock file of the user's folder. Whatever another user (root) left at its name in
// the user's own folder, the user may remove: it is made anew.
int openLockFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0 || (errno != EACCES && errno != ELOOP && errno != EISDIR)) return fd;
  const int err = errno;
  if (unlink(path.c_str()) != 0 && rmdir(path.c_str()) != 0) {
    errno = err;
    return -1;
  }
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
    if (error_ == EACCES || error_ == ELOOP || error_ == EISDIR)
      errorText_ += " (" + placeText(file) + ")";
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
