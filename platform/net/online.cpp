/*
 * Reports the machine as online when the kernel's IPv4 routing table holds a default route, one
 * with destination 0 and mask 0, that is flagged up.
 */
#include <net/route.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/net/net.h"

namespace platform {

bool isOnline() {
  // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...; numbers in hex.
  std::ifstream routes("/proc/net/route");
  std::string line;
  std::getline(routes, line);  // the header
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refCnt, use, metric, mask;
    if (!(fields >> iface >> destination >> gateway >> flags >> refCnt >> use >> metric >> mask))
      continue;
    const unsigned long bits = std::strtoul(flags.c_str(), nullptr, 16);
    // Destination "00000000" with mask "00000000" matches every address; a route that is not up
    // does not count.
    if (std::strtoul(destination.c_str(), nullptr, 16) == 0 &&
        std::strtoul(mask.c_str(), nullptr, 16) == 0 && (bits & RTF_UP))
      return true;
  }
  return false;
}

}  // namespace platform
