#pragma once
// The service database in the machine hive, as the manager and an opened service read and
// change it.
#include <optional>
#include <string>

#include "platform/scm/service_values.h"

namespace platform::scm::database {

// The registry key of a service.
std::string keyOf(const std::string& service);
// The registered spelling of a service name, empty when there is none.
std::string registeredName(const std::string& name);
// A service's registration; none when its key is not there.
std::optional<ServiceConfig> readConfig(const std::string& service);
// Takes the registration values out of the service's key, in one step; the key itself goes
// only when nothing else is left in it. False when the hive refused, with the reason in *why.
bool removeRegistration(const std::string& service, std::string* why = nullptr);

}  // namespace platform::scm::database
