#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace mail {

// The stored form of a message as it comes, piece by piece: the byte-stuffing undone, every
// line ended by CR LF, the header's Message-Id field (or, where it has none, a new one) the
// unique id, when there is one. A line is never held whole, however long the peer made it:
// of a header line only the first bytes wait until they tell the Message-Id field and the
// empty line that ends the header from the others.
class MessageCopy {
 public:
  explicit MessageCopy(const std::string& UniqueId);
  // The stored form of Size bytes of the message, appended to Out.
  void Add(const char* Data, size_t Size, std::string* Out);
  // The end of the data: a header line without its line end is ended.
  void Finish(std::string* Out);

 private:
  static constexpr size_t kFieldName = 10;  // "Message-Id"
  enum Mode : uint8_t { kHead, kCopy, kSkip };

  void Header(char c, std::string* out);
  void HeaderByte(char c, std::string* out);
  void HeaderLineEnd(std::string* out);
  void Body(char c, std::string* out);

  const bool withId_;
  const std::string idLine_;
  bool inHeader_ = true, idWritten_ = false, lineStart_ = true, afterCr_ = false, heldCr_ = false;
  Mode mode_ = kHead;
  std::string head_;  // the first bytes of a header line, fewer than kFieldName
};

}  // namespace mail
