#pragma once
// The service framework: the service program's side of service control, like the class
// library's service application. It reads the command line (register, remove, run as a
// service, run in the foreground), reports the service's state to the manager
// (start-pending, running, stop-pending, stopped) and delivers start, stop, pause and
// continue requests to the service object on the framework's own service thread, while the
// program's main thread runs its event loop (a QCoreApplication unless told otherwise).
// SIGTERM, and SIGINT, are stop requests; SIGHUP asks a running service to reload. The
// program ends its event loop when the service has stopped.
//
// Failures: the install and uninstall switches tell the user (unless SILENT) and the exit
// status; a service event reports its own through its result, and an exception escaping it
// is written to the system log.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/scm.h"

namespace platform::service {

// One service of the program (the class library's service module). The events run on the
// framework's service thread, except OnDestroy, which runs on the main thread after the event
// loop ended. An exception escaping an event fails that request and is written to the
// system log.
class Service {
 public:
  Service(std::string name, std::string displayName);
  virtual ~Service() = default;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  const std::string& name() const { return name_; }
  const std::string& displayName() const { return displayName_; }

  // The registration that the install switch writes (the class library's defaults).
  bool interactive = false;
  scm::StartType startType = scm::StartType::Auto;
  scm::ErrorControl errorControl = scm::ErrorControl::Normal;
  bool allowStop = true;
  bool allowPause = true;
  uint32_t waitHintMs = 5000;

  // Returns whether the service started; when it did not, it reports stopped and the
  // program ends.
  std::function<bool(Service& sender)> OnStart;
  // Returns whether the service stopped; when it did not, it stays running.
  std::function<bool(Service& sender)> OnStop;
  // Without a handler a pause or continue only changes the reported state.
  std::function<bool(Service& sender)> OnPause;
  std::function<bool(Service& sender)> OnContinue;
  // SIGHUP while the service runs (or is paused): reopen what it writes to (a log that was
  // rotated) and read its configuration again. Without a handler SIGHUP does nothing.
  std::function<void(Service& sender)> OnReload;
  // Once, at the end of run(), whatever the service did.
  std::function<void(Service& sender)> OnDestroy;

  // The state last reported.
  scm::ServiceState state() const { return state_.load(); }

 private:
  friend class ServiceApplication;
  std::string name_, displayName_;
  std::atomic<scm::ServiceState> state_{scm::ServiceState::Stopped};
};

// What the command line asks for. Switches are "INSTALL", "UNINSTALL", "SILENT" and
// "FOREGROUND", each a whole argument after "-" or "/", in any case; anything else is
// ignored. INSTALL wins over UNINSTALL.
struct CommandLine {
  enum class Mode {
    Run,         // run as a service: started by the manager
    Install,     // register the service and end
    Uninstall,   // remove the registration and end
    Foreground,  // run the service at once, attached to the terminal (no manager needed)
  };
  Mode mode = Mode::Run;
  bool silent = false;  // no message for install and uninstall
};
CommandLine parseCommandLine(int argc, const char* const* argv);
// True when argv holds "-<name>" or "/<name>", compared case-insensitively.
bool findCmdLineSwitch(int argc, const char* const* argv, const std::string& name);

// The program's event loop on the main thread. exit() must be safe to call from any thread
// and may be called before exec() has started (the loop then ends as soon as it runs).
struct EventLoop {
  std::function<int()> exec;
  std::function<void(int code)> exit;
};
// QCoreApplication::exec and a queued QCoreApplication::exit; needs the QCoreApplication.
EventLoop qtEventLoop();

class ServiceApplication {
 public:
  explicit ServiceApplication(Service& service, EventLoop loop = qtEventLoop());
  ~ServiceApplication();
  ServiceApplication(const ServiceApplication&) = delete;
  ServiceApplication& operator=(const ServiceApplication&) = delete;

  // Does what the command line asks and returns the program's exit status:
  // - Install: registers the service with ImagePath = the program's own path in quotes,
  //   prints "Service installed successfully" (or the failure) unless SILENT; 0 on success.
  // - Uninstall: stops the service when it runs (waiting at most 30 seconds), then removes
  //   its registration likewise ("Service uninstalled successfully"); the service's settings
  //   stay. One that will not stop stays installed, and the failure says why.
  // - A machine hive that cannot be read fails both, with the hive's problem as the reason.
  // - Run: only when the manager started this program (kServiceEnv names this service):
  //   answers the manager, runs the start request, runs the event loop until the service
  //   has stopped; otherwise it prints that the program is a service and returns 1.
  // - Foreground: as Run, without the manager; stops on SIGINT or SIGTERM.
  // A second instance of a running service returns at once with 1.
  int run(int argc, const char* const* argv);

  // Requests a stop as the manager would (from any thread).
  void requestStop();

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

}  // namespace platform::service
