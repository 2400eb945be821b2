#pragma once
// Replacing a file of the component library whole: the new content goes into a temporary file
// beside it (the library's "<name>.$$$"), is flushed to disk and renamed over the old file in
// one step, so a reader sees the old file or the new one, never a half-written one. The
// temporary name is opened without following a link planted there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace acomp {

// "dir/name.lng" -> "dir/name.$$$" (the extension of the file-name part replaced or added).
inline std::string ChangeFileExt(const std::string& path, const std::string& ext) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ext;
  return path.substr(0, dot) + ext;
}

// False (errno set, the old file untouched) when the temporary file cannot be created,
// written or renamed.
inline bool ReplaceFileVia(const std::string& path, const std::string& data,
                           const std::string& tempExt = ".$$$") {
  const std::string temp = ChangeFileExt(path, tempExt);
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += std::size_t(n);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    const int e = errno;
    ::unlink(temp.c_str());
    errno = e;
  }
  return ok;
}

}  // namespace acomp
