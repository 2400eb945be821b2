#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "platform/dialup/dial_connection.h"
#include "platform/dialup/dial_result.h"

namespace platform::dialup {

class DialBackend {
 public:
  virtual ~DialBackend() = default;
  // "pppd" or "none".
  virtual const char* name() const = 0;
  // The profiles of the phone book, sorted by name. A phone book that is there but cannot be
  // read (a folder of root and the dip group) holds none for this user: `unreadable` gets
  // the errno of why, and 0 where the phone book was read or there is none.
  virtual std::vector<std::string> profiles(int& unreadable) = 0;
  std::vector<std::string> profiles() {
    int unreadable = 0;
    return profiles(unreadable);
  }
  // The connections that are up now.
  virtual std::vector<DialConnection> connections() = 0;
  // Whether dialling and hanging up are possible here.
  virtual bool canDial() = 0;
  virtual bool canHangUp() = 0;
  // Dials a profile and waits until the connection is up or has failed (at most `timeout`).
  // An empty login or password leaves the profile's own.
  virtual DialResult dial(const std::string& profile, const std::string& login,
                          const std::string& password, std::chrono::milliseconds timeout) = 0;
  // Hangs a connection up and waits (briefly) until its pppd has ended. False when it could
  // not be asked to.
  virtual bool hangUp(const DialConnection& connection) = 0;
  // The connection's local IPv4 address in dotted form; empty while it has none.
  virtual std::string localAddress(const DialConnection& connection) = 0;
};

}  // namespace platform::dialup
