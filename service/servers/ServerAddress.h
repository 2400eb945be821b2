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

// How a refused address is named in the log with the port it was refused for: "10.0.0.9:123:
// Cannot assign requested address" (Error's text), or, for a text that is no dotted address at
// all, the text in quotes, so that a blank in it shows, and why: "\"127.0.0.1 junk\":123: not
// an IPv4 address".
std::string ServerAddressRefusal(const std::string& Dotted, int Port, int Error);
