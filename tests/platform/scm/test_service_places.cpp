// The service's places in the runtime folder, whatever becomes of them: under the running
// service, it is still the one found, asked and stopped, a second start is refused, and the
// places are there again a moment later; before it starts, nothing another user takes first
// keeps it from starting.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

namespace {

// Runs body as the user nobody in a process of its own, which holds what body made until
// the returned function is called: the process's exit status then.
std::function<int()> holdAsNobody(const std::function<bool()>& body) {
  int ready[2], done[2];
  const passwd* nobody = getpwnam("nobody");
  if (!nobody || pipe(ready) != 0 || pipe(done) != 0) return [] { return -1; };
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  const pid_t child = fork();
  if (child == 0) {
    ::close(ready[0]);
    ::close(done[1]);
    char c = setgid(gid) == 0 && setuid(uid) == 0 && body() ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(done[0], &c, 1);
    _exit(0);
  }
  char c = 'n';
  (void)!read(ready[0], &c, 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ::close(done[0]);
  const int release = done[1];
  return [child, release, c] {
    ::close(release);
    int status = 0;
    waitpid(child, &status, 0);
    return c == 'y' && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
}

}  // namespace

// What another user can take before the service starts keeps it from nothing: a read lock on
// a lock file left open to all (as an earlier build made it), or the service's own address.
// A process of another user at that address is never taken for the service.
TEST_F(ScmTest, NoOtherUserKeepsTheServiceFromStarting) {
  if (geteuid() != 0 || !getpwnam("nobody")) GTEST_SKIP() << "needs root and the user nobody";
  for (std::string d : {stage_.dir(), stage_.root()}) chmod(d.c_str(), 0755);
  const std::string services = platform::runtimeFolder("services");
  ASSERT_FALSE(services.empty());
  track("KvTestSvc");
  ASSERT_EQ(run({servicePath(), "-install", "-silent"}).rc, 0);
  struct Squat {
    const char* what;
    std::function<bool()> take;  // run as nobody
  };
  const std::string lock = services + "/KvTestSvc.lock";
  const Squat squats[] = {
      {"a read lock on the lock file",
       [&] {
         const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
         struct flock fl {};
         fl.l_type = F_RDLCK;
         fl.l_whence = SEEK_SET;
         return fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0;
       }},
      {"the service's own address",
       [] {
         platform::UnixSocketAddress sa;
         channel::setAbstractAddress(sa, "KvTestSvc");
         const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
         return fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&sa.addr), sa.len) == 0 &&
                listen(fd, 8) == 0;
       }},
  };
  for (const Squat& squat : squats) {
    SCOPED_TRACE(squat.what);
    std::ofstream(lock) << "";
    chmod(lock.c_str(), 0644);
    auto release = holdAsNobody(squat.take);
    // Nobody's process is never the service.
    Result q = sc({"query", "KvTestSvc"});
    EXPECT_NE(q.out.find("STATE: 1 STOPPED"), std::string::npos) << q.out;
    Result s = sc({"start", "KvTestSvc"});
    EXPECT_EQ(s.rc, 0) << s.out;
    const int pid = pidOf(s.out);
    q = sc({"query", "KvTestSvc"});
    EXPECT_NE(q.out.find("STATE: 4 RUNNING"), std::string::npos) << q.out;
    EXPECT_EQ(pidOf(q.out), pid);
    s = sc({"stop", "KvTestSvc"});
    EXPECT_EQ(s.rc, 0) << s.out;
    EXPECT_TRUE(waitFor([&] { return finished(pid); }));
    EXPECT_EQ(release(), 0) << "nobody could not take it";
    removeAll(stage_.root() + "/KvTestSvc.events");
  }
}
