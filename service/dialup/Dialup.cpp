/*
 * Readies the dial-up link a synchronization cycle needs and hangs it up afterwards. DialupOpen
 * and DialupClose share rasConnection_, which outlives the call so that a later cycle can reuse
 * the link. Each call opens its own backend. Log and Fail pass messages on only to the OnLog and
 * OnFailure events that are set.
 */
#include "service/dialup/Dialup.h"

#include <algorithm>
#include <cctype>

namespace {

// The causes on this system: no dial-up networking (pppd) at all, or its program gone since.
constexpr const char* kNotInstalledText = "Dialup network failed; pppd is not installed";
constexpr const char* kCannotDialText = "Dialup network failed; pppd was not found";

// Names match ignoring letter case, so "Office" finds an open "OFFICE"; the unsigned char cast
// keeps tolower defined for high bytes.
bool SameProfile(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

void TKelvaneDialup::Log(int Level, const std::string& Topic, const std::string& Text) {
  if (OnLog) OnLog(Level, Topic, Text);
}

bool TKelvaneDialup::Fail(const std::string& Text) {
  Log(1, "ERR", Text);
  if (OnFailure) OnFailure(Text);
  return false;
}

bool TKelvaneDialup::DialupOpen(const TAKelvaneSettings& s, std::string& LocalIp) {
  // Nothing is done without fDialup, or for an anycast or multicast client: the cycle goes on and
  // LocalIp stays untouched.
  if (!s.Flags.test(fDialup) || s.Flags.test(fClientAnycast) || s.Flags.test(fClientMulticast))
    return true;
  std::unique_ptr<platform::dialup::DialBackend> dialup = platform::dialup::openBackend();
  if (rasConnection_) {
    // Kept from an earlier cycle. A link that has dropped meanwhile is forgotten and
    // opened again, or no later cycle would ever get a connection.
    const auto up = dialup->connections();
    // A kept connection counts as up while the backend still lists one with its pid; in that case
    // LocalIp is not set again.
    if (std::any_of(up.begin(), up.end(), [&](const platform::dialup::DialConnection& c) {
          return c.pid == rasConnection_.pid;
        }))
      return true;
    rasConnection_ = {};
  }
  const std::string& profile = s.DialupProfile;
  Log(2, "***", "Opening dialup network profile '" + profile + "'");
  if (std::string(dialup->name()) == "none") return Fail(kNotInstalledText);

  bool foundOpen = false;
  for (const platform::dialup::DialConnection& c : dialup->connections()) {
    if (SameProfile(c.profile, profile)) {
      rasConnection_ = c;
      foundOpen = true;
      break;
    }
  }
  if (!rasConnection_ && s.Flags.test(fDialupConnect)) {
    if (!dialup->canDial()) return Fail(kCannotDialText);
    platform::dialup::DialResult r =
        dialup->dial(profile, s.DialupLogin, s.DialupPassword, DialTimeout);
    // An error code of 0 with an empty connection still counts as a failure.
    if (r.error != 0 || !r.connection) {
      rasConnection_ = {};
      return Fail("Dialup network failed; " + r.errorText);
    }
    rasConnection_ = r.connection;
  }
  // When nothing was found and dialling is not allowed, the result is false, with no log line and
  // no failure event.
  if (!rasConnection_) return false;
  LocalIp = dialup->localAddress(rasConnection_);
  Log(2, "***",
      "Dialup network profile '" + profile +
          (foundOpen ? "' is already open; Using IP address: "
                     : "' was successfully opened; Using IP address: ") +
          LocalIp);
  return true;
}

void TKelvaneDialup::DialupClose(const TAKelvaneSettings& s) {
  if (!rasConnection_ || !s.Flags.test(fDialupHangup)) return;
  Log(2, "***", "Closing dialup network profile '" + s.DialupProfile + "'");
  std::unique_ptr<platform::dialup::DialBackend> dialup = platform::dialup::openBackend();
  // If the backend cannot hang up, rasConnection_ is kept; the next DialupOpen checks whether it
  // is still listed.
  if (std::string(dialup->name()) == "none" || !dialup->canHangUp()) return;  // the handle stays
  dialup->hangUp(rasConnection_);
  rasConnection_ = {};
}
