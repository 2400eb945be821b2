/*
 * Stores a whois answer's lines as one text plus variable-length line lengths. Add walks a piece,
 * appending each line's text and calling closeLine at each line end; closeLine writes the length
 * in 7-bit groups and, every 64th line, a mark. Text after the last line end stays past closedEnd_
 * until a later piece or Finish closes it. operator[] starts from the nearest mark; Strings reads
 * every length from the start.
 */
#include "components/lookup/AWhoisLines.h"

#include <limits>

namespace {

// Every this many lines, the place of one is kept.
constexpr std::size_t kMarkEvery = 64;

}  // namespace

void TAWhoisLines::closeLine(std::size_t end) {
  if (count_ % kMarkEvery == 0) marks_.push_back({closedEnd_, lengths_.size()});
  std::size_t length = end - closedEnd_;
  // A length of 300 is written as 44|0x80 then 2: the low 7 bits come first, with the top bit set
  // while more bytes follow. A zero length still takes one byte.
  do {
    const char low = static_cast<char>(length & 0x7F);
    length >>= 7;
    lengths_.push_back(length ? static_cast<char>(low | 0x80) : low);
  } while (length);
  closedEnd_ = end;
  ++count_;
}

std::size_t TAWhoisLines::lengthAt(std::size_t& at) const {
  std::size_t length = 0;
  for (int shift = 0;; shift += 7) {
    const auto b = static_cast<unsigned char>(lengths_[at++]);
    length |= std::size_t(b & 0x7F) << shift;
    if (!(b & 0x80)) return length;
  }
}

std::size_t TAWhoisLines::Add(const std::string& Piece, std::size_t Budget,
                              const std::function<bool()>& Stop) {
  constexpr std::size_t kLinesBetweenChecks = 4096;
  constexpr std::size_t kMaxText = std::numeric_limits<std::uint32_t>::max();
  const std::size_t size = Piece.size();
  std::size_t pos = 0;
  // A CR LF cut between the pieces ends the line that waits.
  if (text_.size() > closedEnd_ && text_.back() == '\r' && size > 0 && Piece[0] == '\n') {
    // The LF joins a CR already taken and costs one byte of budget. With no budget left, nothing
    // is taken and the CR stays with the waiting text.
    if (Budget == 0) return 0;
    text_.pop_back();
    closeLine(text_.size());
    pos = 1;
    --Budget;
  }
  std::size_t crlf = Piece.find("\r\n", pos), lf = std::string::npos;
  for (std::size_t n = 1; pos < size; ++n) {
    if (Stop && n % kLinesBetweenChecks == 0 && Stop()) break;
    // The next line ends are looked up again only once the walk has passed them.
    if (crlf != std::string::npos && crlf < pos) crlf = Piece.find("\r\n", pos);
    std::size_t end = crlf, skip = 2;
    if (end == std::string::npos) {
      if (lf == std::string::npos || lf < pos) lf = Piece.find('\n', pos);
      end = lf;
      skip = 1;
    }
    if (end == std::string::npos) {
      end = size;
      skip = 0;
    }
    // A line is never taken in part. With Budget 5, "ab\r\ncd\r\n" takes "ab" with its CR LF (4
    // bytes). The next line needs 4 of the 1 left, so Add returns 4.
    if (end + skip - pos > Budget || text_.size() + (end - pos) > kMaxText) break;
    Budget -= end + skip - pos;
    text_.append(Piece, pos, end - pos);
    if (skip > 0) closeLine(text_.size());
    pos = end + skip;
  }
  return pos;
}

void TAWhoisLines::Finish() {
  if (text_.size() > closedEnd_) closeLine(text_.size());
}

void TAWhoisLines::Clear() {
  // The buffers go too: a large answer's memory is not kept for the next.
  std::string().swap(text_);
  std::string().swap(lengths_);
  std::vector<Mark>().swap(marks_);
  count_ = closedEnd_ = 0;
}

std::string_view TAWhoisLines::operator[](std::size_t i) const {
  const Mark& mark = marks_[i / kMarkEvery];
  std::size_t start = mark.text, at = mark.length;
  for (std::size_t skip = i % kMarkEvery; skip > 0; --skip) start += lengthAt(at);
  return std::string_view(text_).substr(start, lengthAt(at));
}

std::vector<std::string> TAWhoisLines::Strings() const {
  std::vector<std::string> lines;
  lines.reserve(size());
  std::size_t start = 0, at = 0;
  for (std::size_t i = 0; i < size(); ++i) {
    const std::size_t length = lengthAt(at);
    lines.emplace_back(text_, start, length);
    start += length;
  }
  return lines;
}

std::size_t SplitWhoisPiece(const std::string& Piece, TAWhoisLines& Lines, std::size_t Budget,
                            const std::function<bool()>& Stop) {
  const std::size_t taken = Lines.Add(Piece, Budget, Stop);
  // The text after the last line end becomes a line of its own only when the whole piece was
  // taken; a piece cut short leaves it waiting.
  if (taken == Piece.size()) Lines.Finish();
  return taken;
}
