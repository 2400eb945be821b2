// The systemd backend: the unit it writes (checked by systemd-analyze where it is installed),
// the systemctl calls it makes and how it reads systemd's states, against a stand-in
// systemctl first in PATH (no systemd runs here). And the service program's side of it:
// telling systemd when it is ready and when it stops.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>

#include "platform/core/unix_socket_address.h"
#include "platform/registry/registry.h"
#include "tests/platform/scm/scm_fixture.h"

using namespace platform::scm;
using namespace scmtest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Records every call in "calls"; answers "show" from the file "show", or, when the process
// named in "main" has ended, as systemd does then; "start" exits with the number in
// "start-exit" when it exists, else moves the unit to activating.
constexpr const char* kFakeSystemctl = R"SH(#!/bin/sh
dir=$(dirname "$0")
echo "$*" >> "$dir/calls"
ended() {
  [ -f "$dir/main" ] || return 1
  state=$(sed 's/.*) //' "/proc/$(cat "$dir/main")/stat" 2>/dev/null | cut -c1)
  [ -z "$state" ] || [ "$state" = Z ]
}
case "$1" in
  show)
    if ended; then
      printf 'LoadState=loaded\nActiveState=inactive\nSubState=dead\nMainPID=0\n'
    elif [ -f "$dir/show" ]; then cat "$dir/show"; else
      printf 'LoadState=not-found\nActiveState=inactive\nSubState=dead\nMainPID=0\n'; fi ;;
  start)
    if [ -f "$dir/start-said" ]; then cat "$dir/start-said" >&2; fi
    if [ -f "$dir/start-exit" ]; then exit "$(cat "$dir/start-exit")"; fi
    printf 'LoadState=loaded\nActiveState=activating\nSubState=start\nMainPID=4242\n' > "$dir/show" ;;
esac
exit 0
)SH";

class SystemdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KELVANE_SCM_BACKEND", "systemd", 1);
    fakeDir_ = stage_.dir() + "/fake bin";
    fs::create_directories(fakeDir_);
    std::ofstream(fakeDir_ + "/systemctl") << kFakeSystemctl;
    chmod((fakeDir_ + "/systemctl").c_str(), 0755);
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (fakeDir_ + ":" + oldPath_).c_str(), 1);
    // The program under a path with a blank, as installation folders often are.
    programDir_ = stage_.dir() + "/Kelvane Sync";
    fs::create_directories(programDir_);
    fs::create_symlink(servicePath(), programDir_ + "/kv service");
  }
  void TearDown() override { setenv("PATH", oldPath_.c_str(), 1); }

  std::string calls() const { return slurp(fakeDir_ + "/calls"); }
  void clearCalls() const { std::remove((fakeDir_ + "/calls").c_str()); }
  void systemdSays(const std::string& active, int pid) const {
    std::ofstream(fakeDir_ + "/show")
        << "LoadState=loaded\nActiveState=" << active << "\nSubState=x\nMainPID=" << pid << "\n";
  }
  static std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static ServiceState stateOf(ServiceHandle& s) {
    ServiceStatus st;
    EXPECT_TRUE(s.queryStatus(st));
    return st.state;
  }
  std::string unitPath(const std::string& name) const {
    return stage_.root() + "/systemd/system/" + name + ".service";
  }
  std::unique_ptr<ServiceHandle> create(const std::string& name,
                                        StartType start = StartType::Auto) {
    auto mgr = Manager::open(ManagerAccess::All);
    if (!mgr) return nullptr;
    EXPECT_STREQ(mgr->backendName(), "systemd");
    ServiceConfig c;
    c.displayName = "Kelvane 100%";
    c.imagePath = "\"" + programDir_ + "/kv service\" --name " + name + " \"a$b\" 50%";
    c.startType = start;
    return mgr->createService(name, c);
  }

  kvtest::Stage stage_;
  std::string fakeDir_, programDir_, oldPath_;
};

}  // namespace

