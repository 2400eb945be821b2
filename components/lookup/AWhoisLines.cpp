#include "components/lookup/AWhoisLines.h"

#include <limits>

std::size_t TAWhoisLines::Add(const std::string& Piece, std::size_t Budget,
                              const std::function<bool()>& Stop) {
  constexpr std::size_t kLinesBetweenChecks = 4096;
  constexpr std::size_t kMaxText = std::numeric_limits<std::uint32_t>::max();
  const std::size_t size = Piece.size();
  std::size_t pos = 0;
  // A CR LF cut between the pieces ends the line that waits.
  if (text_.size() > closedEnd() && text_.back() == '\r' && size > 0 && Piece[0] == '\n') {
    if (Budget == 0) return 0;
    text_.pop_back();
    ends_.push_back(static_cast<std::uint32_t>(text_.size()));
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
    if (end + skip - pos > Budget || text_.size() + (end - pos) > kMaxText) break;
    Budget -= end + skip - pos;
    text_.append(Piece, pos, end - pos);
    if (skip > 0) ends_.push_back(static_cast<std::uint32_t>(text_.size()));
    pos = end + skip;
  }
  return pos;
}

void TAWhoisLines::Finish() {
  if (text_.size() > closedEnd()) ends_.push_back(static_cast<std::uint32_t>(text_.size()));
}

void TAWhoisLines::Clear() {
  // The buffers go too: a large answer's memory is not kept for the next.
  std::string().swap(text_);
  std::vector<std::uint32_t>().swap(ends_);
}

std::string_view TAWhoisLines::operator[](std::size_t i) const {
  const std::size_t start = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(text_).substr(start, ends_[i] - start);
}

std::vector<std::string> TAWhoisLines::Strings() const {
  std::vector<std::string> lines;
  lines.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) lines.emplace_back((*this)[i]);
  return lines;
}

std::size_t SplitWhoisPiece(const std::string& Piece, TAWhoisLines& Lines, std::size_t Budget,
                            const std::function<bool()>& Stop) {
  const std::size_t taken = Lines.Add(Piece, Budget, Stop);
  if (taken == Piece.size()) Lines.Finish();
  return taken;
}
