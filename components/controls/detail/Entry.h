#pragma once
// One entry of the help-context file, private to the help-context manager: the layout of its
// fixed-width header and the entry as read.
#include <QString>
#include <cstddef>
#include <string>

namespace kv::helpcontext {

inline constexpr std::size_t kHeaderSize = 260;
inline constexpr std::size_t kAppAt = 0, kFormAt = 50, kClassAt = 100, kCaptionAt = 150;
inline constexpr std::size_t kNameWidth = 50, kCaptionWidth = 102;
inline constexpr std::size_t kContextAt = 252, kLengthAt = 256;

// One entry of the context file as read: its header and its control list.
struct Entry {
  std::string header, list;
  QString app() const;
  QString form() const;
};

}  // namespace kv::helpcontext
