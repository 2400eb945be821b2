#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/scm/service_handle.h"
#include "platform/scm/service_values.h"

namespace platform::scm {

class ServiceHandle;
struct Backend;

// A connection to the manager of this machine (SC_HANDLE of OpenSCManager).
class Manager {
 public:
  // Null (with lastError AccessDenied) when the caller may not have that access.
  static std::unique_ptr<Manager> open(ManagerAccess access = ManagerAccess::Connect);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Registers a service. Names are case-insensitive; letters, digits and "_.-@" only, not
  // starting with "-" or "." (InvalidName otherwise). ServiceExists when one of that name
  // is registered. Needs ManagerAccess::All. The systemd backend also writes and enables
  // the unit.
  std::unique_ptr<ServiceHandle> createService(const std::string& name,
                                               const ServiceConfig& config);
  // Opens a registered service with the given access bits; ServiceDoesNotExist when there
  // is none of that name, AccessDenied when the caller may not have that access.
  std::unique_ptr<ServiceHandle> openService(const std::string& name,
                                             uint32_t desiredAccess = access::QueryStatus);
  // "systemd" or "builtin".
  const char* backendName() const;

 private:
  Manager(std::shared_ptr<Backend> backend, bool fullAccess);
  std::shared_ptr<Backend> backend_;
  bool fullAccess_ = false;
};

}  // namespace platform::scm
