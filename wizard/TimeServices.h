#pragma once
// The time services a Linux system brings along (systemd-timesyncd, chrony, ntpd). Two
// programs steering one clock fight over it, so the wizard's finish hands such a service over
// to us: a running one is stopped and its automatic start is disabled. It is never masked, so
// an administrator turns it back on the ordinary way, and so does the wizard's "-uninst".
#include <array>
#include <functional>
#include <initializer_list>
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

// systemd's units, driven through systemctl.
class SystemdTimeServices : public SystemTimeServices {
 public:
  // Runs a program to its end: its exit status (-1 when it could not run), its output in
  // *output when given.
  using Runner = std::function<int(const std::vector<std::string>& argv, std::string* output)>;

  // The units of the time services a distribution ships; aliases of one unit are found once.
  static constexpr std::array<const char*, 7> Units = {"systemd-timesyncd.service",
                                                       "chrony.service",
                                                       "chronyd.service",
                                                       "ntp.service",
                                                       "ntpsec.service",
                                                       "ntpd.service",
                                                       "openntpd.service"};

  explicit SystemdTimeServices(Runner runner);
  std::vector<std::string> RunningServices() override;
  bool StopAndDisable(const std::string& name, std::string& reason) override;
  bool EnableAndStart(const std::string& name, std::string& reason) override;

 private:
  int systemctl(const std::vector<std::string>& args, std::string* output = nullptr);
  // Runs "systemctl VERB name" for each verb in turn, stopping at the first that fails.
  bool steps(std::initializer_list<const char*> verbs, const std::string& name,
             std::string& reason);
  Runner runner_;
};
