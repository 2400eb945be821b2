#pragma once
// The stage of the end-to-end tests that run the service's programs themselves (KelvaneSync,
// kelvane-sc): a private network, a stage, the built-in service control, where the programs
// and the service's log are, and no service of a test left running after it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "tests/harness/harness.h"

namespace servicetest {

class ServiceStageE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no network namespaces here";
    ASSERT_TRUE(kvtest::enterPrivateNetwork());
    stage_ = std::make_unique<kvtest::Stage>();
    // Never a real systemd unit from a test.
    setenv("KELVANE_SCM_BACKEND", "builtin", 1);
    sync_ = kvtest::binaryDir() + "/bin/KelvaneSync";
    sc_ = kvtest::binaryDir() + "/bin/kelvane-sc";
    logDir_ = stage_->dir() + "/Log";
  }

  void TearDown() override {
    // Whatever happened, no service of this test outlives it (a stopped one goes too).
    if (stage_ && servicePid_ > 0) {
      kill(servicePid_, SIGCONT);
      kill(servicePid_, SIGKILL);
    }
  }

  // The running service's open descriptors: each number with what it names.
  std::map<int, std::string> Descriptors() const {
    std::map<int, std::string> open;
    std::error_code ec;
    for (const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(servicePid_) + "/fd", ec)) {
      std::error_code gone;  // closed between the listing and the look: named empty
      open[std::atoi(e.path().filename().c_str())] =
          std::filesystem::read_symlink(e.path(), gone).string();
    }
    return open;
  }

  // Whether the service's descriptors stayed the same (the same numbers naming the same files)
  // for `span` within `within`: what its start, a reload or a switch of servers opens and
  // closes is over. A limit set from a look taken before that counts a descriptor about to be
  // closed as taken, or one about to be opened as free, and leaves more room, or less, than
  // meant. The span holds more than one pass of the client.
  bool DescriptorsAtRest(std::chrono::milliseconds span = std::chrono::milliseconds(2500),
                         std::chrono::milliseconds within = std::chrono::seconds(30)) {
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + within;
    auto last = Descriptors();
    auto since = clock::now();
    while (clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      auto now = Descriptors();
      if (now != last) {
        last = std::move(now);
        since = clock::now();
      } else if (clock::now() - since >= span) {
        return true;
      }
    }
    return false;
  }

  // The descriptor limit of the running service at its lowest free descriptor (and `room`
  // beyond it): the next one it asks for is refused. Returns the limit it had (all zero where
  // it could not be read).
  rlimit Starve(rlim_t room = 0) {
    const std::map<int, std::string> open = Descriptors();
    int lowest = 0;
    while (open.count(lowest)) ++lowest;
    rlimit was{};
    EXPECT_EQ(prlimit(servicePid_, RLIMIT_NOFILE, nullptr, &was), 0);
    const rlimit tight{static_cast<rlim_t>(lowest) + room, was.rlim_max};
    EXPECT_EQ(prlimit(servicePid_, RLIMIT_NOFILE, &tight, nullptr), 0);
    return was;
  }

  std::unique_ptr<kvtest::Stage> stage_;
  std::string sync_, sc_, logDir_;
  int servicePid_ = 0;  // the service a test started, once it knows it
};

}  // namespace servicetest
