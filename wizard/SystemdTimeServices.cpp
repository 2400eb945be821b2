/*
 * Drives the distribution's time-service units through systemctl, using a runner supplied from
 * outside. RunningServices asks each listed unit for its load and active state and keeps the
 * loaded, running ones under the Id systemctl reports. StopAndDisable and EnableAndStart each run
 * two systemctl verbs in order and stop at the first that fails, taking that command's last output
 * line as the reason.
 */
#include "wizard/SystemdTimeServices.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <utility>

#include "platform/core/texttrim.h"

namespace {

// Splits each "Key=Value" line at its first '=', so a value may itself contain '='; lines without
// one are skipped.
std::map<std::string, std::string> properties(const std::string& text) {
  std::map<std::string, std::string> props;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) props[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return props;
}

// Trailing CR and LF are trimmed first, so output ending in a newline still gives its last text
// line: "a\nFailed\n" gives "Failed".
std::string lastLine(const std::string& whole) {
  const std::string text = platform::TrimRightChars(whole, "\r\n");
  const auto nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

}  // namespace

SystemdTimeServices::SystemdTimeServices(Runner runner) : runner_(std::move(runner)) {}

int SystemdTimeServices::systemctl(const std::vector<std::string>& args, std::string* output) {
  std::vector<std::string> argv{"systemctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runner_(argv, output);
}

std::vector<std::string> SystemdTimeServices::RunningServices() {
  std::vector<std::string> running;
  for (const char* unit : Units) {
    std::string out;
    if (systemctl({"show", unit, "--property=Id,LoadState,ActiveState"}, &out) != 0) continue;
    auto props = properties(out);
    if (props["LoadState"] != "loaded") continue;
    const std::string& state = props["ActiveState"];
    if (state != "active" && state != "activating" && state != "reloading") continue;
    // chronyd.service is chrony.service under another name on some systems.
    const std::string id = props["Id"].empty() ? unit : props["Id"];
    // Keyed on the Id, so two aliases that resolve to one unit are listed only once.
    if (std::find(running.begin(), running.end(), id) == running.end()) running.push_back(id);
  }
  return running;
}

bool SystemdTimeServices::steps(std::initializer_list<const char*> verbs, const std::string& name,
                                std::string& reason) {
  for (const char* verb : verbs) {
    std::string out;
    if (systemctl({verb, name}, &out) != 0) {
      reason = lastLine(out);
      // When systemctl printed nothing, the reason names the command instead, e.g. "systemctl stop
      // ntp.service failed".
      if (reason.empty()) reason = std::string("systemctl ") + verb + " " + name + " failed";
      return false;
    }
  }
  return true;
}

bool SystemdTimeServices::StopAndDisable(const std::string& name, std::string& reason) {
  return steps({"stop", "disable"}, name, reason);
}

bool SystemdTimeServices::EnableAndStart(const std::string& name, std::string& reason) {
  // The names come back from the registry, which the group's members may write: only a unit
  // this wizard could have stopped is started again, never one a member chose (a shell on a
  // console, an option to systemctl).
  if (std::find(Units.begin(), Units.end(), name) == Units.end()) {
    reason = "'" + name + "' is no time service the wizard stops: it is not started";
    return false;
  }
  return steps({"enable", "start"}, name, reason);
}
