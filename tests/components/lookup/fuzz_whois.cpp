// Pieces of a whois answer of any content through the splitter, with a budget taken from
// the first bytes.
#include "components/lookup/AWhoisClient.h"
#include "tests/harness/fuzz_check.h"

int FuzzWhoisSplit(const uint8_t* data, size_t size) {
  size_t budget = size;
  if (size >= 2) budget = (size_t(data[0]) << 8 | data[1]) * 16;
  const std::string piece(reinterpret_cast<const char*>(data), size);
  TAWhoisLines lines;
  const size_t taken = SplitWhoisPiece(piece, lines, budget);
  kvtest::FuzzCheck(taken <= size && taken <= budget, "taken within piece and budget");
  kvtest::FuzzCheck(lines.size() <= taken + (taken < size ? 0 : 1), "a line per byte at most");
  const auto textOf = [](const TAWhoisLines& l) {
    size_t n = 0;
    for (size_t i = 0; i < l.size(); ++i) n += l[i].size();
    return n;
  };
  kvtest::FuzzCheck(textOf(lines) <= taken, "lines hold only what was taken");
  if (budget >= size) kvtest::FuzzCheck(taken == size, "all taken within the budget");

  // The same bytes as an answer that arrives in pieces of a size from the first byte.
  const size_t step = size ? size_t(data[0] % 64) + 1 : 1;
  TAWhoisLines joined;
  for (size_t at = 0; at < size; at += step) joined.Add(piece.substr(at, step), std::string::npos);
  joined.Finish();
  const size_t held = textOf(joined);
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
