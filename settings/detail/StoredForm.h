#pragma once
#include <cstdint>
#include <string>

#include "platform/registry/registry.h"

namespace settings_detail {

using platform::Registry;
using platform::ValueType;

// The registry's form of each kind of setting: its type, its size (0 for any) and its read.
template <class T>
struct StoredForm;
template <>
struct StoredForm<std::string> {
  static constexpr ValueType type = ValueType::String;
  static constexpr int size = 0;
  static std::string read(const Registry& reg, const std::string& name) {
    return reg.readString(name);
  }
};
template <>
struct StoredForm<int32_t> {
  static constexpr ValueType type = ValueType::DWord;
  static constexpr int size = 4;
  static int32_t read(const Registry& reg, const std::string& name) {
    return reg.readInteger(name);
  }
};
template <>
struct StoredForm<double> {
  static constexpr ValueType type = ValueType::Binary;
  static constexpr int size = 8;
  static double read(const Registry& reg, const std::string& name) { return reg.readFloat(name); }
};

}  // namespace settings_detail
