/*
 * Picks the dial-up backend and tells where it looks. The phone book, the pid-file folder and the
 * tools all lie below stageRoot(); when that is empty, the machine's own /etc/ppp/peers and /run
 * are used. Tools are found by testing fixed folders in order for an executable. Profile names are
 * checked here before they reach a path or pppd's command line, and pppd exit statuses become
 * text.
 */
#include "platform/dialup/dialup.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "platform/core/paths.h"
#include "platform/dialup/no_backend.h"
#include "platform/dialup/pppd_backend.h"

namespace platform::dialup {
namespace {

// pppd's exit statuses (pppd(8), EXIT STATUS).
constexpr const char* kExitTexts[] = {
    "The connection was made",
    "A fatal error occurred in pppd",
    "The options given to pppd are not valid",
    "pppd is not allowed to run for this user",
    "The kernel does not support PPP",
    "pppd was ended by a signal",
    "The serial port could not be locked",
    "The serial port could not be opened",
    "The connect script failed",
    "The pty command could not be run",
    "The PPP negotiation failed",
    "The peer failed to authenticate itself",
    "The link was idle and was ended",
    "The connect time limit was reached",
    "Callback was negotiated; an incoming call should arrive shortly",
    "The peer is not responding",
    "The modem hung up",
    "The PPP negotiation found a serial loopback",
    "The init script failed",
    "The login was refused by the peer",
};

// The folders the tools are looked for in, below the stage's folder on a stage. Not PATH:
// whoever sets PATH must not decide which pppd runs as root, and a stage must never reach
// the machine's own.
constexpr const char* kToolDirs[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};

// The first executable in kToolDirs order wins, so /usr/sbin/pppd is taken over /bin/pppd. An
// empty answer, meaning nothing was found, is what openBackend reads as "no pppd".
std::string findTool(const std::string& name) {
  const std::string root = stageRoot();
  for (const char* dir : kToolDirs) {
    const std::string full = root + dir + "/" + name;
    if (access(full.c_str(), X_OK) == 0) return full;
  }
  return "";
}

}  // namespace

std::string phoneBookDir() {
  const std::string root = stageRoot();
  return root.empty() ? "/etc/ppp/peers" : root + "/etc/ppp/peers";
}

std::string toolPath(const std::string& name) {
  return findTool(name);
}

std::string pidFileDir() {
  const std::string root = stageRoot();
  return root.empty() ? "/run" : root + "/run";
}

bool isValidProfileName(const std::string& name) {
  // A leading '-' would be read as an option, and a leading '.' covers ".", ".." and hidden files.
  // Names are capped at 255 bytes.
  if (name.empty() || name.size() > 255 || name[0] == '-' || name[0] == '.') return false;
  return std::none_of(name.begin(), name.end(), [](char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Bytes up to and including space cover blanks and control characters; both kinds of slash are
    // refused, so the name stays a single component.
    return c <= ' ' || c == 0x7F || c == '/' || c == '\\';
  });
}

std::string exitStatusText(int status) {
  // Statuses outside the table, negative ones included, get the generic text; for example, 25
  // gives "pppd ended with status 25".
  if (status >= 0 && status < static_cast<int>(std::size(kExitTexts))) return kExitTexts[status];
  return "pppd ended with status " + std::to_string(status);
}

std::unique_ptr<DialBackend> openBackend() {
  if (findTool("pppd").empty()) return std::make_unique<NoBackend>();
  return std::make_unique<PppdBackend>();
}

}  // namespace platform::dialup
