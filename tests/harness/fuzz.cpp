/*
 * Runs a fuzz target over its seeds, over large inputs built by repeating each seed and dictionary
 * word, and then over seeded mutations, measuring each input's process processor time and heap
 * peak against limits that grow with the input size. Under AddressSanitizer the allocation hooks
 * keep gLive and gPeak up to date. ResetHeapPeak sets the peak to the live count, so peak minus a
 * baseline taken just before the target runs is the growth that input caused. Mutator draws from a
 * fixed mt19937 seed, so the same inputs come back on every run. Failures go through gtest, at
 * most three are reported, and the mutation phase stops at the first.
 */
#include "tests/harness/fuzz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

#if defined(__SANITIZE_ADDRESS__)
#define KV_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_HEAP_HOOKS 1
#endif
#endif

#ifdef KV_HEAP_HOOKS
// Declared by hand from the sanitizer runtime's interface; installing returns nonzero on success,
// which InstallHooks tests.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace kvtest {
namespace {

// Heap in use and its peak, kept by the sanitizer's allocation hooks. They count from the
// moment they are installed, so only differences mean anything.
std::atomic<long long> gLive{0}, gPeak{0};

#ifdef KV_HEAP_HOOKS
// Adds the block to gLive, then raises gPeak to the new total. On failure compare_exchange_weak
// reloads peak, so the loop ends once another thread has stored a value at least as high, or this
// store succeeds.
void OnMalloc(const volatile void*, size_t size) {
  const long long now =
      gLive.fetch_add(static_cast<long long>(size)) + static_cast<long long>(size);
  long long peak = gPeak.load(std::memory_order_relaxed);
  while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
  }
}
// Subtracts the size the sanitizer records for the block, so live bytes fall by what the
// allocation added.
void OnFree(const volatile void* p) {
  gLive.fetch_sub(static_cast<long long>(__sanitizer_get_allocated_size(p)));
}
bool InstallHooks() {
  // A function-local static, so the hooks are installed once per process and every later call
  // returns that first result.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  return installed;
}
#else
bool InstallHooks() {
  return false;
}
#endif

// Prints at most the first 256 bytes as two hex digits each; for example, a 300-byte input gives
// 512 digits followed by "... (300 bytes)".
std::string Hex(const FuzzBytes& b) {
  std::string out;
  char x[4];
  for (size_t i = 0; i < std::min<size_t>(b.size(), 256); ++i) {
    std::snprintf(x, sizeof x, "%02x", b[i]);
    out += x;
  }
  if (b.size() > 256) out += "... (" + std::to_string(b.size()) + " bytes)";
  return out;
}

class Mutator {
 public:
  Mutator(uint32_t seed, const std::vector<std::string>& dictionary)
      : rng_(seed), dictionary_(dictionary) {}

  // One time in twelve this returns fresh random bytes, 0 to 119 of them. Otherwise it copies a
  // random seed and applies 1 to 6 mutations. seeds must not be empty, which RunFuzzTarget
  // asserts.
  FuzzBytes Next(const std::vector<FuzzBytes>& seeds) {
    FuzzBytes b;
    if (Pick(12) == 0) {
      b.resize(Pick(120));
      for (auto& x : b) x = static_cast<uint8_t>(Pick(256));
      return b;
    }
    b = seeds[Pick(seeds.size())];
    for (int i = 1 + Pick(6); i > 0; --i) Mutate(b, seeds);
    return b;
  }

 private:
  // Returns 0 for n of 0, so a draw over an empty buffer still gives a value, which the cases
  // guard with empty checks.
  size_t Pick(size_t n) { return n == 0 ? 0 : rng_() % n; }

  void Mutate(FuzzBytes& b, const std::vector<FuzzBytes>& seeds) {
    static const uint8_t kInteresting[] = {0,   1,   0x7F, 0x80, 0xFF, ' ', '\t', '\r', '\n',
                                           '"', '<', '>',  '&',  ';',  '=', ',',  '(',  ')',
                                           '[', ']', ':',  '@',  '.',  '-', '0',  '9'};
    switch (Pick(8)) {
      case 0:  // flip a bit
        if (!b.empty()) b[Pick(b.size())] ^= static_cast<uint8_t>(1u << Pick(8));
        break;
      case 1:  // an interesting byte
        if (!b.empty()) b[Pick(b.size())] = kInteresting[Pick(sizeof kInteresting)];
        break;
      case 2: {  // delete a range
        if (b.empty()) break;
        const size_t at = Pick(b.size());
        // n runs from 1 to min(16, size - at), so the range never passes the end; with at = size -
        // 1, n is 1.
        const size_t n = 1 + Pick(std::min<size_t>(16, b.size() - at));
        b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
        break;
      }
      case 3:  // insert a dictionary word
        if (!dictionary_.empty()) {
          const std::string& w = dictionary_[Pick(dictionary_.size())];
          // Positions go up to b.size(), so a word can also be appended at the end.
          b.insert(b.begin() + static_cast<long>(Pick(b.size() + 1)), w.begin(), w.end());
        }
        break;
      case 4:  // duplicate a range
        // The 64 KiB cap keeps repeated duplication from growing an input without limit.
        if (!b.empty() && b.size() < 1 << 16) {
          const size_t at = Pick(b.size());
          const size_t n = 1 + Pick(std::min<size_t>(64, b.size() - at));
          const FuzzBytes piece(b.begin() + static_cast<long>(at),
                                b.begin() + static_cast<long>(at + n));
          b.insert(b.begin() + static_cast<long>(Pick(b.size() + 1)), piece.begin(), piece.end());
        }
        break;
      case 5: {  // splice with another seed
        const FuzzBytes& other = seeds[Pick(seeds.size())];
        // cut and from may each fall at either end, so the result ranges from all of b plus all of
        // other down to an empty buffer.
        const size_t cut = Pick(b.size() + 1), from = Pick(other.size() + 1);
        b.resize(cut);
        b.insert(b.end(), other.begin() + static_cast<long>(from), other.end());
        break;
      }
      case 6:  // any byte anywhere
        if (!b.empty()) b[Pick(b.size())] = static_cast<uint8_t>(Pick(256));
        break;
      default:  // grow or shrink by one
        if (Pick(2) && !b.empty())
          b.pop_back();
        else
          b.push_back(static_cast<uint8_t>(Pick(256)));
        break;
    }
  }

