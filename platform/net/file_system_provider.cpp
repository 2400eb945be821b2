#include "platform/net/file_system_provider.h"

#include <cerrno>
#include <fstream>

#include "platform/net/netresources.h"

namespace platform::netres {

std::string FileSystemProvider::name() const {
  return kFileSystems;
}

int FileSystemProvider::enumerate(int scope, const Resource* container,
                                  std::vector<Resource>& out) {
  if (container) return 0;  // shares hold nothing further
  if (scope == kScopeConnected) {
    std::ifstream in("/proc/self/mountinfo");
    if (!in) return errno ? errno : ENOENT;
    auto found = networkMounts(in);
    out.insert(out.end(), found.begin(), found.end());
  } else if (scope == kScopeRemembered) {
    std::ifstream in("/etc/fstab");
    auto found = rememberedMounts(in);
    out.insert(out.end(), found.begin(), found.end());
  }
  return 0;
}

}  // namespace platform::netres
