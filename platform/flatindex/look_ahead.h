#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/flatindex/flat_index.h"

namespace platform {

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