TEST_F(SystemdTest, CreateWritesAndEnablesAUnit) {
  ASSERT_TRUE(create("KvSys")) << lastError();
  EXPECT_EQ(calls(), "daemon-reload\nenable KvSys.service\n");
  std::string unit = slurp(unitPath("KvSys"));
  EXPECT_NE(unit.find("\nDescription=Kelvane 100%%\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nType=notify\n"), std::string::npos) << unit;
  // systemctl reload sends the SIGHUP once the start is done, never before.
  EXPECT_NE(unit.find("\nExecReload=/bin/kill -HUP $MAINPID\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nExecStart=\"" + programDir_ +
                      "/kv service\" \"--name\" \"KvSys\" \"a$$b\" \"50%%\"\n"),
            std::string::npos)
      << unit;
  EXPECT_NE(unit.find("\"KELVANE_SERVICE=KvSys\""), std::string::npos) << unit;
  EXPECT_NE(unit.find("\"KELVANE_ROOT=" + stage_.root() + "\""), std::string::npos) << unit;
  EXPECT_NE(unit.find("WantedBy=multi-user.target"), std::string::npos) << unit;

  // The registry stays the service database.
  platform::Registry reg(platform::Hive::LocalMachine);
  ASSERT_TRUE(reg.openKeyReadOnly("System\\CurrentControlSet\\Services\\KvSys"));
  EXPECT_EQ(reg.readInteger("Start"), 2);

  // A service started on demand is not enabled.
  clearCalls();
  ASSERT_TRUE(create("KvDemand", StartType::Demand));
  EXPECT_EQ(calls(), "daemon-reload\n");
}

// The unit replaces the old one whole, through a temporary file of its own: a link planted
// where a fixed temporary name would be is never written through, and a unit that cannot be
// stored fails the creation with nothing left behind.
TEST_F(SystemdTest, TheUnitIsReplacedWholeOrNotAtAll) {
  const std::string folder = stage_.root() + "/systemd/system";
  fs::create_directories(folder);
  std::ofstream(stage_.dir() + "/victim") << "keep";
  fs::create_symlink(stage_.dir() + "/victim", unitPath("KvSys") + ".tmp");
  ASSERT_TRUE(create("KvSys")) << lastError();
  EXPECT_EQ(slurp(stage_.dir() + "/victim"), "keep");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(unitPath("KvSys"))));
  EXPECT_EQ(fs::status(unitPath("KvSys")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);

  // A folder where the unit belongs: the unit cannot be stored.
  fs::create_directories(unitPath("KvBlocked") + "/x");
  clearCalls();
  EXPECT_FALSE(create("KvBlocked"));
  EXPECT_EQ(lastError(), error::AccessDenied);
  // Which file, and the system's reason.
  EXPECT_EQ(lastErrorDetail(), "cannot write " + unitPath("KvBlocked") + ": Is a directory");
  EXPECT_EQ(calls(), "") << "systemd is not asked to load what was not stored";
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_EQ(entry.path().filename().string().find(".KvBlocked"), std::string::npos)
        << entry.path();
}

