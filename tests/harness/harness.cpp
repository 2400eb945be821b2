/*
 * Test helpers for processes, namespaces, ports and disks. Stage makes a temporary directory and
 * points the root and clock environment variables at it for its lifetime, restoring them and PATH
 * when destroyed. The clock file holds an offset and the time passed, and its changes are made
 * under an flock on a journal file beside it. PeerProcess spawns a program in its own process
 * group, polls it with waitpid and stops it with SIGTERM, then SIGKILL. The free functions fork
 * children to try namespaces, run commands with a timeout, shrink a folder to a tmpfs, and poll
 * ports.
 */
#include "tests/harness/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <utility>

// Passed to posix_spawn, so a peer inherits the current environment, including the stage's
// variables and any PATH change.
extern char** environ;

namespace kvtest {
namespace fs = std::filesystem;

namespace {
// had tells an unset variable from an empty one, so restoreEnv can unset it rather than set it
// empty.
std::string envOr(const char* name, bool& had) {
  const char* v = std::getenv(name);
  had = v != nullptr;
  return v ? v : "";
}
void restoreEnv(const char* name, bool had, const std::string& value) {
  if (had)
    setenv(name, value.c_str(), 1);
  else
    unsetenv(name);
}
}  // namespace

// Saves the earlier values before overwriting them. When mkdtemp fails, dir_ is the template path
// with its XXXXXX left in.
Stage::Stage() {
  oldRoot_ = envOr("KELVANE_ROOT", hadRoot_);
  oldClock_ = envOr("KELVANE_CLOCK", hadClock_);
  std::string tmpl = (fs::temp_directory_path() / "kvtest.XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  dir_ = made ? made : tmpl;
  fs::create_directories(root());
  setenv("KELVANE_ROOT", root().c_str(), 1);
  setenv("KELVANE_CLOCK", clockFile().c_str(), 1);
}

// Setting KVTEST_KEEP leaves the directory in place; removal errors are ignored through ec.
Stage::~Stage() {
  restoreEnv("KELVANE_ROOT", hadRoot_, oldRoot_);
  restoreEnv("KELVANE_CLOCK", hadClock_, oldClock_);
  if (pathChanged_) setenv("PATH", oldPath_.c_str(), 1);
  if (!std::getenv("KVTEST_KEEP")) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

namespace {

// The clock file's offset and time passed.
std::pair<long long, long long> readStageClock(const std::string& file) {
  // The file reads "offset [passed]". A missing file gives {0, 0}, and a lone offset gives a
  // passed time of 0.
  std::ifstream f(file);
  long long offset = 0, passed = 0;
  if (f >> offset && !(f >> passed)) passed = 0;
  return {offset, passed};
}

// The write goes to .tmp and is then renamed, so a reader sees the whole old file or the whole new
// one. For example, offset 5000 with nothing passed is written as "5000\n", and after
// passTimeMs(200) as "5200 200\n".
void writeStageClock(const std::string& file, long long offset, long long passed) {
  std::string tmp = file + ".tmp";
  {
    std::ofstream f(tmp, std::ios::trunc);
    f << offset;
    if (passed != 0) f << " " << passed;
    f << "\n";
  }
  std::rename(tmp.c_str(), file.c_str());
}

// Runs change under the lock the clock's own setters take (on its journal), so that a set of
// the service's and one of the test's never read the same file and one of them is lost. A
// setter holds it for a moment; one the test has halted mid-set is waited for 10 s at most.
template <class Change>
void underClockLock(const std::string& file, const Change& change) {
  // Tries 2000 times, 5 ms apart, which is 10 s. change runs whether or not the lock was taken,
  // and also when the journal cannot be opened.
  const int fd =
      ::open((file + ".journal").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  for (int tries = 0; fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && tries < 2000; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  change();
  if (fd >= 0) ::close(fd);  // releases the lock
}

}  // namespace

// Replaces the offset but keeps the time passed.
void Stage::setClockOffsetMs(long long ms) const {
  underClockLock(clockFile(),
                 [&] { writeStageClock(clockFile(), ms, readStageClock(clockFile()).second); });
}

// Moves the offset and the time passed forward together, under one lock, so another setter cannot
// slip between the read and the write.
void Stage::passTimeMs(long long ms) const {
  underClockLock(clockFile(), [&] {
    const auto [offset, passed] = readStageClock(clockFile());
    writeStageClock(clockFile(), offset + ms, passed + ms);
  });
}

// Writes an executable script into fakebin. PATH gets fakebin in front only on the first call,
// which also saves the old PATH for the destructor, so later programs are found through the same
// entry.
std::string Stage::addFakeProgram(const std::string& name, const std::string& script) {
  const std::string bin = dir_ + "/fakebin";
  fs::create_directories(bin);
  const std::string path = bin + "/" + name;
  {
    std::ofstream f(path, std::ios::trunc);
    f << script;
  }
  chmod(path.c_str(), 0755);
  const char* current = std::getenv("PATH");
  if (!pathChanged_) {
    oldPath_ = current ? current : "";
    pathChanged_ = true;
    setenv("PATH", (bin + ":" + oldPath_).c_str(), 1);
  }
  return path;
}

// Writes an executable script under the stage root; PATH is left alone.
std::string Stage::addStageProgram(const std::string& folder, const std::string& name,
                                   const std::string& script) {
  const std::string dir = root() + "/" + folder;
  fs::create_directories(dir);
  const std::string path = dir + "/" + name;
  {
    std::ofstream f(path, std::ios::trunc);
    f << script;
  }
  chmod(path.c_str(), 0755);
  return path;
}

// Reads only the offset, without taking the lock; a missing file gives 0.
long long Stage::clockOffsetMs() const {
  std::ifstream f(clockFile());
  long long v = 0;
  if (f) f >> v;
  return v;
}

// The child's exit status carries whether unshare succeeded; a failed fork or wait counts as no.
bool canUsePrivateNetwork() {
  // Try in a child so the caller's namespace is untouched.
  pid_t pid = fork();
  if (pid == 0) _exit(unshare(CLONE_NEWNET) == 0 ? 0 : 1);
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) < 0) return false;
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

bool enterPrivateNetwork() {
  if (unshare(CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "unshare(CLONE_NEWNET): %s\n", std::strerror(errno));
    return false;
  }
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  close(s);
  if (!ok) std::fprintf(stderr, "bringing lo up: %s\n", std::strerror(errno));
  return ok;
}

PeerProcess::~PeerProcess() {
  stop();
}

// A bare name is resolved through findProgram. stdin is /dev/null, stdout is appended to logFile
// (or /dev/null), and stderr duplicates stdout. status_ returns to -1 for the new run.
bool PeerProcess::start(const std::vector<std::string>& argv, const std::string& logFile) {
  if (argv.empty()) return false;
  std::string prog = argv[0].find('/') == std::string::npos ? findProgram(argv[0]) : argv[0];
  if (prog.empty()) return false;
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  std::string out = logFile.empty() ? "/dev/null" : logFile;
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  // Own process group, so stop() reaches whatever the peer forks.
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the group id equal to the child's pid, which is what kill(-pid_) in stop()
  // relies on.
  posix_spawnattr_setpgroup(&at, 0);
  int rc = posix_spawn(&pid_, prog.c_str(), &fa, &at, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  if (rc != 0) {
    pid_ = -1;
    return false;
  }
  status_ = -1;
  return true;
}

// Reaps without blocking; on exit it stores the status and clears pid_. A waitpid error also
// returns false but keeps pid_.
bool PeerProcess::running() {
  if (pid_ <= 0) return false;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = st;
    pid_ = -1;
    return false;
  }
  return r == 0;
}

// Polls every 10 ms and returns -1 if the peer is still running at the deadline. Otherwise it
// returns the exit code or 128 plus the signal, for example 143 after SIGTERM.
int PeerProcess::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    if (!running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (pid_ > 0) return -1;
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

// Gives the group 3 s to end after SIGTERM, then sends SIGKILL and blocks until the peer is
// reaped.
void PeerProcess::stop() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  kill(pid_, SIGTERM);
  if (wait(std::chrono::seconds(3)) < 0 && pid_ > 0) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
    status_ = st;
    pid_ = -1;
  }
}

bool waitForTcpPort(int port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool waitForUdpPort(int port, std::chrono::milliseconds timeout) {
  char hex[8];
  // The proc tables list the local port as four upper-case hex digits after the address; port 123
  // matches the suffix ":007B".
  std::snprintf(hex, sizeof hex, ":%04X", port);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
      std::ifstream f(table);
      std::string line;
      std::getline(f, line);
      while (std::getline(f, line)) {
        std::istringstream ls(line);
        std::string slot, local;
        ls >> slot >> local;
        if (local.size() >= 5 && local.compare(local.size() - 5, 5, hex) == 0) return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Searches PATH first, then the fixed system folders; the first executable found wins, and an
// empty string means none was found.
std::string findProgram(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::istringstream ps(path);
  std::string dir;
  while (std::getline(ps, dir, ':')) {
    if (dir.empty()) continue;
    std::string full = dir + "/" + name;
    if (access(full.c_str(), X_OK) == 0) return full;
  }
  return "";
}

// Maps "kind:port" to the socket inode; the example below gives "udp:123" → "1234". rfind(':')
// handles bracketed IPv6 addresses, and when IPv4 and IPv6 share a port the later line wins.
std::map<std::string, std::string> listeningSockets() {
  std::string out;
  runCommand({"ss", "-lntuHe"}, &out);
  std::map<std::string, std::string> socks;
  // "udp UNCONN 0 0 0.0.0.0:123 0.0.0.0:* ino:1234 sk:5 ...": kind, state, two queues, the
  // local address with its port, the peer, then the extras.
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::vector<std::string> f;
    for (std::string w; in >> w;) f.push_back(w);
    if (f.size() < 6) continue;
    const size_t colon = f[4].rfind(':');
    if (colon == std::string::npos) continue;
    for (size_t i = 6; i < f.size(); ++i) {
      if (f[i].rfind("ino:", 0) == 0) socks[f[0] + ":" + f[4].substr(colon + 1)] = f[i].substr(4);
    }
  }
  return socks;
}

// The child's stdout and stderr go into the pipe; dup2 clears O_CLOEXEC on fds 1 and 2, so they
// survive the exec. Exit 127 means execvp failed. Returns the exit code or 128 plus the signal, or
// -1 on timeout, with the output so far.
int runCommand(const std::vector<std::string>& argv, std::string* out,
               std::chrono::milliseconds timeout) {
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 1);
    dup2(pipefd[1], 2);
    int nul = open("/dev/null", O_RDONLY);
    dup2(nul, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pipefd[1]);
  std::string buf;
  char chunk[4096];
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Non-blocking, so the drain loop returns when the pipe is empty instead of waiting while the
  // child still runs.
  fcntl(pipefd[0], F_SETFL, O_NONBLOCK);
  int st = 0;
  bool done = false;
  while (!done) {
    ssize_t n;
    while ((n = read(pipefd[0], chunk, sizeof chunk)) > 0) buf.append(chunk, n);
    pid_t r = waitpid(pid, &st, WNOHANG);
    // One more drain after the child exits collects what it wrote just before exiting.
    if (r == pid) {
      while ((n = read(pipefd[0], chunk, sizeof chunk)) > 0) buf.append(chunk, n);
      done = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      close(pipefd[0]);
      if (out) *out = buf;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  close(pipefd[0]);
  if (out) *out = buf;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Both paths come from compile-time definitions.
std::string sourceDir() {
  return KVTEST_SOURCE_DIR;
}
std::string binaryDir() {
  return KVTEST_BINARY_DIR;
}

// In the child, mount propagation is made private in a new mount namespace, so the tmpfs of the
// given size covers folder only for f. Returns 77 when setup fails, 99 when f throws, otherwise
// f's result; -1 on a failed fork or wait, and 128 plus n for a signal.
int onSmallDisk(const std::string& folder, const char* size, const std::function<int()>& f) {
  fs::create_directories(folder);
  const pid_t pid = fork();
  if (pid == 0) {
    int rc = 99;
    const std::string options = std::string("size=") + size + ",mode=0700";
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
      _exit(77);
    try {
      rc = f();
    } catch (...) {
      // rc stays 99: the caller's check sees the throw.
    }
    _exit(rc);
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Appends 4 KiB blocks to filler until at most keep bytes would remain; with 10 MiB free and keep
// at 1 MiB that is 2304 blocks. Returns true without writing when space is already at or below
// keep, otherwise whether the flush succeeded.
bool fillUntil(const std::string& path, unsigned long long keep) {
  struct statvfs v {};
  if (statvfs(path.c_str(), &v) != 0) return false;
  const unsigned long long avail = static_cast<unsigned long long>(v.f_bavail) * v.f_frsize;
  if (avail <= keep) return true;
  std::ofstream fill(path + "/filler", std::ios::binary);
  const std::string block(4096, 'x');
  for (unsigned long long n = 0; n + keep < avail; n += block.size()) fill << block;
  return static_cast<bool>(fill.flush());
}

// Concatenates every file whose name starts with prefix, in directory iteration order; a missing
// folder gives an empty string.
std::string readLogFiles(const std::string& folder, const std::string& prefix) {
  std::string all;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.path().filename().string().rfind(prefix, 0) != 0) continue;
    std::ifstream in(e.path(), std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

// The second schedstat field is nanoseconds spent waiting on the run queue, converted here to
// milliseconds; 0 when it cannot be read.
long long runQueueWaitMs() {
  std::ifstream in("/proc/thread-self/schedstat");
  long long running = 0, waiting = 0;
  if (!(in >> running >> waiting)) return 0;
  return waiting / 1'000'000;
}

}  // namespace kvtest
