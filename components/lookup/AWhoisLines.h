#pragma once
// The lines of a whois answer that arrives in pieces. TCP cuts an answer wherever its
// segments end, so the text after a piece's last line end waits for the rest of its line (a
// CR at the end of one piece and an LF at the start of the next end a line). Each piece is
// walked once, however long the line that waits. Bytes are bytes: a zero byte is kept in its
// line.
//
// The lines are held as one text without their line ends, and the length of each in as few
// bytes as it needs (7 bits a byte: one byte for a line shorter than 128), with the place of
// every 64th line: an answer costs its text and little more than a byte a line, so even an
// answer of nothing but line feeds, or one that arrives a byte at a time, is held in at most
// a few bytes for each byte received (the buffers grow by doubling: under 3), not in a
// string object or an offset of four bytes a line.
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

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Line i (i < size()), valid until the next change; found from the place of the 64th line
  // before it or of itself.
  std::string_view operator[](std::size_t i) const;
  // A copy of every line.
  std::vector<std::string> Strings() const;
  // The bytes the lines hold in memory, text and offsets with what their buffers reserve.
  std::size_t HeldBytes() const {
    return text_.capacity() + lengths_.capacity() + marks_.capacity() * sizeof(Mark);
  }

 private:
  // Where a line starts in text_, and where its length starts in lengths_.
  struct Mark {
    std::size_t text, length;
  };
  // The line kept back ends at end (its text ends there, its line end is not kept).
  void closeLine(std::size_t end);
  // The length at at in lengths_; at moves past it.
  std::size_t lengthAt(std::size_t& at) const;

  std::string text_;           // every line's text, and the line kept back at its end
  std::string lengths_;        // the length of each finished line, 7 bits a byte, low first
  std::vector<Mark> marks_;    // the place of line 0, 64, 128, ...
  std::size_t count_ = 0;      // the lines finished
  std::size_t closedEnd_ = 0;  // where the last finished line ends in text_
};

// The lines of one piece on its own: as TAWhoisLines::Add, except that what follows the last
// line end is a line of its own.
std::size_t SplitWhoisPiece(const std::string& Piece, TAWhoisLines& Lines, std::size_t Budget,
                            const std::function<bool()>& Stop = {});
