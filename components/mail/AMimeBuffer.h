#pragma once
#include <cstddef>
#include <string>

// A growable byte buffer with a read position, as the converter's three stages keep them.
struct TAMimeBuffer {
  std::string Data;
  size_t Position = 0;
  // How far the line reader has found no line end, "<br>" and "<p>": data arriving in many
  // pieces, or an HTML text of paragraphs without a single "<br>", is then searched once,
  // not again from Position at every read.
  size_t NoLineEndBefore = 0, NoBreakBefore = 0, NoParagraphBefore = 0;
  size_t Left() const { return Position < Data.size() ? Data.size() - Position : 0; }
  void Clear() {
    Data.clear();
    Position = NoLineEndBefore = NoBreakBefore = NoParagraphBefore = 0;
  }
};
