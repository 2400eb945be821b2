#pragma once
#include <sys/mman.h>
#include <sys/random.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// A hash of a text fed byte by byte, each byte as the caller folds it (so two names that
// compare equal without regard to case hash alike).
class TextHash {
 public:
  struct Key {
    uint64_t k0, k1;
  };
  TextHash() : TextHash(processKey()) {}
  // Under a key of one's own: the reference test vectors, or a second, independent hash.
  explicit TextHash(const Key& key)
      : v0_(key.k0 ^ 0x736f6d6570736575ull),
        v1_(key.k1 ^ 0x646f72616e646f6dull),
        v2_(key.k0 ^ 0x6c7967656e657261ull),
        v3_(key.k1 ^ 0x7465646279746573ull) {}
  void add(unsigned char c) {
    word_ |= uint64_t(c) << (8 * (bytes_ & 7));
    if ((++bytes_ & 7) == 0) {
      compress(word_);
      word_ = 0;
    }
  }
  // The full 64 bits of SipHash-2-4 over the bytes added (once: it ends the hash).
  uint64_t finish() {
    const uint64_t last = word_ | uint64_t(bytes_) << 56;
    compress(last);
    v2_ ^= 0xff;
    for (int i = 0; i < 4; ++i) round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }
  uint32_t value() {
    const uint64_t h = finish();
    return uint32_t(h ^ (h >> 32));
  }
  // The 32-bit hash of a text taken as it is, byte for byte: what a flat index is keyed by.
  static uint32_t of(std::string_view text) {
    TextHash h;
    for (unsigned char c : text) h.add(c);
    return h.value();
  }

 private:
  static uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }
  void compress(uint64_t m) {
    v3_ ^= m;
    round();
    round();
    v0_ ^= m;
  }
  static const Key& processKey() {
    static const Key key = [] {
      Key k{};
      unsigned char bytes[16];
      if (getrandom(bytes, sizeof bytes, 0) == ssize_t(sizeof bytes)) {
        std::memcpy(&k.k0, bytes, 8);
        std::memcpy(&k.k1, bytes + 8, 8);
        return k;
      }
      // Without the kernel's generator (a very old kernel, a filtered call): the library's,
      // and failing that what little the process's own layout gives.
      try {
        std::random_device device;
        k.k0 = uint64_t(device()) << 32 | device();
        k.k1 = uint64_t(device()) << 32 | device();
      } catch (...) {
        // No source of randomness at all: a key from the process's layout, which address
        // randomization varies between runs; a guessed key can make lookups slower, never
        // wrong.
        k.k0 = uint64_t(reinterpret_cast<uintptr_t>(&k)) * 0x9e3779b97f4a7c15ull;
        k.k1 = uint64_t(reinterpret_cast<uintptr_t>(&processKey)) ^ 0x243f6a8885a308d3ull;
      }
      return k;
    }();
    return key;
  }
  uint64_t v0_, v1_, v2_, v3_;
  uint64_t word_ = 0, bytes_ = 0;
};

}  // namespace platform
