#pragma once
// The hash of the standard library's unordered containers over texts that come from outside
// (files, peers, the kernel's tables of other programs): SipHash-2-4 under the process's key
// (TextHash). The library's own string hash has no key and a fixed seed, so names can be
// built that share one hash in every process, and each lookup among them walks them all.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/flatindex/flatindex.h"

namespace platform {

struct KeyedHash {
  using is_transparent = void;  // finds a std::string by a std::string_view without a copy
  size_t operator()(std::string_view Text) const {
    TextHash h;
    for (unsigned char c : Text) h.add(c);
    return static_cast<size_t>(h.finish());
  }
};

}  // namespace platform
