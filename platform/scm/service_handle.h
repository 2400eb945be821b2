#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/scm/service_values.h"

namespace platform::scm {

struct Backend;

// One opened service (SC_HANDLE of OpenService / CreateService).
class ServiceHandle {
 public:
  ~ServiceHandle();
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;

  // The name as registered (the registry key's own spelling).
  const std::string& name() const { return name_; }

  // StartService: launches the service's program and returns once the service has taken
  // the request; the state is then start-pending or running. ServiceAlreadyRunning,
  // ServiceDisabled, FileNotFound (no program), ProcessAborted (it ended at once),
  // ServiceRequestTimeout (it did not answer in time).
  [[nodiscard]] bool start();
  // ControlService: sends a control and fills status with the state it answered.
  // ServiceNotActive when it is not running, ServiceCannotAcceptCtrl in a pending state,
  // InvalidServiceControl when the service does not accept the control. IoPending (with the
  // state NotResponding) when the service took the request but did not answer: the request
  // waits for it, and is carried out when it goes on.
  bool control(Control code, ServiceStatus* status = nullptr);
  // QueryServiceStatusEx (SC_STATUS_PROCESS_INFO). A service whose process is gone reads as
  // stopped.
  bool queryStatus(ServiceStatus& status);
  // QueryServiceConfig, including the description.
  std::optional<ServiceConfig> queryConfig();
  // ChangeServiceConfig2 (SERVICE_CONFIG_DESCRIPTION): the registry value "Description";
  // an empty text deletes it.
  bool changeDescription(const std::string& description);
  // DeleteService: removes the registration, the values that create wrote (and the systemd
  // unit); the rest of the service's key, its settings, stays. A service whose process still
  // runs is not removed (ServiceAlreadyRunning): stop it first, or nothing could stop it.
  bool remove();

 private:
  friend class Manager;
  ServiceHandle(std::shared_ptr<Backend> backend, std::string name, uint32_t access);
  bool allowed(uint32_t right);
  std::shared_ptr<Backend> backend_;
  std::string name_;
  uint32_t access_ = 0;
};

}  // namespace platform::scm
