#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/localtext.h"
#include "platform/registry/registry.h"
#include "settings/detail/StoredForm.h"

namespace settings_detail {

using platform::Hive;
using platform::LocalText;
using platform::Registry;
using platform::ValueType;

// Reads the values of one key at a time, each only when it is stored as its setting is, so a
// missing value keeps the default it already has, and so does one of another type (another
// program, or a hand with kelvane-reg, stored it): that one is noted in Notes with its key, so
// one bad value keeps nobody from the rest of the settings, and the note tells which of two
// values of one name (the settings' "Flags" and the tray clock's) it was. Every value it
// notes is listed in Unused with its key, for the save to leave it as it is.
// A value a load could not use (or filled in itself), by key and name: a save leaves it as it
// is stored while its setting holds what the load gave.
struct UnusedValue {
  std::string key, name;
};

class ValueReader {
 public:
  ValueReader(Registry& reg, std::vector<LocalText>& notes, std::vector<UnusedValue>& unused)
      : reg_(reg), notes_(notes), unused_(unused) {}

  // Opens key of hive for reading; false when it is not there.
  bool open(Hive hive, const char* key) {
    reg_.setRoot(hive);
    key_ = key;
    return reg_.openKeyReadOnly(key);
  }
  void close() { reg_.closeKey(); }

  // The value as its setting stores it; nothing when it is missing or stored otherwise.
  template <class T>
  std::optional<T> value(const std::string& name) {
    if (!stored(name, StoredForm<T>::type, StoredForm<T>::size)) return std::nullopt;
    return StoredForm<T>::read(reg_, name);
  }
  template <class T>
  void into(const char* name, T& target) {
    if (auto v = value<T>(name)) target = std::move(*v);
  }
  // A stored password, read through the cipher; one it cannot read is an empty password.
  void password(const char* name, std::string& target);
  // A port of the proxy or the mail server. The dialog stores none outside 1-65535; an
  // earlier version did, and no connection can be made to it, so it reads as the default.
  void port(const char* name, int32_t& target);
  // A value stored as its setting is but holding no sensible setting ("NOTE_NO_PORT", whose
  // English is "'%s' in %s holds no port: its default is used").
  void note(const std::string& name, const char* id, const char* english);

 private:
  bool stored(const std::string& name, ValueType type, int size);

  Registry& reg_;
  std::vector<LocalText>& notes_;
  std::vector<UnusedValue>& unused_;
  std::string key_;
};

}  // namespace settings_detail
