#pragma once
// What a fuzz target checks besides not crashing: an invariant that aborts with a message
// when broken, in the gtest driver and in a libFuzzer program alike; and a file in memory
// for readers that take a file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kvtest {

inline void FuzzCheck(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

// A file in memory holding the bytes, read from its start; -1 when none can be made. The
// caller closes it.
inline int FuzzMemoryFile(const uint8_t* data, size_t size) {
  const int fd = memfd_create("fuzz", MFD_CLOEXEC);
  if (fd < 0) return -1;
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

}  // namespace kvtest
