#include "components/system/AServiceHandler.h"

#include <QTimer>
#include <chrono>
#include <thread>

#include "platform/files/files.h"
#include "platform/registry/registry.h"
#include "platform/scm/scm.h"

namespace scm = platform::scm;

namespace {

using Clock = std::chrono::steady_clock;

// The pause after a request before its first state reading, and between readings.
constexpr int kPollMs = 1000;
// Uninstall's pause after removing the service.
constexpr int kUninstallSettleMs = 2000;

// A request: StartService (no control code) or one of the controls.
constexpr int kStartRequest = 0;

struct StateMap {
  scm::ServiceState state;
  TAServiceStatus status;
};
constexpr StateMap kStates[] = {
    {scm::ServiceState::Stopped, ssStopped},
    {scm::ServiceState::StartPending, ssStartPending},
    {scm::ServiceState::StopPending, ssStopPending},
    {scm::ServiceState::Running, ssRunning},
    {scm::ServiceState::ContinuePending, ssContinuePending},
    {scm::ServiceState::PausePending, ssPausePending},
    {scm::ServiceState::Paused, ssPaused},
    {scm::ServiceState::NotResponding, ssNotResponding},
};

// The command line to register: a bare program path (one that names an existing file as a
// whole) is quoted; a quoted one, or one that carries arguments, is taken as it is.
std::string imagePath(const std::string& binaryPath) {
  if (binaryPath.empty() || binaryPath.front() == '"') return binaryPath;
  if (binaryPath.find('"') == std::string::npos && platform::fileExists(binaryPath))
    return "\"" + binaryPath + "\"";
  return binaryPath;
}

}  // namespace

TAServiceHandler::TAServiceHandler(QObject* owner) : QObject(owner) {
  timer_ = new QTimer(this);
  timer_->setInterval(0);
  connect(timer_, &QTimer::timeout, this, [this] { OnTimer(this); });
}

TAServiceHandler::~TAServiceHandler() = default;

void TAServiceHandler::clearError() {
  lastError_ = 0;
  errorText_.clear();
}

void TAServiceHandler::sleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void TAServiceHandler::SetError(const std::string& Command) {
  lastError_ = scm::lastError();
  errorText_.clear();
  if (lastError_ <= 0 || lastError_ == scm::error::IoPending) return;
  // The failure's own text where the manager knows it (the file and the system's cause, or
  // the rule that refused), as kelvane-sc and the service program say it.
  errorText_ = scm::lastErrorText() + "\n";
  if (OnError) OnError(this, lastError_, errorText_);
  if (OnErrorEx) OnErrorEx(this, lastError_, errorText_, Command);
}

void TAServiceHandler::Install(bool AutoStart) {
  clearError();
  auto manager = scm::Manager::open(scm::ManagerAccess::All);
  if (!manager) return SetError("Install");

  scm::ServiceConfig config;
  config.displayName = DisplayName;
  config.imagePath = imagePath(BinaryPath);
  config.type = scm::kTypeOwnProcess | (Flags.Contains(sfInteractive) ? scm::kTypeInteractive : 0);
  config.startType = scm::StartType::Demand;
  if (Flags.Contains(sfAutoStart) || AutoStart) config.startType = scm::StartType::Auto;
  if (Flags.Contains(sfDisabled)) config.startType = scm::StartType::Disabled;
  config.errorControl = scm::ErrorControl::Normal;
  if (Flags.Contains(sfErrorIgnore)) config.errorControl = scm::ErrorControl::Ignore;
  if (Flags.Contains(sfErrorSevere)) config.errorControl = scm::ErrorControl::Severe;
  if (Flags.Contains(sfErrorCritical)) config.errorControl = scm::ErrorControl::Critical;
  config.objectName = StartName;

  auto service = manager->createService(ServiceName, config);
  if (!service) return SetError("Install");
  service.reset();
  if (!Description.empty()) {
    // The key is the one just created; one that does not open is passed over.
    platform::Registry reg(platform::Hive::LocalMachine);
    if (reg.openKey(std::string(scm::kServicesKey) + "\\" + ServiceName, false)) {
      try {
        reg.writeString("Description", Description);
      } catch (const platform::RegistryError&) {
        // The description only labels the service in lists: the service is installed and
        // runs without it, so the install stands.
      }
    }
  }
}

void TAServiceHandler::Uninstall() {
  clearError();
  auto manager = scm::Manager::open(scm::ManagerAccess::All);
  if (!manager) return SetError("Uninstall");
  auto service = manager->openService(ServiceName, scm::access::All);
  if (!service) return SetError("Uninstall");

  // A service that does not run refuses the stop request; that is no failure here.
  scm::ServiceStatus status;
  if (service->control(scm::Control::Stop, &status)) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(PendingTimeout, 0));
    sleepMs(kPollMs);
    while (service->queryStatus(status) && status.state == scm::ServiceState::StopPending &&
           Clock::now() < deadline)
      sleepMs(kPollMs);
  }
  if (!service->remove()) SetError("Uninstall");
  service.reset();
  sleepMs(kUninstallSettleMs);
}

