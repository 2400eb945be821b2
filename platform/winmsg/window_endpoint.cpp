// The receiving side of window messages: a registered window's endpoint socket, the check of
// who sends, and delivery on the owner's event loop (or by pumping).
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/paths.h"
#include "platform/winmsg/endpoint_name.h"
#include "platform/winmsg/winmsg.h"

namespace platform::winmsg {

using namespace detail;
using Clock = std::chrono::steady_clock;

namespace {
// A sender that connected but has not sent its request yet gets this long, and no more than
// this many such senders wait at once (the oldest is dropped), so nobody can pin the
// receiver's descriptors.
constexpr auto kRequestWait = std::chrono::seconds(2);
constexpr std::size_t kMaxPending = 16;
// Connections the system holds until they are accepted, and as many are taken at a time.
constexpr int kListenBacklog = 64;

std::atomic<uint32_t> nextEndpointId{1};
// How many window ids an endpoint tries when the names of the first are taken by files that
// are not this user's.
constexpr int kNamesToTry = 16;

// A window id drawn at random (below the 10^9 a name may carry), never 0.
uint32_t unforeseenId() {
  uint32_t v = 0;
  if (getrandom(&v, sizeof v, 0) != ssize_t(sizeof v)) v = nextEndpointId++;
  return v % 999'999'999 + 1;
}

// Windows of this process, for SendMessage from the thread that owns one.
struct LocalWindow {
  std::thread::id owner;
  std::string className;
  std::function<intptr_t(const Message&)> dispatch;
};
std::recursive_mutex registryMutex;
std::map<uint32_t, LocalWindow> localEndpoints;  // guarded by registryMutex

// The endpoint files of this process, for the end by a signal: a program ended by a signal
// runs no destructor, and its endpoints would stay in the runtime folder. The handler removes
// them and then ends the program by the same signal, as it would have ended without one (with
// a core file where the signal makes one). It reads a fixed table, without locks or
// allocation; it is installed only over a signal's default action, never over a handler of
// the program's own (the service's stop and reload, a sanitizer's) or a signal it ignores.
struct EndpointFile {
  enum : int { Free, Writing, Ready };
  std::atomic<int> state{Free};
  char path[PATH_MAX];
};
constexpr std::size_t kEndpointFiles = 32;
EndpointFile endpointFiles[kEndpointFiles];
// Every signal whose default action ends the program (SIGKILL takes no handler).
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                                  SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                                  SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                                  SIGPROF, SIGIO,   SIGPWR,    SIGSYS};

void removeEndpointsAndEnd(int sig) {
  for (EndpointFile& f : endpointFiles)
    if (f.state.load(std::memory_order_acquire) == EndpointFile::Ready) unlink(f.path);
  signal(sig, SIG_DFL);
  raise(sig);  // delivered once the handler returns
}

void installEndingHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::vector<int> ending(std::begin(kEndingSignals), std::end(kEndingSignals));
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) ending.push_back(sig);
    for (int sig : ending) {
      struct sigaction now {};
      if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler != SIG_DFL ||
          (now.sa_flags & SA_SIGINFO))
        continue;
      struct sigaction act {};
      act.sa_handler = removeEndpointsAndEnd;
      sigemptyset(&act.sa_mask);
      act.sa_flags = SA_RESTART;
      sigaction(sig, &act, nullptr);
    }
  });
}

