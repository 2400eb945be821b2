#include "platform/scm/service_handle.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/core/paths.h"
#include "platform/registry/registry.h"
#include "platform/scm/backend.h"
#include "platform/scm/channel.h"
#include "platform/scm/scm.h"
#include "platform/scm/service_database.h"

namespace platform::scm {
namespace {

// Who may start a service: whoever may make files in the services' folder of the runtime
// folder, where a started service keeps its socket and lock: root on a machine (the folder is
// made root's at every boot), the stage's owner on a stage. The service runs with the rights
// of whoever starts it (the built-in launcher), and only root's let it set the clock and
// serve the time's ports; the members of the group kelvane stop, pause and continue it, which
// the service itself allows them. False, with the rule as the refusal, for anyone else.
bool mayStart(const std::string& service) {
  // The folder, or where it is missing (a member cannot make it), the folder it would be
  // made in. Any other failure (a read-only or full file system) is the launch's to say,
  // with the file it could not write.
  std::string at = channel::servicesDir();
  while (::access(at.c_str(), W_OK) != 0 && errno == ENOENT && at.find('/', 1) != std::string::npos)
    at = at.substr(0, at.find_last_of('/'));
  if (::access(at.c_str(), W_OK) == 0 || (errno != EACCES && errno != EPERM)) return true;
  std::string owner = "root";
  struct stat st {};
  if (::stat(at.c_str(), &st) == 0)
    if (const passwd* pw = getpwuid(st.st_uid); pw && pw->pw_name) owner = pw->pw_name;
  setLastError(error::AccessDenied, "only " + owner + " may start " + service +
                                        ": it sets the clock with " + owner +
                                        "'s rights; the members of the group kelvane may stop, "
                                        "pause and continue it");
  return false;
}

}  // namespace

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
  if (!mayStart(name_)) return false;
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
