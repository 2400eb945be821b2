#pragma once
// Service control: installs, removes, starts, stops and queries the machine's services, the
// way the platform's service control manager does. The service database is the machine
// hive of the registry (System\CurrentControlSet\Services\<Name>: ImagePath, DisplayName,
// Type, Start, ErrorControl, ObjectName, Description). Starting, stopping and querying go to
// one of two backends, chosen once per process: systemd where it runs (process 1 is
// systemd), else the built-in one, which launches the program detached and talks to it on a
// Unix socket in the runtime folder. KELVANE_SCM_BACKEND ("systemd" or "builtin") overrides
// the choice. Calls report failures like the platform does: a false or empty result, and the
// platform's error code in lastError() of the calling thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/scm/call_deadline.h"
#include "platform/scm/manager.h"
#include "platform/scm/service_handle.h"
#include "platform/scm/service_values.h"

namespace platform::scm {

// The registry key (machine hive) that holds one subkey per service.
inline constexpr const char* kServicesKey = "System\\CurrentControlSet\\Services";
// Set by the manager in the environment of a service process it launches: the service's
// name. A service program started without it was not started as a service.
inline constexpr const char* kServiceEnv = "KELVANE_SERVICE";
// Valid service names: letters, digits and "_.-@", 1 to 80 of them, not starting with "-"
// or "." (they become file and unit names and program arguments).
bool validServiceName(const std::string& name);

// The platform's error codes that these calls report, with their numbers.
namespace error {
inline constexpr int Success = 0;
inline constexpr int FileNotFound = 2;
inline constexpr int AccessDenied = 5;
inline constexpr int InvalidHandle = 6;
inline constexpr int InvalidParameter = 87;
inline constexpr int InvalidName = 123;
inline constexpr int IoPending = 997;
inline constexpr int InvalidServiceControl = 1052;
inline constexpr int ServiceRequestTimeout = 1053;
inline constexpr int ServiceNoThread = 1054;
inline constexpr int ServiceDatabaseLocked = 1055;
inline constexpr int ServiceAlreadyRunning = 1056;
inline constexpr int ServiceDisabled = 1058;
inline constexpr int ServiceDoesNotExist = 1060;
inline constexpr int ServiceCannotAcceptCtrl = 1061;
inline constexpr int ServiceNotActive = 1062;
inline constexpr int FailedServiceControllerConnect = 1063;
inline constexpr int ServiceSpecificError = 1066;
inline constexpr int ProcessAborted = 1067;
inline constexpr int ServiceMarkedForDelete = 1072;
inline constexpr int ServiceExists = 1073;
inline constexpr int ServiceNeverStarted = 1077;
inline constexpr int Timeout = 1460;
}  // namespace error

// The calling thread's last error (GetLastError / SetLastError of the platform).
int lastError();
void setLastError(int code);
// The same with what the code alone cannot say: which file failed and the system's cause
// ("cannot write /run/kelvane/services/KelvaneSync.pid: No space left on device").
void setLastError(int code, std::string detail);
// The detail of the last error; empty when it was set without one.
std::string lastErrorDetail();
// The last error as a refusal says it: its detail where there is one (the file and the
// system's cause, or the rule that refused), else the code's text. Every program that reports
// a failure of these calls words it so, and one failure reads alike in each.
std::string lastErrorText();
// The system's message text for a code, without a line end ("The service has not been
// started."); an unknown code gives "Unknown error <n>".
std::string errorText(int code);

// "STOPPED", "START_PENDING", "STOP_PENDING", "RUNNING", "CONTINUE_PENDING",
// "PAUSE_PENDING", "PAUSED", "NOT_RESPONDING"; "UNKNOWN" for anything else.
const char* stateName(ServiceState state);

}  // namespace platform::scm
