#include "platform/scm/channel.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/core/paths.h"
#include "platform/core/unix_socket_address.h"
#include "platform/core/wait_left.h"
#include "platform/files/files.h"
#include "platform/flatindex/text_hash.h"

namespace platform::scm::channel {

std::string servicesDir() {
  std::string dir = runtimeDir() + "/services";
  forceDirectories(dir, 0755);
  return dir;
}

std::string socketPath(const std::string& name) {
  return servicesDir() + "/" + name + ".sock";
}
std::string lockPath(const std::string& name) {
  return servicesDir() + "/" + name + ".lock";
}
std::string pidPath(const std::string& name) {
  return servicesDir() + "/" + name + ".pid";
}

std::optional<uint32_t> controlCode(const std::string& request) {
  const std::string head = std::string(kControl) + " ";
  if (request.size() <= head.size() || request.compare(0, head.size(), head) != 0)
    return std::nullopt;
  // The number as the manager writes it: no leading zero.
  if (request[head.size()] == '0' && request.size() > head.size() + 1) return std::nullopt;
  uint64_t code = 0;
  for (size_t i = head.size(); i < request.size(); ++i) {
    const char c = request[i];
    if (c < '0' || c > '9') return std::nullopt;
    code = code * 10 + static_cast<uint64_t>(c - '0');
    if (code > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(code);
}

std::string encodeAnswer(int error, const ServiceStatus& s) {
  std::ostringstream out;
  out << error << ' ' << static_cast<uint32_t>(s.state) << ' ' << s.controlsAccepted << ' '
      << s.exitCode << ' ' << s.serviceExitCode << ' ' << s.checkPoint << ' ' << s.waitHintMs << ' '
      << s.processId;
  return out.str();
}

bool decodeAnswer(const std::string& text, int& error, ServiceStatus& s) {
  std::istringstream in(text);
  uint32_t state = 0;
  ServiceStatus r;
  int e = 0;
  if (!(in >> e >> state >> r.controlsAccepted >> r.exitCode >> r.serviceExitCode >> r.checkPoint >>
        r.waitHintMs >> r.processId))
    return false;
  if (state < static_cast<uint32_t>(ServiceState::Stopped) ||
      state > static_cast<uint32_t>(ServiceState::Paused))
    return false;
  r.state = static_cast<ServiceState>(state);
  error = e;
  s = r;
  return true;
}

void setAbstractAddress(UnixSocketAddress& sa, const std::string& name) {
  // A fixed key: every process must come to the same name. What is hashed is no secret; the
  // hash only keeps the name short whatever the folder's path.
  platform::TextHash h(platform::TextHash::Key{0x4b656c76616e6553ull, 0x6572766963657321ull});
  char ns[64] = {};
  const ssize_t n = readlink("/proc/self/ns/mnt", ns, sizeof ns - 1);
  const std::string key =
      std::string(ns, static_cast<std::size_t>(n > 0 ? n : 0)) + '\n' + runtimeDirPath() + '\n';
  for (unsigned char c : key) h.add(c);
  for (unsigned char c : name) h.add(static_cast<unsigned char>(std::tolower(c)));
  char text[40];
  std::snprintf(text, sizeof text, "@kelvane-%016llx", static_cast<unsigned long long>(h.finish()));
  sa.setPath(text);
}

bool trustedPeer(int fd, int* pid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  if (cred.uid != 0 && cred.uid != geteuid()) return false;
  if (pid) *pid = cred.pid;
  return true;
}

namespace {

// A connection to the service at one of its addresses, not blocking. NoListener when nobody
// takes it (or, at the abstract address, only a process that cannot be the service); Timeout
// when the listener's queue stayed full until the deadline. At the abstract address a full
// queue tells nothing of whose it is, and anyone may hold one there that never takes a
// connection: nobody listens there, then.
Reach connectTo(int fd, const UnixSocketAddress& sa, bool abstract,
                std::chrono::steady_clock::time_point deadline) {
  while (connect(fd, reinterpret_cast<const sockaddr*>(&sa.addr), sa.len) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN && !abstract && std::chrono::steady_clock::now() < deadline) {
      usleep(5000);
      continue;
    }
    return errno == EAGAIN && !abstract ? Reach::Timeout : Reach::NoListener;
  }
  return !abstract || trustedPeer(fd) ? Reach::Answered : Reach::NoListener;
}

// One request and its answer at one of the service's addresses.
Reach askAt(const UnixSocketAddress& sa, bool abstract, const std::string& request, int& error,
            ServiceStatus& status, std::chrono::steady_clock::time_point deadline) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Reach::NoListener;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (const Reach r = connectTo(fd, sa, abstract, deadline); r != Reach::Answered) return r;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size()))
    return Reach::NoListener;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, waitLeftMs(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return Reach::Unanswered;
    char buf[256];
    ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Closed without an answer: the process is on its way out.
    if (n <= 0) return Reach::NoListener;
    buf[n] = 0;
    return decodeAnswer(buf, error, status) ? Reach::Answered : Reach::NoListener;
  }
}

}  // namespace

