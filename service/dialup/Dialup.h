#pragma once
// The dial-up connection of the service's synchronization cycles: before a cycle it takes
// the configured profile's open connection or, when allowed, dials it, and tells the cycle
// the connection's address; after the cycle it hangs up when the settings ask for it. The
// client thread owns one and reports through its events (log lines, failed results).
#include <chrono>
#include <functional>
#include <string>

#include "platform/dialup/dialup.h"
#include "settings/AKelvaneSettings.h"

class TKelvaneDialup {
 public:
  using TLogEvent =
      std::function<void(int Level, const std::string& Topic, const std::string& Text)>;
  // A failure the cycle reports as a failed result (already logged).
  using TFailureEvent = std::function<void(const std::string& Text)>;

  // The longest a dial may take before it counts as failed.
  static constexpr std::chrono::milliseconds DialTimeout{std::chrono::seconds(90)};

  // True when the cycle may ask the servers: no dial-up is configured, or a connection of
  // the profile is up. LocalIp becomes the address of a connection found or dialled now.
  bool DialupOpen(const TAKelvaneSettings& Settings, std::string& LocalIp);
  // Hangs up the connection in use when the settings ask for it.
  void DialupClose(const TAKelvaneSettings& Settings);
  // The connection in use; empty (pid 0) when none.
  const platform::dialup::DialConnection& RasConnection() const { return rasConnection_; }

  TLogEvent OnLog;
  TFailureEvent OnFailure;

 private:
  void Log(int Level, const std::string& Topic, const std::string& Text);
  bool Fail(const std::string& Text);

  platform::dialup::DialConnection rasConnection_;
};
