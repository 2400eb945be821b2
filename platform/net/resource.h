/*
 * One network resource as a provider's enumeration fills it.
 */
#pragma once
#include <string>

namespace platform::netres {

struct Resource {
  int scope = 0, type = 0, displayType = 0, usage = 0;
  std::string localName, remoteName, comment, provider;
};

}  // namespace platform::netres
