#pragma once
// Names that collide under the flat index's former hash whatever its seed. That hash mixed
// each 8-byte word w (its first byte highest) into the state as h = (h ^ w) * K, then
// h ^= h >> 29, with K odd: flipping bit 63 of h ^ w flips only bit 63 of the product and
// then bits 63 and 34 of the state, which the next word undoes by flipping the same two bits
// (bit 7 of its first byte, bit 2 of its fourth). Each word but the last may so start a
// flip of its own, and each doubles the names of one hash: the bytes are "a", 0xE1 and "e"
// only. A keyed hash must spread them like any other names.
#include <cstdint>
#include <cstring>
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

namespace kvtest {

// The standard library's string hash (libstdc++: a 64-bit Murmur-style hash over 8-byte words
// with a fixed seed) mixes each word w into the state as h = (h ^ f(w)) * m, where f is a
// bijection of the word. Two words a1 a2 and b1 b2 that leave the same state are found by
// choosing a1, b1, a2 and working out the b2 that f must give, until that b2 is made of
// ordinary characters only; k such pairs after a prefix give 2^k names of one hash.
namespace stdhash {

constexpr uint64_t kMul = (uint64_t{0xc6a4a793} << 32) + 0x5bd1e995;
constexpr uint64_t kSeed = 0xc70f6907;

inline uint64_t ShiftMix(uint64_t v) {
  return v ^ (v >> 47);
}
inline uint64_t Word(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
inline uint64_t Mixed(uint64_t w) {
  return ShiftMix(w * kMul) * kMul;
}
inline uint64_t Inverse(uint64_t m) {
  uint64_t x = m;
  for (int i = 0; i < 6; ++i) x *= 2 - m * x;
  return x;
}
// The word whose Mixed is y.
inline uint64_t Unmixed(uint64_t y) {
  static const uint64_t inv = Inverse(kMul);
  return ShiftMix(y * inv) * inv;
}
// The characters the names are made of: no letter that a fold to one case changes, nothing
// that ends a name in a file (blanks, "=", quotes, brackets of tags).
inline const std::string& Alphabet() {
  static const std::string a = "abcdefghijklmnopqrstuvwxyz0123456789_-.:!#$%()*+,;?@[]^{|}~";
  return a;
}
inline bool Ordinary(uint64_t w) {
  for (int i = 0; i < 8; ++i)
    if (Alphabet().find(char(w >> (8 * i))) == std::string::npos) return false;
  return true;
}

}  // namespace stdhash

// count names that std::hash<std::string> takes for one, each Head (made up with ordinary
// characters to whole words) and 16 bytes for each pair: pairs of at least log2(count) (more
// make a smaller count as long as a larger one, so that two sizes of one test compare names
// of one length).
inline std::vector<std::string> StdHashCollidingNames(size_t count, size_t pairs = 0,
                                                      std::string Head = "collide:") {
  using namespace stdhash;
  while ((size_t{1} << pairs) < count) ++pairs;
  while (Head.size() % 8) Head += '_';
  const std::string& prefix = Head;
  const size_t length = prefix.size() + 16 * pairs;
  uint64_t random = 0x9e3779b97f4a7c15ull;
  auto next = [&] {
    random ^= random << 13, random ^= random >> 7, random ^= random << 17;
    return random;
  };
  auto ordinaryWord = [&] {
    uint64_t w = 0;
    for (int i = 0; i < 8; ++i)
      w |= uint64_t(uint8_t(Alphabet()[next() % Alphabet().size()])) << (8 * i);
    return w;
  };
  uint64_t state = kSeed ^ (length * kMul);
  for (size_t i = 0; i < prefix.size(); i += 8)
    state = (state ^ Mixed(Word(prefix.data() + i))) * kMul;
  std::vector<std::pair<std::string, std::string>> choices;  // the two blocks of each pair
  for (size_t p = 0; p < pairs; ++p) {
    const uint64_t a1 = ordinaryWord();
    uint64_t b1 = ordinaryWord();
    while (b1 == a1) b1 = ordinaryWord();
    const uint64_t afterA = (state ^ Mixed(a1)) * kMul, afterB = (state ^ Mixed(b1)) * kMul;
    for (;;) {
      const uint64_t a2 = ordinaryWord();
      const uint64_t b2 = Unmixed(afterA ^ Mixed(a2) ^ afterB);
      if (!Ordinary(b2)) continue;
      std::string a(16, '\0'), b(16, '\0');
      std::memcpy(a.data(), &a1, 8), std::memcpy(a.data() + 8, &a2, 8);
      std::memcpy(b.data(), &b1, 8), std::memcpy(b.data() + 8, &b2, 8);
      choices.emplace_back(a, b);
      state = (afterA ^ Mixed(a2)) * kMul;
      break;
    }
  }
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t n = 0; n < count; ++n) {
    std::string name = prefix;
    for (size_t p = 0; p < pairs; ++p) name += (n >> p & 1) ? choices[p].second : choices[p].first;
    names.push_back(std::move(name));
  }
  return names;
}

// count different names of length bytes from the same characters, that no hash takes for
// one more often than chance.
inline std::vector<std::string> OrdinaryNames(size_t count, size_t length) {
  std::vector<std::string> names;
  names.reserve(count);
  uint64_t random = 0x2545f4914f6cdd1dull;
  for (size_t n = 0; n < count; ++n) {
    std::string name = std::to_string(n) + ":";
    while (name.size() < length) {
      random ^= random << 13, random ^= random >> 7, random ^= random << 17;
      name += stdhash::Alphabet()[random % stdhash::Alphabet().size()];
    }
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace kvtest
