#pragma once
// An index of items (numbers into the caller's own list) by a hash of their names, held in
// one flat array: no allocation per entry and no node to chase, so a list of a million
// names still costs a probe or two of one cache line per lookup. The caller keeps the
// names; the index asks it whether an item matches, so no copy of a name is kept either.
//
// The hash is seeded once per process: names chosen to collide cannot be written down in
// advance in a file or by a peer.
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace platform {

// A hash of a text fed byte by byte, each byte as the caller folds it (so two names that
// compare equal without regard to case hash alike).
class TextHash {
 public:
  TextHash() : h_(seed()) {}
  void add(unsigned char c) {
    word_ = word_ << 8 | c;
    if (++bytes_ % 8 == 0) mix();
  }
  uint32_t value() {
    word_ ^= bytes_ << 56;
    mix();
    uint64_t z = h_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return uint32_t(z ^ (z >> 31));
  }

 private:
  void mix() {
    h_ = (h_ ^ word_) * 0x9e3779b97f4a7c15ull;
    h_ ^= h_ >> 29;
    word_ = 0;
  }
  static uint64_t seed() {
    static const uint64_t s = [] {
      uint64_t v = 0x6a09e667f3bcc909ull;
      try {
        std::random_device device;
        v ^= uint64_t(device()) << 32 | device();
      } catch (...) {
        v ^= uint64_t(reinterpret_cast<uintptr_t>(&v));
      }
      return v;
    }();
    return s;
  }
  uint64_t h_, word_ = 0, bytes_ = 0;
};

class FlatIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  size_t size() const { return size_; }
  void clear() {
    std::vector<Slot>().swap(slots_);
    size_ = 0;
  }
  // Room for n entries without growing.
  void reserve(size_t n) {
    if (n * 10 > slots_.size() * 7) rehash(n);
  }
  // The item under hash for which match(item) holds, or kNone.
  template <class Match>
  uint32_t find(uint32_t hash, const Match& match) const {
    const Slot* s = slot(hash, match);
    return s ? s->item : kNone;
  }
  // Points the entry that match finds at another item; false when there is none.
  template <class Match>
  bool replace(uint32_t hash, const Match& match, uint32_t item) {
    Slot* s = const_cast<Slot*>(slot(hash, match));
    if (s) s->item = item;
    return s != nullptr;
  }
  // The item of the entry match finds (second false), or item added under hash (true).
  template <class Match>
  std::pair<uint32_t, bool> insert(uint32_t hash, uint32_t item, const Match& match) {
    if ((size_ + 1) * 10 > slots_.size() * 7) rehash(size_ + 1);
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.item == kNone) {
        s = Slot{hash, item};
        ++size_;
        return {item, true};
      }
      if (s.hash == hash && match(s.item)) return {s.item, false};
    }
  }
  // Gives every entry the item to(item) in place of its own: the caller's list was renumbered.
  template <class To>
  void renumber(const To& to) {
    for (Slot& s : slots_)
      if (s.item != kNone) s.item = to(s.item);
  }
  // Removes the entry match finds; false when there is none.
  template <class Match>
  bool erase(uint32_t hash, const Match& match) {
    const Slot* found = slot(hash, match);
    if (!found) return false;
    // The entries after it in the run move back where their probe would still find them.
    const size_t mask = slots_.size() - 1;
    size_t hole = size_t(found - slots_.data());
    for (size_t j = (hole + 1) & mask; slots_[j].item != kNone; j = (j + 1) & mask) {
      const size_t home = slots_[j].hash & mask;
      // Whether home lies cyclically in (hole, j]: then the entry must stay.
      const bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
      if (stays) continue;
      slots_[hole] = slots_[j];
      hole = j;
    }
    slots_[hole] = Slot{};
    --size_;
    return true;
  }

 private:
  struct Slot {
    uint32_t hash = 0;
    uint32_t item = kNone;
  };
  template <class Match>
  const Slot* slot(uint32_t hash, const Match& match) const {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.item == kNone) return nullptr;
      if (s.hash == hash && match(s.item)) return &s;
    }
  }
  void rehash(size_t entries) {
    size_t capacity = 16;
    while (capacity * 7 < entries * 10) capacity *= 2;
    if (capacity <= slots_.size()) return;
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    const size_t mask = capacity - 1;
    for (const Slot& s : old) {
      if (s.item == kNone) continue;
      size_t i = s.hash & mask;
      while (slots_[i].item != kNone) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
};

}  // namespace platform
