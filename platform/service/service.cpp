/*
 * Builds a Service from its name and display name, moving both strings in.
 */
#include "platform/service/service.h"

#include <string>
#include <utility>

namespace platform::service {

Service::Service(std::string name, std::string displayName)
    : name_(std::move(name)), displayName_(std::move(displayName)) {}

}  // namespace platform::service