void TAServiceHandler::request(const char* command, uint32_t access, int control, int pendingState,
                               int targetState) {
  clearError();
  auto manager = scm::Manager::open(scm::ManagerAccess::Connect);
  if (!manager) return SetError(command);
  auto service = manager->openService(ServiceName, access | scm::access::QueryStatus);
  if (!service) return SetError(command);

  bool accepted = control == kStartRequest ? service->start()
                                           : service->control(static_cast<scm::Control>(control));
  // A service that does not respond keeps the request until it goes on: wait for it like for
  // a pending one.
  const bool queued = !accepted && scm::lastError() == scm::error::IoPending;
  if (!accepted && !queued) {
    SetError(command);
  } else {
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(PendingTimeout, 0));
    const auto pending = static_cast<scm::ServiceState>(pendingState);
    auto waiting = [&](scm::ServiceState st) {
      return st == pending || (queued && st == scm::ServiceState::NotResponding);
    };
    scm::ServiceStatus status;
    sleepMs(kPollMs);
    bool read = service->queryStatus(status);
    bool timedOut = false;
    while (read && waiting(status.state)) {
      if (Clock::now() >= deadline) {
        timedOut = true;
        break;
      }
      sleepMs(kPollMs);
      read = service->queryStatus(status);
    }
    const auto target = static_cast<scm::ServiceState>(targetState);
    if (targetState != 0 && (!read || status.state != target)) {
      // A service that never got there is a failure even where the platform has no error
      // code for it: say why it is not there.
      if (read) {
        if (timedOut || status.state == scm::ServiceState::NotResponding)
          scm::setLastError(scm::error::ServiceRequestTimeout);
        else if (status.state == scm::ServiceState::Stopped)
          scm::setLastError(status.exitCode ? int(status.exitCode) : scm::error::ProcessAborted);
        else
          scm::setLastError(scm::error::ServiceCannotAcceptCtrl);
      }
      SetError(command);
    }
  }
  service.reset();
  DoStatusChange();
}

void TAServiceHandler::Start() {
  request("Start", scm::access::Start, kStartRequest, int(scm::ServiceState::StartPending),
          int(scm::ServiceState::Running));
}

void TAServiceHandler::Stop() {
  request("Stop", scm::access::Stop, int(scm::Control::Stop), int(scm::ServiceState::StopPending),
          int(scm::ServiceState::Stopped));
}

void TAServiceHandler::Pause() {
  request("Pause", scm::access::PauseContinue, int(scm::Control::Pause),
          int(scm::ServiceState::PausePending), 0);
}

void TAServiceHandler::Continue() {
  request("Continue", scm::access::PauseContinue, int(scm::Control::Continue),
          int(scm::ServiceState::ContinuePending), 0);
}

void TAServiceHandler::Interrogate() {
  clearError();
  auto manager = scm::Manager::open(scm::ManagerAccess::Connect);
  if (!manager) return SetError("Interrogate");
  auto service = manager->openService(ServiceName, scm::access::Interrogate);
  if (!service) return SetError("Interrogate");
  if (service->control(scm::Control::Interrogate))
    sleepMs(kPollMs);
  else
    SetError("Interrogate");
  service.reset();
  DoStatusChange();
}

// Reading the state records nothing and clears nothing: a status-change handler that reads it
// while an operation ends must not wipe that operation's error before its caller sees it.
TAServiceStatus TAServiceHandler::GetStatus() {
  fullPermission_ = true;
  auto manager = scm::Manager::open(scm::ManagerAccess::All);
  if (!manager) {
    fullPermission_ = false;
    manager = scm::Manager::open(scm::ManagerAccess::Connect);
  }
  if (!manager) return ssAccessDenied;
  auto service = manager->openService(ServiceName, scm::access::QueryStatus);
  if (!service) return ssNotInstalled;
  scm::ServiceStatus status;
  if (!service->queryStatus(status)) return ssAccessDenied;
  for (const auto& s : kStates)
    if (s.state == status.state) return s.status;
  return ssAccessDenied;
}

int TAServiceHandler::GetProcessId() {
  auto manager = scm::Manager::open(scm::ManagerAccess::All);
  if (!manager) return 0;
  auto service = manager->openService(ServiceName, scm::access::QueryStatus);
  if (!service) return 0;
  scm::ServiceStatus status;
  if (!service->queryStatus(status)) return 0;
  return status.processId;
}

void TAServiceHandler::SetInterval(int Value) {
  if (Value == interval_) return;
  interval_ = Value;
  if (Value > 0) {
    timer_->start(Value);
  } else {
    timer_->stop();
    timer_->setInterval(0);
  }
}

void TAServiceHandler::OnTimer(QObject*) {
  DoStatusChange();
}

void TAServiceHandler::DoStatusChange() {
  if (!OnStatusChange) return;
  const TAServiceStatus status = GetStatus();
  if (status == lastReported_) return;
  lastReported_ = status;
  OnStatusChange(this);
}
