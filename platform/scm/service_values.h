#pragma once
// The values that service control takes and gives: states, controls, start types, access
// rights, and a service's registration and status.
#include <cstdint>
#include <string>

namespace platform::scm {

// SERVICE_STOPPED ... SERVICE_PAUSED, with their numbers.
enum class ServiceState : uint32_t {
  Stopped = 1,
  StartPending = 2,
  StopPending = 3,
  Running = 4,
  ContinuePending = 5,
  PausePending = 6,
  Paused = 7,
  // Not one of the platform's states: the process runs but did not answer the manager in
  // time (stopped by a signal, or hung). A stop sent to it waits until it goes on.
  NotResponding = 8,
};

// SERVICE_CONTROL_STOP ... SERVICE_CONTROL_INTERROGATE.
enum class Control : uint32_t { Stop = 1, Pause = 2, Continue = 3, Interrogate = 4 };

// Service type bits (SERVICE_WIN32_OWN_PROCESS, SERVICE_INTERACTIVE_PROCESS).
inline constexpr uint32_t kTypeOwnProcess = 0x10;
inline constexpr uint32_t kTypeInteractive = 0x100;
// SERVICE_AUTO_START, SERVICE_DEMAND_START, SERVICE_DISABLED.
enum class StartType : uint32_t { Auto = 2, Demand = 3, Disabled = 4 };
// SERVICE_ERROR_IGNORE ... SERVICE_ERROR_CRITICAL.
enum class ErrorControl : uint32_t { Ignore = 0, Normal = 1, Severe = 2, Critical = 3 };
// Controls a running service accepts (SERVICE_ACCEPT_STOP, SERVICE_ACCEPT_PAUSE_CONTINUE).
inline constexpr uint32_t kAcceptStop = 0x1;
inline constexpr uint32_t kAcceptPauseContinue = 0x2;

// What a caller asks for when it opens the manager: SC_MANAGER_CONNECT is enough to query and
// control; SC_MANAGER_ALL_ACCESS is needed to create and delete (it is granted to whoever may
// write the machine hive: root and the group kelvane).
enum class ManagerAccess { Connect, All };

// Access rights of an opened service (SERVICE_QUERY_STATUS ...), combinable. Every right
// except query and interrogate needs write access to the machine hive.
namespace access {
inline constexpr uint32_t QueryConfig = 0x0001;
inline constexpr uint32_t ChangeConfig = 0x0002;
inline constexpr uint32_t QueryStatus = 0x0004;
inline constexpr uint32_t Start = 0x0010;
inline constexpr uint32_t Stop = 0x0020;
inline constexpr uint32_t PauseContinue = 0x0040;
inline constexpr uint32_t Interrogate = 0x0080;
inline constexpr uint32_t Delete = 0x10000;
inline constexpr uint32_t All = 0xF01FF;
}  // namespace access

// How a service is registered (what CreateService takes and QueryServiceConfig gives).
struct ServiceConfig {
  std::string displayName;
  // The command line: the program's path, in double quotes when it holds blanks, then its
  // arguments.
  std::string imagePath;
  uint32_t type = kTypeOwnProcess;
  StartType startType = StartType::Demand;
  ErrorControl errorControl = ErrorControl::Normal;
  std::string objectName;  // the account; empty means "LocalSystem"
  std::string description;
};

// SERVICE_STATUS_PROCESS.
struct ServiceStatus {
  ServiceState state = ServiceState::Stopped;
  uint32_t controlsAccepted = 0;  // kAccept* bits
  uint32_t exitCode = 0;          // a platform error code; ServiceSpecificError: see next
  uint32_t serviceExitCode = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHintMs = 0;
  int processId = 0;  // 0 when no process runs
};

}  // namespace platform::scm
