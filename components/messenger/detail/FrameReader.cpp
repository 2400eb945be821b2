#include "components/messenger/detail/FrameReader.h"

#include "components/messenger/AIMClientPrivate.h"
#include "components/messenger/AIMProtocol.h"

namespace imtext {

FrameReader::Next FrameReader::Take(std::string& line, std::string& payload) {
  const size_t end =
      buffer_.size() < taken_ + wanted_ ? std::string::npos : buffer_.find("\r\n", taken_);
  if (end != std::string::npos) {
    // A server that sends endless lines or payloads is not a messenger server.
    if (end - taken_ > kMaxIMLine) return Next::Fault;
    line = buffer_.substr(taken_, end - taken_);
    payload.clear();
    std::string command, params;
    SplitLine(line, command, params);
    size_t length = 0;
    if (command == "MSG") {
      const int said = Number(GetWord(params, 2), 0);
      if (said < 0 || static_cast<size_t>(said) > kMaxIMPayload) return Next::Fault;
      length = static_cast<size_t>(said);
    }
    if (buffer_.size() >= end + 2 + length) {
      payload = buffer_.substr(end + 2, length);
      taken_ = end + 2 + length;
      wanted_ = 0;
      return Next::Frame;
    }
    wanted_ = end + 2 + length - taken_;
  }
  buffer_.erase(0, taken_);
  taken_ = 0;
  // A line whose end has not come is refused as soon as it is longer than a line may be
  // (its CR may wait for the LF), as it would be with its end: however the reads cut the
  // text, the same frames come out and the same text is refused.
  if (wanted_ == 0) {
    const size_t open = buffer_.size() - (!buffer_.empty() && buffer_.back() == '\r' ? 1 : 0);
    if (open > kMaxIMLine) return Next::Fault;
  }
  return Next::More;
}

void FrameReader::Clear() {
  buffer_.clear();
  taken_ = wanted_ = 0;
}

}  // namespace imtext
