#include <cstdio>
#include <cstdlib>

#include "tests/components/time/fuzz_targets.h"

void FuzzCheck(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}
