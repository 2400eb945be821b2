#include "service/servers/ServerAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/dottedaddress.h"

namespace {

enum class AddressKind { Usable, Never, NotYet };

AddressKind KindOf(const std::string& Dotted) {
  if (Dotted.empty()) return AddressKind::Usable;
  const auto parsed = platform::ParseDottedAddress(Dotted);
  if (!parsed) return AddressKind::Never;  // no address has that form
  const in_addr a = *parsed;
  if (a.s_addr == htonl(INADDR_ANY)) return AddressKind::Usable;  // all addresses, as empty
  if (a.s_addr == htonl(INADDR_BROADCAST) || IN_MULTICAST(ntohl(a.s_addr)))
    return AddressKind::Never;
  // The kernel knows which of its addresses are broadcasts: a socket may bind to one, but
  // without SO_BROADCAST it may not send there (EACCES), while a socket bound to an address
  // of this machine can always send to itself. An address no link has cannot be bound at
  // all, until a link gets it.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return AddressKind::Usable;  // a shortage says nothing of the address: the bind will tell
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = a;
  sockaddr_in peer = local;
  peer.sin_port = htons(9);
  AddressKind kind = AddressKind::Usable;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
    kind = errno == EADDRNOTAVAIL ? AddressKind::NotYet : AddressKind::Usable;
  else if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0)
    kind = AddressKind::Never;
  ::close(fd);
  return kind;
}

}  // namespace

int ServerAddressError(const std::string& Dotted) {
  return KindOf(Dotted) == AddressKind::Usable ? 0 : EADDRNOTAVAIL;
}

bool ServerAddressMayCome(const std::string& Dotted) {
  return KindOf(Dotted) == AddressKind::NotYet;
}