TEST_F(SystemdTest, TheUnitPassesSystemdAnalyzeVerify) {
  std::string analyze = kvtest::findProgram("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed";
  ASSERT_TRUE(create("KvSys"));
  std::string out;
  // Run with the machine's PATH: our stand-in systemctl is not needed here.
  setenv("PATH", oldPath_.c_str(), 1);
  int rc = kvtest::runCommand({analyze, "verify", unitPath("KvSys")}, &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out.find("KvSys.service"), std::string::npos) << out;
}

TEST_F(SystemdTest, SystemdStatesReadAsServiceStates) {
  auto svc = create("KvSys");
  ASSERT_TRUE(svc);
  struct Case {
    const char* active;
    ServiceState state;
    int pid;
  } cases[] = {
      {"active", ServiceState::Running, 321},
      {"reloading", ServiceState::Running, 321},
      {"activating", ServiceState::StartPending, 321},
      {"deactivating", ServiceState::StopPending, 321},
      {"inactive", ServiceState::Stopped, 0},
      {"failed", ServiceState::Stopped, 0},
  };
  for (const auto& c : cases) {
    systemdSays(c.active, c.pid ? c.pid : 99);
    ServiceStatus st;
    const int copies = processCopies();
    ASSERT_TRUE(svc->queryStatus(st)) << c.active;
    // The panel asks every second from its window's thread.
    EXPECT_EQ(processCopies(), copies) << "the caller's process was copied to ask systemctl";
    EXPECT_EQ(st.state, c.state) << c.active;
    EXPECT_EQ(st.processId, c.pid) << c.active;
  }
  systemdSays("something-new", 5);
  ServiceStatus st;
  EXPECT_FALSE(svc->queryStatus(st));

  // The tool shows them the same way.
  systemdSays("active", 321);
  Result q = sc({"query", "KvSys"});
  EXPECT_EQ(q.rc, 0);
  EXPECT_NE(q.out.find("STATE: 4 RUNNING"), std::string::npos) << q.out;
  EXPECT_EQ(pidOf(q.out), 321);
}

TEST_F(SystemdTest, StartAndStopGoToSystemctl) {
  auto svc = create("KvSys");
  ASSERT_TRUE(svc);
  clearCalls();
  ASSERT_TRUE(svc->start()) << lastError();
  EXPECT_NE(calls().find("start --no-block KvSys.service\n"), std::string::npos) << calls();
  EXPECT_EQ(stateOf(*svc), ServiceState::StartPending);
  EXPECT_FALSE(svc->start());
  EXPECT_EQ(lastError(), error::ServiceAlreadyRunning);

  ServiceStatus st;
  EXPECT_FALSE(svc->control(Control::Stop, &st));  // still starting
  EXPECT_EQ(lastError(), error::ServiceCannotAcceptCtrl);

  systemdSays("active", 4242);
  clearCalls();
  EXPECT_FALSE(svc->control(Control::Pause, &st));
  EXPECT_EQ(lastError(), error::InvalidServiceControl);
  ASSERT_TRUE(svc->control(Control::Interrogate, &st));
  EXPECT_EQ(st.state, ServiceState::Running);
  EXPECT_EQ(st.controlsAccepted, kAcceptStop);
  ASSERT_TRUE(svc->control(Control::Stop, &st)) << lastError();
  EXPECT_NE(calls().find("stop --no-block KvSys.service\n"), std::string::npos) << calls();

  systemdSays("inactive", 0);
  EXPECT_FALSE(svc->control(Control::Stop, &st));
  EXPECT_EQ(lastError(), error::ServiceNotActive);

  // systemctl's refusals keep their meaning, and are said in its own words, once.
  std::ofstream(fakeDir_ + "/start-exit") << "4";
  std::ofstream(fakeDir_ + "/start-said") << "Failed to start KvSys.service: Access denied\n"
                                          << "See system logs for details.\n";
  EXPECT_FALSE(svc->start());
  EXPECT_EQ(lastError(), error::AccessDenied);
  const std::string said =
      "systemctl start --no-block KvSys.service: Failed to start KvSys.service: Access denied "
      "See system logs for details.";
  EXPECT_EQ(lastErrorDetail(), said);
  Result r = sc({"start", "KvSys"});
  EXPECT_EQ(r.rc, 1) << r.out;
  EXPECT_EQ(r.out.find("kelvane-sc: start KvSys failed: " + said + "\n"), 0u) << r.out;
  EXPECT_EQ(r.out.find("Access denied", r.out.find("Access denied") + 1), std::string::npos)
      << r.out;
}

TEST_F(SystemdTest, RemoveDisablesAndDeletesTheUnit) {
  auto svc = create("KvSys");
  ASSERT_TRUE(svc);
  clearCalls();
  // A unit that still runs is not removed: nothing could stop it afterwards.
  systemdSays("active", 4242);
  EXPECT_FALSE(svc->remove());
  EXPECT_EQ(lastError(), error::ServiceAlreadyRunning);
  EXPECT_TRUE(fs::exists(unitPath("KvSys")));

  systemdSays("inactive", 0);
  clearCalls();
  ASSERT_TRUE(svc->remove()) << lastError();
  EXPECT_EQ(calls(),
            "show KvSys.service --property=LoadState,ActiveState,SubState,MainPID\n"
            "disable KvSys.service\ndaemon-reload\n");
  EXPECT_FALSE(fs::exists(unitPath("KvSys")));
  EXPECT_FALSE(Manager::open()->openService("KvSys"));
}

TEST_F(SystemdTest, TheServiceTellsSystemdWhenItIsReadyAndWhenItStops) {
  // systemd's own socket, and one deeper than a socket address holds: the service reaches
  // both, never a name cut short.
  const std::string deep = stage_.dir() + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
  fs::create_directories(deep);
  for (const std::string& dir : {stage_.dir(), deep}) {
    const std::string path = dir + "/notify";
    SCOPED_TRACE(path);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    {
      platform::UnixSocketAddress sa;
      ASSERT_TRUE(sa.setPath(path));
      ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&sa.addr), sa.len), 0);
    }
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    setenv("NOTIFY_SOCKET", path.c_str(), 1);
    setenv(kServiceEnv, "KvSys", 1);
    kvtest::PeerProcess svc;
    ASSERT_TRUE(svc.start({servicePath(), "--name", "KvSys"}));
    unsetenv("NOTIFY_SOCKET");
    unsetenv(kServiceEnv);

    char buf[256] = {};
    ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
    EXPECT_GT(n, 0);
    if (n > 0) {
      EXPECT_EQ(std::string(buf, n).rfind("READY=1", 0), 0u) << buf;
    }
    kill(svc.pid(), SIGTERM);
    n = recv(fd, buf, sizeof buf - 1, 0);
    EXPECT_GT(n, 0);
    if (n > 0) {
      EXPECT_EQ(std::string(buf, n).rfind("STOPPING=1", 0), 0u) << std::string(buf, n);
    }
    EXPECT_EQ(svc.wait(10s), 0);
    close(fd);
  }
}

