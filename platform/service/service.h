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

#include "platform/scm/scm.h"
#include "platform/service/service_application.h"
#include "platform/service/service_module.h"

namespace platform::service {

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

}  // namespace platform::service
