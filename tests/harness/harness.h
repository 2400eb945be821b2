#pragma once
// What the tests share: a private stage (KELVANE_ROOT and KELVANE_CLOCK in a fresh folder),
// a private network namespace with loopback up, and real peer programs that are always
// stopped, whatever the test does.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kvtest {

// A fresh folder for this test with KELVANE_ROOT=<dir>/root and KELVANE_CLOCK=<dir>/clock
// set in the environment; removed (and the variables restored) when it goes.
class Stage {
 public:
  Stage();
  ~Stage();
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;
  const std::string& dir() const { return dir_; }
  std::string root() const { return dir_ + "/root"; }
  std::string clockFile() const { return dir_ + "/clock"; }
  // Writes the simulated clock's offset in milliseconds (the time passed stays).
  void setClockOffsetMs(long long ms) const;
  long long clockOffsetMs() const;
  // Lets ms pass on the stage at once: its system time and its monotonic clock both move
  // ahead by ms, in one write, as if the programs had been waiting that long.
  void passTimeMs(long long ms) const;
  // Puts a program of the given shell script first in PATH (as <dir>/fakebin/<name>), so a
  // test meets it instead of the machine's own; PATH is restored when the stage goes.
  std::string addFakeProgram(const std::string& name, const std::string& script);
  // Puts a program of the given shell script into a folder of the stage's own root
  // ("usr/sbin"), where the platform looks for the machine's tools on a stage.
  std::string addStageProgram(const std::string& folder, const std::string& name,
                              const std::string& script);

 private:
  std::string dir_;
  std::string oldRoot_, oldClock_, oldPath_;
  bool hadRoot_ = false, hadClock_ = false, pathChanged_ = false;
};

// Moves this process (and every thread and child it starts from now on) into a new network
// namespace with only loopback, brought up. Call it first in a test, before any thread.
// False (with a message on stderr) when the system refuses (no privilege).
bool enterPrivateNetwork();
// True when this process may create network namespaces; e2e tests skip otherwise.
bool canUsePrivateNetwork();
// The first statement of a test that needs a network of its own: skipped where the system
// allows no namespace, failed where entering one fails.
#define ENTER_PRIVATE_NETWORK()                                                   \
  do {                                                                            \
    if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no network namespaces"; \
    ASSERT_TRUE(kvtest::enterPrivateNetwork());                                   \
  } while (0)

// A real program started for a test and stopped whatever happens (SIGTERM, then SIGKILL).
class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  // Starts argv[0] (looked up in PATH) with its output to logFile (or /dev/null).
  bool start(const std::vector<std::string>& argv, const std::string& logFile = "");
  void stop();
  bool running();
  pid_t pid() const { return pid_; }
  // Exit status after stop()/wait; -1 while unknown.
  int wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// Waits until something listens on 127.0.0.1:port (TCP) or the deadline passes.
bool waitForTcpPort(int port, std::chrono::milliseconds timeout);
// Waits until a UDP port is bound on loopback (checked through /proc/net/udp).
bool waitForUdpPort(int port, std::chrono::milliseconds timeout);
// The sockets listening in this network namespace, as `ss` shows them: "tcp:37" -> inode.
std::map<std::string, std::string> listeningSockets();
// Full path of a program in PATH (or /usr/sbin, /sbin), empty when it is not installed.
std::string findProgram(const std::string& name);
// Runs a command to completion and returns its exit status; output into *out when given.
int runCommand(const std::vector<std::string>& argv, std::string* out = nullptr,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));
// Folder of the source tree's test data, and of the built programs.
std::string sourceDir();
std::string binaryDir();

// Runs f in a forked child with a mount namespace of its own and a file system of the given
// size ("1m") on folder, so the machine's own mounts never change: f's result is the exit
// status (99 when it throws), 77 when the system allows no mount namespace.
int onSmallDisk(const std::string& folder, const char* size, const std::function<int()>& f);
// Fills the file system of path (with a file "filler" in it) until about keep bytes are left.
bool fillUntil(const std::string& path, unsigned long long keep);

// The service's log files in folder whose names start with prefix ("c" the client's, "s" the
// server's, "" all), one after another; empty while the folder is not there.
std::string readLogFiles(const std::string& folder, const std::string& prefix);

// How long the calling thread has waited, runnable, for a processor (ms): time a loaded
// machine takes from it, which says nothing of what the thread itself waits for. A bound on
// real time that the thread's own work must keep takes the growth of this off.
long long runQueueWaitMs();

}  // namespace kvtest
