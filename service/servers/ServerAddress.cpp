#include "service/servers/ServerAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

int ServerAddressError(const std::string& Dotted) {
  if (Dotted.empty()) return 0;
  in_addr a{};
  if (inet_aton(Dotted.c_str(), &a) == 0) return EADDRNOTAVAIL;  // no address has that form
  if (a.s_addr == htonl(INADDR_ANY)) return 0;                   // all addresses, as empty
  if (a.s_addr == htonl(INADDR_BROADCAST) || IN_MULTICAST(ntohl(a.s_addr))) return EADDRNOTAVAIL;
  // The kernel knows which of its addresses are broadcasts: a socket may bind to one, but
  // without SO_BROADCAST it may not send there (EACCES), while a socket bound to an address
  // of this machine can always send to itself. No address that is not this machine's can be
  // bound at all.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;  // a shortage says nothing of the address: the bind will tell
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = a;
  sockaddr_in peer = local;
  peer.sin_port = htons(9);
  int error = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
    error = errno == EADDRNOTAVAIL ? EADDRNOTAVAIL : 0;
  else if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0)
    error = EADDRNOTAVAIL;
  ::close(fd);
  return error;
}
