#pragma once
// An IPv4 address as dotted text ("192.0.2.1"), as the logs, the result records and the
// windows show one. Every family that turns an address into text does it by this one rule.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

namespace platform {

// The address, in network byte order, as dotted text. A buffer of INET_ADDRSTRLEN holds every
// IPv4 address, so there is no failure to report.
inline std::string DottedAddress(const in_addr& a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

}  // namespace platform
