#pragma once
#include <functional>
#include <memory>

#include "platform/service/service_module.h"

namespace platform::service {

// The program's event loop on the main thread. exit() must be safe to call from any thread
// and may be called before exec() has started (the loop then ends as soon as it runs).
struct EventLoop {
  std::function<int()> exec;
  std::function<void(int code)> exit;
};
// QCoreApplication::exec and a queued QCoreApplication::exit; needs the QCoreApplication.
EventLoop qtEventLoop();

// Takes SIGTERM, SIGINT and SIGHUP as the service's requests from this moment on: the first
// thing a service program does, before its settings, its libraries' set-up and its objects,
// so that no signal finds the program still on its default actions (a log rotation's SIGHUP
// would end it). A request that comes before the service runs is kept for it: a stop is
// carried out once the start is done, a reload finds nothing yet to reload. When the program
// runs no service after all (install, uninstall), the signals are given back and one that
// came meanwhile takes its course. ServiceApplication::run takes them itself otherwise.
void takeSignalsEarly();

class ServiceApplication {
 public:
  explicit ServiceApplication(ServiceModule& service, EventLoop loop = qtEventLoop());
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
