// The systemd backend: a registered service is also a unit "<Name>.service" whose ExecStart
// is the ImagePath; starting and querying go to systemctl. The program tells systemd when it
// is running and when it stops (Type=notify, see platform/service). What the running service
// does itself (stop, pause, continue, and its state while it runs) goes to it on its own
// line, as under the built-in backend: the members of the group kelvane control it alike on
// both, and systemd sees the program end when it stops. Only a unit whose program takes no
// requests there is stopped by systemctl.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "platform/core/paths.h"
#include "platform/core/texttrim.h"
#include "platform/files/files.h"
#include "platform/scm/backend.h"

namespace platform::scm {
namespace {

constexpr int kSystemctlTimeoutMs = 30000;

// Units go where an administrator's own units go; a stage keeps them in its folder.
std::string unitDir() {
  std::string root = stageRoot();
  return root.empty() ? "/etc/systemd/system" : root + "/systemd/system";
}

std::string unitName(const std::string& service) {
  return service + ".service";
}

// One word of a unit's command line: quoted, with the escapes systemd reads (specifiers
// "%" and variables "$" doubled, so the program gets exactly the registered text).
std::string quoteWord(const std::string& word) {
  std::string out = "\"";
  for (unsigned char c : word) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '%':
        out += "%%";
        break;
      case '$':
        out += "$$";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// A free text on one line of a unit (Description=): no line breaks, specifiers doubled.
std::string unitText(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f)
      out += ' ';
    else if (c == '%')
      out += "%%";
    else
      out += static_cast<char>(c);
  }
  return out;
}

// The account of ObjectName as a system user name; empty for the system account.
std::string unitUser(const std::string& objectName) {
  std::string name = objectName;
  auto slash = name.find_last_of('\\');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  if (name.empty() || name == "LocalSystem" || name == "SYSTEM" || name == "root") return "";
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.')) return "";
  return name;
}

std::string unitText(const std::string& service, const ServiceConfig& config) {
  std::ostringstream u;
  u << "# Registered by Kelvane's service control as \"" << unitText(service)
    << "\"; the registry holds the registration, this unit follows it.\n";
  u << "[Unit]\n";
  u << "Description=" << unitText(config.displayName.empty() ? service : config.displayName)
    << "\n\n";
  u << "[Service]\n";
  u << "Type=notify\n";
  u << "NotifyAccess=main\n";
  u << "ExecStart=";
  auto argv = splitImagePath(config.imagePath);
  for (std::size_t i = 0; i < argv.size(); ++i) u << (i ? " " : "") << quoteWord(argv[i]);
  u << "\n";
  u << "Environment=" << quoteWord(std::string(kServiceEnv) + "=" + service);
  // A stage's service works on the stage's registry and clock.
  for (const char* var : {"KELVANE_ROOT", "KELVANE_CLOCK"})
    if (const char* v = std::getenv(var); v && *v)
      u << " " << quoteWord(std::string(var) + "=" + v);
  u << "\n";
  if (std::string user = unitUser(config.objectName); !user.empty()) u << "User=" << user << "\n";
  // A reload is the service's SIGHUP, sent by systemd: it waits behind a start still in
  // progress (the unit is active only once the service said READY), so a reload asked this
  // way never lands in the moments before the program has taken its signals.
  u << "ExecReload=/bin/kill -HUP $MAINPID\n";
  u << "TimeoutStopSec=30\n";
  u << "KillMode=mixed\n\n";
  u << "[Install]\n";
  u << "WantedBy=multi-user.target\n";
  return u.str();
}

int mapExit(int status) {
  switch (status) {
    case 0:
      return error::Success;
    case -2:
      return error::ServiceRequestTimeout;
    case 4:
      return error::AccessDenied;  // LSB: insufficient privileges
    case 5:
      return error::ServiceDoesNotExist;  // LSB: not installed (unit not found)
    default:
      return error::ServiceSpecificError;
  }
}

// A refusal of systemctl's is said with its own words (the unit it could not find, the
// right polkit did not give, the job that failed): the code alone names no cause.
bool systemctl(const std::vector<std::string>& args, std::string* output = nullptr) {
  std::vector<std::string> argv{"systemctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string said;
  int status = runProgram(argv, &said, kSystemctlTimeoutMs);
  if (output) *output = said;
  said = platform::TrimRightChars(said, " \t\n\v\f\r");
  if (status == 0 || status == -2 || said.empty()) {
    setLastError(mapExit(status));
  } else {
    for (char& c : said)
      if (c == '\n') c = ' ';
    std::string command = "systemctl";
    for (const std::string& a : args) command += " " + a;
    setLastError(mapExit(status), command + ": " + said);
  }
  return status == 0;
}

// systemd's ActiveState as the service states.
struct StateMap {
  const char* activeState;
  ServiceState state;
};
constexpr StateMap kStates[] = {
    {"active", ServiceState::Running},          {"reloading", ServiceState::Running},
    {"inactive", ServiceState::Stopped},        {"failed", ServiceState::Stopped},
    {"activating", ServiceState::StartPending}, {"deactivating", ServiceState::StopPending},
    {"maintenance", ServiceState::Stopped},
};

class SystemdBackend : public Backend {
 public:
  const char* name() const override { return "systemd"; }

  bool install(const std::string& service, const ServiceConfig& config) override {
    std::string dir = unitDir();
    forceDirectories(dir, 0755);
    const std::string unit = dir + "/" + unitName(service);
    if (!writeFileAtomic(unit, unitText(service, config), 0644)) {
      setLastError(error::AccessDenied, "cannot write " + unit + ": " + systemErrorText(errno));
      return false;
    }
    if (!systemctl({"daemon-reload"})) return false;
    if (config.startType == StartType::Auto && !systemctl({"enable", unitName(service)}))
      return false;
    setLastError(error::Success);
    return true;
  }

  bool uninstall(const std::string& service) override {
    systemctl({"disable", unitName(service)});
    std::string path = unitDir() + "/" + unitName(service);
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
      setLastError(error::AccessDenied, "cannot remove " + path + ": " + systemErrorText(errno));
      return false;
    }
    systemctl({"daemon-reload"});
    setLastError(error::Success);
    return true;
  }

  bool query(const std::string& service, ServiceStatus& status) override {
    std::string out;
    if (!systemctl({"show", unitName(service), "--property=LoadState,ActiveState,SubState,MainPID"},
                   &out))
      return false;
    std::map<std::string, std::string> props;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      auto eq = line.find('=');
      if (eq != std::string::npos) props[line.substr(0, eq)] = line.substr(eq + 1);
    }
    status = ServiceStatus{};
    const std::string& active = props["ActiveState"];
    bool known = false;
    for (const auto& s : kStates) {
      if (active == s.activeState) {
        status.state = s.state;
        known = true;
      }
    }
    if (!known) {
      setLastError(error::AccessDenied);
      return false;
    }
    status.processId = std::atoi(props["MainPID"].c_str());
    if (status.state == ServiceState::Running) status.controlsAccepted = kAcceptStop;
    if (status.state == ServiceState::Stopped) status.processId = 0;
    // systemd knows no pause, nor a service that stopped answering: while it runs, the
    // service's own word.
    if (status.state == ServiceState::Running || status.state == ServiceState::StopPending) {
      if (std::optional<ServiceStatus> own = askService(service)) {
        const int pid = status.processId;
        status = *own;
        if (!status.processId) status.processId = pid;
      }
    }
    setLastError(error::Success);
    return true;
  }

