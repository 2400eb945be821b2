/*
 * Keeps the shared list of providers and the open, read and close cycle of an enumeration, plus
 * the parsers that turn mountinfo and fstab lines into share resources. openEnum takes a copy of
 * the list under its lock and lets each provider, or only the container's own, append to the
 * enumeration's items. enumResource then hands entries out from next onward, filtered by what the
 * reader asked, moving each one out of the list. closeEnum only drops the enumeration.
 */
#include "platform/net/netresources.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/net/file_system_provider.h"
#include "platform/net/local_network_provider.h"

namespace platform::netres {

namespace {

const std::set<std::string>& NetworkFileSystems() {
  // Matched exactly against the file system type field.
  static const std::set<std::string> types = {
      "cifs", "smb3",      "smbfs",          "nfs",        "nfs4",  "ncpfs",      "afs",
      "ceph", "glusterfs", "fuse.glusterfs", "fuse.sshfs", "davfs", "fuse.davfs2"};
  return types;
}

// mountinfo and fstab write blanks and the like as octal escapes (\040).
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    auto octal = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '7'; };
    // Only a backslash followed by three octal digits is decoded: "\040" gives (0<<6)|(4<<3)|0 =
    // 32, a blank; anything else is copied as it is.
    if (s[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out +=
          static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
      // Skips the digits; the loop's own increment skips the backslash.
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

Resource MountResource(int scope, const std::string& type, const std::string& source,
                       const std::string& mountPoint) {
  Resource r;
  r.scope = scope;
  r.type = kTypeDisk;
  r.displayType = kDisplayShare;
  r.usage = kUsageConnectable;
  r.localName = Unescape(mountPoint);
  r.remoteName = Unescape(source);
  // An SMB share's name as the platform writes it: \\server\share.
  if (type == "cifs" || type == "smb3" || type == "smbfs")
    std::replace(r.remoteName.begin(), r.remoteName.end(), '/', '\\');
  r.provider = kFileSystems;
  return r;
}

std::mutex& ProvidersLock() {
  static std::mutex m;
  return m;
}

std::vector<std::shared_ptr<Provider>>& Providers() {
  static std::vector<std::shared_ptr<Provider>> list = {std::make_shared<FileSystemProvider>(),
                                                        std::make_shared<LocalNetworkProvider>()};
  return list;
}

}  // namespace

void addProvider(std::shared_ptr<Provider> provider) {
  std::lock_guard<std::mutex> g(ProvidersLock());
  Providers().push_back(std::move(provider));
}

void removeProvider(const std::shared_ptr<Provider>& provider) {
  std::lock_guard<std::mutex> g(ProvidersLock());
  auto& list = Providers();
  list.erase(std::remove(list.begin(), list.end(), provider), list.end());
}

int openEnum(int scope, int type, int usage, const Resource* container,
             std::unique_ptr<Enumeration>& out) {
  // Checked before the range test, because the recent scope lies inside it.
  if (scope == kScopeRecent) return EOPNOTSUPP;
  if (scope < kScopeConnected || scope > kScopeContext) return EINVAL;
  std::vector<std::shared_ptr<Provider>> providers;
  {
    std::lock_guard<std::mutex> g(ProvidersLock());
    // A copy, so providers enumerate without the lock held, and a provider removed meanwhile stays
    // alive through its shared pointer.
    providers = Providers();
  }
  auto e = std::make_unique<Enumeration>();
  e->scope = scope;
  e->type = type;
  e->usage = usage;
  for (const auto& p : providers) {
    // Below a container only the provider that produced it is asked.
    if (container && container->provider != p->name()) continue;
    const int rc = p->enumerate(scope, container, e->items);
    // The first failure drops everything found so far and leaves out unchanged.
    if (rc != 0) return rc;
  }
  out = std::move(e);
  return 0;
}

namespace {

// Whether the reader of e asked for r. Containers are always offered, so a walk can go on
// below them.
bool Wanted(const Enumeration& e, const Resource& r) {
  const bool isContainer = r.usage & kUsageContainer;
  // The type filter applies to non-containers only. The usage filter applies only in the global
  // scope: usage 0 or every bit of kUsageAll lets all entries through; otherwise the entry must
  // share a usage bit.
  if (e.type != kTypeAny && !isContainer && !(r.type & e.type)) return false;
  return e.scope != kScopeGlobalNet || e.usage == 0 || (e.usage & kUsageAll) == kUsageAll ||
         (r.usage & e.usage);
}

}  // namespace

int enumResource(Enumeration& e, int count, std::vector<Resource>& out) {
  out.clear();
  // Zero or a negative count means no limit.
  const size_t limit = count > 0 ? static_cast<size_t>(count) : SIZE_MAX;
  // The entries handed out are read no more: they are moved, not copied, and their pieces
  // given back.
  for (; e.next < e.items.size() && out.size() < limit; ++e.next) {
    Resource& r = e.items.at(e.next);
    // Unwanted entries are passed over too, since next still advances, so they are never offered
    // again.
    if (Wanted(e, r)) out.push_back(std::move(r));
  }
  e.items.releaseBefore(e.next);
  // An empty result means the loop reached the end of the items.
  return out.empty() ? kNoMoreItems : 0;
}

void closeEnum(std::unique_ptr<Enumeration>& e) {
  e.reset();
}

std::vector<Resource> networkMounts(std::istream& in) {
  std::vector<Resource> out;
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mountpoint options [optional...] - fstype source superopts
    const size_t dash = line.find(" - ");
    // Lines without the separator cannot be split and are skipped.
    if (dash == std::string::npos) continue;
    std::istringstream head(line.substr(0, dash)), tail(line.substr(dash + 3));
    std::string id, parent, dev, root, mountPoint, type, source;
    // Only the five leading fields are read from the head, so the optional fields before " - "
    // never matter.
    if (!(head >> id >> parent >> dev >> root >> mountPoint) || !(tail >> type >> source)) continue;
    if (NetworkFileSystems().count(type))
      out.push_back(MountResource(kScopeConnected, type, source, mountPoint));
  }
  return out;
}

std::vector<Resource> rememberedMounts(std::istream& in) {
  std::vector<Resource> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string source, mountPoint, type;
    // Blank lines fail the first read; a source starting with "#" marks a comment line, even when
    // indented, since >> skips leading blanks.
    if (!(f >> source) || source[0] == '#' || !(f >> mountPoint >> type)) continue;
    if (NetworkFileSystems().count(type))
      out.push_back(MountResource(kScopeRemembered, type, source, mountPoint));
  }
  return out;
}

}  // namespace platform::netres
