// The service framework: command-line switches, the service's status as the manager sees it,
// and the two framework threads: the dispatcher (answers the manager on the service's
// socket, turns SIGTERM into a stop request) and the service thread (runs the service's
// start, stop, pause and continue events in order).
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/paths.h"
#include "platform/core/unix_socket_address.h"
#include "platform/registry/registry.h"
#include "platform/scm/channel.h"
#include "platform/service/control_socket.h"
#include "platform/service/service.h"

namespace platform::service {

using scm::Control;
using scm::ServiceState;
using scm::ServiceStatus;
namespace scmerr = scm::error;

namespace {

// How long an uninstall waits for a running service to stop before it gives up.
constexpr auto kUninstallStopTimeout = std::chrono::seconds(30);

bool equalsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// The signals the framework takes, and what each asks for: a stop, or a reload (SIGHUP).
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The signals' pipe and the dispositions they had before: taken once, from the first moment of
// the program (takeSignalsEarly) or when the service starts, and given back when it is over.
struct TakenSignals {
  int pipe[2] = {-1, -1};
  struct sigaction before[std::size(kSignals)] = {};
  bool taken = false;
};
TakenSignals takenSignals;

// The write end of the pipe that the signal handler wakes the dispatcher with. The byte only
// wakes: what was asked is in the flags below, so a burst of any length, one that fills the
// pipe before anyone reads it, coalesces into one reload and can never push out a stop.
volatile sig_atomic_t signalPipeWrite = -1;
std::atomic<int> stopAsked{0}, reloadAsked{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");
// Each signal that came since they were taken (by its place in kSignals): a program that turns
// out to be no service gives it back to the signal's own action.
volatile sig_atomic_t signalCame[std::size(kSignals)] = {};

void onSignal(int sig) {
  int saved = errno;
  for (size_t i = 0; i < std::size(kSignals); ++i)
    if (kSignals[i] == sig) signalCame[i] = 1;
  (sig == SIGHUP ? reloadAsked : stopAsked).store(1);
  // A full pipe already wakes the dispatcher: the write may fail, the flag is set.
  char c = 'w';
  if (signalPipeWrite >= 0) (void)!write(signalPipeWrite, &c, 1);
  errno = saved;
}

// Installs the handler and unblocks the signals (the manager launches the program with them
// blocked, so none can end it before this); false when the pipe cannot be made.
bool claimSignals() {
  if (takenSignals.taken) return true;
  if (pipe2(takenSignals.pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  signalPipeWrite = takenSignals.pipe[1];
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigset_t set;
  sigemptyset(&set);
  stopAsked = 0;
  reloadAsked = 0;
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    signalCame[i] = 0;
    sigaction(kSignals[i], &sa, &takenSignals.before[i]);
    sigaddset(&set, kSignals[i]);
  }
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  takenSignals.taken = true;
  return true;
}

// Gives the signals back. After a service ran, a signal has nothing left to ask for, and its
// default action would end the process with the signal's status and skip the program's own
// exit work (a log rotation's SIGHUP during a shutdown): it is ignored instead. A program that
// ran no service (install, uninstall, a wrong start) gets the signals' own actions back, and
// a signal that came meanwhile takes its course now.
void giveBackSignals(bool serviceRan) {
  if (!takenSignals.taken) return;
  takenSignals.taken = false;
  signalPipeWrite = -1;
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction after = takenSignals.before[i];
    if (serviceRan && after.sa_handler == SIG_DFL && !(after.sa_flags & SA_SIGINFO))
      after.sa_handler = SIG_IGN;
    sigaction(kSignals[i], &after, nullptr);
  }
  for (int& fd : takenSignals.pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (!serviceRan)
    for (size_t i = 0; i < std::size(kSignals); ++i)
      if (signalCame[i]) raise(kSignals[i]);
}

}  // namespace

bool findCmdLineSwitch(int argc, const char* const* argv, const std::string& name) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!a || (a[0] != '-' && a[0] != '/')) continue;
    if (equalsNoCase(a + 1, name)) return true;
  }
  return false;
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine c;
  if (findCmdLineSwitch(argc, argv, "INSTALL"))
    c.mode = CommandLine::Mode::Install;
  else if (findCmdLineSwitch(argc, argv, "UNINSTALL"))
    c.mode = CommandLine::Mode::Uninstall;
  else if (findCmdLineSwitch(argc, argv, "FOREGROUND"))
    c.mode = CommandLine::Mode::Foreground;
  c.silent = findCmdLineSwitch(argc, argv, "SILENT");
  return c;
}

