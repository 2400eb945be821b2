// Pieces of a whois answer of any content through the splitter, with a budget taken from
// the first bytes.
#include <numeric>

#include "components/lookup/AWhoisClient.h"
#include "tests/harness/fuzz_check.h"

int FuzzWhoisSplit(const uint8_t* data, size_t size) {
  size_t budget = size;
  if (size >= 2) budget = (size_t(data[0]) << 8 | data[1]) * 16;
  const std::string piece(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  const size_t taken = SplitWhoisPiece(piece, lines, budget);
  kvtest::FuzzCheck(taken <= size && taken <= budget, "taken within piece and budget");
  kvtest::FuzzCheck(lines.size() <= taken + (taken < size ? 0 : 1), "a line per byte at most");
  const size_t text = std::accumulate(lines.begin(), lines.end(), size_t{0},
                                      [](size_t n, const std::string& l) { return n + l.size(); });
  kvtest::FuzzCheck(text <= taken, "lines hold only what was taken");
  if (budget >= size) kvtest::FuzzCheck(taken == size, "all taken within the budget");

  // The same bytes as an answer that arrives in pieces of a size from the first byte.
  std::vector<std::string>().swap(lines);
  const size_t step = size ? size_t(data[0] % 64) + 1 : 1;
  TAWhoisLineBuffer buffer;
  std::vector<std::string> joined;
  for (size_t at = 0; at < size; at += step)
    buffer.Add(piece.substr(at, step), joined, std::string::npos);
  buffer.Finish(joined);
  const size_t held = std::accumulate(joined.begin(), joined.end(), size_t{0},
                                      [](size_t n, const std::string& l) { return n + l.size(); });
  kvtest::FuzzCheck(held <= size, "joined lines hold only what arrived");
  if (piece.find('\n') == std::string::npos)
    kvtest::FuzzCheck(held == size && joined.size() <= 1, "no line end: one line of every byte");
  return 0;
}

#ifdef KV_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzWhoisSplit(data, size);
}
#endif
