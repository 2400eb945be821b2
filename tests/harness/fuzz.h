#pragma once
// Runs a parser's fuzz target over a bounded number of inputs: the seeds as they are, then
// mutations of them (bits, bytes, ranges, words of a dictionary, runs and splices) from a
// fixed seed, so that a failure repeats. Each input must finish within a time and keep its
// heap within a size that grow with the input; a target that is not bounded fails the test
// even when it never crashes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kvtest {

using FuzzBytes = std::vector<uint8_t>;
using FuzzTarget = int (*)(const uint8_t* data, size_t size);

// Generous for work in proportion to the input (the build runs with sanitizers), far below
// what work growing with its square takes for the megabyte inputs.
struct FuzzLimits {
  double msBase = 1000;        // time an input may take, plus
  double msPerKiB = 5;         // this much per KiB of it
  size_t heapBase = 16 << 20;  // heap a single input may hold at its peak, plus
  size_t heapPerByte = 64;     // this much per byte of it
  // Size of the inputs made of a repeated seed or word; a parser whose caller never hands it
  // more than a few hundred bytes is tried at that size.
  size_t largeInput = 1 << 20;
};

FuzzBytes FuzzText(const std::string& text);

// Runs target over seeds and `runs` mutations; reports through gtest (the input that broke
// a limit is printed in hex). Time is the process's processor time. Large inputs made of
// repeated dictionary words and seeds are added, so work that grows faster than the input
// shows as a broken time limit.
void RunFuzzTarget(FuzzTarget target, const std::vector<FuzzBytes>& seeds,
                   const std::vector<std::string>& dictionary, int runs, uint32_t seed,
                   const FuzzLimits& limits = {});

// Runs one piece of work on an input of inputBytes and fails the test (naming what) when it
// takes more processor time or heap than RunFuzzTarget allows an input of that size: the
// check a test of a large or hostile input makes that the work grows with the input only.
void ExpectBoundedWork(const std::string& what, size_t inputBytes,
                       const std::function<void()>& work, const FuzzLimits& limits = {});

// The heap bytes held at the peak since the last reset, when the build can tell (under
// AddressSanitizer); 0 otherwise.
bool HeapWatchAvailable();
void ResetHeapPeak();
size_t HeapPeakSinceReset();

}  // namespace kvtest
