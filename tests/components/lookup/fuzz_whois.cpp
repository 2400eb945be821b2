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
  return 0;
}

#ifdef KV_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzWhoisSplit(data, size);
}
#endif
