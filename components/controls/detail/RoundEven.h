#pragma once
// Rounding as the lamp's drawing does it, shared by the lamp and its glow.
#include <cmath>

namespace kv::controls {

// Round to the nearest integer, halves to the even neighbour.
inline int roundEven(double v) {
  return int(std::nearbyint(v));
}

}  // namespace kv::controls
