#pragma once
// The input a bench makes for itself (files, profiles): when it cannot be made, nothing the
// bench measured would mean anything, so it ends with a word instead.
#include <cstdio>
#include <cstdlib>

namespace kvbench {

inline void MustMake(bool made, const char* what) {
  if (made) return;
  std::fprintf(stderr, "bench: %s could not be made\n", what);
  std::abort();
}

}  // namespace kvbench
