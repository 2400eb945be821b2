// The socket layer's part of the system information: its version texts, the host name and the
// local IPv4 addresses with their interfaces' facts.
#include "components/system/AWinsockInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/core/dottedaddress.h"

namespace {

// Dotted text of an address in network byte order.
QString Dotted(const in_addr& a) {
  return QString::fromLatin1(platform::DottedAddress(a));
}

int InterfaceMtu(int sock, const char* name) {
  ifreq req{};
  std::strncpy(req.ifr_name, name, IFNAMSIZ - 1);
  return ioctl(sock, SIOCGIFMTU, &req) == 0 ? req.ifr_mtu : 0;
}

bool Listed(uint32_t hostOrder) {
  return hostOrder != 0 && hostOrder != INADDR_LOOPBACK;
}

// The interfaces' IPv4 addresses in ascending order; false when they cannot be listed.
bool ReadInterfaceAddresses(int sock, TAIpAddressTable& table) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  struct Found {
    uint32_t order;  // the address in host order, for sorting
    TAIpAddressRow row;
  };
  std::vector<Found> found;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    const in_addr addr = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
    const uint32_t host = ntohl(addr.s_addr);
    if (!Listed(host)) continue;
    TAIpAddressRow row;
    row.Address = Dotted(addr);
    if (i->ifa_netmask)
      row.Mask = Dotted(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr);
    if ((i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr)
      row.BroadcastAddress =
          Dotted(reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr);
    row.InterfaceIndex = int(if_nametoindex(i->ifa_name));
    row.ReassemblySize = sock >= 0 ? InterfaceMtu(sock, i->ifa_name) : 0;
    row.AddressType = int(i->ifa_flags & 0xFFFF);
    found.push_back({host, row});
  }
  freeifaddrs(list);

  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.order < b.order; });
  for (Found& f : found) {
    table << f.row.Address;
    table.Rows.push_back(std::move(f.row));
  }
  return true;
}

// The host name's IPv4 addresses, as plain lines.
void ResolveHostName(const QString& hostName, TAIpAddressTable& table) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(hostName.toUtf8().constData(), nullptr, &hints, &result) != 0) return;
  for (addrinfo* a = result; a; a = a->ai_next) {
    const in_addr addr = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
    if (Listed(ntohl(addr.s_addr))) table << Dotted(addr);
  }
  freeaddrinfo(result);
}

}  // namespace

TAWinsockInfo::TAWinsockInfo() {
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const bool tableRead = ReadInterfaceAddresses(sock, Addresses);
  // The socket layer counts as started when it gives an IPv4 socket.
  if (sock < 0) return;
  close(sock);

  utsname u{};
  if (uname(&u) == 0) {
    const QStringList release = QString::fromUtf8(u.release).split(u'.');
    Version = release.value(0) + u'.' + release.value(1).section(u'-', 0, 0);
    Description = QString::fromUtf8(u.sysname) + QStringLiteral(" sockets");
  }
  Status = QStringLiteral("Running");
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0) HostName = QString::fromUtf8(host);
  if (!tableRead && !HostName.isEmpty()) ResolveHostName(HostName, Addresses);
}
