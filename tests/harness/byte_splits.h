#pragma once
// Every way a recording can be cut into the pieces it is sent in: whole, a byte at a time, and
// in two at every byte boundary. A reader that is right reads every one of them alike; one
// that stops at the end of a read, or takes a piece for the whole, does not. The cuts do not
// depend on the bytes, only on their number, so a recording made afresh for each run (one
// that names the time of the run) is cut the same way.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kvtest {

struct ByteSplit {
  std::string name;          // "whole", "byte by byte", "cut after byte 12"
  std::vector<size_t> ends;  // the offset after each piece; the last is the length

  // The pieces of a recording of that length.
  std::vector<std::string> Cut(const std::string& recording) const;
  // The piece that holds the byte at `offset`.
  size_t PieceOf(size_t offset) const;
};

// Whole, byte by byte, and cut in two after every byte but the last: length + 1 splits of a
// recording of `length` bytes (only "whole" for one of 0 or 1 byte).
std::vector<ByteSplit> EveryByteSplit(size_t length);
// The same with a fixed sample of the cuts for a walk too long to take whole in make test:
// whole, byte by byte, and `sample` cuts spread evenly from the first boundary to the last.
// With KV_EVERY_BOUNDARY=all in the environment (make every-boundary), or a sample of 0, every
// cut.
std::vector<ByteSplit> SampledByteSplits(size_t length, size_t sample);

// Sends a split recording on a connected socket: `before(i)` runs before piece i is sent
// (i > 0: a delay, a step of a simulated clock) and `after(i)` once it went (a wait until the
// reader has it). False when a send fails; the pieces after it are not sent.
bool SendPieces(int fd, const std::vector<std::string>& pieces,
                const std::function<void(size_t piece)>& before,
                const std::function<void(size_t piece)>& after = {});

}  // namespace kvtest
