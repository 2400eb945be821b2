#pragma once
#include <string>
#include <vector>

#include "platform/net/provider.h"

namespace platform::netres {

inline constexpr char kFileSystems[] = "Network file systems";

// The network file systems: those mounted (connected) and those in fstab (remembered).
class FileSystemProvider : public Provider {
 public:
  std::string name() const override;
  int enumerate(int scope, const Resource* container, ResourceList& out) override;
};

}  // namespace platform::netres
