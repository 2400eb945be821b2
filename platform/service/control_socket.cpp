#include "platform/service/control_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <vector>

#include "platform/core/paths.h"
#include "platform/core/unix_socket_address.h"
#include "platform/scm/channel.h"

namespace platform::service {

namespace {

using Clock = std::chrono::steady_clock;

// How long a connection on the service's socket may take to send its request. A request
// follows the connect at once; a peer that sends nothing is dropped after this.
constexpr auto kPeerTimeout = std::chrono::milliseconds(250);
// Connections waiting for their request at one time. Each costs a descriptor of the
// service's; beyond this the oldest one goes, so no number of idle peers can starve the
// service or keep a new request out.
constexpr std::size_t kMaxPeers = 64;
// A listener the service cannot accept on (descriptor limit) rests this long.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// The poll list: the wake pipe, the signals' pipe, the socket file's listener and the
// abstract address's, then the peers.
constexpr std::size_t kFixedFds = 4;

std::string alreadyRunning(int pid) {
  std::string why = "an instance of the service is already running";
  if (pid > 0) why += " (process " + std::to_string(pid) + ")";
  return why;
}

}  // namespace

struct ControlSocket::Dispatch {
  struct Peer {
    int fd;
    Clock::time_point deadline;
  };
  std::deque<Peer> peers;  // oldest first
  Clock::time_point listenRestsUntil{};
  Clock::time_point checkAt{};
  // The dispatcher's own descriptors: copies in its own table, or duplicates where it could
  // not have one. A lock it took again after its file was removed is its own too.
  int wake = -1, signals = -1, listen = -1, abstract = -1, lock = -1;
  bool ownTable = false;
  // A descriptor kept in reserve: when the process has used up its descriptors (a flood of
  // clients on its servers), it is given up for the one connection that asks for the state
  // or a stop, and taken back once that is answered. Whoever asks is still answered.
  int reserve = -1;
  std::vector<pollfd> fds;
  void keepReserve() {
    if (reserve < 0) reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  void closeOldest() {
    ::close(peers.front().fd);
    peers.pop_front();
  }
};

ControlSocket::ControlSocket(std::string name, std::function<bool(int fd)> answer, int signalPipe,
                             std::function<void()> takeSignals)
    : name_(std::move(name)),
      answer_(std::move(answer)),
      signals_(signalPipe),
      takeSignals_(std::move(takeSignals)) {}

ControlSocket::~ControlSocket() {
  stop();
}

// --- the places ----------------------------------------------------------------------------

bool ControlSocket::takeLock(int& fd, std::string& why) const {
  if (runtimeFolder("services", &why).empty()) return false;
  const std::string path = scm::channel::lockPath(name_);
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The service's alone: a lock file others could open is a lock others could hold.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && (!S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
      ::close(fd);
      fd = -1;
      errno = EEXIST;
    }
    if (fd < 0) {
      const int err = errno;
      if ((err == ELOOP || err == EISDIR || err == EEXIST || err == ENXIO) && moveAside(path))
        continue;
      why = "cannot open " + path + ": " + systemErrorText(err);
      return false;
    }
    // A lock file that an earlier build made open to all.
    fchmod(fd, 0600);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &fl) == 0) return true;
    fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    const bool reader = fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type == F_RDLCK;
    ::close(fd);
    fd = -1;
    // A service takes a write lock; a read lock is someone's who opened the file while anyone
    // could, and it keeps no service from starting: the file is made anew.
    if (!reader || attempt > 1) {
      why = reader ? "cannot lock " + path + ": held by process " + std::to_string(fl.l_pid)
                   : alreadyRunning(fl.l_pid);
      return false;
    }
    unlink(path.c_str());
  }
  return false;
}

