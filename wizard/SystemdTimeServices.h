#pragma once
#include <array>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "wizard/SystemTimeServices.h"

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
