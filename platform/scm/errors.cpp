// Error codes and their texts, as the platform words them.
#include <string>
#include <utility>

#include "platform/scm/scm.h"

namespace platform::scm {
namespace {

// Each thread keeps its own code and detail, so a failure set on one thread never shows in
// another's lastError(); both start as 0 and empty.
thread_local int tlsLastError = 0;
thread_local std::string tlsLastErrorDetail;

struct ErrorText {
  int code;
  const char* text;
};

// errorText scans this table in order and returns the first entry whose code matches, so the order
// of entries does not change any result. A code missing here falls through to the "Unknown error"
// text.
constexpr ErrorText kErrorTexts[] = {
    {error::Success, "The operation completed successfully."},
    {error::FileNotFound, "The system cannot find the file specified."},
    {error::AccessDenied, "Access is denied."},
    {error::InvalidHandle, "The handle is invalid."},
    {error::InvalidParameter, "The parameter is incorrect."},
    {error::InvalidName, "The filename, directory name, or volume label syntax is incorrect."},
    {error::IoPending, "Overlapped I/O operation is in progress."},
    {error::InvalidServiceControl, "The requested control is not valid for this service."},
    {error::ServiceRequestTimeout,
     "The service did not respond to the start or control request in a timely fashion."},
    {error::ServiceNoThread, "A thread could not be created for the service."},
    {error::ServiceDatabaseLocked, "The service database is locked."},
    {error::ServiceAlreadyRunning, "An instance of the service is already running."},
    {error::ServiceDisabled,
     "The service cannot be started, either because it is disabled or because it has no "
     "enabled devices associated with it."},
    {error::ServiceDoesNotExist, "The specified service does not exist as an installed service."},
    {error::ServiceCannotAcceptCtrl, "The service cannot accept control messages at this time."},
    {error::ServiceNotActive, "The service has not been started."},
    {error::FailedServiceControllerConnect,
     "The service process could not connect to the service controller."},
    {error::ServiceSpecificError, "The service has returned a service-specific error code."},
    {error::ProcessAborted, "The process terminated unexpectedly."},
    {error::ServiceMarkedForDelete, "The specified service has been marked for deletion."},
    {error::ServiceExists, "The specified service already exists."},
    {error::ServiceNeverStarted,
     "No attempts to start the service have been made since the last boot."},
    {error::Timeout, "This operation returned because the timeout period expired."},
};

struct StateName {
  ServiceState state;
  const char* name;
};

// stateName scans this table and returns the first match; any ServiceState value that is not
// listed reads as "UNKNOWN".
constexpr StateName kStateNames[] = {
    {ServiceState::Stopped, "STOPPED"},
    {ServiceState::StartPending, "START_PENDING"},
    {ServiceState::StopPending, "STOP_PENDING"},
    {ServiceState::Running, "RUNNING"},
    {ServiceState::ContinuePending, "CONTINUE_PENDING"},
    {ServiceState::PausePending, "PAUSE_PENDING"},
    {ServiceState::Paused, "PAUSED"},
    {ServiceState::NotResponding, "NOT_RESPONDING"},
};

}  // namespace

int lastError() {
  return tlsLastError;
}
// The detail is cleared here so that a detail left from an earlier failure is never reported by
// lastErrorText next to a new code.
void setLastError(int code) {
  tlsLastError = code;
  tlsLastErrorDetail.clear();
}

// The detail is taken by value and moved in, so a caller that passes a temporary does not pay for
// a second copy.
void setLastError(int code, std::string detail) {
  tlsLastError = code;
  tlsLastErrorDetail = std::move(detail);
}

std::string lastErrorDetail() {
  return tlsLastErrorDetail;
}

// A detail wins over the code's text. For example, code 5 with the detail "cannot read <hive>:
// ..." gives that detail, while code 5 with no detail gives "Access is denied.".
std::string lastErrorText() {
  return tlsLastErrorDetail.empty() ? errorText(tlsLastError) : tlsLastErrorDetail;
}

std::string errorText(int code) {
  for (const auto& e : kErrorTexts)
    if (e.code == code) return e.text;
  // For example, errorText(42) has no entry in the table and gives "Unknown error 42".
  return "Unknown error " + std::to_string(code);
}

const char* stateName(ServiceState state) {
  for (const auto& s : kStateNames)
    if (s.state == state) return s.name;
  return "UNKNOWN";
}

}  // namespace platform::scm
