#pragma once
#include <cstddef>
#include <string>

namespace xml_detail {

// The next position of one character in a text, at or after a moving start. The start only
// grows, so the searches of a whole walk cover the text once, however many times it asks.
class NextOf {
 public:
  NextOf(const std::string& text, char c) : text_(text), c_(c) {}
  std::size_t from(std::size_t start) {
    if (at_ == std::string::npos || at_ < start) {
      if (!exhausted_) at_ = text_.find(c_, start);
      exhausted_ = at_ == std::string::npos;
    }
    return at_;
  }

 private:
  const std::string& text_;
  char c_;
  std::size_t at_ = std::string::npos;
  bool exhausted_ = false;
};

}  // namespace xml_detail
