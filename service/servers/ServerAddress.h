#pragma once
// Whether the address the settings give the servers (LocalIp) is one of this machine that a
// server can be reached at. A broadcast address (255.255.255.255, a subnet's, the loopback
// net's 127.255.255.255) or a multicast group binds as well as a real address would, but no
// connection ever comes to it and datagrams only as broadcasts: such a value is refused like
// one that is no address at all.
#include <string>

// 0 when the servers may bind to Dotted (empty: all addresses), else the error that refuses
// it (EADDRNOTAVAIL).
int ServerAddressError(const std::string& Dotted);
