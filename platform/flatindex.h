#pragma once
// An index of items (numbers into the caller's own list) by a hash of their names, held in
// one flat array: no allocation per entry and no node to chase, so a list of a million
// names still costs a probe or two of one cache line per lookup. The caller keeps the
// names; the index asks it whether an item matches, so no copy of a name is kept either.
//
// The names come from files and peers, so the hash is SipHash-2-4 under a 128-bit key drawn
// at random once per process: without the key nobody can write down names that collide,
// whatever structure they give them.
#include <sys/mman.h>
#include <sys/random.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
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

// Memory for a large array in whole 2 MB pages where the kernel has them: a probe of an
// index of millions of names lands anywhere in tens of megabytes, and with small pages
// nearly every probe also misses the address cache, which under a hypervisor costs about as
// much again as the memory itself (and each small page's first touch costs a fault). The
// array comes from the ordinary allocator, and the whole 2 MB pages inside it are marked
// for the kernel to back with huge pages as they are first touched.
template <class T>
struct LargePageAllocator {
  using value_type = T;
  static constexpr uintptr_t kPage = uintptr_t(2) << 20;
  LargePageAllocator() = default;
  template <class U>
  LargePageAllocator(const LargePageAllocator<U>&) {}
  T* allocate(size_t n) {
    T* p = std::allocator<T>().allocate(n);
    const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p + n)) & ~(kPage - 1);
    // Advice only: without it the array works the same, in small pages.
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    return p;
  }
  void deallocate(T* p, size_t n) { std::allocator<T>().deallocate(p, n); }
  template <class U>
  bool operator==(const LargePageAllocator<U>&) const {
    return true;
  }
};

class FlatIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  size_t size() const { return size_; }  // those waiting to be erased included
  void clear() {
    Slots().swap(slots_);
    size_ = 0;
    later_.clear();
  }
  // Room for n entries without growing.
  void reserve(size_t n) {
    if (n * 10 > slots_.size() * 7) rehash(n);
  }
  // Asks for the memory a lookup or insert under hash will read first, so that a caller who
  // knows the next few names ahead waits for their misses all at once.
  void prefetch(uint32_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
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
  // The entries waiting to be erased go first (their items have no new number).
  template <class To>
  void renumber(const To& to) {
    eraseWaiting();
    for (Slot& s : slots_)
      if (s.item != kNone) s.item = to(s.item);
  }
  // Removes the entry of item under hash a little later, with others: its slot is asked for
  // now and the entries go once kLater wait, so that in an index too large for the caches the
  // misses of a run of removals overlap. Meanwhile the entry stays, so the caller's match must
  // not take it: it names an item that is gone.
  void eraseLater(uint32_t hash, uint32_t item) {
    prefetch(hash);
    if (later_.empty()) later_.reserve(kLater);
    later_.push_back(Slot{hash, item});
    if (later_.size() == kLater) eraseWaiting();
  }
  void eraseWaiting() {
    for (const Slot& w : later_) erase(w.hash, [&](uint32_t item) { return item == w.item; });
    later_.clear();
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
    Slots old(capacity);
    old.swap(slots_);
    const size_t mask = capacity - 1;
    for (const Slot& s : old) {
      if (s.item == kNone) continue;
      size_t i = s.hash & mask;
      while (slots_[i].item != kNone) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  using Slots = std::vector<Slot, LargePageAllocator<Slot>>;
  static constexpr size_t kLater = 16;
  Slots slots_;
  size_t size_ = 0;
  std::vector<Slot> later_;  // entries to erase, kept by eraseLater
};

// Lookups or inserts in an index, done a few behind the caller: each name's hash is given
// as soon as it is known and its slot asked for, and the work on it done only once the next
// several have been asked for too, so that in an index too large for the caches their misses
// overlap instead of coming one after another. The work is done in the order given.
template <class Item, size_t kDepth = 16>
class LookAhead {
 public:
  explicit LookAhead(const FlatIndex& index) : index_(index) {}
  template <class Work>
  void add(uint32_t hash, const Item& item, const Work& work) {
    index_.prefetch(hash);
    Pending& oldest = ring_[next_];
    if (count_ == kDepth)
      work(oldest.hash, oldest.item);
    else
      ++count_;
    oldest = {hash, item};
    next_ = (next_ + 1) % kDepth;
  }
  // Does the work of every name still waiting.
  template <class Work>
  void finish(const Work& work) {
    for (size_t i = kDepth - count_; i < kDepth; ++i) {
      const Pending& p = ring_[(next_ + i) % kDepth];
      work(p.hash, p.item);
    }
    count_ = 0;
  }

 private:
  struct Pending {
    uint32_t hash = 0;
    Item item{};
  };
  const FlatIndex& index_;
  Pending ring_[kDepth];
  size_t count_ = 0, next_ = 0;
};

}  // namespace platform