  bool start(const std::string& service, const ServiceConfig&) override {
    ServiceStatus now;
    if (!query(service, now)) return false;
    if (now.state != ServiceState::Stopped) {
      setLastError(error::ServiceAlreadyRunning);
      return false;
    }
    // The request is queued; the state shows start-pending until the program says it runs.
    return systemctl({"start", "--no-block", unitName(service)});
  }

  bool control(const std::string& service, Control code, ServiceStatus& status) override {
    if (!query(service, status)) return false;
    if (status.state == ServiceState::Stopped) {
      setLastError(error::ServiceNotActive);
      return false;
    }
    if (code == Control::Interrogate) {
      setLastError(error::Success);
      return true;
    }
    if (status.state == ServiceState::StartPending) {
      setLastError(error::ServiceCannotAcceptCtrl);
      return false;
    }
    bool reached = false;
    if (controlService(service, code, status, reached)) return true;
    if (reached) return false;
    // No process takes requests on the service's line: systemd stops the unit's program.
    if (code != Control::Stop) {
      setLastError(error::InvalidServiceControl);
      return false;
    }
    if (status.state != ServiceState::Running) {
      setLastError(error::ServiceCannotAcceptCtrl);
      return false;
    }
    if (!systemctl({"stop", "--no-block", unitName(service)})) return false;
    query(service, status);
    setLastError(error::Success);
    return true;
  }
};

}  // namespace

std::shared_ptr<Backend> makeSystemdBackend() {
  return std::make_shared<SystemdBackend>();
}

}  // namespace platform::scm
