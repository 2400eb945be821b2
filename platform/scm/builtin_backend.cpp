// The built-in backend, for machines without systemd (containers, CI, tests): start launches
// the service's program detached from the caller, and the running service answers status and
// control requests itself on its socket. A process that is gone reads as stopped.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/paths.h"
#include "platform/scm/backend.h"
#include "platform/scm/channel.h"

extern char** environ;

namespace platform::scm {
namespace {

using namespace std::chrono_literals;

// How long a service may take to answer a control, and to take its start request.
constexpr auto kControlTimeout = 5s;
// The panel polls the state every second on its window's thread: a status question gets
// little time, and a service that cannot answer it reads as still pending.
constexpr auto kQueryTimeout = 1s;
constexpr auto kStartTimeout = 30s;

// What the launch's first process hands back to the caller through the memory they share.
struct Launch {
  char* const* args = nullptr;
  char* const* env = nullptr;
  const posix_spawn_file_actions_t* actions = nullptr;
  const posix_spawnattr_t* attr = nullptr;
  pid_t pid = 0;
  int error = 0;
};

// Runs in the launch's first process, on the caller's memory while the caller waits: it leaves
// the caller's session and launches the program there, which is then no session's leader (it
// can never take a terminal) and, once this process ends, nobody's child to be waited for.
__attribute__((noinline)) void launchFromNewSession(Launch* launch) {
  if (setsid() < 0)
    launch->error = errno;
  else
    launch->error = posix_spawn(&launch->pid, launch->args[0], launch->actions, launch->attr,
                                launch->args, launch->env);
}

// The first process: with vfork the caller's thread waits until it has ended.
__attribute__((noinline)) pid_t startFirstProcess(Launch* launch) {
  const pid_t pid = vfork();
  if (pid == 0) {
    launchFromNewSession(launch);
    _exit(0);
  }
  return pid;
}

// Launches argv detached: in a session of its own, stdin/stdout/stderr on /dev/null, nothing
// else of the caller's open, no signal of the caller's blocked or ignored (the service's
// requests are blocked until it takes them), in /, the service's name in its environment. The pid
// of the launched process, or -errno.
//
// The caller's memory is never copied: a fork copies the page tables of the whole process and
// holds its memory map while it does, which stops every other thread of a large process (the
// panel's window) that touches new memory for as long; vfork and posix_spawn share it instead.
int launchDetached(const std::vector<std::string>& argv, const std::string& service) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::string serviceEnv = std::string(kServiceEnv) + "=" + service;
  std::vector<char*> env;
  std::string prefix = std::string(kServiceEnv) + "=";
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env.push_back(*e);
  env.push_back(serviceEnv.data());
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (int err = posix_spawn_file_actions_init(&actions)) return -err;
  posix_spawnattr_t attr;
  if (int err = posix_spawnattr_init(&attr)) {
    posix_spawn_file_actions_destroy(&actions);
    return -err;
  }
  struct Cleanup {
    posix_spawn_file_actions_t* actions;
    posix_spawnattr_t* attr;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(actions);
      posix_spawnattr_destroy(attr);
    }
  } cleanup{&actions, &attr};
  // The service's requests (stop, reload) wait, blocked, until the program has taken them: its
  // process is written down for anyone to signal as soon as it runs, long before it could
  // handle one, and a SIGHUP would end it. Nothing else of the caller's mask goes with it.
  sigset_t requests, all;
  sigemptyset(&requests);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&requests, sig);
  sigfillset(&all);
  int err = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDWR, 0);
  if (!err) err = posix_spawn_file_actions_adddup2(&actions, 0, 1);
  if (!err) err = posix_spawn_file_actions_adddup2(&actions, 0, 2);
  if (!err) err = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!err) err = posix_spawn_file_actions_addchdir_np(&actions, "/");
  if (!err) err = posix_spawnattr_setsigmask(&attr, &requests);
  if (!err) err = posix_spawnattr_setsigdefault(&attr, &all);
  if (!err) err = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (err) return -err;

  Launch launch;
  launch.args = args.data();
  launch.env = env.data();
  launch.actions = &actions;
  launch.attr = &attr;
  // No handler of the caller's may run in the first process, on the caller's memory.
  sigset_t callers;
  pthread_sigmask(SIG_SETMASK, &all, &callers);
  const pid_t first = startFirstProcess(&launch);
  const int forkErr = errno;
  pthread_sigmask(SIG_SETMASK, &callers, nullptr);
  if (first < 0) return -forkErr;
  int status = 0;
  while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  if (launch.error) return -launch.error;
  return launch.pid > 0 ? launch.pid : -ECHILD;
}

// What stands in the place of one of the manager's files and keeps it from being made, with
// whose it is and the fix; empty for any other failure (a full or read-only file system).
std::string inTheWay(const std::string& path, int err) {
  if (err != EISDIR && err != ELOOP && err != ENOTEMPTY && err != ENXIO) return "";
  return " (in its place is " + placeText(path) + "; remove it)";
}

}  // namespace

