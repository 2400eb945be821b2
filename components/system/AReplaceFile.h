#pragma once
// Replacing a file of the component library whole: the new content goes into a temporary file
// beside it (the library's "<name>.$$$") and is renamed over the old file in one step, so a
// reader sees the old file or the new one, never a half-written one (platform/files does the
// work). The file keeps its permissions.
#include <sys/stat.h>

#include <string>

#include "platform/files/files.h"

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
  struct stat st {};
  const unsigned mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  return platform::writeFileVia(path, ChangeFileExt(path, tempExt), data, mode);
}

}  // namespace acomp
