#pragma once
// Files and folders: the native form of a path written the Windows way ("Config\\hosts.dat"),
// found case-insensitively below a base folder, and small file helpers that never leave
// half a file behind.
//
// Failures: a false result with errno set, as the system gave it; nothing here throws.
#include <cstddef>
#include <functional>
#include <string>

namespace platform {

// "a\\B\\c.txt" -> "a/B/c.txt".
std::string toNativeSeparators(const std::string& path);
// Resolves path below base component by component, matching each existing entry without
// regard to case; components that do not exist yet keep their spelling. An absolute path
// is resolved from "/". Returns the native path.
std::string resolveCaseInsensitive(const std::string& base, const std::string& path);

bool fileExists(const std::string& path);
bool directoryExists(const std::string& path);
// Reads a whole file; false when it cannot be read.
bool readFile(const std::string& path, std::string& data);
// Writes through a temporary file in the same folder, fsync and rename: the old file stays
// whole until the new one is complete. False (errno set) on failure, also when the folder
// cannot be synced after the rename: the new file is then in place but may not survive a crash.
[[nodiscard]] bool writeFileAtomic(const std::string& path, const std::string& data,
                                   unsigned mode = 0644);
// The same with the content written by fill into the open temporary file (true when all of
// it went in), for content that is copied as it is read rather than held whole. fill may
// also give the file an owner; the mode is set after it.
[[nodiscard]] bool writeFileAtomic(const std::string& path, const std::function<bool(int fd)>& fill,
                                   unsigned mode = 0644);
// The same through a temporary file of the caller's choosing (in the same folder), for file
// formats whose rewrite goes through a named temporary file. A link there is not followed.
[[nodiscard]] bool writeFileVia(const std::string& path, const std::string& tempPath,
                                const std::string& data, unsigned mode = 0644);
// Writes every byte to fd, going on after interruptions and short writes; false (errno set)
// when the descriptor takes no more.
[[nodiscard]] bool writeAll(int fd, const char* data, std::size_t size);
[[nodiscard]] bool writeAll(int fd, const std::string& data);

// Texts written in an 8-bit Windows code page: bytes that are not valid UTF-8 are read as
// Windows-1252 and returned as UTF-8; valid UTF-8 comes back unchanged.
std::string toUtf8FromLegacy(const std::string& bytes);

}  // namespace platform