// What the running service does itself goes to it on its own line, as under the built-in
// backend: systemd knows no pause, and its stop needs a right of its own (polkit) that the
// members of the group kelvane do not have. systemd sees the program end once it stopped.
TEST_F(SystemdTest, StopPauseAndContinueGoToTheServiceItself) {
  ASSERT_TRUE(create("KvSys"));
  // The program as systemd runs it for the unit.
  setenv(kServiceEnv, "KvSys", 1);
  kvtest::PeerProcess program;
  ASSERT_TRUE(program.start({servicePath(), "--name", "KvSys"}));
  unsetenv(kServiceEnv);
  ASSERT_TRUE(waitFor([&] {
    int err = 0;
    ServiceStatus st;
    return channel::ask("KvSys", channel::kQuery, err, st, 1s) == channel::Reach::Answered &&
           st.state == ServiceState::Running;
  }));
  systemdSays("active", program.pid());
  std::ofstream(fakeDir_ + "/main") << program.pid();
  clearCalls();

  Result p = sc({"pause", "KvSys"});
  EXPECT_EQ(p.rc, 0) << p.out;
  EXPECT_NE(p.out.find("STATE: 7 PAUSED"), std::string::npos) << p.out;
  Result q = sc({"query", "KvSys"});
  EXPECT_NE(q.out.find("STATE: 7 PAUSED"), std::string::npos) << q.out;
  EXPECT_EQ(pidOf(q.out), program.pid());
  Result c = sc({"continue", "KvSys"});
  EXPECT_EQ(c.rc, 0) << c.out;
  EXPECT_NE(c.out.find("STATE: 4 RUNNING"), std::string::npos) << c.out;
  // systemd says "deactivating" from the program's STOPPING=1 on, which the stand-in does
  // not hear: the stop is followed to the program's end here.
  auto mgr = Manager::open();
  ASSERT_TRUE(mgr);
  auto svc = mgr->openService("KvSys", access::Stop | access::QueryStatus);
  ASSERT_TRUE(svc) << lastError();
  ServiceStatus st;
  ASSERT_TRUE(svc->control(Control::Stop, &st)) << lastError();
  EXPECT_EQ(st.state, ServiceState::StopPending);
  EXPECT_EQ(program.wait(10s), 0);
  EXPECT_EQ(stateOf(*svc), ServiceState::Stopped);
  for (const char* verb : {"\nstop ", "\nkill ", "\nfreeze ", "\nthaw "})
    EXPECT_EQ(("\n" + calls()).find(verb), std::string::npos) << calls();
}
