#pragma once
#include <string>

#include "platform/registry/registry.h"

namespace platform {

// A value as stored, with the size the platform reports for it (a string counts its NUL).
struct Stored {
  ValueType type = ValueType::None;
  std::string data;
  int reportedSize() const {
    return static_cast<int>(data.size()) + (type == ValueType::String ? 1 : 0);
  }
};

}  // namespace platform
