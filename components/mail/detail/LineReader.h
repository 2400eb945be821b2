#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace rfc822_detail {

// The largest block one read of a message file takes.
inline constexpr int kPieceSize = 4096;

// The file position of a descriptor.
int64_t FilePosition(int fd);

// Lines of a file read in blocks: a line ends at its LF (a CR before it belongs to the line
// end); the last line of the file may have none. Offsets are file offsets.
class LineReader {
 public:
  LineReader(int fd, bool scrambled, int block, std::function<void()> afterRead = nullptr);
  // Reads blocks while the buffer holds no complete line (or fewer than minimum bytes).
  void Fill(size_t minimum = 0);
  bool Empty() const { return buffer_.empty(); }
  const std::string& Buffer() const { return buffer_; }
  // Offset of the buffer's first byte (the next line).
  int64_t Offset() const { return offset_; }
  // Takes the next line; *terminated tells whether it had a line end.
  std::string Take(bool* terminated = nullptr);
  // Forgets the buffer and goes on from the file's current position.
  void Restart();

 private:
  // Whether the buffer holds a whole line; searches only what was added since it last asked.
  bool HasLine();
  int fd_;
  bool scrambled_;
  int block_;
  std::function<void()> afterRead_;
  std::string buffer_;
  // How far from the buffer's start is known to hold no LF: a line that arrives over many
  // blocks is searched once, each block where it was added, not again from its start.
  size_t searched_ = 0;
  int64_t offset_ = 0;
  bool eof_ = false;
};

}  // namespace rfc822_detail
