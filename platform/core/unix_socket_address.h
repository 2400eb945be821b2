#pragma once
#include <sys/socket.h>
#include <sys/un.h>

#include <string>

namespace platform {

// The address of a Unix socket in a folder of the runtime folder (service control requests,
// window endpoints). A stage's folder may be deeper than sockaddr_un holds; such a path is
// reached through /proc/self/fd/<folder>/<name>, so the folder stays open as long as the
// address lives: keep the address until bind or connect is done.
struct UnixSocketAddress {
  sockaddr_un addr{};
  socklen_t len = 0;
  int dirFd = -1;
  UnixSocketAddress() = default;
  UnixSocketAddress(const UnixSocketAddress&) = delete;
  UnixSocketAddress& operator=(const UnixSocketAddress&) = delete;
  ~UnixSocketAddress();
  // The address of dir/name; false when a long path's folder cannot be opened, or the name
  // alone is too long.
  bool set(const std::string& dir, const std::string& name);
  // The address of a socket named by one text, as NOTIFY_SOCKET names it: a path, or "@" and
  // a name in the abstract namespace; false where the name is empty or too long.
  bool setPath(const std::string& path);
};

}  // namespace platform
