#pragma once
#include <sys/mman.h>
#include <sys/random.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace platform {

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

}  // namespace platform
