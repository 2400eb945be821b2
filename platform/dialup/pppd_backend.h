#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "platform/dialup/dial_backend.h"

namespace platform::dialup {

// Dial-up through pppd: the phone book's peer files, the running pppd's pid files, pppd
// with a profile's options, and poff.
class PppdBackend : public DialBackend {
 public:
  const char* name() const override;
  std::vector<std::string> profiles(int& unreadable) override;
  std::vector<DialConnection> connections() override;
  bool canDial() override;
  // poff where it is installed, else pppd's own signal.
  bool canHangUp() override;
  DialResult dial(const std::string& profile, const std::string& login, const std::string& password,
                  std::chrono::milliseconds timeout) override;
  bool hangUp(const DialConnection& c) override;
  std::string localAddress(const DialConnection& c) override;
};

}  // namespace platform::dialup
