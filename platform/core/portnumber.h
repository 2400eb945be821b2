#pragma once
// The ports a connection can be made to, or a socket bound on: 1 to 65535. Port 0 asks the
// system to choose one, which no peer can be told beforehand, so no setting may name it.
#include <cstdint>

namespace platform {

inline constexpr bool IsPortNumber(int64_t port) {
  return port >= 1 && port <= 65535;
}

}  // namespace platform