bool ControlSocket::moveAside(const std::string& path) const {
  // Whatever stands at one of the service's own names in its folder and is not its file (a
  // folder, a link, another user's file) goes aside under a name of its own, nothing of it
  // lost: only the folder's owner could have put it there. (No log line: this runs on the
  // dispatcher too, whose descriptor table is not the one the system log's socket is in.)
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  const std::string aside = path + ".in-the-way." + std::to_string(st.st_ino);
  return rename(path.c_str(), aside.c_str()) == 0;
}

int ControlSocket::openSocketFile(Place& at) const {
  // Bound and listening under a name no client looks for, then renamed into place: a client
  // that finds the file can always connect, and a stale file is replaced whole.
  const std::string dir = runtimeDirPath() + "/services";
  const std::string file = name_ + ".sock", pendingName = "~" + file;
  const std::string path = dir + "/" + file, pending = dir + "/" + pendingName;
  unlink(pending.c_str());
  UnixSocketAddress sa;
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  struct stat st {};
  const auto placed = [&] {
    if (rename(pending.c_str(), path.c_str()) == 0) return true;
    return (errno == EISDIR || errno == ENOTEMPTY) && moveAside(path) &&
           rename(pending.c_str(), path.c_str()) == 0;
  };
  if (fd < 0 || !sa.set(dir, pendingName) ||
      bind(fd, reinterpret_cast<const sockaddr*>(&sa.addr), sa.len) != 0 ||
      listen(fd, SOMAXCONN) != 0 || chmod(pending.c_str(), 0666) != 0 || !placed() ||
      stat(path.c_str(), &st) != 0) {
    const int err = errno;
    unlink(pending.c_str());
    if (fd >= 0) ::close(fd);
    errno = err;
    return -1;
  }
  at = {st.st_dev, st.st_ino};
  return fd;
}

bool ControlSocket::claim(std::string& why) {
  if (!takeLock(lockFd_, why)) return false;
  struct stat st {};
  if (fstat(lockFd_, &st) == 0) lockAt_ = {st.st_dev, st.st_ino};
  std::remove(scm::channel::pidPath(name_).c_str());
  // The address no one can remove: held by another instance, this one is the second.
  UnixSocketAddress own;
  scm::channel::setAbstractAddress(own, name_);
  abstractFd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (abstractFd_ >= 0 &&
      (bind(abstractFd_, reinterpret_cast<const sockaddr*>(&own.addr), own.len) != 0 ||
       listen(abstractFd_, SOMAXCONN) != 0)) {
    const int err = errno;
    ::close(abstractFd_);
    abstractFd_ = -1;
    if (err == EADDRINUSE) {
      const int holder = scm::channel::abstractHolder(name_);
      if (holder > 0) {
        why = alreadyRunning(holder);
        return false;
      }
      // Someone who cannot be the service took the name first: the service runs all the
      // same, found by its files alone.
      syslog(LOG_WARNING,
             "%s: another user's process holds the service's own address; it is found by its "
             "files in %s alone",
             name_.c_str(), runtimeDirPath().c_str());
    }
  }
  const std::string path = scm::channel::socketPath(name_);
  listenFd_ = openSocketFile(socketAt_);
  if (listenFd_ < 0) {
    why = "cannot open " + path + ": " + systemErrorText(errno);
    return false;
  }
  return true;
}

void ControlSocket::dropLock() {
  if (lockFd_ < 0) return;
  std::remove(scm::channel::pidPath(name_).c_str());
  ::close(lockFd_);
  lockFd_ = -1;
}

