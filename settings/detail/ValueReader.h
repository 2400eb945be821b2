#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry/registry.h"
#include "settings/AKelvaneSettings.h"
#include "settings/detail/StoredForm.h"

namespace settings_detail {

using platform::Hive;
using platform::Registry;
using platform::ValueType;

// Reads the values of one key at a time, each only when it is stored as its setting is, so a
// missing value keeps the default it already has, and so does one of another type (another
// program, or a hand with kelvane-reg, stored it): that one is noted in Notes with its key, so
// one bad value keeps nobody from the rest of the settings, and the note tells which of two
// values of one name (the settings' "Flags" and the tray clock's) it was.
class ValueReader {
 public:
  ValueReader(Registry& reg, std::vector<std::string>& notes) : reg_(reg), notes_(notes) {}

  // Opens key of hive for reading; false when it is not there.
  bool open(Hive hive, const char* key) {
    reg_.setRoot(hive);
    return reg_.openKeyReadOnly(key);
  }
  void close() { reg_.closeKey(); }

  // The value as its setting stores it; nothing when it is missing or stored otherwise.
  template <class T>
  std::optional<T> value(const std::string& name) const {
    if (!stored(name, StoredForm<T>::type, StoredForm<T>::size)) return std::nullopt;
    return StoredForm<T>::read(reg_, name);
  }
  template <class T>
  void into(const char* name, T& target) const {
    if (auto v = value<T>(name)) target = std::move(*v);
  }
  void password(const char* name, std::string& target) const {
    if (auto v = value<std::string>(name)) target = TAKelvaneSettings::DecryptText(*v);
  }
  // A port of the proxy or the mail server. The dialog stores none outside 1-65535; an
  // earlier version did, and no connection can be made to it, so it reads as the default.
  void port(const char* name, int32_t& target) const {
    const auto v = value<int32_t>(name);
    if (!v) return;
    if (IsPortNumber(*v))
      target = *v;
    else
      note(name, "holds no port");
  }
  // A value stored as its setting is but holding no sensible setting.
  void note(const std::string& name, const std::string& what) const {
    notes_.push_back(Named(name) + " " + what + ": its default is used");
  }

 private:
  std::string Named(const std::string& name) const { return "'" + name + "' in " + reg_.place(); }
  bool stored(const std::string& name, ValueType type, int size) const {
    const auto info = reg_.valueInfo(name);
    if (!info) return false;
    if (info->type == type && (size == 0 || info->size == size)) return true;
    // The class library reads an empty value of any type as an empty text.
    if (type == ValueType::String && info->size == 0) return true;
    notes_.push_back(
        platform::wrongTypeNote(name, reg_.place(), *info, type, size == 0 ? 4 : size));
    return false;
  }

  Registry& reg_;
  std::vector<std::string>& notes_;
};

}  // namespace settings_detail
