#pragma once
// Whether the address the settings give the servers (LocalIp) is one of this machine that a
// server can be reached at. A broadcast address (255.255.255.255, a subnet's, the loopback
// net's 127.255.255.255) or a multicast group binds as well as a real address would, but no
// connection ever comes to it and datagrams only as broadcasts: such a value is refused like
// one that is no address at all. An address that no link of this machine has yet is refused
// too, but it may come (a link that comes up after the service, a dial-up connection).
#include <string>

// 0 when the servers may bind to Dotted (empty: all addresses), else the error that refuses
// it (EADDRNOTAVAIL).
int ServerAddressError(const std::string& Dotted);

// Whether Dotted, refused now, is an address of one host that this machine may be given
// later: the servers try it again, and their port is left to them meanwhile.
bool ServerAddressMayCome(const std::string& Dotted);
