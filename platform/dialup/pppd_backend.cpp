#include "platform/dialup/pppd_backend.h"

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

#include "platform/core/dottedaddress.h"
#include "platform/core/paths.h"
#include "platform/dialup/dialup.h"

extern char** environ;

namespace platform::dialup {
namespace {

using namespace std::chrono_literals;

std::string findTool(const std::string& name) {
  return toolPath(name);
}

// The fd on which pppd's passwordfd plugin reads the password.
constexpr int kPasswordFd = 3;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether pid is a running pppd (by its command name, which a wrapper script shares). One
// that has ended but is not yet reaped by its parent counts as gone.
bool isPppd(int pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size())
    return false;
  const char state = stat[close + 2];
  return stat.substr(open + 1, close - open - 1) == "pppd" && state != 'Z' && state != 'X';
}

std::vector<std::string> commandLine(int pid) {
  std::string raw = readFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\0') {
      args.push_back(raw.substr(start, i - start));
      start = i + 1;
    }
  }
  return args;
}

// The profile a pppd was started for: "call NAME", else the file of "file PATH".
std::string profileOf(const std::vector<std::string>& args) {
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "call") return args[i + 1];
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "file") continue;
    const std::string& f = args[i + 1];
    if (f.rfind(phoneBookDir() + "/", 0) == 0) return f.substr(phoneBookDir().size() + 1);
  }
  return "";
}

// A child that waits no longer than `timeout`; its exit status, or -1 (errno in *err).
struct Run {
  int status = -1;
  int err = 0;
  bool timedOut = false;
};

Run runTool(const std::vector<std::string>& argv, int passwordFd,
            std::chrono::milliseconds timeout) {
  Run r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (passwordFd >= 0) posix_spawn_file_actions_adddup2(&fa, passwordFd, kPasswordFd);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    r.err = rc;
    return r;
  }
  const auto end = std::chrono::steady_clock::now() + timeout;
  int st = 0;
  for (;;) {
    pid_t w = waitpid(pid, &st, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) {
      r.err = errno;
      return r;
    }
    if (std::chrono::steady_clock::now() >= end) {
      // Before updetach pppd is still this child: ending it ends the attempt.
      kill(pid, SIGTERM);
      waitpid(pid, &st, 0);
      r.timedOut = true;
      r.err = ETIMEDOUT;
      return r;
    }
    std::this_thread::sleep_for(10ms);
  }
  if (WIFEXITED(st))
    r.status = WEXITSTATUS(st);
  else
    r.err = EINTR;
  return r;
}

}  // namespace

const char* PppdBackend::name() const {
  return "pppd";
}

