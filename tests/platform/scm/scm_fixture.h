#pragma once
// What the service-control tests share: a stage, the built programs, kelvane-sc runs and a
// clean-up that leaves no detached service behind.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/unix_socket_address.h"
#include "platform/scm/channel.h"
#include "platform/scm/scm.h"
#include "tests/harness/harness.h"

namespace scmtest {

inline std::string bin(const std::string& program) {
  return kvtest::binaryDir() + "/bin/" + program;
}
inline std::string servicePath() {
  return bin("kvtest-service");
}

struct Result {
  int rc = -1;
  std::string out;
};

inline Result run(const std::vector<std::string>& argv,
                  std::chrono::milliseconds timeout = std::chrono::seconds(40)) {
  Result r;
  r.rc = kvtest::runCommand(argv, &r.out, timeout);
  return r;
}

inline Result sc(const std::vector<std::string>& args) {
  std::vector<std::string> argv{bin("kelvane-sc")};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

// Long enough for a sanitized service's exit (its leak check) on a loaded machine: a wait
// that ends well is over at once.
inline bool waitFor(const std::function<bool()>& pred,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

inline bool alive(int pid) {
  return pid > 0 && platform::scm::channel::processStartTime(pid).has_value();
}

// Whether every thread of the process has come to a halt on a stop signal. kill() only asks
// for it: a process that waits for a processor stops later, and answers meanwhile.
inline bool haltedBySignal(int pid) {
  std::error_code ec;
  int threads = 0;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream f(task.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The state follows the command name, which is in parentheses and may hold any byte.
    const auto end = stat.rfind(')');
    if (end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] != 'T') return false;
    ++threads;
  }
  return !ec && threads > 0;
}

// The "PID: n" of a kelvane-sc answer.
inline int pidOf(const std::string& out) {
  auto at = out.find("PID: ");
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 5);
}

// How many times this process has been copied by fork: launching or asking a program copies
// nothing of its caller, since a copy holds every thread of a large caller (the panel).
inline int processCopies() {
  static std::atomic<int> copies{0};
  static std::once_flag counting;
  std::call_once(counting, [] { pthread_atfork([] { ++copies; }, nullptr, nullptr); });
  return copies;
}

using namespace std::chrono_literals;

// Local users who connect to a service's socket and send nothing: each thread holds one
// connection until the service drops it, then connects again at once.
class IdlePeers {
 public:
  IdlePeers(const std::string& service, int threads) {
    for (int i = 0; i < threads; ++i)
      threads_.emplace_back([this, service] {
        while (!stop_) {
          int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
          platform::UnixSocketAddress sa;
          if (fd < 0 || !sa.set(platform::scm::channel::servicesDir(), service + ".sock") ||
              connect(fd, reinterpret_cast<const sockaddr*>(&sa.addr), sa.len) != 0) {
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_for(1ms);
            continue;
          }
          connects_++;
          for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) != 0 || stop_) break;
          }
          ::close(fd);
        }
      });
  }
  ~IdlePeers() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  int connects() const { return connects_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> connects_{0};
  std::vector<std::thread> threads_;
};

class ScmTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("KELVANE_SCM_BACKEND", "builtin", 1); }
  void TearDown() override {
    // Whatever the test did, no service process outlives it.
    for (const auto& name : services_) {
      int pid = platform::scm::channel::lockHolder(name);
      if (!pid) pid = platform::scm::channel::launchedProcess(name);
      if (pid > 0) kill(pid, SIGKILL);
    }
  }

  std::string events(const std::string& name = "KvTestSvc") const {
    std::ifstream f(stage_.root() + "/" + name + ".events");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  // Whether the test program, run once in this test, has ended its run: its process is gone,
  // or it has written its last event. A sanitized build's leak check at exit holds the
  // process after that, for many seconds on a loaded machine.
  bool finished(int pid, const std::string& name = "KvTestSvc") const {
    return !alive(pid) || events(name).find("exit ") != std::string::npos;
  }

  // Registers a service running the test program with the given arguments.
  std::unique_ptr<platform::scm::ServiceHandle> create(
      const std::string& args = "", const std::string& name = "KvTestSvc",
      platform::scm::StartType start = platform::scm::StartType::Auto) {
    services_.push_back(name);
    auto mgr = platform::scm::Manager::open(platform::scm::ManagerAccess::All);
    if (!mgr) return nullptr;
    platform::scm::ServiceConfig c;
    c.displayName = "Kelvane test service";
    c.imagePath = "\"" + servicePath() + "\" --name " + name + (args.empty() ? "" : " " + args);
    c.startType = start;
    return mgr->createService(name, c);
  }

  platform::scm::ServiceState stateOf(platform::scm::ServiceHandle& s, int* pid = nullptr) {
    platform::scm::ServiceStatus st;
    EXPECT_TRUE(s.queryStatus(st));
    if (pid) *pid = st.processId;
    return st.state;
  }

  void track(const std::string& name) { services_.push_back(name); }

  kvtest::Stage stage_;
  std::vector<std::string> services_;
};

}  // namespace scmtest
