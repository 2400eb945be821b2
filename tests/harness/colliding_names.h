#pragma once
// Names that collide under the flat index's former hash whatever its seed. That hash mixed
// each 8-byte word w (its first byte highest) into the state as h = (h ^ w) * K, then
// h ^= h >> 29, with K odd: flipping bit 63 of h ^ w flips only bit 63 of the product and
// then bits 63 and 34 of the state, which the next word undoes by flipping the same two bits
// (bit 7 of its first byte, bit 2 of its fourth). Each word but the last may so start a
// flip of its own, and each doubles the names of one hash: the bytes are "a", 0xE1 and "e"
// only. A keyed hash must spread them like any other names.
#include <cstdint>
#include <string>
#include <vector>

namespace kvtest {

// The former hash, without its seed (any seed collides alike) and its final spreading (a
// function of the state alone).
inline uint64_t FormerTextHashState(const std::string& bytes, uint64_t seed) {
  uint64_t h = seed, word = 0, count = 0;
  const auto mix = [&] {
    h = (h ^ word) * 0x9e3779b97f4a7c15ull;
    h ^= h >> 29;
    word = 0;
  };
  for (unsigned char c : bytes) {
    word = word << 8 | c;
    if (++count % 8 == 0) mix();
  }
  word ^= count << 56;
  mix();
  return h;
}

// count names of equal length that the former hash took for one; each holds enough words
// for the count (8 bytes a word, 128 bytes for 65,536 names).
inline std::vector<std::string> CollidingNames(size_t count) {
  size_t choices = 0;
  while ((size_t{1} << choices) < count) ++choices;
  const size_t words = choices + 1;
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t n = 0; n < count; ++n) {
    std::string name(words * 8, 'a');
    bool carried = false;  // the word before flipped bits 63 and 34 of the state
    for (size_t w = 0; w < words; ++w) {
      const bool own = w < choices && (n >> w & 1);
      if (own != carried) name[w * 8] = char(0xE1);  // bit 7 of the first byte
      if (carried) name[w * 8 + 3] = 'e';            // bit 2 of the fourth
      carried = own;
    }
    names.push_back(name);
  }
  return names;
}

}  // namespace kvtest
