/*
 * Splits a descriptor's data into lines: Fill appends blocks to a buffer until it holds a whole
 * line, Take cuts that line off and advances the offset by the bytes it consumed, and Restart
 * drops the buffer to go on from the descriptor's current position.
 */
#include "components/mail/detail/LineReader.h"

#include <unistd.h>

#include "components/mail/ARfc822Content.h"

namespace rfc822_detail {

int64_t FilePosition(int fd) {
  return lseek(fd, 0, SEEK_CUR);
}

LineReader::LineReader(int fd, bool scrambled, int block, std::function<void()> afterRead)
    : fd_(fd), scrambled_(scrambled), block_(block), afterRead_(std::move(afterRead)) {
  // Offsets count from wherever the descriptor stands now, not from zero.
  offset_ = FilePosition(fd);
}

void LineReader::Fill(size_t minimum) {
  while (!eof_ && (!HasLine() || buffer_.size() < minimum)) {
    char block[kPieceSize];
    const int n = ReadFileBlock(fd_, block, block_, scrambled_);
    // Zero or a failed read both stop reading until Restart.
    if (n <= 0) {
      eof_ = true;
      break;
    }
    buffer_.append(block, static_cast<size_t>(n));
    if (afterRead_) afterRead_();
  }
}

bool LineReader::HasLine() {
  const size_t lf = buffer_.find('\n', searched_);
  searched_ = lf == std::string::npos ? buffer_.size() : lf;
  return lf != std::string::npos;
}

std::string LineReader::Take(bool* terminated) {
  const size_t lf = buffer_.find('\n', searched_);
  std::string line;
  size_t used;
  if (lf == std::string::npos) {
    line = buffer_;
    used = buffer_.size();
  } else {
    // Example: "ab\r\ncd" gives "ab" with 4 bytes used, leaving "cd".
    line = buffer_.substr(0, (lf > 0 && buffer_[lf - 1] == '\r') ? lf - 1 : lf);
    used = lf + 1;
  }
  if (terminated) *terminated = lf != std::string::npos;
  buffer_.erase(0, used);
  searched_ = 0;
  offset_ += static_cast<int64_t>(used);
  return line;
}

void LineReader::Restart() {
  buffer_.clear();
  searched_ = 0;
  offset_ = FilePosition(fd_);
  eof_ = false;
}

}  // namespace rfc822_detail
