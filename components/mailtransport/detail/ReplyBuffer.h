#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace mail {

// Collects what the server sends until a whole reply is there. More than MaxSize bytes
// without a whole reply is no reply (Overflow). The protocol's reader looks for the end of a
// reply from Scanned() on, where it stopped looking before, so that a reply that comes in
// many small pieces costs time in proportion to its size.
class ReplyBuffer {
 public:
  explicit ReplyBuffer(size_t MaxSize) : maxSize_(MaxSize) {}
  void Add(const std::string& Text);
  // Takes the first Length bytes (a whole reply the reader has found).
  std::string Take(size_t Length);
  // What has come and is not taken yet.
  std::string_view Text() const { return std::string_view(text_).substr(start_); }
  size_t* Scanned() { return &scanned_; }
  bool Overflow() const { return text_.size() - start_ > maxSize_; }
  void Clear() { text_.clear(), start_ = 0, scanned_ = 0; }

 private:
  size_t maxSize_;
  std::string text_;
  size_t start_ = 0;  // taken replies stay in front until the next Add: never moved one by one
  size_t scanned_ = 0;
};

}  // namespace mail
