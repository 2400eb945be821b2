#include "platform/core/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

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

constexpr const char* kStageVariables[] = {"KELVANE_ROOT", "KELVANE_CLOCK"};

// The folders of the runtime folder. Every user's programs make their named mutexes, window
// endpoints and mailslots in the first three: writable by all, sticky so nobody removes
// another's. Only services make their sockets and locks in the last.
struct RuntimeFolder {
  const char* name;
  mode_t mode;
};
constexpr RuntimeFolder kRuntimeFolders[] = {
    {"mutex", 01777},
    {"windows", 01777},
    {"mailslot", 01777},
    {"services", 0755},
};

// Makes one of them when it is missing; 0 when it is there (as a folder), else the errno.
int makeRuntimeFolder(const std::string& dir, const RuntimeFolder& folder) {
  const std::string path = dir + "/" + folder.name;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  // The mode is set apart from mkdir, which the creator's umask would narrow.
  if (mkdir(path.c_str(), 0700) == 0) return chmod(path.c_str(), folder.mode) == 0 ? 0 : errno;
  const int err = errno;
  return err == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : err;
}

std::string ownerName(uid_t uid) {
  if (const passwd* pw = getpwuid(uid); pw && pw->pw_name) return pw->pw_name;
  return std::to_string(uid);
}

// Why path could not be made (err), with what the user can do about it: on a machine a
// member can make nothing in the runtime folder's parents, which are root's, and the folder
// is made whole at every boot from the installation's tmpfiles.d entry; that is the cause
// to act on, not the refusal alone. Something else in the folder's place is named, with
// whose it is: only its removal makes room.
std::string cannotMake(const std::string& path, int err) {
  const std::string fix = runtimeFixText();
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    std::string why =
        "cannot make " + path + ": in its place is " + placeText(path) + "; remove it";
    if (!fix.empty()) why += " (as root), and " + fix;
    return why;
  }
  std::string why = "cannot make " + path + ": " + systemErrorText(err);
  if (err == ENOTDIR) {
    // Something else where one of its folders belongs: that is what is in the way.
    std::string at = path.substr(0, path.find_last_of('/'));
    while (at.size() > 1 && lstat(at.c_str(), &st) != 0) at = at.substr(0, at.find_last_of('/'));
    if (at.size() > 1 && !S_ISDIR(st.st_mode)) {
      why += " (in the place of the folder " + at + " is " + placeText(at) + "; remove it";
      return why + (fix.empty() ? ")" : " (as root), and " + fix + ")");
    }
  }
  if ((err != EACCES && err != EPERM) || fix.empty()) return why;
  const std::string parent = path.substr(0, path.find_last_of('/'));
  if (stat(parent.c_str(), &st) != 0) return why;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
  return why + " (" + parent + " is " + ownerName(st.st_uid) + "'s, mode " + mode + "; " + fix +
         ")";
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Before main: every program of the system links this file. A value that cannot be made
// absolute ends the program, so it never works on a folder other than the one meant.
[[maybe_unused]] const bool stagePathsAbsolute = [] {
  std::string error;
  if (makeStagePathsAbsolute(&error)) return true;
  std::fprintf(stderr, "%s\n", error.c_str());
  std::_Exit(2);
}();

}  // namespace

