#pragma once
#include <string>
#include <vector>

#include "platform/net/provider.h"

namespace platform::netres {

// The local networks of the machine's interfaces and the servers its neighbour table knows.
class LocalNetworkProvider : public Provider {
 public:
  std::string name() const override;
  int enumerate(int scope, const Resource* container, ResourceList& out) override;
};

}  // namespace platform::netres
