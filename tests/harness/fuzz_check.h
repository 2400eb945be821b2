#pragma once
// What a fuzz target checks besides not crashing: an invariant that aborts with a message
// when broken, in the gtest driver and in a libFuzzer program alike.
#include <cstdio>
#include <cstdlib>

namespace kvtest {

inline void FuzzCheck(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

}  // namespace kvtest
