/*
 * Lists network file systems for two scopes, appending to the caller's list: mounted ones from
 * mountinfo when connected, fstab entries when remembered; any other scope or a container adds
 * nothing.
 */
#include "platform/net/file_system_provider.h"

#include <cerrno>
#include <fstream>

#include "platform/net/netresources.h"

namespace platform::netres {

std::string FileSystemProvider::name() const {
  return kFileSystems;
}

int FileSystemProvider::enumerate(int scope, const Resource* container, ResourceList& out) {
  if (container) return 0;  // shares hold nothing further
  if (scope == kScopeConnected) {
    std::ifstream in("/proc/self/mountinfo");
    // An unopenable mountinfo fails the level with errno, or ENOENT when errno is 0; an unreadable
    // fstab just gives no entries.
    if (!in) return errno ? errno : ENOENT;
    auto found = networkMounts(in);
    for (Resource& r : found) out.push_back(std::move(r));
  } else if (scope == kScopeRemembered) {
    std::ifstream in("/etc/fstab");
    auto found = rememberedMounts(in);
    for (Resource& r : found) out.push_back(std::move(r));
  }
  return 0;
}

}  // namespace platform::netres
