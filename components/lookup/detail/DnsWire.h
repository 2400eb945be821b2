#pragma once
// What the decoders of one DNS message share: the budget of label bytes its names may walk,
// and a checked read of a 16-bit field.
#include <algorithm>
#include <cstdint>

namespace dnswire {

// Every pointer of a message may lead into one long run of labels, and each hop of a chain
// still points backwards: without a bound, a 64 KB answer walks gigabytes. The label bytes
// walked for one message are bounded to a multiple of its size, more than any real answer
// needs (each name walks at most 255 bytes of labels for a record of at least 12).
inline long NameBudget(int length) {
  return 64L * std::max(length, 0) + 65536;
}

// The 16-bit field at at, 0 when it does not lie inside the message.
inline uint32_t Read16(const uint8_t* m, int at, int length) {
  return at >= 0 && at + 2 <= length ? (uint32_t{m[at]} << 8) | m[at + 1] : 0;
}

}  // namespace dnswire
