// The running service's places in the runtime folder, whatever becomes of them under it: the
// service is still the one found, asked and stopped, a second start is refused, and the
// places are there again a moment later.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/core/paths.h"
#include "platform/scm/channel.h"
#include "tests/platform/scm/scm_fixture.h"

using namespace platform::scm;
using namespace scmtest;
using namespace std::chrono_literals;

namespace {

// What is done to the runtime folder under the running service (an administrator's clean-up,
// a boot script, tmpfiles): each row once, with a service of its own.
struct Change {
  const char* what;
  std::function<void(const std::string& run)> apply;
};

void removeAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

const Change kChanges[] = {
    {"the runtime folder removed", [](const std::string& run) { removeAll(run); }},
    {"its services folder removed", [](const std::string& run) { removeAll(run + "/services"); }},
    {"its socket file removed",
     [](const std::string& run) { removeAll(run + "/services/KvTestSvc.sock"); }},
    {"its lock file removed",
     [](const std::string& run) { removeAll(run + "/services/KvTestSvc.lock"); }},
    {"its socket file replaced by a plain file",
     [](const std::string& run) {
       removeAll(run + "/services/KvTestSvc.sock");
       std::ofstream(run + "/services/KvTestSvc.sock") << "not a socket";
     }},
};

bool isSocket(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

TEST_F(ScmTest, TheRunningServiceStaysTheOneWhateverBecomesOfItsFiles) {
  const std::string runDir = platform::runtimeDirPath();
  track("KvTestSvc");
  ASSERT_EQ(run({servicePath(), "-install", "-silent"}).rc, 0);
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.what);
    Result s = sc({"start", "KvTestSvc"});
    ASSERT_EQ(s.rc, 0) << s.out;
    const int pid = pidOf(s.out);
    ASSERT_GT(pid, 0);

    change.apply(runDir);
    // At once, before the service has made anything again: it is found where it cannot be
    // removed.
    Result q = sc({"query", "KvTestSvc"});
    EXPECT_EQ(q.rc, 0) << q.out;
    EXPECT_NE(q.out.find("STATE: 4 RUNNING"), std::string::npos) << q.out;
    EXPECT_EQ(pidOf(q.out), pid) << q.out;
    Result again = sc({"start", "KvTestSvc"});
    EXPECT_EQ(again.rc, 1) << again.out;
    EXPECT_NE(again.out.find("already running"), std::string::npos) << again.out;
    // A second instance started by other means refuses, naming the one that runs.
    setenv(kServiceEnv, "KvTestSvc", 1);
    Result second = run({servicePath(), "--name", "KvTestSvc"});
    unsetenv(kServiceEnv);
    EXPECT_EQ(second.rc, 1);
    EXPECT_NE(second.out.find("already running (process " + std::to_string(pid) + ")"),
              std::string::npos)
        << second.out;

    // A moment later its files are there again, the lock held by the same process.
    EXPECT_TRUE(waitFor(
        [&] {
          return isSocket(runDir + "/services/KvTestSvc.sock") &&
                 channel::writeLockHolder(runDir + "/services/KvTestSvc.lock") == pid;
        },
        10s));
    q = sc({"query", "KvTestSvc"});
    EXPECT_EQ(pidOf(q.out), pid) << q.out;

    s = sc({"stop", "KvTestSvc"});
    EXPECT_EQ(s.rc, 0) << s.out;
    EXPECT_NE(s.out.find("STATE: 1 STOPPED"), std::string::npos) << s.out;
    EXPECT_TRUE(waitFor([&] { return finished(pid); }));
    EXPECT_EQ(channel::lockHolder("KvTestSvc"), 0);
    removeAll(stage_.root() + "/KvTestSvc.events");
  }
}
