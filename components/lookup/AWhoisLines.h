#pragma once
// The lines of a whois answer that arrives in pieces. TCP cuts an answer wherever its
// segments end, so the text after a piece's last line end waits for the rest of its line (a
// CR at the end of one piece and an LF at the start of the next end a line). Each piece is
// walked once, however long the line that waits. Bytes are bytes: a zero byte is kept in its
// line.
//
// The lines are held as one text without their line ends, and the offset where each ends in
// it: an answer costs its text and four bytes a line, so even an answer of nothing but line
// feeds is held in a few bytes for each byte received, not in a string object a line.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TAWhoisLines {
 public:
  // Appends the lines of one piece: each ends at the first CR LF, or where the rest of the
  // piece holds none at the first LF (a bare LF before a later CR LF stays inside its line).
  // The text after the last line end is kept back as the start of the next line. Takes at
  // most Budget bytes (lines with their ends) and stops early when Stop says so (asked every
  // few thousand lines). Returns the bytes taken: fewer than the piece when it stopped, or
  // when the text would outgrow what the offsets can say (4 GiB).
  std::size_t Add(const std::string& Piece, std::size_t Budget,
                  const std::function<bool()>& Stop = {});
  // The answer has ended: the text kept back, when there is any, is its last line.
  void Finish();
  void Clear();

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  // Line i (i < size()), valid until the next change.
  std::string_view operator[](std::size_t i) const;
  // A copy of every line.
  std::vector<std::string> Strings() const;
  // The bytes the lines hold in memory, text and offsets with what their buffers reserve.
  std::size_t HeldBytes() const {
    return text_.capacity() + ends_.capacity() * sizeof(std::uint32_t);
  }

 private:
  std::size_t closedEnd() const { return ends_.empty() ? 0 : ends_.back(); }

  std::string text_;                 // every line's text, and the line kept back at its end
  std::vector<std::uint32_t> ends_;  // where each finished line ends in text_
};

// The lines of one piece on its own: as TAWhoisLines::Add, except that what follows the last
// line end is a line of its own.
std::size_t SplitWhoisPiece(const std::string& Piece, TAWhoisLines& Lines, std::size_t Budget,
                            const std::function<bool()>& Stop = {});
