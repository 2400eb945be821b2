#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/core/textfold.h"
#include "platform/flatindex/flatindex.h"

namespace imtext {

// The hashes of a name's paths, part by part: the folded bytes of the path, "=" between the
// parts. A node is known by its whole path, so the hash of every path of a name is known
// before any of its nodes is found, and their slots can be asked for all at once.
class PathHash {
 public:
  PathHash() = default;
  // Continuing after the path that prefix spells out (whose last part may be empty).
  explicit PathHash(std::string_view prefix) : parts_(1) {
    for (char c : prefix) hash_.add(platform::FoldByte(c));
  }
  uint32_t next(std::string_view part) {
    if (parts_++) hash_.add('=');
    for (char c : part) hash_.add(platform::FoldByte(c));
    platform::TextHash ends = hash_;
    return ends.value();
  }

 private:
  platform::TextHash hash_;
  size_t parts_ = 0;
};

}  // namespace imtext
