#pragma once
// The messenger's frames as a server sends them, read once for both of its connections (the
// notification server's and each chat's): a command is a line ended by CR LF, and a MSG line
// is followed by a payload of the length its fourth word gives. Whatever a read cuts, the
// same frames come out; a server that sends more than a line or a payload may be is refused.
#include <cstddef>
#include <string>

namespace imtext {

class FrameReader {
 public:
  enum class Next { Frame, More, Fault };

  // What the connection received.
  void Add(const std::string& text) { buffer_ += text; }
  // The next whole frame: its line without CR LF, and the payload of a MSG line (empty for
  // any other). More: the next frame is not whole yet. Fault: a line longer than a line may
  // be (kMaxIMLine, with or without its end), or a MSG length that is negative or longer than
  // a payload may be (kMaxIMPayload); the connection is to be ended. What waits beyond the
  // last read is at most a line and its payload.
  Next Take(std::string& line, std::string& payload);
  // Forgets what was received (a new connection).
  void Clear();

 private:
  std::string buffer_;
  // Frames are taken from a moving start and cut off together once none is whole, so a read
  // of many lines costs its length, not its length for each line.
  size_t taken_ = 0;
  // What the next frame needs from taken_ on: a MSG line whose payload is still coming is
  // looked at again only once it is all there.
  size_t wanted_ = 0;
};

}  // namespace imtext
