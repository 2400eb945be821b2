#pragma once
#include <cstddef>
#include <string_view>

namespace rfc822_detail {

// Where what next occurs in text at or after a place that only moves forward: the answer is
// kept until the place passes it, so text without it further on is searched once, not once
// for each clause that asks.
class NextOf {
 public:
  NextOf(std::string_view text, std::string_view what) : text_(text), what_(what) {}
  size_t From(size_t at) {
    if (!searched_ || (found_ != std::string_view::npos && found_ < at)) {
      found_ = text_.find(what_, at);
      searched_ = true;
    }
    return found_;
  }

 private:
  std::string_view text_, what_;
  size_t found_ = std::string_view::npos;
  bool searched_ = false;
};

}  // namespace rfc822_detail
