#pragma once
#include <sys/mman.h>
#include <sys/random.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "platform/flatindex/large_page_allocator.h"
#include "platform/flatindex/text_hash.h"

namespace platform {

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

}  // namespace platform