std::optional<ServiceStatus> askService(const std::string& service) {
  int err = 0;
  ServiceStatus status;
  switch (channel::ask(service, channel::kQuery, err, status, CallDeadline::bound(kQueryTimeout))) {
    case channel::Reach::Answered:
      return status;
    case channel::Reach::Timeout:
    case channel::Reach::Unanswered:
      // The process runs and holds its socket but does not answer (stopped by a signal,
      // hung): that is no start, and saying so keeps a stop on offer.
      status = ServiceStatus{};
      status.state = ServiceState::NotResponding;
      status.processId = channel::lockHolder(service);
      return status;
    case channel::Reach::NoListener:
      break;
  }
  return std::nullopt;
}

bool controlService(const std::string& service, Control code, ServiceStatus& status,
                    bool& reached) {
  int err = 0;
  reached = true;
  std::string request =
      std::string(channel::kControl) + " " + std::to_string(static_cast<uint32_t>(code));
  switch (channel::ask(service, request, err, status, CallDeadline::bound(kControlTimeout))) {
    case channel::Reach::Answered:
      setLastError(err);
      return err == 0;
    case channel::Reach::Timeout:
      setLastError(error::ServiceRequestTimeout);
      return false;
    case channel::Reach::Unanswered:
      // The request is in the service's socket and is read when the service goes on.
      status = ServiceStatus{};
      status.state = ServiceState::NotResponding;
      status.processId = channel::lockHolder(service);
      setLastError(error::IoPending);
      return false;
    case channel::Reach::NoListener:
      break;
  }
  reached = false;
  return false;
}

namespace {

class BuiltinBackend : public Backend {
 public:
  const char* name() const override { return "builtin"; }

  bool install(const std::string&, const ServiceConfig&) override { return true; }
  bool uninstall(const std::string&) override { return true; }

  bool query(const std::string& service, ServiceStatus& status) override {
    if (std::optional<ServiceStatus> own = askService(service)) {
      status = *own;
      return true;
    }
    status = ServiceStatus{};
    // Between launch and its first answer the program holds its lock, or at least is the
    // process the manager launched.
    int pid = channel::lockHolder(service);
    if (!pid) pid = channel::launchedProcess(service);
    if (pid) {
      status.state = ServiceState::StartPending;
      status.processId = pid;
    }
    return true;
  }

  bool control(const std::string& service, Control code, ServiceStatus& status) override {
    bool reached = false;
    if (controlService(service, code, status, reached)) return true;
    if (reached) return false;
    query(service, status);
    setLastError(status.state == ServiceState::Stopped ? error::ServiceNotActive
                                                       : error::ServiceCannotAcceptCtrl);
    return false;
  }

  bool start(const std::string& service, const ServiceConfig& config) override {
    // One start at a time per service, across processes.
    std::string why;
    const std::string dir = runtimeFolder("services", &why);
    if (dir.empty()) {
      setLastError(error::AccessDenied, why);
      return false;
    }
    const std::string guardPath = dir + "/" + service + ".start";
    int guard = ::open(guardPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (guard < 0) {
      const int err = errno;
      setLastError(error::AccessDenied, "cannot open " + guardPath + ": " + systemErrorText(err) +
                                            inTheWay(guardPath, err));
      return false;
    }
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{guard};
    auto deadline = std::chrono::steady_clock::now() + CallDeadline::bound(kStartTimeout);
    while (flock(guard, LOCK_EX | LOCK_NB) != 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        setLastError(error::ServiceDatabaseLocked);
        return false;
      }
      std::this_thread::sleep_for(10ms);
    }

    ServiceStatus now;
    query(service, now);
    if (now.state != ServiceState::Stopped) {
      setLastError(error::ServiceAlreadyRunning);
      return false;
    }
    auto argv = splitImagePath(config.imagePath);
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/' ||
        ::access(argv[0].c_str(), X_OK) != 0) {
      setLastError(argv.empty() || argv[0].empty() || errno == ENOENT || argv[0][0] != '/'
                       ? error::FileNotFound
                       : error::AccessDenied);
      return false;
    }
    int pid = launchDetached(argv, service);
    if (pid < 0) {
      setLastError(pid == -ENOENT   ? error::FileNotFound
                   : pid == -EACCES ? error::AccessDenied
                                    : error::ServiceNoThread);
      return false;
    }
    // Without the record a start that never answers could not be told from no start: the
    // process is ended and the start fails.
    if (!channel::writeLaunched(service, pid)) {
      const int err = errno;
      ::kill(pid, SIGTERM);
      const std::string record = channel::pidPath(service);
      setLastError(error::AccessDenied,
                   "cannot write " + record + ": " + systemErrorText(err) + inTheWay(record, err));
      return false;
    }

    // The request is taken once the program answers on its socket.
    for (;;) {
      ServiceStatus st;
      int err = 0;
      if (channel::ask(service, channel::kQuery, err, st, CallDeadline::bound(1s)) ==
          channel::Reach::Answered) {
        setLastError(error::Success);
        return true;
      }
      if (!channel::processStartTime(pid)) {
        // It may have handed over to another instance: that one holds the lock.
        setLastError(error::ProcessAborted);
        return false;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        setLastError(error::ServiceRequestTimeout);
        return false;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
};

}  // namespace

std::shared_ptr<Backend> makeBuiltinBackend() {
  return std::make_shared<BuiltinBackend>();
}

}  // namespace platform::scm
