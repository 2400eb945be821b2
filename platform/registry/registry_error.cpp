/*
 * Builds the class library's three registry error texts, each quoting the value's name; only
 * setFailed carries a cause, which what() appends after a colon.
 */
#include "platform/registry/registry_error.h"

namespace platform {

RegistryError RegistryError::invalidType(const std::string& name) {
  return RegistryError("Invalid data type for '" + name + "'");
}

RegistryError RegistryError::getFailed(const std::string& name) {
  return RegistryError("Failed to get data for '" + name + "'");
}

RegistryError RegistryError::setFailed(const std::string& name, const std::string& cause) {
  return RegistryError("Failed to set data for '" + name + "'", cause);
}

}  // namespace platform
