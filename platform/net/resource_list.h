#pragma once
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "platform/net/resource.h"

namespace platform::netres {

// The resources of one level, in the order added, held in pieces of a fixed size: a level
// of hundreds of thousands is never one block that is grown by copying it whole, nor one
// the allocator maps afresh (and the kernel faults in page by page) at every walk. A piece
// is given back as soon as it has been read.
class ResourceList {
 public:
  static constexpr size_t kPiece = 256;

  void push_back(Resource r) {
    if (pieces_.empty() || pieces_.back().size() == kPiece) {
      pieces_.emplace_back();
      pieces_.back().reserve(kPiece);
    }
    pieces_.back().push_back(std::move(r));
    ++size_;
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The entry at place i, read in order once: the pieces before the one it is in are gone.
  Resource& at(size_t i) { return pieces_[i / kPiece][i % kPiece]; }
  // Gives back the pieces wholly before place i.
  void releaseBefore(size_t i) {
    for (size_t p = released_; p < i / kPiece; ++p) std::vector<Resource>().swap(pieces_[p]);
    released_ = std::max(released_, i / kPiece);
  }

 private:
  std::vector<std::vector<Resource>> pieces_;
  size_t size_ = 0, released_ = 0;
};

}  // namespace platform::netres
