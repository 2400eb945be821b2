/*
 * Cuts a recording into the pieces a split names and sends those pieces on a socket.
 * EveryByteSplit lists each split that depends only on the length, and SampledByteSplits keeps a
 * spread subset of its two-piece cuts. Cut turns a split's ends into strings, PieceOf maps an
 * offset back to its piece, and SendPieces writes the strings in order, calling the caller's hooks
 * around each one.
 */
#include "tests/harness/byte_splits.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kvtest {

std::vector<std::string> ByteSplit::Cut(const std::string& recording) const {
  std::vector<std::string> pieces;
  size_t begin = 0;
  for (size_t end : ends) {
    // An end past the recording is clamped, so a shorter recording gives empty pieces instead of
    // reading out of range.
    end = std::min(end, recording.size());
    pieces.push_back(recording.substr(begin, end - begin));
    begin = end;
  }
  // Bytes beyond the last end join the last piece, so nothing is dropped.
  if (begin < recording.size()) pieces.back() += recording.substr(begin);
  return pieces;
}

// Returns the first piece whose end lies past offset; any offset at or beyond the last end counts
// as the last piece.
size_t ByteSplit::PieceOf(size_t offset) const {
  for (size_t i = 0; i < ends.size(); ++i)
    if (offset < ends[i]) return i;
  return ends.empty() ? 0 : ends.size() - 1;
}

std::vector<ByteSplit> EveryByteSplit(size_t length) {
  // For length 3, the splits are whole {3}, byte by byte {1,2,3}, then {1,3} and {2,3}.
  std::vector<ByteSplit> splits{{"whole", {length}}};
  if (length < 2) return splits;
  ByteSplit bytes{"byte by byte", {}};
  for (size_t i = 1; i <= length; ++i) bytes.ends.push_back(i);
  splits.push_back(bytes);
  for (size_t cut = 1; cut < length; ++cut)
    splits.push_back({"cut after byte " + std::to_string(cut), {cut, length}});
  return splits;
}

std::vector<ByteSplit> SampledByteSplits(size_t length, size_t sample) {
  std::vector<ByteSplit> every = EveryByteSplit(length);
  const char* all = std::getenv("KV_EVERY_BOUNDARY");
  // Every entry after the first two is a two-piece cut, so there are length - 1 of them.
  const size_t cuts = every.size() > 2 ? every.size() - 2 : 0;
  if (sample == 0 || sample >= cuts || (all && std::strcmp(all, "all") == 0)) return every;
  std::vector<ByteSplit> splits(every.begin(), every.begin() + 2);
  size_t last = 0;
  for (size_t k = 0; k < sample; ++k) {
    // This spreads sample picks evenly over cuts 1 to cuts. For length 11 and sample 4, cuts is
    // 10, and the picks are cuts 1, 4, 7 and 10 (every[2 + ...]).
    const size_t cut = 1 + (sample > 1 ? k * (cuts - 1) / (sample - 1) : 0);
    if (cut != last) splits.push_back(every[1 + cut]);
    last = cut;
  }
  return splits;
}

bool SendPieces(int fd, const std::vector<std::string>& pieces,
                const std::function<void(size_t piece)>& before,
                const std::function<void(size_t piece)>& after) {
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (before) before(i);
    const std::string& piece = pieces[i];
    for (size_t sent = 0; sent < piece.size();) {
      // MSG_NOSIGNAL turns a closed peer into a failed send, not a SIGPIPE.
      const ssize_t n = ::send(fd, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      // A send that returns 0 is taken as a failure, like any error other than EINTR.
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    if (after) after(i);
  }
  return true;
}

}  // namespace kvtest
