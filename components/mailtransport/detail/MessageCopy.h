#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace mail {

// The stored form of a message as it comes, piece by piece, from a transfer already decoded
// (TransferDecoder: lines ended by CR LF, the byte-stuffing undone): the same bytes, but for
// the header's Message-Id field, which becomes the unique id when there is one (where the
// header has none, the id is added at its end). The field goes whole, with the lines that
// continue it (those that begin with a blank). A line is never held whole, however long the
// peer made it: of a header line only the first bytes wait until they tell the Message-Id
// field and the empty line that ends the header from the others.
class MessageCopy {
 public:
  explicit MessageCopy(const std::string& UniqueId);
  // The stored form of Size bytes of the message, appended to Out.
  void Add(const char* Data, size_t Size, std::string* Out);
  // The end of the data: the first bytes of a header line still held are written.
  void Finish(std::string* Out);

 private:
  // "Message-Id" and the byte after it, a blank or the colon.
  static constexpr size_t kFieldName = 10;
  enum Mode : uint8_t { kHead, kCopy, kSkip };

  void Header(char c, std::string* out);
  // The first bytes of a line, held in head_: the field, the empty line, or any other line.
  void LineStart(char c, std::string* out);

  const bool withId_;
  const std::string idLine_;
  bool inHeader_, idWritten_ = false, lineStart_ = true, afterCr_ = false;
  bool inIdField_ = false;  // the lines of a Message-Id field being replaced
  Mode mode_ = kHead;
  std::string head_;  // the first bytes of a header line, kFieldName + 1 at most
};

}  // namespace mail
