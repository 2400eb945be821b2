// The built-in backend, for machines without systemd (containers, CI, tests): start launches
// the service's program detached from the caller, and the running service answers status and
// control requests itself on its socket. A process that is gone reads as stopped.
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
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

#include "platform/scm/backend.h"
#include "platform/scm_channel.h"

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

// Launches argv detached: in its own session, stdin/stdout/stderr on /dev/null, the
// service's name in its environment. The pid of the launched process, or -errno.
int launchDetached(const std::vector<std::string>& argv, const std::string& service) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Everything the children need is made before fork: after it only async-signal-safe calls.
  std::string serviceEnv = std::string(kServiceEnv) + "=" + service;
  std::vector<char*> env;
  std::string prefix = std::string(kServiceEnv) + "=";
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env.push_back(*e);
  env.push_back(serviceEnv.data());
  env.push_back(nullptr);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -errno;
  pid_t middle = fork();
  if (middle < 0) {
    int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return -err;
  }
  if (middle == 0) {
    ::close(report[0]);
    setsid();
    pid_t child = fork();
    if (child < 0) {
      int err = -errno;
      (void)!write(report[1], &err, sizeof err);
      _exit(1);
    }
    if (child == 0) {
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
      int devnull = ::open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        if (devnull > 2) ::close(devnull);
      }
      // Nothing of the caller's leaks into the service (the report pipe closes on exec too).
      close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
      if (chdir("/") != 0) {
      }
      execve(args[0], args.data(), env.data());
      int err = -errno;
      (void)!write(report[1], &err, sizeof err);
      _exit(127);
    }
    int pid = child;
    (void)!write(report[1], &pid, sizeof pid);
    _exit(0);
  }
  ::close(report[1]);
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // First the launched pid (or a fork failure), then an exec failure if there was one; the
  // pipe closes when the program has been started.
  int first = 0, second = 0;
  ssize_t n1, n2;
  do n1 = read(report[0], &first, sizeof first);
  while (n1 < 0 && errno == EINTR);
  do n2 = read(report[0], &second, sizeof second);
  while (n2 < 0 && errno == EINTR);
  ::close(report[0]);
  if (n1 != sizeof first) return -ECHILD;
  if (first < 0) return first;
  if (n2 == sizeof second && second < 0) return second;
  return first;
}

class BuiltinBackend : public Backend {
 public:
  const char* name() const override { return "builtin"; }

  bool install(const std::string&, const ServiceConfig&) override { return true; }
  bool uninstall(const std::string&) override { return true; }

  bool query(const std::string& service, ServiceStatus& status) override {
    int err = 0;
    switch (
        channel::ask(service, channel::kQuery, err, status, CallDeadline::bound(kQueryTimeout))) {
      case channel::Reach::Answered:
        return true;
      case channel::Reach::Timeout:
      case channel::Reach::Unanswered:
        // The process runs and holds its socket but does not answer (stopped by a signal,
        // hung): that is no start, and saying so keeps a stop on offer.
        status = ServiceStatus{};
        status.state = ServiceState::NotResponding;
        status.processId = channel::lockHolder(service);
        return true;
      case channel::Reach::NoListener:
        break;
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
    int err = 0;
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
    query(service, status);
    setLastError(status.state == ServiceState::Stopped ? error::ServiceNotActive
                                                       : error::ServiceCannotAcceptCtrl);
    return false;
  }

  bool start(const std::string& service, const ServiceConfig& config) override {
    // One start at a time per service, across processes.
    int guard = ::open((channel::servicesDir() + "/" + service + ".start").c_str(),
                       O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (guard < 0) {
      setLastError(error::AccessDenied);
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
      ::kill(pid, SIGTERM);
      setLastError(error::AccessDenied);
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
