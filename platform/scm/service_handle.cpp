#include "platform/scm/service_handle.h"

#include <optional>
#include <string>

#include "platform/registry/registry.h"
#include "platform/scm/backend.h"
#include "platform/scm/scm.h"
#include "platform/scm/service_database.h"

namespace platform::scm {

using database::keyOf;
using database::readConfig;
using database::registeredName;
using database::removeRegistration;

ServiceHandle::ServiceHandle(std::shared_ptr<Backend> backend, std::string name, uint32_t access)
    : backend_(std::move(backend)), name_(std::move(name)), access_(access) {}
ServiceHandle::~ServiceHandle() = default;

bool ServiceHandle::allowed(uint32_t right) {
  if ((access_ & right) == right) return true;
  setLastError(error::AccessDenied);
  return false;
}

bool ServiceHandle::start() {
  if (!allowed(access::Start)) return false;
  auto config = readConfig(name_);
  if (!config) {
    setLastError(error::ServiceMarkedForDelete);
    return false;
  }
  if (config->startType == StartType::Disabled) {
    setLastError(error::ServiceDisabled);
    return false;
  }
  return backend_->start(name_, *config);
}

bool ServiceHandle::control(Control code, ServiceStatus* status) {
  uint32_t right = code == Control::Stop                                 ? access::Stop
                   : code == Control::Interrogate                        ? access::Interrogate
                   : code == Control::Pause || code == Control::Continue ? access::PauseContinue
                                                                         : 0;
  if (right == 0) {
    setLastError(error::InvalidParameter);
    return false;
  }
  if (!allowed(right)) return false;
  ServiceStatus st;
  bool ok = backend_->control(name_, code, st);
  if (status) *status = st;
  return ok;
}

bool ServiceHandle::queryStatus(ServiceStatus& status) {
  if (!allowed(access::QueryStatus)) return false;
  if (!backend_->query(name_, status)) return false;
  setLastError(error::Success);
  return true;
}

std::optional<ServiceConfig> ServiceHandle::queryConfig() {
  if (!allowed(access::QueryConfig)) return std::nullopt;
  auto c = readConfig(name_);
  setLastError(c ? error::Success : error::ServiceMarkedForDelete);
  return c;
}

bool ServiceHandle::changeDescription(const std::string& description) {
  if (!allowed(access::ChangeConfig)) return false;
  try {
    Registry reg(Hive::LocalMachine);
    if (!reg.openKey(keyOf(name_), false)) {
      // A key that is not there is a registration gone; a hive that refused says why.
      if (const std::string why = reg.failure(); !why.empty())
        setLastError(error::AccessDenied, why);
      else
        setLastError(error::ServiceMarkedForDelete);
      return false;
    }
    if (description.empty()) {
      if (!reg.deleteValue("Description") && !reg.failure().empty()) {
        setLastError(error::AccessDenied, reg.failure());
        return false;
      }
    } else {
      reg.writeString("Description", description);
    }
  } catch (const RegistryError& e) {
    setLastError(error::AccessDenied, e.what());
    return false;
  }
  setLastError(error::Success);
  return true;
}

bool ServiceHandle::remove() {
  if (!allowed(access::Delete)) return false;
  if (registeredName(name_).empty()) {
    setLastError(error::ServiceMarkedForDelete);
    return false;
  }
  // Without its registration a service that still runs could be stopped by no one.
  ServiceStatus status;
  if (!backend_->query(name_, status)) return false;
  if (status.state != ServiceState::Stopped) {
    setLastError(error::ServiceAlreadyRunning);
    return false;
  }
  if (!backend_->uninstall(name_)) return false;
  if (std::string why; !removeRegistration(name_, &why)) {
    setLastError(error::AccessDenied, why);
    return false;
  }
  setLastError(error::Success);
  return true;
}

}  // namespace platform::scm
