// The named texts of a version note.
#include "components/system/AVersionNote.h"

std::string TAVersionNote::Value(const std::string& name) const {
  for (const auto& [key, value] : Strings)
    if (key == name) return value;
  return std::string();
}
