/*
 * Offers the machine's IPv4 networks and its neighbour-table hosts as a small tree. At the top of
 * the global scope it gives one network container, below it one domain per up, non-loopback
 * interface network, and below a domain the servers the neighbour table places on that interface
 * and network. The context scope gives every neighbour directly as a server. Interfaces and
 * neighbours are reread from the kernel on each call, so nothing is kept between levels.
 */
#include "platform/net/local_network_provider.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/core/dottedaddress.h"
#include "platform/net/netresources.h"

namespace platform::netres {
namespace {

const char kLocalNetwork[] = "Local network";

struct LocalNet {
  std::string interface;
  uint32_t network;  // host order
  int prefix;
};

// An empty list when getifaddrs fails; interfaces without an IPv4 address or netmask are skipped.
std::vector<LocalNet> LocalNetworks() {
  std::vector<LocalNet> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_netmask) continue;
    if ((a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP)) continue;
    const uint32_t addr = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
    const uint32_t mask = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
    int prefix = 0;
    for (uint32_t m = mask; m & 0x80000000u; m <<= 1) ++prefix;
    out.push_back({a->ifa_name, addr & mask, prefix});
  }
  freeifaddrs(list);
  return out;
}

std::string Dotted(uint32_t hostOrder) {
  return DottedAddress(in_addr{htonl(hostOrder)});
}

std::string NetworkName(const LocalNet& n) {
  return Dotted(n.network) + "/" + std::to_string(n.prefix);
}

// The complete entries of the neighbour table: address and interface.
std::vector<std::pair<uint32_t, std::string>> Neighbours() {
  std::vector<std::pair<uint32_t, std::string>> out;
  std::ifstream in("/proc/net/arp");
  std::string line;
  // The first line of the table is its column header.
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string ip, hwType, flags, hw, mask, device;
    if (!(f >> ip >> hwType >> flags >> hw >> mask >> device)) continue;
    // Flags are hexadecimal; entries without ATF_COM (incomplete, no hardware address) are
    // skipped.
    if (!(std::strtoul(flags.c_str(), nullptr, 16) & ATF_COM)) continue;
    in_addr a{};
    if (inet_pton(AF_INET, ip.c_str(), &a) != 1) continue;
    out.emplace_back(ntohl(a.s_addr), device);
  }
  return out;
}

Resource Server(int scope, uint32_t address) {
  Resource r;
  r.scope = scope;
  r.type = kTypeAny;
  r.displayType = kDisplayServer;
  r.usage = kUsageContainer;
  const std::string dotted = Dotted(address);
  std::string name = dotted;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(address);
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes the lookup fail instead of returning the numeric form, so the dotted address
  // is kept as the name when no host name is known.
  if (getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0,
                  NI_NAMEREQD) == 0)
    name = host;
  r.remoteName = "\\\\" + name;
  r.comment = dotted;
  r.provider = kLocalNetwork;
  return r;
}

}  // namespace

std::string LocalNetworkProvider::name() const {
  return kLocalNetwork;
}

int LocalNetworkProvider::enumerate(int scope, const Resource* container, ResourceList& out) {
  if (scope == kScopeContext && !container) {
    for (const auto& [address, device] : Neighbours()) out.push_back(Server(scope, address));
    return 0;
  }
  // Connected, remembered and recent scopes give nothing here.
  if (scope != kScopeGlobalNet) return 0;
  if (!container) {
    Resource r;
    r.scope = scope;
    r.displayType = kDisplayNetwork;
    r.usage = kUsageContainer;
    r.remoteName = kLocalNetwork;
    r.provider = kLocalNetwork;
    out.push_back(r);
    return 0;
  }
  if (container->displayType == kDisplayNetwork) {
    for (const LocalNet& n : LocalNetworks()) {
      Resource r;
      r.scope = scope;
      r.displayType = kDisplayDomain;
      r.usage = kUsageContainer;
      r.remoteName = NetworkName(n);
      // The interface name goes in the comment, where a domain's servers are matched against it.
      r.comment = n.interface;
      r.provider = kLocalNetwork;
      out.push_back(r);
    }
    return 0;
  }
  if (container->displayType == kDisplayDomain) {
    for (const LocalNet& n : LocalNetworks()) {
      if (NetworkName(n) != container->remoteName) continue;
      // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined; prefix 24
      // gives 0xFFFFFF00.
      const uint32_t mask = n.prefix == 0 ? 0 : ~uint32_t{0} << (32 - n.prefix);
      for (const auto& [address, device] : Neighbours())
        if (device == n.interface && (address & mask) == n.network)
          out.push_back(Server(scope, address));
    }
  }
  return 0;  // a server's shares are not known
}

}  // namespace platform::netres
