#pragma once
// The stage of the end-to-end tests that run the service's programs themselves (KelvaneSync,
// kelvane-sc): a private network, a stage, the built-in service control, where the programs
// and the service's log are, and no service of a test left running after it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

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

  // The descriptor limit of the running service at its lowest free descriptor (and `room`
  // beyond it): the next one it asks for is refused. Returns the limit it had (all zero where
  // it could not be read).
  rlimit Starve(rlim_t room = 0) {
    std::set<int> open;
    for (const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(servicePid_) + "/fd"))
      open.insert(std::atoi(e.path().filename().c_str()));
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
