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

// How long a connection on the service's socket may take to send its request. A request
// follows the connect at once; a peer that sends nothing is dropped after this.
constexpr auto kPeerTimeout = std::chrono::milliseconds(250);
// Connections waiting for their request at one time. Each costs a descriptor of the
// service's; beyond this the oldest one goes, so no number of idle peers can starve the
// service or keep a new request out.
constexpr std::size_t kMaxPeers = 64;
// A listener the service cannot accept on (descriptor limit) rests this long.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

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
  int lockFd = -1, listenFd = -1;
  int signalRead = -1;  // the read end of the signals' pipe
  int wakePipe[2] = {-1, -1};
  std::thread dispatcher, worker;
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

  // --- the dispatcher --------------------------------------------------------------------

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

  // Signals first: a stop (or a reload) never waits behind the socket's peers. The pipe is
  // emptied before the flags are read, so a signal that comes in between wakes the next turn.
  void takeSignals() {
    char got[256];
    while (read(signalRead, got, sizeof got) > 0) {
    }
    const bool stop = stopAsked.exchange(0) != 0;
    const bool reload = reloadAsked.exchange(0) != 0;
    if (!stop && !reload) return;
    std::lock_guard<std::mutex> lock(mutex);
    if (stop) requestStop();
    if (reload) requestReload();
  }

  using Clock = std::chrono::steady_clock;
  struct Peer {
    int fd;
    Clock::time_point deadline;
  };
  // What the dispatcher holds from one turn of its loop to the next.
  struct Dispatch {
    std::deque<Peer> peers;  // oldest first
    Clock::time_point listenRestsUntil{};
    // A descriptor kept in reserve: when the process has used up its descriptors (a flood of
    // clients on its servers), it is given up for the one connection that asks for the state
    // or a stop, and taken back once that is answered. Whoever asks is still answered.
    int reserve = -1;
    std::vector<pollfd> fds;  // the wake pipe, the signal pipe, the listener, then the peers
    void keepReserve() {
      if (reserve < 0) reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    void closeOldest() {
      ::close(peers.front().fd);
      peers.pop_front();
    }
  };

  // Fills the turn's poll list; the poll's time-out in milliseconds, -1 for none.
  int preparePoll(Dispatch& d, Clock::time_point now, bool listening) const {
    d.fds.clear();
    d.fds.push_back({wakePipe[0], POLLIN, 0});
    d.fds.push_back({signalRead, POLLIN, 0});
    d.fds.push_back({listening ? listenFd : -1, POLLIN, 0});
    for (const Peer& p : d.peers) d.fds.push_back({p.fd, POLLIN, 0});
    auto wakeAt = Clock::time_point::max();
    if (!d.peers.empty()) wakeAt = d.peers.front().deadline;
    if (listenFd >= 0 && !listening) wakeAt = std::min(wakeAt, d.listenRestsUntil);
    if (wakeAt == Clock::time_point::max()) return -1;
    return static_cast<int>(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - now).count() + 1));
  }

  // Requests of the connections already held.
  void answerHeld(Dispatch& d) {
    std::deque<Peer> waiting;
    for (std::size_t i = 0; i < d.peers.size(); ++i) {
      Peer& p = d.peers[i];
      if (d.fds[3 + i].revents && answer(p.fd))
        ::close(p.fd);
      else
        waiting.push_back(p);
    }
    d.peers.swap(waiting);
  }

  // The listener could not take a connection for want of descriptors or memory (shortage,
  // the errno): true when room was made for it.
  bool makeRoom(Dispatch& d, int shortage) {
    // The system says so before it looks for a connection: room is made only for one that
    // waits, never at the cost of a peer whose request is on its way.
    pollfd waiting{listenFd, POLLIN, 0};
    if (poll(&waiting, 1, 0) <= 0) return false;
    // Out of descriptors: the reserve or an idle peer makes room, or the listener rests a
    // moment instead of waking the loop at once again.
    if (d.reserve >= 0 && (shortage == EMFILE || shortage == ENFILE)) {
      ::close(d.reserve);
      d.reserve = -1;
      return true;
    }
    if (!d.peers.empty()) {
      d.closeOldest();
      return true;
    }
    d.listenRestsUntil = Clock::now() + kAcceptPause;
    return false;
  }

  // New connections: most carry their request already and are done at once. A turn takes
  // no more than the backlog holds, so a signal is looked at again soon.
  void acceptNew(Dispatch& d) {
    for (int taken = 0; taken < 128; ++taken) {
      int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        const int shortage = errno;
        const bool outOfRoom =
            shortage == EMFILE || shortage == ENFILE || shortage == ENOBUFS || shortage == ENOMEM;
        if (outOfRoom && makeRoom(d, shortage)) continue;
        break;
      }
      if (answer(fd)) {
        ::close(fd);
        d.keepReserve();
        continue;
      }
      if (d.peers.size() >= kMaxPeers) d.closeOldest();
      d.peers.push_back({fd, Clock::now() + kPeerTimeout});
    }
  }

  // Silent peers whose time is up.
  static void dropExpired(Dispatch& d) {
    const auto later = Clock::now();
    while (!d.peers.empty() && d.peers.front().deadline <= later) d.closeOldest();
  }

  // One thread serves every connection of the socket at once: connections that have sent
  // their request are answered as they come, the others wait side by side until their
  // time is up. However many peers connect and stay silent, a request that arrives is
  // answered within one turn of the loop, and a signal within the same turn.
  void dispatcherThread() {
    Dispatch d;
    for (;;) {
      d.keepReserve();
      const auto now = Clock::now();
      const bool listening = listenFd >= 0 && now >= d.listenRestsUntil;
      const int timeoutMs = preparePoll(d, now, listening);
      int r = poll(d.fds.data(), d.fds.size(), timeoutMs);
      if (r < 0 && errno != EINTR) return;
      if (r < 0) continue;
      if (d.fds[0].revents) break;
      if (d.fds[1].revents) takeSignals();
      answerHeld(d);
      if (listening && d.fds[2].revents) acceptNew(d);
      dropExpired(d);
    }
    for (Peer& p : d.peers) ::close(p.fd);
    if (d.reserve >= 0) ::close(d.reserve);
  }

  // --- set-up and tear-down --------------------------------------------------------------

  // Takes the service's lock and opens its socket; false when another instance runs.
  bool claim(std::string& why) {
    std::string lockPath = scm::channel::lockPath(name);
    lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (lockFd < 0) {
      why = "cannot open " + lockPath + ": " + systemErrorText(errno);
      return false;
    }
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(lockFd, F_SETLK, &fl) != 0) {
      why = "an instance of the service is already running";
      return false;
    }
    std::remove(scm::channel::pidPath(name).c_str());
    std::string sockPath = scm::channel::socketPath(name);
    unlink(sockPath.c_str());
    UnixSocketAddress sa;
    listenFd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd < 0 || !sa.set(scm::channel::servicesDir(), name + ".sock") ||
        bind(listenFd, reinterpret_cast<const sockaddr*>(&sa.addr), sa.len) != 0 ||
        listen(listenFd, SOMAXCONN) != 0) {
      why = "cannot open " + sockPath + ": " + systemErrorText(errno);
      return false;
    }
    // Everyone may ask for the state; who may control is checked per request.
    chmod(sockPath.c_str(), 0666);
    return true;
  }

  // The lock and the launch record go before the socket, which answers "stopped", closes:
  // whoever asks in between never sees a process that seems to be starting.
  void dropLock() {
    if (lockFd < 0) return;
    std::remove(scm::channel::pidPath(name).c_str());
    ::close(lockFd);
    lockFd = -1;
  }

  void release() {
    giveBackSignals(true);
    signalRead = -1;
    dropLock();
    if (listenFd >= 0) ::close(listenFd);
    listenFd = -1;
    for (int i = 0; i < 2; ++i)
      if (wakePipe[i] >= 0) ::close(wakePipe[i]);
    wakePipe[0] = wakePipe[1] = -1;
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
    signalRead = takenSignals.pipe[0];
    std::string why;
    if (!claim(why)) {
      std::fprintf(stderr, "%s: %s\n", svc.name().c_str(), why.c_str());
      release();
      return 1;
    }
    if (pipe2(wakePipe, O_CLOEXEC) != 0) {
      std::fprintf(stderr, "%s: %s\n", svc.name().c_str(), systemErrorText(errno).c_str());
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
    worker = std::thread([this] { serviceThread(); });
    dispatcher = std::thread([this] { dispatcherThread(); });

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
    dropLock();
    char c = 'q';
    (void)!write(wakePipe[1], &c, 1);
    dispatcher.join();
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
  static bool stopForRemoval(scm::ServiceHandle& s) {
    const auto deadline = std::chrono::steady_clock::now() + kUninstallStopTimeout;
    bool asked = false;
    for (;;) {
      ServiceStatus st;
      if (!s.queryStatus(st)) return false;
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
    bool ok = s && stopForRemoval(*s) && s->remove();
    if (!ok) {
      if (!silent)
        std::fprintf(stderr, "Service \"%s\" failed to uninstall with error: \"%s\"\n",
                     svc.name().c_str(), failureText().c_str());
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
