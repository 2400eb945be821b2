#pragma once
// A second network beside the test's own (10.77.0.1 here, 10.77.0.2 there), for a proxy whose
// outside is a real interface and a time server that is not on this machine's loopback.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/harness.h"

namespace socksfix {

// A second network beside the test's own, joined by a veth pair: 10.77.0.1 here,
// 10.77.0.2 there. Sockets for it are made on a thread that enters it.
class PeerNetwork {
 public:
  bool Start() {
    if (!holder_.start({"unshare", "-n", "sleep", "120"})) return false;
    const std::string mine = NsId("/proc/self/ns/net");
    const std::string path = "/proc/" + std::to_string(holder_.pid()) + "/ns/net";
    for (int i = 0; i < 200 && (NsId(path).empty() || NsId(path) == mine); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (NsId(path) == mine) return false;
    const std::string pid = std::to_string(holder_.pid());
    auto there = [&](std::vector<std::string> cmd) {
      cmd.insert(cmd.begin(), {"nsenter", "-t", pid, "-n"});
      return kvtest::runCommand(cmd) == 0;
    };
    return kvtest::runCommand({"ip", "link", "add", "kvnc0", "type", "veth", "peer", "name",
                               "kvnc1", "netns", pid}) == 0 &&
           kvtest::runCommand({"ip", "addr", "add", "10.77.0.1/24", "dev", "kvnc0"}) == 0 &&
           kvtest::runCommand({"ip", "link", "set", "kvnc0", "up"}) == 0 &&
           there({"ip", "addr", "add", "10.77.0.2/24", "dev", "kvnc1"}) &&
           there({"ip", "link", "set", "kvnc1", "up"}) && there({"ip", "link", "set", "lo", "up"});
  }
  // Runs `make` inside the second network (for sockets to be created there).
  template <typename F>
  void Inside(F make) {
    std::thread t([&] {
      int fd = open(("/proc/" + std::to_string(holder_.pid()) + "/ns/net").c_str(), O_RDONLY);
      if (fd >= 0 && setns(fd, CLONE_NEWNET) == 0) make();
      if (fd >= 0) close(fd);
    });
    t.join();
  }

 private:
  static std::string NsId(const std::string& path) {
    char buf[64] = {};
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }
  kvtest::PeerProcess holder_;
};

}  // namespace socksfix
