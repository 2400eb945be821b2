#pragma once
// The time services a Linux system brings along (systemd-timesyncd, chrony, ntpd). Two
// programs steering one clock fight over it, so the wizard's finish hands such a service over
// to us: a running one is stopped and its automatic start is disabled. It is never masked, so
// an administrator turns it back on the ordinary way, and so does the wizard's "-uninst".
#include <memory>
#include <string>
#include <vector>

class SystemTimeServices {
 public:
  virtual ~SystemTimeServices() = default;
  // The services installed and running now, by name, each once.
  virtual std::vector<std::string> RunningServices() = 0;
  // Stops the service and disables its automatic start; false with a reason when either
  // step fails.
  virtual bool StopAndDisable(const std::string& name, std::string& reason) = 0;
  // The way back: enables the service's automatic start and starts it; false with a reason
  // when either step fails.
  virtual bool EnableAndStart(const std::string& name, std::string& reason) = 0;
};

// The machine's own services: through systemd where it runs. Null where it does not, and
// under a stage (KELVANE_ROOT), whose services are not the machine's.
std::unique_ptr<SystemTimeServices> CreateSystemTimeServices();
