#include "platform/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The entry of dir whose name equals name without regard to ASCII case. Should a folder
// hold several such (Linux allows it), the smallest byte-wise wins, so the choice does not
// depend on the order readdir happens to give.
bool findEntryIgnoringCase(const std::string& dir, const std::string& name, std::string& found) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  bool any = false;
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, name.c_str()) != 0) continue;
    if (!any || found > e->d_name) found = e->d_name;
    any = true;
  }
  closedir(d);
  return any;
}

// Windows-1252 0x80..0x9F. The five holes of the code page map to the C1 controls of the
// same number, as the system's own conversion does, so no byte is ever lost.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Well-formed UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing
// above U+10FFFF.
bool isValidUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + len > n) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (size_t k = 2; k < len; ++k)
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    i += len;
  }
  return true;
}

}  // namespace

bool writeAll(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool writeAll(int fd, const std::string& data) {
  return writeAll(fd, data.data(), data.size());
}

std::string toNativeSeparators(const std::string& path) {
  std::string out = path;
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string resolveCaseInsensitive(const std::string& base, const std::string& path) {
  const std::string native = toNativeSeparators(path);
  std::string current = (!native.empty() && native[0] == '/') ? "/" : base;
  bool searching = true;  // once a component is missing, nothing below it exists either
  size_t pos = 0;
  while (pos <= native.size()) {
    size_t slash = native.find('/', pos);
    if (slash == std::string::npos) slash = native.size();
    std::string part = native.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    std::string exact = joinPath(current, part);
    if (searching && part != "..") {
      struct stat st {};
      if (lstat(exact.c_str(), &st) != 0) {
        std::string found;
        if (findEntryIgnoringCase(current, part, found))
          exact = joinPath(current, found);
        else
          searching = false;
      }
    }
    current = exact;
  }
  return current;
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool directoryExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool readFile(const std::string& path, std::string& data) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string out;
  // Read in one piece of the right size where the size is known: growing it would hold
  // the file twice over on the way.
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(size_t(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      errno = err;
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  data = std::move(out);
  return true;
}

namespace {

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Fills the open temporary file, puts it in place of path and makes the rename durable; the
// temporary file is gone afterwards whatever happened.
bool replaceThrough(int fd, const std::string& tmp, const std::string& path,
                    const std::function<bool(int)>& fill, unsigned mode) {
  bool ok = fill(fd) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(tmp.c_str());
    errno = err;
    return false;
  }
  // The rename itself must reach the disk, or a crash could bring the old file back: a
  // folder that fails to reach it fails the write, though the new file is in place. A file
  // system that cannot sync a folder at all (EINVAL) has nothing more to give.
  int dfd = open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    const bool synced = fsync(dfd) == 0 || errno == EINVAL;
    err = errno;
    close(dfd);
    if (!synced) {
      errno = err;
      return false;
    }
  }
  return true;
}

std::function<bool(int)> writing(const std::string& data) {
  return [&data](int fd) { return writeAll(fd, data); };
}

}  // namespace

bool writeFileAtomic(const std::string& path, const std::function<bool(int fd)>& fill,
                     unsigned mode) {
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Hidden and with a different ending, so nobody scanning the folder takes it for a file
  // of the kind being written.
  std::string tmp = joinPath(folderOf(path), "." + name + ".XXXXXX");
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  return replaceThrough(fd, tmp, path, fill, mode);
}

bool writeFileAtomic(const std::string& path, const std::string& data, unsigned mode) {
  return writeFileAtomic(path, writing(data), mode);
}

bool writeFileVia(const std::string& path, const std::string& tempPath, const std::string& data,
                  unsigned mode) {
  // A link planted under the temporary name is never written through.
  int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  return replaceThrough(fd, tempPath, path, writing(data), mode);
}

std::string toUtf8FromLegacy(const std::string& bytes) {
  if (isValidUtf8(bytes)) return bytes;
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    if (c < 0x80)
      out += static_cast<char>(c);
    else if (c < 0xA0)
      appendUtf8(out, kCp1252High[c - 0x80]);
    else
      appendUtf8(out, c);
  }
  return out;
}

}  // namespace platform