Reach ask(const std::string& name, const std::string& request, int& error, ServiceStatus& status,
          std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  UnixSocketAddress sa;
  if (sa.set(servicesDir(), name + ".sock")) {
    const Reach r = askAt(sa, false, request, error, status, deadline);
    if (r != Reach::NoListener) return r;
  }
  // No socket file, or nobody at it: the process may still run, its file gone.
  UnixSocketAddress own;
  setAbstractAddress(own, name);
  return askAt(own, true, request, error, status, deadline);
}

int abstractHolder(const std::string& name) {
  UnixSocketAddress sa;
  setAbstractAddress(sa, name);
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return 0;
  int pid = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&sa.addr), sa.len) != 0 ||
      !trustedPeer(fd, &pid))
    pid = 0;
  ::close(fd);
  return pid;
}

namespace {
// The services' folder without making it: looking for a running service makes nothing.
std::string servicesPath() {
  return runtimeDirPath() + "/services";
}
}  // namespace

int writeLockHolder(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  // "1: POSIX  ADVISORY  WRITE 1234 00:1a:42 0 EOF"; a waiter's line has "->" after the number.
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream in(line);
    std::string number, type, advisory, access, pid, at;
    if (!(in >> number >> type >> advisory >> access >> pid >> at)) continue;
    if (type == "POSIX" && access == "WRITE" && at == file) return std::atoi(pid.c_str());
  }
  return 0;
}

int lockHolder(const std::string& name) {
  const std::string path = servicesPath() + "/" + name + ".lock";
  int holder = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // F_GETLK asks without taking the lock, so a service that starts meanwhile never finds
    // its lock busy because someone looked.
    if (fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type == F_WRLCK) holder = fl.l_pid;
    ::close(fd);
  } else if (errno == EACCES) {
    // The lock file is the service's alone: the kernel's table tells who holds it.
    holder = writeLockHolder(path);
  }
  return holder ? holder : abstractHolder(name);
}

std::string runningService(const std::string& name) {
  std::string found;
  if (DIR* dir = ::opendir(servicesPath().c_str())) {
    const std::string suffix = ".lock";
    while (dirent* e = ::readdir(dir)) {
      std::string file = e->d_name;
      if (file.size() != name.size() + suffix.size() ||
          file.compare(name.size(), suffix.size(), suffix) != 0)
        continue;
      std::string spelled = file.substr(0, name.size());
      if (!std::equal(
              spelled.begin(), spelled.end(), name.begin(),
              [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); }))
        continue;
      if (lockHolder(spelled) > 0) {
        found = spelled;
        break;
      }
    }
    ::closedir(dir);
  }
  // Its lock file gone with the runtime folder, the service still holds its own address.
  if (found.empty() && abstractHolder(name) > 0) found = name;
  return found;
}

std::optional<unsigned long long> processStartTime(int pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return std::nullopt;
  auto paren = line.rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  std::istringstream in(line.substr(paren + 1));
  std::string field;
  // After the command: state is field 3, start time field 22.
  std::string state;
  in >> state;
  if (state == "Z" || state == "X") return std::nullopt;
  for (int i = 4; i < 22; ++i) in >> field;
  unsigned long long start = 0;
  if (!(in >> start)) return std::nullopt;
  return start;
}

bool writeLaunched(const std::string& name, int pid) {
  auto start = processStartTime(pid);
  return writeFileAtomic(pidPath(name),
                         std::to_string(pid) + ' ' + std::to_string(start ? *start : 0) + '\n');
}

int launchedProcess(const std::string& name) {
  std::ifstream f(pidPath(name));
  int pid = 0;
  unsigned long long start = 0;
  if (!(f >> pid >> start)) return 0;
  auto now = processStartTime(pid);
  return now && *now == start ? pid : 0;
}

}  // namespace platform::scm::channel
