// The manager: the service database in the machine hive, who may do what, and the hand-over
// to the backend of this process.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/core/paths.h"
#include "platform/registry/registry.h"
#include "platform/scm/backend.h"
#include "platform/scm/channel.h"
#include "platform/scm/scm.h"
#include "platform/scm/service_database.h"

namespace platform::scm {
namespace {

constexpr uint32_t kReadRights = access::QueryStatus | access::QueryConfig | access::Interrogate;
// What can be done to a running service whose registration cannot be read: ask it and
// control it (the service decides who may).
constexpr uint32_t kRunningRights =
    access::QueryStatus | access::Interrogate | access::Stop | access::PauseContinue;

// The values of a service's key that make its registration. Everything else in the key (the
// service's own Settings, with its host list and stored passwords) belongs to the service
// and outlives a removal, so a later install finds it again.
constexpr const char* kRegistrationValues[] = {"ImagePath",    "DisplayName", "Type",       "Start",
                                               "ErrorControl", "ObjectName",  "Description"};

bool equalsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

uint32_t readDword(Registry& reg, const char* name, uint32_t fallback) {
  try {
    if (reg.valueExists(name)) return static_cast<uint32_t>(reg.readInteger(name));
  } catch (const RegistryError&) {
    // A registration value of the wrong type reads as its default, as the platform's own
    // service database treats it.
  }
  return fallback;
}

std::string readText(Registry& reg, const char* name) {
  try {
    return reg.readString(name);
  } catch (const RegistryError&) {
    return "";  // a registration text of the wrong type reads as none, like a missing one
  }
}

}  // namespace

namespace database {

std::string keyOf(const std::string& service) {
  return std::string(kServicesKey) + "\\" + service;
}

// The registered spelling of a service name, empty when there is none.
std::string registeredName(const std::string& name) {
  if (!validServiceName(name)) return "";
  Registry reg(Hive::LocalMachine);
  if (!reg.openKeyReadOnly(kServicesKey)) return "";
  // A key without ImagePath is no registration: saving the settings creates
  // Services\<Name>\Settings before the service is ever installed.
  for (const auto& k : reg.keyNames()) {
    if (!equalsNoCase(k, name)) continue;
    Registry service(Hive::LocalMachine);
    if (service.openKeyReadOnly(kServicesKey + std::string("\\") + k) &&
        service.valueExists("ImagePath"))
      return k;
    return "";
  }
  return "";
}

std::optional<ServiceConfig> readConfig(const std::string& service) {
  Registry reg(Hive::LocalMachine);
  if (!reg.openKeyReadOnly(keyOf(service))) return std::nullopt;
  ServiceConfig c;
  c.displayName = readText(reg, "DisplayName");
  c.imagePath = readText(reg, "ImagePath");
  c.type = readDword(reg, "Type", kTypeOwnProcess);
  uint32_t start = readDword(reg, "Start", static_cast<uint32_t>(StartType::Demand));
  c.startType = start == 2 ? StartType::Auto : start == 4 ? StartType::Disabled : StartType::Demand;
  uint32_t ec = readDword(reg, "ErrorControl", static_cast<uint32_t>(ErrorControl::Normal));
  c.errorControl = ec <= 3 ? static_cast<ErrorControl>(ec) : ErrorControl::Normal;
  c.objectName = readText(reg, "ObjectName");
  c.description = readText(reg, "Description");
  return c;
}

// Takes the registration values out of the service's key, in one step; the key itself goes
// only when nothing else is left in it. False when the hive refused, with the reason in *why.
bool removeRegistration(const std::string& service, std::string* why) {
  std::string cause;
  try {
    RegistryTransaction tx(Hive::LocalMachine);
    Registry reg(Hive::LocalMachine);
    if (!reg.openKey(keyOf(service), false)) {
      cause = reg.failure();
    } else {
      for (const char* v : kRegistrationValues)
        if (!reg.deleteValue(v) && cause.empty()) cause = reg.failure();
      const bool empty = reg.valueNames().empty() && !reg.hasSubKeys();
      reg.closeKey();
      if (empty && !reg.deleteKey(keyOf(service)) && cause.empty()) cause = reg.failure();
      if (tx.commit()) return true;
      if (cause.empty()) cause = tx.failure();
    }
  } catch (const RegistryError& e) {
    cause = e.what();  // the hive refused: the uninstall reports it (AccessDenied)
  }
  if (why) *why = cause;
  return false;
}

}  // namespace database

using database::keyOf;
using database::readConfig;
using database::registeredName;
using database::removeRegistration;

namespace {

// Whether this process may administer services: it has the right to write the machine hive.
// A right, not whether a write would go through now: a damaged hive, or one on a read-only
// file system, must never keep root or the group from stopping the service.
bool mayAdminister() {
  return mayWriteHive(Hive::LocalMachine);
}

}  // namespace

namespace {
std::mutex gBackendLock;
std::shared_ptr<Backend> gBackend;
}  // namespace

std::shared_ptr<Backend> processBackend() {
  std::lock_guard lock(gBackendLock);
  if (gBackend) return gBackend;
  const char* forced = std::getenv("KELVANE_SCM_BACKEND");
  std::string choice = forced ? forced : "";
  if (choice == "systemd")
    gBackend = makeSystemdBackend();
  else if (choice == "builtin")
    gBackend = makeBuiltinBackend();
  else if (::access("/run/systemd/system", F_OK) == 0)
    gBackend = makeSystemdBackend();
  else
    gBackend = makeBuiltinBackend();
  return gBackend;
}

void resetProcessBackend() {
  std::lock_guard lock(gBackendLock);
  gBackend.reset();
}

Manager::Manager(std::shared_ptr<Backend> backend, bool fullAccess)
    : backend_(std::move(backend)), fullAccess_(fullAccess) {}
Manager::~Manager() = default;

std::unique_ptr<Manager> Manager::open(ManagerAccess desired) {
  bool full = false;
  if (desired == ManagerAccess::All) {
    if (!mayAdminister()) {
      setLastError(error::AccessDenied);
      return nullptr;
    }
    full = true;
  } else {
    // A hive this process cannot read is a manager it cannot connect to; the refusal names
    // the file and the system's reason, as every other failure of the hive does.
    std::string hive = machineHivePath();
    if (::access(hive.c_str(), F_OK) == 0 && ::access(hive.c_str(), R_OK) != 0) {
      const int err = errno;
      setLastError(error::AccessDenied, "cannot read " + hive + ": " + systemErrorText(err));
      return nullptr;
    }
  }
  setLastError(error::Success);
  return std::unique_ptr<Manager>(new Manager(processBackend(), full));
}

const char* Manager::backendName() const {
  return backend_->name();
}

std::unique_ptr<ServiceHandle> Manager::createService(const std::string& name,
                                                      const ServiceConfig& config) {
  if (!fullAccess_) {
    setLastError(error::AccessDenied);
    return nullptr;
  }
  if (!validServiceName(name)) {
    setLastError(error::InvalidName);
    return nullptr;
  }
  if (config.imagePath.empty()) {
    setLastError(error::InvalidParameter);
    return nullptr;
  }
  if (!registeredName(name).empty()) {
    setLastError(error::ServiceExists);
    return nullptr;
  }
  try {
    RegistryTransaction tx(Hive::LocalMachine);
    Registry reg(Hive::LocalMachine);
    if (!reg.openKey(keyOf(name), true)) {
      setLastError(error::AccessDenied, reg.failure());
      return nullptr;
    }
    reg.writeString("ImagePath", config.imagePath);
    reg.writeString("DisplayName", config.displayName.empty() ? name : config.displayName);
    reg.writeInteger("Type", static_cast<int32_t>(config.type));
    reg.writeInteger("Start", static_cast<int32_t>(config.startType));
    reg.writeInteger("ErrorControl", static_cast<int32_t>(config.errorControl));
    reg.writeString("ObjectName", config.objectName.empty() ? "LocalSystem" : config.objectName);
    if (!config.description.empty()) reg.writeString("Description", config.description);
    reg.closeKey();
    if (!tx.commit()) {
      setLastError(error::ServiceDatabaseLocked, tx.failure());
      return nullptr;
    }
  } catch (const RegistryError& e) {
    setLastError(error::AccessDenied, e.what());
    return nullptr;
  }
  if (!backend_->install(name, config)) {
    const int err = lastError();
    const std::string detail = lastErrorDetail();
    // Take back only the registration: the key may hold settings saved before.
    removeRegistration(name);
    setLastError(err, detail);
    return nullptr;
  }
  setLastError(error::Success);
  return std::unique_ptr<ServiceHandle>(new ServiceHandle(backend_, name, access::All));
}

std::unique_ptr<ServiceHandle> Manager::openService(const std::string& name,
                                                    uint32_t desiredAccess) {
  if (!validServiceName(name)) {
    setLastError(error::InvalidName);
    return nullptr;
  }
  std::string registered = registeredName(name);
  if (registered.empty()) {
    // Whatever became of its registration (a damaged, emptied or deleted hive, a key someone
    // deleted), a service that runs must not be hidden: it can still be asked and stopped
    // through its own socket, which checks who may control it.
    std::string running = channel::runningService(name);
    if (!running.empty()) {
      setLastError(error::Success);
      return std::unique_ptr<ServiceHandle>(
          new ServiceHandle(backend_, running, desiredAccess & kRunningRights));
    }
    setLastError(error::ServiceDoesNotExist);
    return nullptr;
  }
  if ((desiredAccess & ~kReadRights) && !fullAccess_ && !mayAdminister()) {
    setLastError(error::AccessDenied);
    return nullptr;
  }
  setLastError(error::Success);
  return std::unique_ptr<ServiceHandle>(new ServiceHandle(backend_, registered, desiredAccess));
}

}  // namespace platform::scm