std::vector<std::string> PppdBackend::profiles(int& unreadable) {
  std::vector<std::string> out;
  unreadable = 0;
  DIR* d = opendir(phoneBookDir().c_str());
  if (!d) {
    // No phone book is an empty one; one this user may not open is not.
    if (errno != ENOENT && errno != ENOTDIR) unreadable = errno;
    return out;
  }
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    // Left-overs of editors and package updates are no profiles.
    if (!isValidProfileName(n) || n.back() == '~' || n.find(".dpkg-") != std::string::npos ||
        n.find(".ucf-") != std::string::npos)
      continue;
    struct stat st {};
    if (stat((phoneBookDir() + "/" + n).c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(n);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<DialConnection> PppdBackend::connections() {
  std::vector<DialConnection> out;
  DIR* d = opendir(pidFileDir().c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() <= 4 || n.compare(n.size() - 4, 4, ".pid") != 0) continue;
    std::istringstream content(readFile(pidFileDir() + "/" + n));
    std::string pidText, device;
    std::getline(content, pidText);
    std::getline(content, device);  // the link pid file names the interface
    const std::string stem = n.substr(0, n.size() - 4);
    if (stem.rfind("ppp-", 0) != 0) device = stem;  // <interface>.pid
    char* endp = nullptr;
    long pid = std::strtol(pidText.c_str(), &endp, 10);
    if (pid <= 0 || endp == pidText.c_str() || device.empty() || !isPppd(static_cast<int>(pid)))
      continue;
    if (std::any_of(out.begin(), out.end(), [&](const DialConnection& c) { return c.pid == pid; }))
      continue;
    out.push_back({profileOf(commandLine(static_cast<int>(pid))), device, static_cast<int>(pid)});
  }
  closedir(d);
  return out;
}

bool PppdBackend::canDial() {
  return !findTool("pppd").empty();
}

// poff where it is installed, else pppd's own signal.
bool PppdBackend::canHangUp() {
  return true;
}

DialResult PppdBackend::dial(const std::string& profile, const std::string& login,
                             const std::string& password, std::chrono::milliseconds timeout) {
  DialResult result;
  const std::vector<std::string> known = DialBackend::profiles();
  if (!isValidProfileName(profile) ||
      std::find(known.begin(), known.end(), profile) == known.end()) {
    result.error = ENOENT;
    result.errorText = "The dial-up profile was not found in the phone book";
    return result;
  }
  const std::string pppd = findTool("pppd");
  if (pppd.empty()) {
    result.error = ENOENT;
    result.errorText = "pppd is not installed";
    return result;
  }
  // The options are those of our own phone book's file (pon would read the machine's
  // profile of that name, whatever the stage); updetach makes pppd return once the link is
  // up, or with its exit status when it failed.
  std::vector<std::string> argv{pppd, "file", phoneBookDir() + "/" + profile, "updetach"};
  if (!login.empty()) argv.insert(argv.end(), {"user", login});
  int pipeFds[2] = {-1, -1};
  int passwordFd = -1;
  if (!password.empty()) {
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
      result.error = errno;
      result.errorText = systemErrorText(errno);
      return result;
    }
    // The pipe's buffer takes a password whole; pppd reads it at its start.
    ssize_t n = write(pipeFds[1], password.data(), password.size());
    close(pipeFds[1]);
    // Above the descriptor it is given as, so that the spawn can always move it there.
    passwordFd = fcntl(pipeFds[0], F_DUPFD_CLOEXEC, 10);
    close(pipeFds[0]);
    if (n != static_cast<ssize_t>(password.size()) || passwordFd < 0) {
      if (passwordFd >= 0) close(passwordFd);
      result.error = EIO;
      result.errorText = "The password could not be handed to pppd";
      return result;
    }
    argv.insert(argv.end(), {"plugin", "passwordfd.so", "passwordfd", std::to_string(kPasswordFd)});
  }
  Run run = runTool(argv, passwordFd, timeout);
  if (passwordFd >= 0) close(passwordFd);
  if (run.timedOut) {
    result.error = ETIMEDOUT;
    result.errorText = "The connection was not made in time";
    return result;
  }
  if (run.status != 0) {
    result.error = run.status > 0 ? run.status : run.err;
    result.errorText = run.status > 0 ? exitStatusText(run.status)
                                      : "pppd could not be run: " + systemErrorText(run.err);
    return result;
  }
  // pppd has detached with the link up; its pid file names the interface.
  for (int i = 0; i < 200; ++i) {
    for (const DialConnection& c : connections())
      if (c.profile == profile) {
        result.connection = c;
        return result;
      }
    std::this_thread::sleep_for(10ms);
  }
  result.error = ESRCH;
  result.errorText = "pppd reported the connection, but it is not running";
  return result;
}

bool PppdBackend::hangUp(const DialConnection& c) {
  if (!c || !isPppd(c.pid)) return true;  // already gone
  bool asked = false;
  const std::string poff = findTool("poff");
  if (!poff.empty() && !c.profile.empty() && isValidProfileName(c.profile))
    asked = runTool({poff, c.profile}, -1, 10s).status == 0;
  // A pppd without a profile of ours, or one poff did not find: it is told directly.
  if (!asked && kill(c.pid, SIGTERM) != 0) return false;
  for (int i = 0; i < 500 && isPppd(c.pid); ++i) std::this_thread::sleep_for(10ms);
  return true;
}

std::string PppdBackend::localAddress(const DialConnection& c) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || c.device != a->ifa_name) continue;
    out = DottedAddress(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr);
    break;
  }
  freeifaddrs(list);
  return out == "0.0.0.0" ? "" : out;
}

}  // namespace platform::dialup