  std::mt19937 rng_;
  // Held by reference, so the dictionary must outlive the Mutator; RunFuzzTarget passes the
  // caller's vector.
  const std::vector<std::string>& dictionary_;
};

}  // namespace

FuzzBytes FuzzText(const std::string& text) {
  return FuzzBytes(text.begin(), text.end());
}

bool HeapWatchAvailable() {
  return InstallHooks();
}

void ResetHeapPeak() {
  gPeak.store(gLive.load());
}

size_t HeapPeakSinceReset() {
  // Clamped at 0 because frees of blocks that existed before the reset can take the live count
  // above the peak's base.
  return static_cast<size_t>(std::max<long long>(0, gPeak.load() - gLive.load()));
}

namespace {
// Counts every thread of the process, in milliseconds.
double ProcessCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1000 + double(ts.tv_nsec) / 1e6;
}
}  // namespace

void RunFuzzTarget(FuzzTarget target, const std::vector<FuzzBytes>& seeds,
                   const std::vector<std::string>& dictionary, int runs, uint32_t seed,
                   const FuzzLimits& limits) {
  ASSERT_FALSE(seeds.empty());
  const bool heap = HeapWatchAvailable();
  std::vector<FuzzBytes> all = seeds;
  // Large inputs: each dictionary word and each seed repeated to the size of a large input.
  auto repeated = [&](const FuzzBytes& unit) {
    FuzzBytes big;
    if (unit.empty()) return big;
    while (big.size() < limits.largeInput) big.insert(big.end(), unit.begin(), unit.end());
    return big;
  };
  std::vector<FuzzBytes> large;
  for (const std::string& w : dictionary) large.push_back(repeated(FuzzText(w)));
  for (const FuzzBytes& s : seeds) large.push_back(repeated(s));

  int broken = 0;
  auto runOne = [&](const FuzzBytes& input) {
    // The baseline is taken before the reset, so peak minus before counts only what the target
    // allocated.
    const long long before = gLive.load();
    ResetHeapPeak();
    // The work an input costs is the processor time it takes, which a loaded machine does
    // not stretch as it stretches the wall clock.
    const double start = ProcessCpuMs();
    target(input.data(), input.size());
    const double ms = ProcessCpuMs() - start;
    const size_t peak = static_cast<size_t>(std::max<long long>(0, gPeak.load() - before));
    // With the defaults, a 1 MiB input may hold 16 MiB + 64 × 1 MiB = 80 MiB at its peak and take
    // 1000 + 5 × 1024 = 6120 ms.
    const size_t heapLimit = limits.heapBase + limits.heapPerByte * input.size();
    const double msLimit = limits.msBase + limits.msPerKiB * double(input.size()) / 1024;
    // Each limit check adds to the same count, so at most three failures are reported across all
    // phases.
    if (ms > msLimit && broken < 3) {
      ++broken;
      ADD_FAILURE() << "took " << ms << " ms for " << input.size() << " bytes: " << Hex(input);
    }
    // Heap limits are checked only when the hooks are in, since otherwise gPeak never moves.
    if (heap && peak > heapLimit && broken < 3) {
      ++broken;
      ADD_FAILURE() << "held " << peak << " heap bytes for " << input.size()
                    << " bytes: " << Hex(input);
    }
  };
  for (const FuzzBytes& s : all) runOne(s);
  for (const FuzzBytes& s : large) runOne(s);
  Mutator m(seed, dictionary);
  // Mutation stops at the first broken limit; seeds and large inputs always run in full.
  for (int i = 0; i < runs && broken == 0; ++i) runOne(m.Next(all));
}

// Measures one callable the way runOne measures one input, but reports each overrun through
// EXPECT_LE without a cap.
void ExpectBoundedWork(const std::string& what, size_t inputBytes,
                       const std::function<void()>& work, const FuzzLimits& limits) {
  const bool heap = HeapWatchAvailable();
  const long long before = gLive.load();
  ResetHeapPeak();
  const double start = ProcessCpuMs();
  work();
  const double ms = ProcessCpuMs() - start;
  const size_t peak = static_cast<size_t>(std::max<long long>(0, gPeak.load() - before));
  const double msLimit = limits.msBase + limits.msPerKiB * double(inputBytes) / 1024;
  const size_t heapLimit = limits.heapBase + limits.heapPerByte * inputBytes;
  EXPECT_LE(ms, msLimit) << what << ": processor time for " << inputBytes << " bytes";
  if (heap) {
    EXPECT_LE(peak, heapLimit) << what << ": heap peak for " << inputBytes << " bytes";
  }
}

}  // namespace kvtest