void ControlSocket::checkPlaces(Dispatch& d) {
  const auto now = Clock::now();
  if (now < d.checkAt) return;
  d.checkAt = now + kPlacesCheck;
  struct stat st {};
  const std::string lockPath = runtimeDirPath() + "/services/" + name_ + ".lock";
  if (lstat(lockPath.c_str(), &st) != 0 || st.st_dev != lockAt_.dev || st.st_ino != lockAt_.ino) {
    // Tried again at the next look when it cannot be had (a second instance that started
    // meanwhile holds it until it finds this one at the address it cannot take).
    int fd = -1;
    std::string why;
    if (takeLock(fd, why) && fstat(fd, &st) == 0) {
      if (d.lock >= 0) ::close(d.lock);
      d.lock = fd;
      lockAt_ = {st.st_dev, st.st_ino};
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
  const std::string socketPath = runtimeDirPath() + "/services/" + name_ + ".sock";
  if (stat(socketPath.c_str(), &st) != 0 || st.st_dev != socketAt_.dev ||
      st.st_ino != socketAt_.ino) {
    Place at;
    const int fd = openSocketFile(at);
    if (fd >= 0) {
      ::close(d.listen);
      d.listen = fd;
      socketAt_ = at;
    }
  }
}

// --- the dispatcher ------------------------------------------------------------------------

bool ControlSocket::start() {
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  dispatcher_ = std::thread([this] { dispatcherThread(); });
  return true;
}

void ControlSocket::stop() {
  if (dispatcher_.joinable()) {
    char c = 'q';
    // A wake-up fails only where one is already waiting or no one is left to wake.
    (void)!write(wake_[1], &c, 1);
    dispatcher_.join();
  }
  dropLock();
  for (int* fd : {&listenFd_, &abstractFd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void ControlSocket::keepOwnTable(Dispatch& d) {
  // No signal handler runs on this thread: the handlers write to descriptors of the
  // process's table, which is not this thread's.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  d.wake = wake_[0];
  d.signals = signals_;
  // A table of its own: whatever the other threads open, the descriptors this thread needs
  // for a connection are its own. What it keeps moves up out of the way, so the lowest
  // numbers are free for connections: a limit lowered under the process later still leaves
  // them below it.
  if (unshare(CLONE_FILES) == 0) {
    d.ownTable = true;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const int high = static_cast<int>(std::clamp<rlim_t>(limit.rlim_cur, 64, 1024)) - 32;
    const auto moveUp = [high](int fd) {
      if (fd < 0) return -1;
      const int moved = fcntl(fd, F_DUPFD_CLOEXEC, high);
      return moved >= 0 ? moved : fd;
    };
    d.wake = moveUp(d.wake);
    d.signals = moveUp(d.signals);
    d.listen = moveUp(listenFd_);
    d.abstract = moveUp(abstractFd_);
    std::vector<int> keep{0, 1, 2, d.wake, d.signals, d.listen, d.abstract};
    std::sort(keep.begin(), keep.end());
    int from = 0;
    for (int fd : keep) {
      if (fd < from) continue;
      if (fd > from) close_range(static_cast<unsigned>(from), static_cast<unsigned>(fd - 1), 0);
      from = fd + 1;
    }
    close_range(static_cast<unsigned>(from), ~0u, 0);
    return;
  }
  // Where the system allows no table of its own (a sandbox), the process's descriptors serve,
  // and the reserve makes room.
  d.listen = listenFd_ >= 0 ? fcntl(listenFd_, F_DUPFD_CLOEXEC, 0) : -1;
  d.abstract = abstractFd_ >= 0 ? fcntl(abstractFd_, F_DUPFD_CLOEXEC, 0) : -1;
}

int ControlSocket::preparePoll(Dispatch& d, Clock::time_point now, bool listening) const {
  d.fds.clear();
  d.fds.push_back({d.wake, POLLIN, 0});
  d.fds.push_back({d.signals, POLLIN, 0});
  d.fds.push_back({listening ? d.listen : -1, POLLIN, 0});
  d.fds.push_back({listening ? d.abstract : -1, POLLIN, 0});
  // poll takes no more descriptors than the process may have open: peers beyond that are
  // looked at every few milliseconds instead, so a limit lowered under the process never
  // stops the loop.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  bool unpolled = false;
  for (const Dispatch::Peer& p : d.peers) {
    if (d.fds.size() >= limit.rlim_cur) {
      unpolled = true;
      break;
    }
    d.fds.push_back({p.fd, POLLIN, 0});
  }
  auto wakeAt = d.checkAt;
  if (unpolled) wakeAt = std::min(wakeAt, now + std::chrono::milliseconds(10));
  if (!d.peers.empty()) wakeAt = std::min(wakeAt, d.peers.front().deadline);
  if (!listening) wakeAt = std::min(wakeAt, d.listenRestsUntil);
  return static_cast<int>(std::max<long long>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - now).count() + 1));
}

void ControlSocket::answerHeld(Dispatch& d) {
  std::deque<Dispatch::Peer> waiting;
  for (std::size_t i = 0; i < d.peers.size(); ++i) {
    Dispatch::Peer& p = d.peers[i];
    const bool polled = kFixedFds + i < d.fds.size();
    if ((!polled || d.fds[kFixedFds + i].revents) && answer_(p.fd))
      ::close(p.fd);
    else
      waiting.push_back(p);
  }
  d.peers.swap(waiting);
}

bool ControlSocket::makeRoom(Dispatch& d, int listener, int shortage) {
  // The system says so before it looks for a connection: room is made only for one that
  // waits, never at the cost of a peer whose request is on its way.
  pollfd waiting{listener, POLLIN, 0};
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

void ControlSocket::acceptNew(Dispatch& d, int listener) {
  // Most connections carry their request already and are done at once. A turn takes no more
  // than the backlog holds, so a signal is looked at again soon.
  for (int taken = 0; taken < 128; ++taken) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      const int shortage = errno;
      const bool outOfRoom =
          shortage == EMFILE || shortage == ENFILE || shortage == ENOBUFS || shortage == ENOMEM;
      if (outOfRoom && makeRoom(d, listener, shortage)) continue;
      break;
    }
    if (answer_(fd)) {
      ::close(fd);
      d.keepReserve();
      continue;
    }
    if (d.peers.size() >= kMaxPeers) d.closeOldest();
    d.peers.push_back({fd, Clock::now() + kPeerTimeout});
  }
}

// One thread serves every connection at once: connections that have sent their request are
// answered as they come, the others wait side by side until their time is up. However many
// peers connect and stay silent, a request that arrives is answered within one turn of the
// loop, and a signal within the same turn.
void ControlSocket::dispatcherThread() {
  Dispatch d;
  keepOwnTable(d);
  d.checkAt = Clock::now() + kPlacesCheck;
  for (;;) {
    d.keepReserve();
    const auto now = Clock::now();
    const bool listening = now >= d.listenRestsUntil;
    const int timeoutMs = preparePoll(d, now, listening);
    const int r = poll(d.fds.data(), d.fds.size(), timeoutMs);
    if (r < 0) {
      // Nothing ends the loop but the wake-up: a poll that fails (no memory for it) is tried
      // again a moment later.
      char c;
      if (read(d.wake, &c, 1) == 1) break;
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (d.fds[0].revents) break;
    if (d.fds[1].revents) {
      // Emptied before the requests are read, so a signal that comes in between wakes the
      // next turn.
      char got[256];
      while (read(d.signals, got, sizeof got) > 0) {
      }
      takeSignals_();
    }
    answerHeld(d);
    if (listening && d.fds[2].revents) acceptNew(d, d.listen);
    if (listening && d.fds[3].revents) acceptNew(d, d.abstract);
    while (!d.peers.empty() && d.peers.front().deadline <= Clock::now()) d.closeOldest();
    checkPlaces(d);
  }
  // A lock taken again goes first, as the claimed one did: nobody who asks from now on
  // finds the service starting.
  if (d.lock >= 0) ::close(d.lock);
  for (Dispatch::Peer& p : d.peers) ::close(p.fd);
  for (int fd : {d.reserve, d.listen, d.abstract})
    if (fd >= 0) ::close(fd);
}

}  // namespace platform::service
