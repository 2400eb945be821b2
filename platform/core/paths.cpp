#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace platform {
namespace {

std::string envString(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Home folder of the user who asked for this run: through sudo or pkexec that is the
// caller, not root.
std::string invokingHome() {
  uid_t uid = getuid();
  if (uid == 0) {
    std::string sudoUid = envString("SUDO_UID");
    std::string pkUid = envString("PKEXEC_UID");
    const std::string& s = !pkUid.empty() ? pkUid : sudoUid;
    if (!s.empty()) uid = static_cast<uid_t>(std::strtoul(s.c_str(), nullptr, 10));
  }
  if (uid == getuid()) {
    std::string home = envString("HOME");
    if (!home.empty()) return home;
  }
  if (passwd* pw = getpwuid(uid); pw && pw->pw_dir) return pw->pw_dir;
  return "/root";
}

}  // namespace

std::string stageRoot() { return envString("KELVANE_ROOT"); }

std::string machineHivePath() {
  std::string root = stageRoot();
  return root.empty() ? "/var/lib/kelvane/machine.db" : root + "/machine.db";
}

std::string userHivePath() {
  std::string root = stageRoot();
  return root.empty() ? invokingHome() + "/.config/kelvane/user.db" : root + "/user.db";
}

std::string runtimeDir() {
  std::string root = stageRoot();
  std::string dir = root.empty() ? "/run/kelvane" : root + "/run";
  forceDirectories(dir, 0755);
  return dir;
}

std::string configDir() {
  std::string root = stageRoot();
  return root.empty() ? "/etc/kelvane" : root + "/etc";
}

std::string programPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = 0;
  return buf;
}

std::string programDir() {
  std::string p = programPath();
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

bool forceDirectories(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) forceDirectories(path.substr(0, slash), mode);
  if (mkdir(path.c_str(), mode) == 0) return true;
  return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string systemErrorText(int err) { return std::generic_category().message(err); }

}  // namespace platform
