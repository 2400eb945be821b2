#include "service/servers/ServerAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "components/socket/ASocket.h"
#include "platform/core/dottedaddress.h"

namespace {

enum class AddressKind { Usable, Never, NotYet };

// Whether a link of this machine has the address now; nothing when the list cannot be read (a
// shortage of descriptors or memory).
std::optional<bool> OneOfOurs(in_addr a) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  bool found = false;
  for (const ifaddrs* i = list; i && !found; i = i->ifa_next)
    found = i->ifa_addr && i->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == a.s_addr;
  freeifaddrs(list);
  return found;
}

AddressKind KindOf(const std::string& Dotted) {
  if (Dotted.empty()) return AddressKind::Usable;
  const auto parsed = platform::ParseDottedAddress(Dotted);
  if (!parsed) return AddressKind::Never;  // no address has that form
  const in_addr a = *parsed;
  if (a.s_addr == htonl(INADDR_ANY)) return AddressKind::Usable;  // all addresses, as empty
  if (a.s_addr == htonl(INADDR_BROADCAST) || IN_MULTICAST(ntohl(a.s_addr)))
    return AddressKind::Never;
  // A broadcast address the kernel tells by itself: a datagram socket "connected" to one is
  // refused without SO_BROADCAST (EACCES). Whether an address is ours is asked of the
  // machine's addresses, not of a bind: with net.ipv4.ip_nonlocal_bind a bind to any address
  // succeeds. The loopback net is ours whole. A shortage (no socket, no list of addresses)
  // says nothing of the address: the bind will tell what keeps it.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return AddressKind::Usable;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr = a;
  peer.sin_port = htons(9);
  const bool broadcast =
      connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 && errno == EACCES;
  ::close(fd);
  if (broadcast) return AddressKind::Never;
  if ((ntohl(a.s_addr) >> 24) == IN_LOOPBACKNET || OneOfOurs(a).value_or(true))
    return AddressKind::Usable;
  // Any other address is none of ours, until a link gets it.
  return AddressKind::NotYet;
}

}  // namespace

int ServerAddressError(const std::string& Dotted) {
  return KindOf(Dotted) == AddressKind::Usable ? 0 : EADDRNOTAVAIL;
}

bool ServerAddressMayCome(const std::string& Dotted) {
  return KindOf(Dotted) == AddressKind::NotYet;
}

std::string ServerAddressRefusal(const std::string& Dotted, int Port, int Error) {
  if (!Dotted.empty() && !platform::ParseDottedAddress(Dotted))
    return "\"" + Dotted + "\":" + std::to_string(Port) + ": not an IPv4 address";
  return (Dotted.empty() ? std::string("0.0.0.0") : Dotted) + ":" + std::to_string(Port) + ": " +
         SocketErrorText(Error);
}
