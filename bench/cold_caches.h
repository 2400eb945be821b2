#pragma once
// Runs that start cold: the processor's caches are filled with something else first, so that
// a run finds neither its input nor the tables of the run before in them. At n the whole of a
// row fits the second-level cache and would stay there from one run to the next, at 10n it
// cannot, and the ratio would measure the cache (and how much of it the machine's other work
// leaves) rather than the work. An input from a peer arrives once, cold.
#include <cstddef>
#include <vector>

namespace kvbench {

inline void EvictCaches() {
  static std::vector<char> buffer(std::size_t(96) << 20);
  static char round = 0;
  ++round;
  for (std::size_t i = 0; i < buffer.size(); i += 64) buffer[i] = round;
  asm volatile("" : : "r"(buffer.data()) : "memory");
}

}  // namespace kvbench