// The slot of the file, or -1 when the table is full (the file is then left to the next
// look-up of windows, which removes the endpoints of ended processes).
int rememberEndpointFile(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  installEndingHandlers();
  for (std::size_t i = 0; i < kEndpointFiles; ++i) {
    int expected = EndpointFile::Free;
    if (!endpointFiles[i].state.compare_exchange_strong(expected, EndpointFile::Writing)) continue;
    std::memcpy(endpointFiles[i].path, path.c_str(), path.size() + 1);
    endpointFiles[i].state.store(EndpointFile::Ready, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

void forgetEndpointFile(int slot) {
  if (slot >= 0) endpointFiles[slot].state.store(EndpointFile::Free, std::memory_order_release);
}
}  // namespace

struct WindowEndpoint::Impl {
  std::string className;
  Handler handler;
  Delivery delivery;
  Window win;
  std::string dir, fileName;
  int listenFd = -1;
  int fileSlot = -1;  // in the table the end by a signal reads
  int err = 0;
  std::string errText;
  std::thread::id owner = std::this_thread::get_id();
  bool quit = false;
  uid_t ownUid = geteuid();

  struct Pending {
    int fd;
    Clock::time_point deadline;
    QSocketNotifier* notifier = nullptr;
  };
  std::deque<Pending> pending;
  QSocketNotifier* listenNotifier = nullptr;

  intptr_t dispatch(const Message& m) {
    intptr_t r = 0;
    try {
      if (handler) r = handler(m);
    } catch (...) {
      // A handler's failure stays in this program; the sender gets 0.
      r = 0;
    }
    if (m.msg == WM_QUIT) {
      quit = true;
      if (delivery == Delivery::QtEventLoop && QCoreApplication::instance())
        QCoreApplication::exit(static_cast<int>(m.wParam));
    }
    return r;
  }

  static void reply(int fd, ReplyStatus status, intptr_t result) {
    MessageReply r{kReplyMagic, static_cast<uint32_t>(status), static_cast<int64_t>(result)};
    // A sender that gets no answer (it stopped waiting, or its socket is full) ends its wait
    // by its own time-out and says so: nothing more to tell it here.
    (void)::send(fd, &r, sizeof r, MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  // Reads and handles the request waiting on fd. False while it has not arrived yet; true
  // when fd is done with (handled, refused or broken) and may be closed.
  bool serve(int fd, int& handled) {
    std::vector<uint8_t> buf(sizeof(RequestHeader) + kMaxCopyData);
    ssize_t n = recv(fd, buf.data(), buf.size(), MSG_TRUNC | MSG_DONTWAIT);
    if (n < 0) return !(errno == EAGAIN || errno == EINTR);
    if (n == 0) return true;  // gone without a request
    // The request is read first even from a refused sender: closing on unread data would
    // lose the answer, and the sender would not learn why.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        (cred.uid != 0 && cred.uid != ownUid)) {
      reply(fd, ReplyStatus::Refused, 0);
      return true;
    }
    RequestHeader h{};
    if (static_cast<std::size_t>(n) < sizeof h || static_cast<std::size_t>(n) > buf.size()) {
      reply(fd, ReplyStatus::Malformed, 0);
      return true;
    }
    std::memcpy(&h, buf.data(), sizeof h);
    const std::size_t dataSize = static_cast<std::size_t>(n) - sizeof h;
    if (h.magic != kRequestMagic || h.version != kWireVersion || h.dataSize != dataSize ||
        (h.msg != WM_COPYDATA && dataSize != 0) ||
        (h.msg == WM_COPYDATA && (h.flags & kFlagPosted))) {
      reply(fd, ReplyStatus::Malformed, 0);
      return true;
    }
    Message m;
    m.msg = h.msg;
    m.wParam = static_cast<uintptr_t>(h.wParam);
    m.lParam = static_cast<intptr_t>(h.lParam);
    m.posted = h.flags & kFlagPosted;
    m.senderPid = cred.pid;
    m.senderUid = cred.uid;
    if (h.msg == WM_COPYDATA) {
      m.lParam = 0;
      m.copyDataId = static_cast<uintptr_t>(h.dwData);
      m.copyData.assign(buf.begin() + sizeof h, buf.begin() + n);
    }
    intptr_t r = dispatch(m);
    ++handled;
    if (!m.posted) reply(fd, ReplyStatus::Handled, r);
    return true;
  }

  void dropPending(std::size_t i) {
    if (pending[i].notifier) {
      pending[i].notifier->setEnabled(false);
      pending[i].notifier->deleteLater();
    }
    ::close(pending[i].fd);
    pending.erase(pending.begin() + static_cast<long>(i));
  }

  void sweep() {
    auto now = Clock::now();
    for (std::size_t i = 0; i < pending.size();) {
      if (pending[i].deadline <= now)
        dropPending(i);
      else
        ++i;
    }
  }

  // Takes every waiting connection in order; requests that are already there are handled at
  // once, so messages from one sender keep their order.
  int acceptAll() {
    int handled = 0;
    // As many as the backlog holds: connections that keep coming are taken on the next call
    // (the listening socket stays readable), not in one call that never ends.
    for (int taken = 0; taken < kListenBacklog; ++taken) {
      int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (serve(fd, handled)) {
        ::close(fd);
        continue;
      }
      if (pending.size() >= kMaxPending) dropPending(0);
      Pending p{fd, Clock::now() + kRequestWait, nullptr};
      if (delivery == Delivery::QtEventLoop) {
        p.notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
        QObject::connect(p.notifier, &QSocketNotifier::activated, [this, fd] { servePending(fd); });
      }
      pending.push_back(p);
    }
    sweep();
    return handled;
  }

  int servePending(int fd) {
    int handled = 0;
    auto it =
        std::find_if(pending.begin(), pending.end(), [fd](const Pending& p) { return p.fd == fd; });
    if (it == pending.end()) return 0;
    // Out of the list while its handler runs: a handler that runs a nested event loop
    // (a modal dialog) may come back here for other senders.
    Pending p = *it;
    pending.erase(it);
    if (p.notifier) p.notifier->setEnabled(false);
    if (serve(fd, handled)) {
      if (p.notifier) p.notifier->deleteLater();
      ::close(fd);
    } else {
      if (p.notifier) p.notifier->setEnabled(true);
      pending.push_back(p);
    }
    sweep();
    return handled;
  }

  // Bound and listening under a name no sender looks for, then renamed into place as
  // fileName: a sender that finds the window can always connect to it. 0, or the errno of
  // the step that failed (EINVAL: no socket of that name can be made), with nothing left.
  int placeEndpoint() {
    const std::string pendingName = "~" + fileName;
    UnixSocketAddress sa;
    listenFd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd < 0 || !sa.set(dir, pendingName)) return EINVAL;
    const std::string path = dir + "/" + fileName;
    const std::string pendingPath = dir + "/" + pendingName;
    unlink(pendingPath.c_str());  // left by an earlier process of the same id
    // Anyone may connect: the receiver itself tells who may send (SO_PEERCRED), and answers
    // a refused sender instead of leaving it waiting.
    if (bind(listenFd, reinterpret_cast<const sockaddr*>(&sa.addr), sa.len) != 0) {
      const int failure = errno;
      ::close(listenFd);
      listenFd = -1;
      return failure;
    }
    if (listen(listenFd, kListenBacklog) != 0 || chmod(pendingPath.c_str(), 0666) != 0 ||
        rename(pendingPath.c_str(), path.c_str()) != 0) {
      const int failure = errno;
      unlink(pendingPath.c_str());
      ::close(listenFd);
      listenFd = -1;
      return failure;
    }
    return 0;
  }

  bool open() {
    if (className.empty() || encodeName(className).size() > kMaxEncodedName) {
      err = error::InvalidParameter;
      errText = "invalid window class name";
      return false;
    }
    win.className = className;
    win.pid = getpid();
    if (dir = runtimeFolder("windows", &errText); dir.empty()) {
      err = error::AccessDenied;
      return false;
    }
    // A name another user's ended process left behind (same process id, same window id) in
    // the folder, which is sticky, is nobody else's to remove or replace: another id, then.
    // Past the first, an id nobody can foresee: another user may make names first at every
    // id a process of a given number will try in turn, but not at one drawn at random.
    int tries = 0;
    int failure = 0;
    do {
      win.id = tries == 0 ? nextEndpointId++ : unforeseenId();
      fileName = endpointFileName(win);
      // Known to the end by a signal before anyone can find it: a signal sent to a window
      // just found still takes its endpoint with it.
      forgetEndpointFile(fileSlot);
      fileSlot = rememberEndpointFile(dir + "/" + fileName);
      failure = placeEndpoint();
    } while ((failure == EADDRINUSE || failure == EPERM) && ++tries < kNamesToTry);
    const std::string path = dir + "/" + fileName;
    if (failure != 0) {
      forgetEndpointFile(fileSlot);
      fileSlot = -1;
    }
    if (failure == EINVAL) {
      err = error::InvalidParameter;
      errText = "cannot create the window endpoint in " + dir + ": " + systemErrorText(errno);
      return false;
    }
    if (failure != 0) {
      err = error::AccessDenied;
      errText = "cannot create the window endpoint " + path + ": " + systemErrorText(failure);
      // A folder that is not every user's, as the runtime folder makes it: whose it is, and
      // what makes it whole.
      if ((failure == EACCES || failure == EPERM) && !runtimeFixText().empty())
        errText += " (" + dir + " is " + placeText(dir) + "; " + runtimeFixText() + ")";
      return false;
    }
    if (delivery == Delivery::QtEventLoop) {
      listenNotifier = new QSocketNotifier(listenFd, QSocketNotifier::Read);
      QObject::connect(listenNotifier, &QSocketNotifier::activated, [this] { acceptAll(); });
    }
    return true;
  }

  ~Impl() {
    delete listenNotifier;
    for (auto& p : pending) {
      delete p.notifier;
      ::close(p.fd);
    }
    if (listenFd >= 0) {
      ::close(listenFd);
      if (!fileName.empty() && err == 0) unlink((dir + "/" + fileName).c_str());
    }
    forgetEndpointFile(fileSlot);
  }
};

WindowEndpoint::WindowEndpoint(const std::string& className, Handler handler, Delivery delivery)
    : d(std::make_unique<Impl>()) {
  d->className = className;
  d->handler = std::move(handler);
  d->delivery = delivery;
  if (d->open()) {
    std::lock_guard<std::recursive_mutex> lock(registryMutex);
    Impl* impl = d.get();
    localEndpoints[d->win.id] = {d->owner, d->className,
                                 [impl](const Message& m) { return impl->dispatch(m); }};
  }
  setLastError(d->err);
}

WindowEndpoint::~WindowEndpoint() {
  std::lock_guard<std::recursive_mutex> lock(registryMutex);
  localEndpoints.erase(d->win.id);
  d.reset();
}

bool WindowEndpoint::isOpen() const {
  return d->err == 0 && d->listenFd >= 0;
}
std::string WindowEndpoint::errorText() const {
  return d->errText;
}
Window WindowEndpoint::window() const {
  return isOpen() ? d->win : Window{};
}
bool WindowEndpoint::quitReceived() const {
  return d->quit;
}

int WindowEndpoint::pump(std::chrono::milliseconds timeout) {
  if (!isOpen()) return 0;
  int handled = 0;
  auto deadline = Clock::now() + timeout;
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({d->listenFd, POLLIN, 0});
    for (auto& p : d->pending) fds.push_back({p.fd, POLLIN, 0});
    int wait = 0;
    if (handled == 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    int r = poll(fds.data(), fds.size(), wait);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    std::vector<int> ready;
    for (std::size_t i = 1; i < fds.size(); ++i)
      if (fds[i].revents) ready.push_back(fds[i].fd);
    for (int fd : ready) handled += d->servePending(fd);
    if (fds[0].revents) handled += d->acceptAll();
    d->sweep();
    // Senders that never pause do not hold the owner past its time: the rest waits for the
    // next call.
    if (Clock::now() >= deadline) break;
  }
  return handled;
}

namespace detail {

bool tryDirectCall(const Window& w, const Message& m, intptr_t* result) {
  if (w.pid != getpid()) return false;
  std::lock_guard<std::recursive_mutex> lock(registryMutex);
  auto it = localEndpoints.find(w.id);
  if (it == localEndpoints.end()) return false;
  if (it->second.owner != std::this_thread::get_id() || it->second.className != w.className)
    return false;
  Message local = m;
  local.senderPid = getpid();
  local.senderUid = geteuid();
  intptr_t r = it->second.dispatch(local);
  if (result) *result = r;
  setLastError(error::Success);
  return true;
}

}  // namespace detail
}  // namespace platform::winmsg
