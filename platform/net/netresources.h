#pragma once
// The network resources that the machine's network providers offer, enumerated level by
// level as WNetOpenEnum / WNetEnumResource / WNetCloseEnum do. This system has no SMB browse
// list; its providers are what it can honestly tell:
//  - "Network file systems": the connected resources are the mounted network file systems
//    (cifs, smb3, nfs, ...: /proc/self/mountinfo), the remembered ones those of /etc/fstab.
//  - "Local network": browsing the global network gives one container per local IPv4
//    network (the addresses of the interfaces), holding as servers the hosts of the
//    neighbour table (/proc/net/arp) on it; the context scope gives those servers directly.
//    Their shares cannot be listed.
// The recent scope is not supported. Numbers (scopes, types, display types, usages, error
// codes) are the platform's.
//
// Failures: each call answers 0 or an errno value, as the platform's calls answer an error
// code; nothing here throws.
#include <cstddef>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/provider.h"
#include "platform/net/resource_list.h"

namespace platform::netres {

inline constexpr int kScopeConnected = 1, kScopeGlobalNet = 2, kScopeRemembered = 3,
                     kScopeRecent = 4, kScopeContext = 5;
inline constexpr int kTypeAny = 0, kTypeDisk = 1, kTypePrint = 2;
inline constexpr int kDisplayGeneric = 0, kDisplayDomain = 1, kDisplayServer = 2, kDisplayShare = 3,
                     kDisplayNetwork = 6;
inline constexpr int kUsageConnectable = 1, kUsageContainer = 2, kUsageAll = 0x13;
inline constexpr int kNoMoreItems = 259;  // ERROR_NO_MORE_ITEMS

// The providers asked, in order: the built-in ones, then those added.
void addProvider(std::shared_ptr<Provider> provider);
void removeProvider(const std::shared_ptr<Provider>& provider);

// An open level: what its providers found, how far it has been read (the entries before next
// were handed to the reader), and what the reader asked for.
class Enumeration {
 public:
  ResourceList items;
  size_t next = 0;
  int scope = 0, type = 0, usage = 0;
};
// Opens one level: 0 and the enumeration, or an errno value (EOPNOTSUPP for the recent
// scope, EINVAL for an unknown one).
int openEnum(int scope, int type, int usage, const Resource* container,
             std::unique_ptr<Enumeration>& out);
// Up to count entries (-1: all that are left) into out; 0, kNoMoreItems when none are left,
// or an errno value.
int enumResource(Enumeration& e, int count, std::vector<Resource>& out);
void closeEnum(std::unique_ptr<Enumeration>& e);

// The network file systems of a mountinfo table, as connected resources.
std::vector<Resource> networkMounts(std::istream& mountinfo);
// The network file systems of an fstab, as remembered resources.
std::vector<Resource> rememberedMounts(std::istream& fstab);

}  // namespace platform::netres
