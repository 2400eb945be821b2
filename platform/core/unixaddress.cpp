/*
 * Builds a Unix socket address from a folder and a name. A joined path too long for sun_path is
 * reached through /proc/self/fd and the folder's descriptor, which the destructor closes.
 */
#include "platform/unixaddress.h"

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
  if (path.size() >= sizeof addr.sun_path) {
    dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return false;
    path = "/proc/self/fd/" + std::to_string(dirFd) + "/" + name;
    if (path.size() >= sizeof addr.sun_path) return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

}  // namespace platform
