/*
 * Stands in when no pppd is found: every look-up answers empty, both capability checks answer
 * false, and dial and hangUp fail without doing anything.
 */
#pragma once
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "platform/dialup/dial_backend.h"

namespace platform::dialup {

// Where pppd is not installed: no profile, nothing to dial.
class NoBackend : public DialBackend {
 public:
  const char* name() const override { return "none"; }
  std::vector<std::string> profiles(int& unreadable) override {
    // Zero says there is no phone book, rather than one that could not be read.
    unreadable = 0;
    return {};
  }
  std::vector<DialConnection> connections() override { return {}; }
  bool canDial() override { return false; }
  bool canHangUp() override { return false; }
  DialResult dial(const std::string&, const std::string&, const std::string&,
                  std::chrono::milliseconds) override {
    // ENOSYS fills the error because there is no pppd exit status to give.
    return {{}, ENOSYS, "Dial-up networking (pppd) is not installed"};
  }
  bool hangUp(const DialConnection&) override { return false; }
  std::string localAddress(const DialConnection&) override { return ""; }
};

}  // namespace platform::dialup
