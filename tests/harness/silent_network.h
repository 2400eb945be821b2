#pragma once
// Addresses that never answer, inside a network namespace the test made: a route sends them
// out through loopback, where they come back to a host that neither owns nor forwards them
// and drops them without a word, as a server behind a dead link or a firewall would. A
// connect to one waits until its caller gives up.
#include <arpa/inet.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kvtest {

// The network of the silent addresses (the benchmarking range, never a real host's).
inline constexpr const char* kSilentNetwork = "198.18.0.0";

// Routes 198.18.0.0/24 into silence. Call it inside a network namespace of the test's own
// (enterPrivateNetwork), never in the machine's; again is no harm. False when the system
// refuses.
inline bool RouteIntoSilence() {
  rtentry route{};
  auto* destination = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
  destination->sin_family = AF_INET;
  inet_aton(kSilentNetwork, &destination->sin_addr);
  auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
  mask->sin_family = AF_INET;
  inet_aton("255.255.255.0", &mask->sin_addr);
  route.rt_flags = RTF_UP;
  char device[] = "lo";
  route.rt_dev = device;
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const bool ok = s >= 0 && (ioctl(s, SIOCADDRT, &route) == 0 || errno == EEXIST);
  if (s >= 0) close(s);
  return ok;
}

// The time one connect may take in a test of silent addresses: longer than any delay a loaded
// machine adds to a wait (close to a second was seen under ThreadSanitizer at a load of 46),
// so that a connect ending within its bound stands apart from one that waited at one address
// more, however busy the machine.
inline constexpr int kSilentConnectMs = 1500;

// The TCP connections this network namespace has begun (its active opens): in a namespace
// of the test's own, how many addresses the code under test tried. -1 when the kernel does
// not say.
inline long ConnectionsBegun() {
  std::ifstream snmp("/proc/net/snmp");
  std::string names, values;
  while (std::getline(snmp, names) && std::getline(snmp, values)) {
    if (names.rfind("Tcp:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value)
      if (name == "ActiveOpens") return std::stol(value);
  }
  return -1;
}

// The first n silent addresses (n at most 254), dotted.
inline std::vector<std::string> SilentAddresses(int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back("198.18.0." + std::to_string(i));
  return out;
}

// A hosts file that gives name the first n silent addresses, after localhost.
inline std::string SilentHosts(const std::string& name, int n) {
  std::string hosts = "127.0.0.1 localhost\n";
  for (const std::string& a : SilentAddresses(n)) hosts += a + " " + name + "\n";
  return hosts;
}

}  // namespace kvtest