std::string absolutePath(const std::string& path) {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    std::vector<char> buf(4096);
    while (!getcwd(buf.data(), buf.size())) {
      if (errno != ERANGE || buf.size() > (1u << 20)) return "";
      buf.resize(buf.size() * 2);
    }
    full = std::string(buf.data()) + "/" + path;
  }
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= full.size()) {
    size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    std::string part = full.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

bool makeStagePathsAbsolute(std::string* error) {
  for (const char* name : kStageVariables) {
    const std::string value = envString(name);
    if (value.empty() || value[0] == '/') continue;
    const std::string full = absolutePath(value);
    if (full.empty()) {
      if (error)
        *error = std::string(name) + "=" + value +
                 " is a relative path, and the working folder it is relative to cannot be "
                 "found: " +
                 systemErrorText(errno) + ". Give it as an absolute path.";
      return false;
    }
    setenv(name, full.c_str(), 1);
  }
  return true;
}

std::string stageRoot() {
  // Made absolute at start; one set later by the program itself is resolved here.
  const std::string root = envString("KELVANE_ROOT");
  return root.empty() || root[0] == '/' ? root : absolutePath(root);
}

std::string machineHivePath() {
  std::string root = stageRoot();
  return root.empty() ? "/var/lib/kelvane/machine.db" : root + "/machine.db";
}

std::string userHivePath() {
  std::string root = stageRoot();
  return root.empty() ? invokingHome() + "/.config/kelvane/user.db" : root + "/user.db";
}

std::string runtimeDirPath() {
  const std::string root = stageRoot();
  return root.empty() ? "/run/kelvane" : root + "/run";
}

std::string runtimeDir() {
  std::string dir = runtimeDirPath();
  // Whoever comes first after a boot (root's service, or a user's panel on a stage) makes
  // the folder and, at once, every folder in it that each user's programs make their files
  // in: a user can make nothing in a folder root made, so none of them may wait for the
  // first program that needs it.
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 && forceDirectories(dir, 0755)) chmod(dir.c_str(), 0755);
  for (const RuntimeFolder& folder : kRuntimeFolders) makeRuntimeFolder(dir, folder);
  return dir;
}

std::string runtimeFolder(const char* name, std::string* error) {
  const std::string dir = runtimeDir();
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) {
    // The runtime folder itself is not there, and this user could not make it (on a machine
    // its parent is root's): that is the reason.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      if (error) *error = cannotMake(dir, errno);
      return "";
    }
    chmod(dir.c_str(), 0755);
  }
  for (const RuntimeFolder& folder : kRuntimeFolders) {
    if (std::strcmp(folder.name, name) != 0) continue;
    const int err = makeRuntimeFolder(dir, folder);
    if (err == 0) return dir + "/" + name;
    if (error) *error = cannotMake(dir + "/" + name, err);
    return "";
  }
  if (error) *error = std::string(name) + " is no folder of " + dir;
  return "";
}

std::string placeText(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "nothing";
  const std::string owner = ownerName(st.st_uid);
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> target(4096);
    const ssize_t n = readlink(path.c_str(), target.data(), target.size() - 1);
    return "a link of " + owner + "'s to " +
           std::string(target.data(), static_cast<std::size_t>(n > 0 ? n : 0));
  }
  const char* kind = S_ISDIR(st.st_mode)    ? "a folder"
                     : S_ISREG(st.st_mode)  ? "a file"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                     : S_ISFIFO(st.st_mode) ? "a pipe"
                                            : "a device";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
  return std::string(kind) + " of " + owner + "'s, mode " + mode;
}

std::string runtimeFixText() {
  if (!stageRoot().empty()) return "";
  return "the runtime folder is made whole at every boot, and as root at once with "
         "\"systemd-tmpfiles --create kelvane.conf\"";
}

std::string configDir() {
  std::string root = stageRoot();
  return root.empty() ? "/etc/kelvane" : root + "/etc";
}

std::string installedLogDir() {
  std::string root = stageRoot();
  return root.empty() ? "/var/log/kelvane" : root + "/log";
}

bool isInstalledProgramDir(const std::string& folder) {
  const std::string dir = absolutePath(folder);
  const std::string tail = "/lib/kelvane";
  if (dir.size() <= tail.size() || dir.compare(dir.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string prefix = dir.substr(0, dir.size() - tail.size());
  return isDirectory(prefix + "/share/kelvane");
}

std::string defaultLogDir(const std::string& installPath) {
  if (isInstalledProgramDir(installPath)) return installedLogDir();
  return installPath + "/Log";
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

std::string systemErrorText(int err) {
  return std::generic_category().message(err);
}

}  // namespace platform
