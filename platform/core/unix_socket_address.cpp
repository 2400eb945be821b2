/*
 * Fills a sockaddr_un and its length for bind or connect. set joins a folder and a name, and when
 * the joined path does not fit it opens the folder and reaches the socket through /proc/self/fd
 * instead. setPath splits one text into those two parts, or builds an abstract-namespace address.
 */
#include "platform/core/unix_socket_address.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace platform {

UnixSocketAddress::~UnixSocketAddress() {
  if (dirFd >= 0) ::close(dirFd);
}

bool UnixSocketAddress::set(const std::string& dir, const std::string& name) {
  addr.sun_family = AF_UNIX;
  std::string path = dir + "/" + name;
  // The path must fit together with its terminating NUL, so a size equal to sun_path's is already
  // too long.
  if (path.size() >= sizeof addr.sun_path) {
    dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return false;
    path = "/proc/self/fd/" + std::to_string(dirFd) + "/" + name;
    if (path.size() >= sizeof addr.sun_path) return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // The length counts the terminating NUL: sun_path's offset, plus the path bytes, plus one.
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

bool UnixSocketAddress::setPath(const std::string& path) {
  if (path.size() > 1 && path[0] == '@') {
    // The abstract namespace: a leading NUL, and the name's bytes without a terminator.
    if (path.size() > sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    addr.sun_path[0] = 0;
    std::memcpy(addr.sun_path + 1, path.data() + 1, path.size() - 1);
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    return true;
  }
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return false;
  // A socket directly under the root, as in "/x", keeps "/" as its folder rather than an empty
  // one.
  return set(slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1));
}

}  // namespace platform
