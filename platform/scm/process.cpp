// Small process helpers of the backends: reading an ImagePath, running systemctl.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/scm/backend.h"

extern char** environ;

namespace platform::scm {

// The result is the program followed by its arguments. For example, "/opt/my app/x" -v a\"b "c d"
// gives /opt/my app/x, then -v, then a"b, then c d.
std::vector<std::string> splitImagePath(const std::string& imagePath) {
  std::vector<std::string> out;
  std::size_t i = 0, n = imagePath.size();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (i < n && blank(imagePath[i])) ++i;
  // An empty or all-blank path gives an empty vector, and no program is added.
  if (i == n) return out;
  // The program: as the platform reads an ImagePath, quotes only at its start count.
  std::string program;
  if (imagePath[i] == '"') {
    auto close = imagePath.find('"', i + 1);
    // An unclosed quote makes the whole rest of the string the program.
    if (close == std::string::npos) close = n;
    program = imagePath.substr(i + 1, close - i - 1);
    // Text that follows the closing quote with no blank between, as in "a"b, begins the first
    // argument (b) instead of joining the program.
    i = close == n ? n : close + 1;
  } else {
    while (i < n && !blank(imagePath[i])) program += imagePath[i++];
  }
  out.push_back(program);
  while (i < n) {
    while (i < n && blank(imagePath[i])) ++i;
    if (i == n) break;
    std::string arg;
    bool quoted = false;
    // A quote toggles quoting and is dropped, so blanks inside quotes stay in one argument; an
    // unclosed quote runs to the end.
    while (i < n && (quoted || !blank(imagePath[i]))) {
      char c = imagePath[i];
      // Only a backslash directly before a quote is an escape, and this holds inside quotes too;
      // any other backslash is kept as it is.
      if (c == '\\' && i + 1 < n && imagePath[i + 1] == '"') {
        arg += '"';
        i += 2;
        continue;
      }
      if (c == '"') {
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    out.push_back(arg);
  }
  return out;
}

bool validServiceName(const std::string& name) {
  if (name.empty() || name.size() > 80 || name[0] == '-' || name[0] == '.') return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '.' || c == '-' || c == '@';
    if (!ok) return false;
  }
  return true;
}

// The child's stdout and stderr arrive combined in *output. The result is the exit status, -2 on
// time-out, and -1 when the spawn fails, the child exits 127, or the child dies by a signal.
int runProgram(const std::vector<std::string>& argv, std::string* output, int timeoutMs) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int out[2];
  // Close-on-exec keeps the read end out of the child. The dup2 onto descriptors 1 and 2 gives the
  // child copies without that flag.
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  // If /dev/null cannot be opened, the child inherits this process's stdin.
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Spawned, never forked: the panel asks systemctl from its window's thread, and a fork
  // would hold all of the panel's threads while its memory map is copied.
  posix_spawn_file_actions_t actions;
  pid_t pid = -1;
  if (posix_spawn_file_actions_init(&actions) == 0) {
    // If any file action fails, the chain stops early and pid stays -1, so nothing is spawned.
    if ((devnull < 0 || posix_spawn_file_actions_adddup2(&actions, devnull, 0) == 0) &&
        posix_spawn_file_actions_adddup2(&actions, out[1], 1) == 0 &&
        posix_spawn_file_actions_adddup2(&actions, out[1], 2) == 0 &&
        posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
      pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  if (pid < 0) {
    ::close(out[0]);
    ::close(out[1]);
    if (devnull >= 0) ::close(devnull);
    return -1;
  }
  ::close(out[1]);
  if (devnull >= 0) ::close(devnull);
  auto deadline =
      std::chrono::steady_clock::now() + CallDeadline::bound(std::chrono::milliseconds(timeoutMs));
  bool timedOut = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    // A poll error other than EINTR ends the read loop without counting as a time-out; a return of
    // 0 is the time-out.
    if (r <= 0) {
      timedOut = r == 0;
      break;
    }
    char buf[4096];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (output) output->append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  // Without this kill, waitpid would block on a child that hangs past the deadline.
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) return -2;
  // A child that could not run its program commonly exits 127, so that status reads as -1, the
  // same as a failed spawn. A program that really exits 127 is reported the same way.
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
  return -1;
}

}  // namespace platform::scm