EventLoop qtEventLoop() {
  EventLoop loop;
  loop.exec = [] { return QCoreApplication::exec(); };
  loop.exit = [](int code) {
    // Queued, so it is safe from any thread and takes effect even before exec() runs.
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(
          app, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
  };
  return loop;
}

struct ServiceApplication::Impl {
  enum class Request { Start, Stop, Pause, Continue, Reload, Quit };

  ServiceModule& svc;
  EventLoop loop;
  std::string name;  // the registered spelling: file names of the manager's line use it
  std::unique_ptr<ControlSocket> line;
  std::thread worker;
  std::string notifySocket;
  bool haveKelvaneGroup = false;
  gid_t kelvaneGid = 0;

  std::mutex mutex;  // guards everything below
  std::condition_variable wake;
  std::deque<Request> queue;
  bool stopQueued = false;
  bool reloadQueued = false;
  bool loopExitRequested = false;
  int exitCode = 0;
  ServiceStatus status;

  Impl(ServiceModule& s, EventLoop l) : svc(s), loop(std::move(l)) {}

  // --- status --------------------------------------------------------------------------

  uint32_t acceptedIn(ServiceState st) const {
    if (st != ServiceState::Running && st != ServiceState::Paused) return 0;
    return (svc.allowStop ? scm::kAcceptStop : 0) |
           (svc.allowPause ? scm::kAcceptPauseContinue : 0);
  }

  // Called with mutex held.
  void report(ServiceState st, uint32_t exit = 0) {
    status.state = st;
    status.controlsAccepted = acceptedIn(st);
    status.exitCode = exit;
    status.processId = st == ServiceState::Stopped ? 0 : getpid();
    status.waitHintMs =
        (st == ServiceState::Running || st == ServiceState::Stopped || st == ServiceState::Paused)
            ? 0
            : svc.waitHintMs;
    status.checkPoint = status.waitHintMs ? status.checkPoint + 1 : 0;
    svc.state_ = st;
    switch (st) {
      case ServiceState::Running:
        notify("READY=1\nSTATUS=Running");
        break;
      case ServiceState::StopPending:
        notify("STOPPING=1\nSTATUS=Stopping");
        break;
      case ServiceState::Paused:
        notify("STATUS=Paused");
        break;
      default:
        break;
    }
  }

  // systemd's readiness protocol (sd_notify), when systemd started us.
  void notify(const std::string& text) {
    if (notifySocket.empty()) return;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // A socket deeper than sockaddr_un holds is reached all the same, never a cut-off name.
    UnixSocketAddress sa;
    // Readiness is systemd's to judge: a status it misses fails the start by its own
    // time-out, which it reports.
    if (sa.setPath(notifySocket))
      (void)sendto(fd, text.data(), text.size(), MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&sa.addr), sa.len);
    ::close(fd);
  }

  void enqueue(Request r) {
    queue.push_back(r);
    wake.notify_all();
  }

  void endLoop(int code) {
    if (loopExitRequested) return;
    loopExitRequested = true;
    exitCode = code;
    if (loop.exit) loop.exit(code);
  }

  // --- requests (mutex held) -----------------------------------------------------------

  void requestStop() {
    if (stopQueued) return;
    switch (status.state) {
      case ServiceState::Running:
      case ServiceState::Paused:
      case ServiceState::PausePending:
      case ServiceState::ContinuePending:
        report(ServiceState::StopPending);
        [[fallthrough]];
      case ServiceState::StartPending:
        // A stop during start runs as soon as the start is done.
        stopQueued = true;
        enqueue(Request::Stop);
        break;
      default:
        break;
    }
  }

  // A reload goes to the service thread behind whatever is queued; one queued is enough for
  // any number of signals, and a service that is not running has nothing to reload.
  void requestReload() {
    if (stopQueued || reloadQueued) return;
    if (status.state != ServiceState::Running && status.state != ServiceState::Paused) return;
    reloadQueued = true;
    enqueue(Request::Reload);
  }

  int control(Control code, bool peerMayControl) {
    if (code == Control::Interrogate)
      return status.state == ServiceState::Stopped ? scmerr::ServiceNotActive : scmerr::Success;
    if (code != Control::Stop && code != Control::Pause && code != Control::Continue)
      return scmerr::InvalidServiceControl;
    if (!peerMayControl) return scmerr::AccessDenied;
    const ServiceState st = status.state;
    if (st == ServiceState::Stopped) return scmerr::ServiceNotActive;
    if (st != ServiceState::Running && st != ServiceState::Paused)
      return scmerr::ServiceCannotAcceptCtrl;
    switch (code) {
      case Control::Stop:
        if (!svc.allowStop) return scmerr::InvalidServiceControl;
        requestStop();
        return scmerr::Success;
      case Control::Pause:
        if (!svc.allowPause) return scmerr::InvalidServiceControl;
        if (st == ServiceState::Running) {
          report(ServiceState::PausePending);
          enqueue(Request::Pause);
        }
        return scmerr::Success;
      case Control::Continue:
        if (!svc.allowPause) return scmerr::InvalidServiceControl;
        if (st == ServiceState::Paused) {
          report(ServiceState::ContinuePending);
          enqueue(Request::Continue);
        }
        return scmerr::Success;
      default:
        return scmerr::InvalidServiceControl;
    }
  }

  // --- the service thread --------------------------------------------------------------

  // Runs one event; an exception fails the request and goes to the system log.
  bool call(const std::function<bool(ServiceModule&)>& event, bool absent, const char* what) {
    if (!event) return absent;
    try {
      return event(svc);
    } catch (const std::exception& e) {
      syslog(LOG_ERR, "%s: %s failed: %s", svc.name().c_str(), what, e.what());
    } catch (...) {
      syslog(LOG_ERR, "%s: %s failed", svc.name().c_str(), what);
    }
    return false;
  }

  void serviceThread() {
    for (;;) {
      Request r;
      {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [this] { return !queue.empty(); });
        r = queue.front();
        queue.pop_front();
      }
      switch (r) {
        case Request::Quit:
          return;
        case Request::Start: {
          bool started = call(svc.OnStart, true, "start");
          std::lock_guard<std::mutex> lock(mutex);
          if (started) {
            report(stopQueued ? ServiceState::StopPending : ServiceState::Running);
          } else {
            report(ServiceState::Stopped, scmerr::ServiceSpecificError);
            status.serviceExitCode = 1;
            endLoop(1);
          }
          break;
        }
        case Request::Stop: {
          {
            std::lock_guard<std::mutex> lock(mutex);
            stopQueued = false;
            if (status.state == ServiceState::Stopped) break;
            report(ServiceState::StopPending);
          }
          bool stopped = call(svc.OnStop, true, "stop");
          std::lock_guard<std::mutex> lock(mutex);
          if (stopped) {
            report(ServiceState::Stopped);
            endLoop(0);
          } else {
            report(ServiceState::Running);
          }
          break;
        }
        case Request::Pause: {
          bool paused = call(svc.OnPause, true, "pause");
          std::lock_guard<std::mutex> lock(mutex);
          if (status.state == ServiceState::PausePending)
            report(paused ? ServiceState::Paused : ServiceState::Running);
          break;
        }
        case Request::Reload: {
          ServiceState st;
          {
            std::lock_guard<std::mutex> lock(mutex);
            reloadQueued = false;
            st = status.state;
          }
          if ((st == ServiceState::Running || st == ServiceState::Paused) && svc.OnReload) {
            try {
              svc.OnReload(svc);
            } catch (const std::exception& e) {
              syslog(LOG_ERR, "%s: reload failed: %s", svc.name().c_str(), e.what());
            } catch (...) {
              syslog(LOG_ERR, "%s: reload failed", svc.name().c_str());
            }
          }
          break;
        }
        case Request::Continue: {
          bool continued = call(svc.OnContinue, true, "continue");
          std::lock_guard<std::mutex> lock(mutex);
          if (status.state == ServiceState::ContinuePending)
            report(continued ? ServiceState::Running : ServiceState::Paused);
          break;
        }
      }
    }
  }

  // --- the requests on the service's line (platform/service/control_socket.h) -----------

  // Who may send controls: root, the service's own user and the group kelvane (those who may
  // administer services); anyone may ask for the state.
  bool peerMayControl(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    if (cred.uid == 0 || cred.uid == geteuid()) return true;
    if (!haveKelvaneGroup) return false;
    if (cred.gid == kelvaneGid) return true;
    std::vector<gid_t> groups(64);
    socklen_t glen = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &glen) != 0) {
      if (errno != ERANGE) return false;
      groups.resize(glen / sizeof(gid_t) + 1);
      glen = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
      if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &glen) != 0) return false;
    }
    groups.resize(glen / sizeof(gid_t));
    return std::find(groups.begin(), groups.end(), kelvaneGid) != groups.end();
  }

  // Answers the one request of a connection; false when none has come yet.
  bool answer(int fd) {
    char buf[64];
    ssize_t n = recv(fd, buf, sizeof buf - 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    if (n <= 0) return true;  // gone, or failed: nothing to answer
    const std::string req(buf, static_cast<std::size_t>(n));
    int err = scmerr::InvalidParameter;
    ServiceStatus st;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (req == scm::channel::kQuery) {
        err = scmerr::Success;
      } else if (const std::optional<uint32_t> code = scm::channel::controlCode(req)) {
        err = control(static_cast<Control>(*code), peerMayControl(fd));
      }
      st = status;
    }
    std::string text = scm::channel::encodeAnswer(err, st);
    // The socket does not block: a peer that does not read loses its answer, nothing else.
    (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return true;
  }

  // Signals first: a stop (or a reload) never waits behind the socket's peers. The
  // dispatcher empties the pipe before the flags are read here.
  void takeSignals() {
    const bool stop = stopAsked.exchange(0) != 0;
    const bool reload = reloadAsked.exchange(0) != 0;
    if (!stop && !reload) return;
    std::lock_guard<std::mutex> lock(mutex);
    if (stop) requestStop();
    if (reload) requestReload();
  }

  // The service's line to the manager closes, and the signals go back.
  void release() {
    if (line) line->stop();
    line.reset();
    giveBackSignals(true);
  }

  int runService(bool foreground) {
    if (const char* ns = std::getenv("NOTIFY_SOCKET"); ns && *ns && !foreground) {
      notifySocket = ns;
      unsetenv("NOTIFY_SOCKET");  // not for the service's own children
    }
    if (group* g = getgrnam("kelvane")) {
      haveKelvaneGroup = true;
      kelvaneGid = g->gr_gid;
    }
    // Taken before anything else here, unless the program took them at its very start: a
    // signal from now on is a request, and one that came before is kept for the service.
    if (!claimSignals()) {
      std::fprintf(stderr, "%s: %s\n", svc.name().c_str(), systemErrorText(errno).c_str());
      return 1;
    }
    line = std::make_unique<ControlSocket>(
        name, [this](int fd) { return answer(fd); }, takenSignals.pipe[0],
        [this] { takeSignals(); });
    std::string why;
    if (!line->claim(why)) {
      std::fprintf(stderr, "%s: %s\n", svc.name().c_str(), why.c_str());
      release();
      return 1;
    }
    if (foreground)
      std::fprintf(stderr, "%s: running in the foreground; Ctrl+C or SIGTERM stops it\n",
                   svc.name().c_str());
    {
      std::lock_guard<std::mutex> lock(mutex);
      report(ServiceState::StartPending);
      enqueue(Request::Start);
    }
    if (!line->start()) {
      std::fprintf(stderr, "%s: %s\n", svc.name().c_str(), systemErrorText(errno).c_str());
      release();
      return 1;
    }
    worker = std::thread([this] { serviceThread(); });

    int code = loop.exec ? loop.exec() : 0;

    // The loop may also end for a reason of the program's own: the service stops first.
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (status.state != ServiceState::Stopped) {
        requestStop();
        loopExitRequested = true;  // nobody runs the loop any more
      }
      enqueue(Request::Quit);
    }
    worker.join();
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (status.state != ServiceState::Stopped) report(ServiceState::Stopped);
      if (exitCode) code = exitCode;
    }
    // The dispatcher answers "stopped" while OnDestroy runs, and ends only once the lock is
    // gone: a question then, or a connection it cuts off as it ends, finds the service
    // stopped, never not responding or seemingly starting.
    if (svc.OnDestroy) {
      try {
        svc.OnDestroy(svc);
      } catch (...) {
        syslog(LOG_ERR, "%s: destroy failed", svc.name().c_str());
      }
    }
    line->dropLock();
    release();
    return code;
  }

  // The reason of a failed install or uninstall: a machine hive that cannot be read is said
  // as such (and where it is), not as the refusal it leads to.
  static std::string failureText() {
    const std::string problem = hiveProblem(Hive::LocalMachine);
    if (!problem.empty()) return problem;
    // Which file refused, and why, where the manager knows it.
    return scm::lastErrorText();
  }

  // Brings the service to a stop before its registration goes, waiting at most
  // kUninstallStopTimeout; false (the service's error in lastError) when it will not stop.
  // *stopped: whether it ran and this stop ended it.
  static bool stopForRemoval(scm::ServiceHandle& s, bool& stopped) {
    const auto deadline = std::chrono::steady_clock::now() + kUninstallStopTimeout;
    bool asked = false;
    for (;;) {
      ServiceStatus st;
      if (!s.queryStatus(st)) return false;
      stopped = asked && st.state == ServiceState::Stopped;
      if (st.state == ServiceState::Stopped) return true;
      const bool settled = st.state == ServiceState::Running || st.state == ServiceState::Paused;
      if (asked && settled) {
        // It took the stop and stayed: its own answer is a refusal.
        scm::setLastError(scmerr::ServiceCannotAcceptCtrl);
        return false;
      }
      if (!asked && settled) {
        asked = true;
        if (!s.control(Control::Stop, &st) && scm::lastError() != scmerr::ServiceNotActive)
          return false;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        scm::setLastError(scmerr::ServiceRequestTimeout);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  int install(bool silent) {
    auto mgr = scm::Manager::open(scm::ManagerAccess::All);
    std::unique_ptr<scm::ServiceHandle> created;
    if (mgr) {
      scm::ServiceConfig c;
      c.displayName = svc.displayName();
      c.imagePath = '"' + programPath() + '"';
      c.type = scm::kTypeOwnProcess | (svc.interactive ? scm::kTypeInteractive : 0);
      c.startType = svc.startType;
      c.errorControl = svc.errorControl;
      created = mgr->createService(svc.name(), c);
    }
    if (!created) {
      if (!silent)
        std::fprintf(stderr, "Service \"%s\" failed to install with error: \"%s\"\n",
                     svc.name().c_str(), failureText().c_str());
      return 1;
    }
    if (!silent) std::printf("Service installed successfully\n");
    return 0;
  }

  int uninstall(bool silent) {
    auto mgr = scm::Manager::open(scm::ManagerAccess::All);
    std::unique_ptr<scm::ServiceHandle> s;
    if (mgr) s = mgr->openService(svc.name(), scm::access::All);
    bool stopped = false;
    bool ok = s && stopForRemoval(*s, stopped) && s->remove();
    if (!ok) {
      if (!silent)
        std::fprintf(stderr, "Service \"%s\" failed to uninstall with error: \"%s\"\n",
                     svc.name().c_str(), failureText().c_str());
      // The stop for the removal stays: the state it leaves is said.
      if (stopped && !silent)
        std::fprintf(stderr,
                     "Service \"%s\" was stopped for its removal and stays stopped; "
                     "\"kelvane-sc start %s\" starts it again.\n",
                     svc.name().c_str(), svc.name().c_str());
      return 1;
    }
    if (!silent) std::printf("Service uninstalled successfully\n");
    return 0;
  }
};

ServiceApplication::ServiceApplication(ServiceModule& service, EventLoop loop)
    : d(std::make_unique<Impl>(service, std::move(loop))) {}

ServiceApplication::~ServiceApplication() = default;

int ServiceApplication::run(int argc, const char* const* argv) {
  CommandLine cl = parseCommandLine(argc, argv);
  switch (cl.mode) {
    case CommandLine::Mode::Install:
      giveBackSignals(false);
      return d->install(cl.silent);
    case CommandLine::Mode::Uninstall:
      giveBackSignals(false);
      return d->uninstall(cl.silent);
    case CommandLine::Mode::Foreground:
      if (!scm::validServiceName(d->svc.name())) {
        giveBackSignals(false);
        return 1;
      }
      d->name = d->svc.name();
      return d->runService(true);
    case CommandLine::Mode::Run:
      break;
  }
  const char* launchedAs = std::getenv(scm::kServiceEnv);
  if (!launchedAs || !equalsNoCase(launchedAs, d->svc.name()) ||
      !scm::validServiceName(launchedAs)) {
    giveBackSignals(false);
    std::fprintf(stderr,
                 "%s: %s\nThis program runs as the service \"%s\": register it with -install "
                 "and start it with \"kelvane-sc start %s\", or run it with -foreground.\n",
                 d->svc.name().c_str(),
                 scm::errorText(scm::error::FailedServiceControllerConnect).c_str(),
                 d->svc.name().c_str(), d->svc.name().c_str());
    return 1;
  }
  d->name = launchedAs;
  return d->runService(false);
}

void takeSignalsEarly() {
  claimSignals();
}

void ServiceApplication::requestStop() {
  std::lock_guard<std::mutex> lock(d->mutex);
  d->requestStop();
}

}  // namespace platform::service
