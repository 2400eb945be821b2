#pragma once
// The ports a connection can be made to, or a socket bound on: 1 to 65535. Port 0 asks the
// system to choose one, which no peer can be told beforehand, so no setting may name it.
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

inline constexpr bool IsPortNumber(int64_t port) {
  return port >= 1 && port <= 65535;
}

// A port as a user types one: decimal digits (0 to 9 of ASCII) and nothing else, naming a
// port by IsPortNumber. Blanks, signs, letters, other digits ("５８７"), a hexadecimal form or
// a number too large give nothing: every window refuses such a text rather than store another
// port in its place.
inline std::optional<uint16_t> ParsePortNumber(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  int64_t port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (!IsPortNumber(port)) return std::nullopt;
  return static_cast<uint16_t>(port);
}

}  // namespace platform
