/*
 * Builds a service module by moving its name and display name into the module's fields.
 */
#include "platform/service/service_module.h"

#include <string>
#include <utility>

namespace platform::service {

ServiceModule::ServiceModule(std::string name, std::string displayName)
    : name_(std::move(name)), displayName_(std::move(displayName)) {}

}  // namespace platform::service
