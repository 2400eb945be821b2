#pragma once
// What runs services: systemd or the built-in launcher. The registry holds the service
// database for both; a backend only starts, stops, queries and (for systemd) mirrors the
// registration into a unit. Every call sets the thread's last error when it fails.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/scm/scm.h"

namespace platform::scm {

struct Backend {
  virtual ~Backend() = default;
  virtual const char* name() const = 0;
  virtual bool install(const std::string& service, const ServiceConfig& config) = 0;
  virtual bool uninstall(const std::string& service) = 0;
  [[nodiscard]] virtual bool start(const std::string& service, const ServiceConfig& config) = 0;
  virtual bool control(const std::string& service, Control code, ServiceStatus& status) = 0;
  virtual bool query(const std::string& service, ServiceStatus& status) = 0;
};

// The running service's own line (its socket in the runtime folder), which both backends use
// for what the service does itself: it tells its state, and it takes stop, pause and continue
// from root, its own user and the members of the group kelvane (the service checks who asks),
// so a member needs no right of systemd's for them.
//
// The state as the service tells it; NotResponding when its process holds the socket but does
// not answer; nullopt when no process takes requests there.
std::optional<ServiceStatus> askService(const std::string& service);
// Sends a control to the service; true when done. False with the last error set (the
// service's refusal, a timeout, or IoPending when the request waits in the socket of a process
// that does not answer), or, with nothing set and *reached false, when no process takes
// requests there.
bool controlService(const std::string& service, Control code, ServiceStatus& status, bool& reached);

std::shared_ptr<Backend> makeBuiltinBackend();
std::shared_ptr<Backend> makeSystemdBackend();
// The backend of this process, chosen at the first call: KELVANE_SCM_BACKEND when set, else
// systemd when it runs the machine (/run/systemd/system exists), else built-in.
std::shared_ptr<Backend> processBackend();
// Forget the choice so the next manager looks at the environment again (tests). Managers and
// services already open keep the backend they have.
void resetProcessBackend();

// The program and arguments of an ImagePath: a leading part in double quotes is the program,
// else the text up to the first blank; arguments split at blanks, double quotes group and
// \" is a quote.
std::vector<std::string> splitImagePath(const std::string& imagePath);

// Runs a program (no shell) to its end within the timeout; its exit status, -1 when it could
// not run, -2 on timeout (it is killed). Output and errors into *output when given.
int runProgram(const std::vector<std::string>& argv, std::string* output, int timeoutMs);

}  // namespace platform::scm
