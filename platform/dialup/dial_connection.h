#pragma once
#include <string>

namespace platform::dialup {

// One connection that is up: its profile, its network interface and its pppd.
struct DialConnection {
  std::string profile;
  std::string device;  // "ppp0"
  int pid = 0;         // 0: no connection
  explicit operator bool() const { return pid != 0; }
};

}  // namespace platform::dialup
