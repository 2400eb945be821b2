#pragma once
#include <string>
#include <vector>

#include "platform/net/resource_list.h"

namespace platform::netres {

// One source of resources. Enumerate fills the entries of one level (the top when container
// is null) and answers 0 or an errno value.
class Provider {
 public:
  virtual ~Provider() = default;
  virtual std::string name() const = 0;
  virtual int enumerate(int scope, const Resource* container, ResourceList& out) = 0;
};

}  // namespace platform::netres
