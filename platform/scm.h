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

namespace platform::scm {

// The registry key (machine hive) that holds one subkey per service.
inline constexpr const char* kServicesKey = "System\\CurrentControlSet\\Services";
// Set by the manager in the environment of a service process it launches: the service's
// name. A service program started without it was not started as a service.
inline constexpr const char* kServiceEnv = "KELVANE_SERVICE";
// Valid service names: letters, digits and "_.-@", 1 to 80 of them, not starting with "-"
// or "." (they become file and unit names and program arguments).
bool validServiceName(const std::string& name);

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

// Bounds every wait for a service that the calling thread's calls make while the object
// lives: a command given one time-out for all it does (kelvane-sc --timeout) sets it once,
// and no single call then waits past it, however long that call would wait by itself.
class CallDeadline {
 public:
  explicit CallDeadline(std::chrono::steady_clock::time_point until);
  ~CallDeadline();
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;
  // The wait a call may make: `wait`, or what is left of the calling thread's deadline when
  // that is less, but at least a tenth of a second (or `wait`, when shorter), so a last
  // question at the deadline still gets its answer.
  static std::chrono::milliseconds bound(std::chrono::milliseconds wait);

 private:
  std::optional<std::chrono::steady_clock::time_point> outer_;
};

// The calling thread's last error (GetLastError / SetLastError of the platform).
int lastError();
void setLastError(int code);
// The same with what the code alone cannot say: which file failed and the system's cause
// ("cannot write /run/kelvane/services/KelvaneSync.pid: No space left on device").
void setLastError(int code, std::string detail);
// The detail of the last error; empty when it was set without one.
std::string lastErrorDetail();
// The system's message text for a code, without a line end ("The service has not been
// started."); an unknown code gives "Unknown error <n>".
std::string errorText(int code);

// "STOPPED", "START_PENDING", "STOP_PENDING", "RUNNING", "CONTINUE_PENDING",
// "PAUSE_PENDING", "PAUSED", "NOT_RESPONDING"; "UNKNOWN" for anything else.
const char* stateName(ServiceState state);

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

class Service;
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
  std::unique_ptr<Service> createService(const std::string& name, const ServiceConfig& config);
  // Opens a registered service with the given access bits; ServiceDoesNotExist when there
  // is none of that name, AccessDenied when the caller may not have that access.
  std::unique_ptr<Service> openService(const std::string& name,
                                       uint32_t desiredAccess = access::QueryStatus);
  // "systemd" or "builtin".
  const char* backendName() const;

 private:
  Manager(std::shared_ptr<Backend> backend, bool fullAccess);
  std::shared_ptr<Backend> backend_;
  bool fullAccess_ = false;
};

// One opened service (SC_HANDLE of OpenService / CreateService).
class Service {
 public:
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The name as registered (the registry key's own spelling).
  const std::string& name() const { return name_; }

  // StartService: launches the service's program and returns once the service has taken
  // the request; the state is then start-pending or running. ServiceAlreadyRunning,
  // ServiceDisabled, FileNotFound (no program), ProcessAborted (it ended at once),
  // ServiceRequestTimeout (it did not answer in time).
  bool start();
  // ControlService: sends a control and fills status with the state it answered.
  // ServiceNotActive when it is not running, ServiceCannotAcceptCtrl in a pending state,
  // InvalidServiceControl when the service does not accept the control. IoPending (with the
  // state NotResponding) when the service took the request but did not answer: the request
  // waits for it, and is carried out when it goes on.
  bool control(Control code, ServiceStatus* status = nullptr);
  // QueryServiceStatusEx (SC_STATUS_PROCESS_INFO). A service whose process is gone reads as
  // stopped.
  bool queryStatus(ServiceStatus& status);
  // QueryServiceConfig, including the description.
  std::optional<ServiceConfig> queryConfig();
  // ChangeServiceConfig2 (SERVICE_CONFIG_DESCRIPTION): the registry value "Description";
  // an empty text deletes it.
  bool changeDescription(const std::string& description);
  // DeleteService: removes the registration, the values that create wrote (and the systemd
  // unit); the rest of the service's key, its settings, stays. A service whose process still
  // runs is not removed (ServiceAlreadyRunning): stop it first, or nothing could stop it.
  bool remove();

 private:
  friend class Manager;
  Service(std::shared_ptr<Backend> backend, std::string name, uint32_t access);
  bool allowed(uint32_t right);
  std::shared_ptr<Backend> backend_;
  std::string name_;
  uint32_t access_ = 0;
};

}  // namespace platform::scm
