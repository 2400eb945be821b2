// Service control with the built-in backend, end to end: a real service program (the
// framework with a Qt event loop) registered, started, queried, controlled and stopped
// through the manager and kelvane-sc.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "platform/core/paths.h"
#include "platform/registry/registry.h"
#include "platform/service/service.h"
#include "tests/platform/scm/scm_fixture.h"

using namespace platform::scm;
using namespace scmtest;
using namespace std::chrono_literals;

TEST_F(ScmTest, InstallAndUninstallSwitchesWriteTheServiceKey) {
  track("KvTestSvc");
  Result r = run({servicePath(), "-INSTALL"});
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("Service installed successfully"), std::string::npos) << r.out;

  platform::Registry reg(platform::Hive::LocalMachine);
  ASSERT_TRUE(reg.openKeyReadOnly("System\\CurrentControlSet\\Services\\KvTestSvc"));
  EXPECT_EQ(reg.readString("ImagePath"), "\"" + servicePath() + "\"");
  EXPECT_EQ(reg.readString("DisplayName"), "Kelvane test service");
  EXPECT_EQ(reg.readInteger("Type"), 0x110);  // own process, interactive
  EXPECT_EQ(reg.readInteger("Start"), 2);     // automatic
  EXPECT_EQ(reg.readInteger("ErrorControl"), 1);
  EXPECT_EQ(reg.readString("ObjectName"), "LocalSystem");
  EXPECT_FALSE(reg.valueExists("Description"));
  reg.closeKey();

  r = run({servicePath(), "/install"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("Service \"KvTestSvc\" failed to install with error: \"The specified "
                       "service already exists.\""),
            std::string::npos)
      << r.out;
  r = run({servicePath(), "-install", "-silent"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out, "");

  r = run({servicePath(), "/UNINSTALL", "/Silent"});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(reg.keyExists("System\\CurrentControlSet\\Services\\KvTestSvc"));
  r = run({servicePath(), "-uninstall"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("failed to uninstall with error: \"The specified service does not exist "
                       "as an installed service.\""),
            std::string::npos)
      << r.out;
}

TEST_F(ScmTest, StartQueryStopWithTheTool) {
  track("KvTestSvc");
  ASSERT_EQ(run({servicePath(), "-install", "-silent"}).rc, 0);

  Result q = sc({"query", "KvTestSvc"});
  EXPECT_EQ(q.rc, 0);
  EXPECT_NE(q.out.find("STATE: 1 STOPPED"), std::string::npos) << q.out;
  EXPECT_EQ(pidOf(q.out), 0);

  Result s = sc({"start", "kvtestsvc"});  // names are case-insensitive
  ASSERT_EQ(s.rc, 0) << s.out;
  EXPECT_NE(s.out.find("SERVICE_NAME: KvTestSvc"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("STATE: 4 RUNNING"), std::string::npos) << s.out;
  int pid = pidOf(s.out);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(alive(pid));

  q = sc({"query", "KvTestSvc"});
  EXPECT_EQ(q.rc, 0);
  EXPECT_NE(q.out.find("STATE: 4 RUNNING"), std::string::npos) << q.out;
  EXPECT_EQ(pidOf(q.out), pid);
  // The start request ran on the framework's thread while the main thread ran the loop.
  EXPECT_TRUE(waitFor([&] { return events().find("loop main") != std::string::npos; }));
  EXPECT_NE(events().find("start other"), std::string::npos) << events();

  s = sc({"stop", "KvTestSvc"});
  EXPECT_EQ(s.rc, 0) << s.out;
  EXPECT_NE(s.out.find("STATE: 1 STOPPED"), std::string::npos) << s.out;
  EXPECT_TRUE(waitFor([&] { return finished(pid); }));
  std::string ev = events();
  EXPECT_NE(ev.find("loop main"), std::string::npos) << ev;
  EXPECT_NE(ev.find("start other\n"), std::string::npos) << ev;
  EXPECT_NE(ev.find("stop other\ndestroy main\nexit 0 main\n"), std::string::npos) << ev;
  q = sc({"query", "KvTestSvc"});
  EXPECT_NE(q.out.find("STATE: 1 STOPPED"), std::string::npos) << q.out;
  EXPECT_EQ(pidOf(q.out), 0);
}

TEST_F(ScmTest, ToolReportsMissingServicesAndMisuse) {
  Result q = sc({"query", "NoSuchService"});
  EXPECT_EQ(q.rc, 1);
  EXPECT_NE(q.out.find("STATE: NOT_INSTALLED"), std::string::npos) << q.out;
  Result s = sc({"start", "NoSuchService"});
  EXPECT_EQ(s.rc, 1);
  EXPECT_NE(s.out.find("1060"), std::string::npos) << s.out;
  EXPECT_EQ(sc({"query"}).rc, 2);
  EXPECT_EQ(sc({"launch", "KvTestSvc"}).rc, 2);
  EXPECT_EQ(sc({"stop", "KvTestSvc", "--timeout", "x"}).rc, 2);
  // A name no service can have is one fault, said by every verb in the same words, and
  // never as a refused access.
  const std::string names[] = {"bad/name", "-dash", std::string(81, 'a')};
  for (const std::string& name : names)
    for (const char* verb : {"query", "start", "stop"}) {
      const Result r = sc({verb, name});
      SCOPED_TRACE(verb + (" " + name) + ":\n" + r.out);
      EXPECT_EQ(r.rc, 1);
      const std::string said = std::string("kelvane-sc: ") + verb + " " + name + " failed: 123 ";
      EXPECT_NE(r.out.find(said), std::string::npos);
      EXPECT_EQ(r.out.find("kelvane-sc:"), r.out.rfind("kelvane-sc:"));
      EXPECT_EQ(r.out.find("ACCESS_DENIED"), std::string::npos);
    }
}

TEST_F(ScmTest, AKilledServiceReadsAsStoppedAndStartsAgain) {
  auto svc = create();
  ASSERT_TRUE(svc) << lastError();
  ASSERT_TRUE(svc->start()) << lastError();
  int pid = 0;
  ASSERT_TRUE(waitFor([&] { return stateOf(*svc, &pid) == ServiceState::Running; }));
  kill(pid, SIGKILL);
  EXPECT_TRUE(waitFor([&] { return stateOf(*svc) == ServiceState::Stopped; }));
  EXPECT_EQ(stateOf(*svc, &pid), ServiceState::Stopped);
  EXPECT_EQ(pid, 0);
  ServiceStatus st;
  EXPECT_FALSE(svc->control(Control::Stop, &st));
  EXPECT_EQ(lastError(), error::ServiceNotActive);

  ASSERT_TRUE(svc->start()) << lastError();
  EXPECT_TRUE(waitFor([&] { return stateOf(*svc) == ServiceState::Running; }));
  EXPECT_TRUE(svc->control(Control::Stop, &st)) << lastError();
  EXPECT_TRUE(waitFor([&] { return stateOf(*svc) == ServiceState::Stopped; }));
}

namespace {

std::string procText(int pid, const std::string& entry) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + entry);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A signal mask line of /proc/<pid>/status ("SigBlk:", "SigIgn:") as a number.
unsigned long long signalSet(int pid, const std::string& line) {
  const std::string status = procText(pid, "status");
  const auto at = status.find("\n" + line);
  return at == std::string::npos ? ~0ULL
                                 : std::stoull(status.substr(at + 1 + line.size()), nullptr, 16);
}

}  // namespace

// The service runs detached from whoever started it: its own session (of which it is not the
// leader, so it never takes a terminal), nobody's child, in /, with /dev/null for its standard
// streams, none of the caller's other descriptors, signal dispositions or blocked signals, and
// its own name in the environment. The caller's process is never copied for it: copying a
// large process (the panel) holds all its threads while its memory map is duplicated.
TEST_F(ScmTest, ALaunchedServiceTakesNothingOfItsCaller) {
  const std::string probe = stage_.dir() + "/callers-only";
  const int inherited = ::open(probe.c_str(), O_RDWR | O_CREAT, 0600);  // no O_CLOEXEC
  ASSERT_GE(inherited, 0);
  setenv(platform::scm::kServiceEnv, "SomeOtherService", 1);
  signal(SIGUSR1, SIG_IGN);
  sigset_t usr2, before;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &usr2, &before);

  auto svc = create();
  ASSERT_TRUE(svc) << lastError();
  const int copiesBefore = processCopies();
  const bool started = svc->start();
  const int copies = processCopies() - copiesBefore;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  signal(SIGUSR1, SIG_DFL);
  unsetenv(platform::scm::kServiceEnv);
  ::close(inherited);
  ASSERT_TRUE(started) << lastError();
  int pid = 0;
  ASSERT_TRUE(waitFor([&] { return stateOf(*svc, &pid) == ServiceState::Running; }));
  ASSERT_GT(pid, 0);

  EXPECT_EQ(copies, 0) << "the caller's process was copied to launch the service";
  const std::string stat = procText(pid, "stat");
  int ppid = 0, group = 0, session = 0;
  ASSERT_EQ(
      std::sscanf(stat.c_str() + stat.rfind(')') + 2, "%*c %d %d %d", &ppid, &group, &session), 3)
      << stat;
  EXPECT_NE(ppid, getpid());
  EXPECT_NE(session, getsid(0)) << "the caller's session";
  EXPECT_NE(session, pid) << "the service leads its session";
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), "/");
  for (int fd : {0, 1, 2})
    EXPECT_EQ(
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)),
        "/dev/null")
        << fd;
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    EXPECT_NE(std::filesystem::read_symlink(fd.path(), ec), probe) << fd.path();
  }
  const unsigned long long usr1 = 1ULL << (SIGUSR1 - 1), usr2bit = 1ULL << (SIGUSR2 - 1);
  EXPECT_EQ(signalSet(pid, "SigIgn:") & usr1, 0U) << "a signal the caller ignores";
  EXPECT_EQ(signalSet(pid, "SigBlk:") & usr2bit, 0U) << "a signal the caller blocks";
  std::string environment = procText(pid, "environ");
  std::vector<std::string> named;
  const std::string prefix = std::string(platform::scm::kServiceEnv) + "=";
  for (std::size_t at = 0; at < environment.size(); at = environment.find('\0', at) + 1) {
    const std::string entry = environment.c_str() + at;
    if (entry.rfind(prefix, 0) == 0) named.push_back(entry);
    if (environment.find('\0', at) == std::string::npos) break;
  }
  EXPECT_EQ(named, std::vector<std::string>{prefix + "KvTestSvc"});

  ServiceStatus st;
  EXPECT_TRUE(svc->control(Control::Stop, &st)) << lastError();
  EXPECT_TRUE(waitFor([&] { return stateOf(*svc) == ServiceState::Stopped; }));
}

// The record of the launched process replaces the old one whole: a link planted at a fixed
// temporary name is never written through. A record that cannot be stored fails the start,
// and the process it would have described does not stay behind.
TEST_F(ScmTest, TheLaunchRecordIsReplacedWholeOrTheStartFails) {
  auto svc = create("--destroy-delay 300");
  ASSERT_TRUE(svc) << lastError();
  const std::string record = channel::pidPath("KvTestSvc");
  std::ofstream(stage_.dir() + "/victim") << "keep";
  ASSERT_EQ(symlink((stage_.dir() + "/victim").c_str(), (record + ".tmp").c_str()), 0);
  ASSERT_TRUE(svc->start()) << lastError();
  int pid = 0;
  ASSERT_TRUE(waitFor([&] { return stateOf(*svc, &pid) == ServiceState::Running; }));
  std::ifstream victim(stage_.dir() + "/victim");
  std::string kept;
  victim >> kept;
  EXPECT_EQ(kept, "keep");
  ServiceStatus st;
  EXPECT_TRUE(svc->control(Control::Stop, &st)) << lastError();
  ASSERT_TRUE(waitFor([&] { return stateOf(*svc) == ServiceState::Stopped; }));
  // It reads stopped while its clean-up runs (300 ms here), and keeps its lock until the end,
  // when it removes the record: a directory put there meanwhile could go with it.
  ASSERT_TRUE(waitFor([&] { return finished(pid); }));

  std::filesystem::remove(record);
  std::filesystem::create_directories(record + "/x");
  EXPECT_FALSE(svc->start());
  EXPECT_EQ(lastError(), error::AccessDenied);
  EXPECT_TRUE(waitFor([&] { return stateOf(*svc) == ServiceState::Stopped; }));
  EXPECT_EQ(channel::lockHolder("KvTestSvc"), 0);
}

// What a start, an install or an uninstall could not write is said with the file and the
// system's cause, never as a bare "Access is denied": the launch record on a full disk, the
// start guard in a read-only runtime folder, the registration in a read-only hive.
TEST_F(ScmTest, WhatCouldNotBeWrittenIsSaidWithItsFileAndCause) {
  track("KvTestSvc");
  ASSERT_TRUE(create());
  const std::string runDir = stage_.root() + "/run";
  const std::string said = stage_.dir() + "/said";
  int rc = kvtest::onSmallDisk(runDir, "1m", [&] {
    platform::runtimeDir();
    if (!kvtest::fillUntil(runDir, 0)) return 1;
    std::ofstream(said) << sc({"start", "KvTestSvc"}).out;
    if (mount(nullptr, runDir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return 77;
    std::ofstream(said, std::ios::app) << sc({"start", "KvTestSvc"}).out;
    return 0;
  });
  if (rc == 77) GTEST_SKIP() << "no mount namespace here";
  ASSERT_EQ(rc, 0);
  const auto readSaid = [&] {
    std::ifstream in(said);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::string out = readSaid();
  EXPECT_NE(out.find("kelvane-sc: start KvTestSvc failed: cannot write " + runDir +
                     "/services/KvTestSvc.pid: No space left on device\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("kelvane-sc: start KvTestSvc failed: cannot open " + runDir +
                     "/services/KvTestSvc.start: Read-only file system\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Access is denied"), std::string::npos) << out;
  EXPECT_TRUE(waitFor([] { return channel::lockHolder("KvTestSvc") == 0; }));

  const std::string root = stage_.root();
  const std::string hive = platform::machineHivePath();
  rc = kvtest::onSmallDisk(root, "4m", [&] {
    if (run({servicePath(), "-install", "-silent"}).rc != 0) return 1;
    if (mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return 77;
    std::ofstream(said) << run({servicePath(), "-uninstall"}).out
                        << run({servicePath(), "--name", "KvOther", "-install"}).out;
    return 0;
  });
  if (rc == 77) GTEST_SKIP() << "no mount namespace here";
  ASSERT_EQ(rc, 0);
  out = readSaid();
  EXPECT_EQ(out, "Service \"KvTestSvc\" failed to uninstall with error: \"cannot write " + hive +
                     ": Read-only file system\"\n"
                     "Service \"KvOther\" failed to install with error: \"cannot write " +
                     hive + ": Read-only file system\"\n");
}

// A machine hive that refuses this user or this write is named with the system's reason, once:
// a hive file the user may not read (the manager does not open for reading, and the tool says
// which file and why after its ACCESS_DENIED state), a hive folder refused to a user outside
// the group (a refused stop too), and a description changed on a read-only hive.
TEST_F(ScmTest, AHiveThatRefusesIsNamedWithItsCause) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  track("KvTestSvc");
  ASSERT_TRUE(create());
  const std::string hive = platform::machineHivePath();
  const auto asNobody = [&](const std::string& verb) {
    return run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", bin("kelvane-sc"),
                verb, "KvTestSvc"});
  };
  ASSERT_EQ(chmod(stage_.dir().c_str(), 0755), 0);
  const struct {
    const char* what;
    mode_t folder, file;
    std::string state, said;
  } cases[] = {
      {"a hive file the user may not read", 0755, 0600, "STATE: ACCESS_DENIED\n",
       "failed: cannot read " + hive + ": Permission denied\n"},
      {"a hive folder refused to a non-member", 02770, 0660, "STATE: UNKNOWN\n",
       "failed: no access to " + hive + ": "},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(chmod(stage_.root().c_str(), c.folder), 0);
    ASSERT_EQ(chmod(hive.c_str(), c.file), 0);
    for (const char* verb : {"query", "start", "stop"}) {
      const Result r = asNobody(verb);
      SCOPED_TRACE(std::string(c.what) + ", " + verb + ":\n" + r.out);
      EXPECT_EQ(r.rc, 1);
      EXPECT_NE(r.out.find("kelvane-sc: " + std::string(verb) + " KvTestSvc " + c.said),
                std::string::npos);
      EXPECT_EQ(r.out.find("Access is denied"), std::string::npos);
      // One fault, worded once.
      EXPECT_EQ(r.out.find(hive), r.out.rfind(hive));
      if (verb[0] == 'q') {
        EXPECT_NE(r.out.find(c.state), std::string::npos);
      }
    }
  }
  // A running service that a user asks to stop who may read the hive's file but not keep its
  // log beside it, nor stop the service: refused, the cause said once.
  ASSERT_EQ(chmod(stage_.root().c_str(), 0755), 0);
  ASSERT_EQ(chmod(hive.c_str(), 0644), 0);
  ASSERT_EQ(sc({"start", "KvTestSvc"}).rc, 0);
  for (const mode_t folder : {mode_t(0755), mode_t(02770)}) {
    ASSERT_EQ(chmod(stage_.root().c_str(), folder), 0);
    const Result r = asNobody("stop");
    SCOPED_TRACE("a running service stopped by a non-member:\n" + r.out);
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.out.find("kelvane-sc: stop KvTestSvc failed: "), std::string::npos);
    EXPECT_EQ(r.out.find("Access is denied"), std::string::npos);
    EXPECT_EQ(r.out.find(hive), r.out.rfind(hive));
  }
  ASSERT_EQ(chmod(stage_.root().c_str(), 0755), 0);
  ASSERT_EQ(chmod(hive.c_str(), 0660), 0);
  EXPECT_EQ(sc({"stop", "KvTestSvc"}).rc, 0);

  // The description, set and taken away, on a hive whose file system went read-only.
  const std::string said = stage_.dir() + "/said";
  const std::string root = stage_.root() + "/small";
  const int rc = kvtest::onSmallDisk(root, "4m", [&] {
    setenv("KELVANE_ROOT", root.c_str(), 1);
    const std::string smallHive = platform::machineHivePath();
    // Registered on a thread of its own, whose end closes its connection to the hive: a file
    // open for writing would keep the file system from going read-only.
    bool created = false;
    std::thread([&] {
      auto mgr = Manager::open(ManagerAccess::All);
      ServiceConfig config;
      config.imagePath = "/bin/true";
      created = mgr && mgr->createService("KvDescribed", config);
    }).join();
    if (!created) return 1;
    if (mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return 77;
    auto mgr = Manager::open(ManagerAccess::All);
    auto svc = mgr ? mgr->openService("KvDescribed", access::All) : nullptr;
    if (!svc) return 2;
    std::ofstream out(said);
    for (const char* text : {"Keeps the clock", ""}) {
      const bool changed = svc->changeDescription(text);
      std::string detail = lastErrorDetail();
      if (const size_t at = detail.find(smallHive); at != std::string::npos)
        detail.replace(at, smallHive.size(), "HIVE");
      out << changed << " " << lastError() << " " << detail << "\n";
    }
    return 0;
  });
  if (rc == 77) GTEST_SKIP() << "no mount namespace here";
  ASSERT_EQ(rc, 0);
  std::ifstream in(said);
  const std::string out(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(out,
            "0 5 cannot write HIVE: Read-only file system\n"
            "0 5 cannot write HIVE: Read-only file system\n");
}

TEST_F(ScmTest, StartFailuresAreReported) {
  // The service's own start fails (a result or an exception): it ends stopped.
  for (const char* how : {"--fail-start", "--throw-start"}) {
    auto svc = create(how, std::string("Fail") + (how[2] == 'f' ? "A" : "B"));
    ASSERT_TRUE(svc);
    Result s = sc({"start", svc->name()});
    // Whether the tool still saw it answer "stopped" or found it gone, the start failed.
    EXPECT_EQ(s.rc, 1) << how << s.out;
    EXPECT_TRUE(s.out.find("STOPPED") != std::string::npos ||
                s.out.find("1067") != std::string::npos)
        << s.out;
    EXPECT_EQ(stateOf(*svc), ServiceState::Stopped);
    EXPECT_NE(events(svc->name()).find("exit 1"), std::string::npos) << events(svc->name());
  }

  // No program at the registered path.
  auto mgr = Manager::open(ManagerAccess::All);
  ServiceConfig c;
  c.imagePath = "\"" + stage_.dir() + "/missing program\" -x";
  auto missing = mgr->createService("Missing", c);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->start());
  EXPECT_EQ(lastError(), error::FileNotFound);

  // A disabled service does not start.
  auto disabled = create("", "Disabled", StartType::Disabled);
  ASSERT_TRUE(disabled);
  EXPECT_FALSE(disabled->start());
  EXPECT_EQ(lastError(), error::ServiceDisabled);
}

TEST_F(ScmTest, SigtermIsAStopRequest) {
  auto svc = create();
  ASSERT_TRUE(svc && svc->start());
  int pid = 0;
  ASSERT_TRUE(waitFor([&] { return stateOf(*svc, &pid) == ServiceState::Running; }));
  kill(pid, SIGTERM);
  EXPECT_TRUE(waitFor([&] { return finished(pid); }));
  EXPECT_EQ(stateOf(*svc), ServiceState::Stopped);
  EXPECT_NE(events().find("stop other\ndestroy main\nexit 0 main"), std::string::npos) << events();
}

// A stopped service whose last clean-up takes a while is stopped all that while: asked
// then, it answers so, and a stop waiting for it ends in "stopped", not "not responding"
// (nor "starting" for a question its end cuts off).
TEST_F(ScmTest, AServiceReadsStoppedWhileItsCleanUpRuns) {
  auto svc = create("--destroy-delay 4000");
  ASSERT_TRUE(svc && svc->start());
  int pid = 0;
  ASSERT_TRUE(waitFor([&] { return stateOf(*svc, &pid) == ServiceState::Running; }));
  std::optional<IdlePeers> idle(std::in_place, "KvTestSvc", 4);  // cut off as it ends
  Result stop = sc({"stop", "KvTestSvc"});
  EXPECT_EQ(stop.rc, 0) << stop.out;
  EXPECT_NE(stop.out.find("STATE: 1 STOPPED"), std::string::npos) << stop.out;
  ASSERT_TRUE(waitFor([&] { return events().find("destroy main") != std::string::npos; }))
      << events();
  // Asked while the clean-up runs, it reads stopped. A question that finds no processor for
  // its second (a loaded machine) reads not responding, so one of three may; a service that
  // does not answer then reads so every time. An answer after its end proves nothing.
  int asked = 0, stopped = 0;
  for (int i = 0; i < 3 && !stopped && events().find("exit") == std::string::npos; ++i) {
    Result q = sc({"query", "KvTestSvc"});
    if (events().find("exit") != std::string::npos) break;
    ++asked;
    EXPECT_EQ(q.rc, 0) << q.out;
    if (q.out.find("STATE: 1 STOPPED") != std::string::npos) {
      ++stopped;
      EXPECT_EQ(pidOf(q.out), 0) << q.out;
    } else {
      EXPECT_NE(q.out.find("STATE: 8 NOT_RESPONDING"), std::string::npos) << q.out;
    }
  }
  if (asked) {
    EXPECT_GT(stopped, 0) << "no question during the clean-up was answered";
  }
  EXPECT_TRUE(waitFor([&] { return finished(pid); }));
  idle.reset();
  EXPECT_EQ(stateOf(*svc), ServiceState::Stopped);
  EXPECT_NE(events().find("stop other\ndestroy main\nexit 0 main"), std::string::npos) << events();
}

TEST_F(ScmTest, StopDuringStartRunsOnceTheStartIsDone) {
  auto svc = create("--start-delay 800");
  ASSERT_TRUE(svc && svc->start());
  int pid = 0;
  EXPECT_EQ(stateOf(*svc, &pid), ServiceState::StartPending);
  ServiceStatus st;
  EXPECT_FALSE(svc->control(Control::Stop, &st));
  EXPECT_EQ(lastError(), error::ServiceCannotAcceptCtrl);
  EXPECT_EQ(st.state, ServiceState::StartPending);
  kill(pid, SIGTERM);  // the system shutting down does not wait for a convenient moment
  EXPECT_TRUE(waitFor([&] { return finished(pid); }));
  EXPECT_NE(events().find("start other\n"), std::string::npos);
  EXPECT_LT(events().find("start other"), events().find("stop other")) << events();
}

TEST_F(ScmTest, OneInstanceOfAService) {
  auto svc = create();
  ASSERT_TRUE(svc && svc->start());
  int pid = 0;
  ASSERT_TRUE(waitFor([&] { return stateOf(*svc, &pid) == ServiceState::Running; }));
  EXPECT_FALSE(svc->start());
  EXPECT_EQ(lastError(), error::ServiceAlreadyRunning);

  setenv(kServiceEnv, "KvTestSvc", 1);
  Result second = run({servicePath(), "--name", "KvTestSvc"});
  unsetenv(kServiceEnv);
  EXPECT_EQ(second.rc, 1);
  EXPECT_NE(second.out.find("already running"), std::string::npos) << second.out;
  EXPECT_EQ(stateOf(*svc), ServiceState::Running);
  EXPECT_TRUE(alive(pid));
}

TEST_F(ScmTest, PauseContinueAndInterrogate) {
  auto svc = create();
  ASSERT_TRUE(svc && svc->start());
  ASSERT_TRUE(waitFor([&] { return stateOf(*svc) == ServiceState::Running; }));
  ServiceStatus st;
  ASSERT_TRUE(svc->control(Control::Interrogate, &st));
  EXPECT_EQ(st.state, ServiceState::Running);
  EXPECT_EQ(st.controlsAccepted, kAcceptStop | kAcceptPauseContinue);

  Result p = sc({"pause", "KvTestSvc"});
  EXPECT_EQ(p.rc, 0) << p.out;
  EXPECT_NE(p.out.find("STATE: 7 PAUSED"), std::string::npos) << p.out;
  Result c = sc({"continue", "KvTestSvc"});
  EXPECT_EQ(c.rc, 0) << c.out;
  EXPECT_NE(c.out.find("STATE: 4 RUNNING"), std::string::npos) << c.out;
  EXPECT_NE(events().find("pause other\ncontinue other\n"), std::string::npos) << events();
  ASSERT_TRUE(svc->control(Control::Stop, &st));
  EXPECT_EQ(st.state, ServiceState::StopPending);
}

TEST_F(ScmTest, WaitsAreBoundedWhenTheServiceHangs) {
  auto svc = create("--stop-delay 6000");
  ASSERT_TRUE(svc && svc->start());
  ASSERT_TRUE(waitFor([&] { return stateOf(*svc) == ServiceState::Running; }));
  Result s = sc({"stop", "KvTestSvc", "--timeout", "1"});
  const auto ended = std::filesystem::file_time_type::clock::now();
  EXPECT_EQ(s.rc, 1);
  EXPECT_NE(s.out.find("STOP_PENDING"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("1053"), std::string::npos) << s.out;
  // Timed from the stop's arrival, the service's last line until its stop ends: the start
  // of kelvane-sc itself, which a loaded machine can stretch to seconds, is no wait.
  ASSERT_NE(events().find("stop other"), std::string::npos) << events();
  const auto arrived = std::filesystem::last_write_time(stage_.root() + "/KvTestSvc.events");
  EXPECT_LT(ended - arrived, 4s);
  // While it hangs in its stop, it still answers.
  EXPECT_EQ(stateOf(*svc), ServiceState::StopPending);
}

TEST_F(ScmTest, ARefusedStopLeavesTheServiceRunning) {
  auto svc = create("--refuse-stop");
  ASSERT_TRUE(svc && svc->start());
  ASSERT_TRUE(waitFor([&] { return stateOf(*svc) == ServiceState::Running; }));
  Result s = sc({"stop", "KvTestSvc"});
  EXPECT_EQ(s.rc, 1);
  EXPECT_NE(s.out.find("RUNNING"), std::string::npos) << s.out;
  EXPECT_EQ(stateOf(*svc), ServiceState::Running);
}

TEST_F(ScmTest, OnlyAdministratorsControlAService) {
  auto svc = create();
  ASSERT_TRUE(svc && svc->start());
  int pid = 0;
  ASSERT_TRUE(waitFor([&] { return stateOf(*svc, &pid) == ServiceState::Running; }));
  passwd* nobody = getpwnam("nobody");
  if (!nobody || geteuid() != 0) GTEST_SKIP() << "needs root and the user nobody";
  // Let nobody reach the socket: only the stage's folders stand in the way.
  for (std::string d :
       {stage_.dir(), stage_.root(), stage_.root() + "/run", stage_.root() + "/run/services"})
    chmod(d.c_str(), 0755);
  pid_t child = fork();
  if (child == 0) {
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(10);
    int err = 0;
    ServiceStatus st;
    auto reach = channel::ask("KvTestSvc", "CONTROL 1", err, st, 3s);
    if (reach != channel::Reach::Answered) _exit(11);
    if (err != error::AccessDenied) _exit(12);
    reach = channel::ask("KvTestSvc", "QUERY", err, st, 3s);
    if (reach != channel::Reach::Answered || err != 0 || st.state != ServiceState::Running)
      _exit(13);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(stateOf(*svc), ServiceState::Running);
}

TEST_F(ScmTest, ServiceNamesAndRegistration) {
  auto mgr = Manager::open(ManagerAccess::All);
  ASSERT_TRUE(mgr);
  EXPECT_STREQ(mgr->backendName(), "builtin");
  ServiceConfig c;
  c.imagePath = "/bin/true";
  for (const char* bad : {"", "../x", "a/b", "a\\b", "-x", ".x", "a b", "a;b"}) {
    EXPECT_FALSE(mgr->createService(bad, c)) << bad;
    EXPECT_EQ(lastError(), error::InvalidName) << bad;
  }
  auto svc = mgr->createService("Kv.Test-1@x", c);
  ASSERT_TRUE(svc);
  EXPECT_FALSE(mgr->createService("KV.TEST-1@X", c));
  EXPECT_EQ(lastError(), error::ServiceExists);

  auto opened = mgr->openService("kv.test-1@x", access::All);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->name(), "Kv.Test-1@x");
  ASSERT_TRUE(opened->changeDescription("Keeps the clock"));
  auto config = opened->queryConfig();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->description, "Keeps the clock");
  EXPECT_EQ(config->displayName, "Kv.Test-1@x");
  EXPECT_EQ(config->startType, StartType::Demand);
  ASSERT_TRUE(opened->changeDescription(""));
  EXPECT_EQ(opened->queryConfig()->description, "");

  auto queryOnly = mgr->openService("Kv.Test-1@x", access::QueryStatus);
  ASSERT_TRUE(queryOnly);
  EXPECT_FALSE(queryOnly->start());
  EXPECT_EQ(lastError(), error::AccessDenied);

  ASSERT_TRUE(opened->remove());
  EXPECT_FALSE(mgr->openService("Kv.Test-1@x"));
  EXPECT_EQ(lastError(), error::ServiceDoesNotExist);
}

TEST_F(ScmTest, SettingsSavedBeforeInstallAreNoRegistration) {
  // The panel and the wizard save below Services\<Name>\Settings before installing.
  {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey("System\\CurrentControlSet\\Services\\KvSaved\\Settings", true));
    reg.writeInteger("SyncMinDiff", 500);
  }
  auto mgr = Manager::open(ManagerAccess::All);
  ASSERT_TRUE(mgr);
  EXPECT_FALSE(mgr->openService("KvSaved"));
  EXPECT_EQ(lastError(), error::ServiceDoesNotExist);
  ServiceConfig c;
  c.imagePath = "/bin/true";
  c.description = "Saved";
  auto svc = mgr->createService("KvSaved", c);
  ASSERT_TRUE(svc) << lastError();
  ASSERT_TRUE(svc->remove());

  // The removal took the registration and left the settings.
  platform::Registry reg(platform::Hive::LocalMachine);
  ASSERT_TRUE(reg.openKeyReadOnly("System\\CurrentControlSet\\Services\\KvSaved"));
  EXPECT_TRUE(reg.valueNames().empty());
  ASSERT_TRUE(reg.openKeyReadOnly("System\\CurrentControlSet\\Services\\KvSaved\\Settings"));
  EXPECT_EQ(reg.readInteger("SyncMinDiff"), 500);
  EXPECT_FALSE(mgr->openService("KvSaved"));
}

// Uninstalling a running service stops it first; its process does not outlive the
// registration, and the service's settings outlive both.
TEST_F(ScmTest, UninstallStopsARunningServiceAndKeepsItsSettings) {
  track("KvTestSvc");
  ASSERT_EQ(run({servicePath(), "-install", "-silent"}).rc, 0);
  {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(
        reg.openKey("System\\CurrentControlSet\\Services\\KvTestSvc\\Settings\\Hosts", true));
    reg.writeString("Item0", "time.example=0");
  }
  Result s = sc({"start", "KvTestSvc"});
  ASSERT_EQ(s.rc, 0) << s.out;
  const int pid = pidOf(s.out);
  ASSERT_TRUE(alive(pid));

  Result r = run({servicePath(), "-uninstall"});
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("Service uninstalled successfully"), std::string::npos) << r.out;
  EXPECT_TRUE(waitFor([&] { return finished(pid); })) << "the service's process outlived it";
  EXPECT_NE(events().find("stop other"), std::string::npos) << events();
  EXPECT_NE(sc({"query", "KvTestSvc"}).out.find("NOT_INSTALLED"), std::string::npos);
  platform::Registry reg(platform::Hive::LocalMachine);
  ASSERT_TRUE(
      reg.openKeyReadOnly("System\\CurrentControlSet\\Services\\KvTestSvc\\Settings\\Hosts"));
  EXPECT_EQ(reg.readString("Item0"), "time.example=0");

  // Installed again, it finds them.
  ASSERT_EQ(run({servicePath(), "-install", "-silent"}).rc, 0);
  ASSERT_TRUE(
      reg.openKeyReadOnly("System\\CurrentControlSet\\Services\\KvTestSvc\\Settings\\Hosts"));
  EXPECT_EQ(reg.readString("Item0"), "time.example=0");
}

// One that will not stop stays registered and running, where kelvane-sc still reaches it;
// the uninstall fails with the reason.
TEST_F(ScmTest, AServiceThatWillNotStopIsNotUninstalled) {
  auto svc = create("--refuse-stop");
  ASSERT_TRUE(svc && svc->start());
  int pid = 0;
  ASSERT_TRUE(waitFor([&] { return stateOf(*svc, &pid) == ServiceState::Running; }));
  const auto began = std::chrono::steady_clock::now();
  Result r = run({servicePath(), "-uninstall"});
  EXPECT_EQ(r.rc, 1) << r.out;
  EXPECT_NE(r.out.find("Service \"KvTestSvc\" failed to uninstall with error: \"" +
                       errorText(error::ServiceCannotAcceptCtrl) + "\""),
            std::string::npos)
      << r.out;
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s) << "a refusal needs no full wait";
  Result q = sc({"query", "KvTestSvc"});
  EXPECT_NE(q.out.find("RUNNING"), std::string::npos) << q.out;
  EXPECT_EQ(pidOf(q.out), pid);

  // The manager itself never removes a service whose process runs.
  auto mgr = Manager::open(ManagerAccess::All);
  auto opened = mgr->openService("KvTestSvc", access::All);
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->remove());
  EXPECT_EQ(lastError(), error::ServiceAlreadyRunning);
  EXPECT_TRUE(mgr->openService("KvTestSvc"));
}

// A stage named relative to where kelvane-sc starts is the same stage for the service, which
// the built-in manager starts in "/".
TEST_F(ScmTest, ARelativeStageReachesTheServiceAbsolute) {
  const std::string relative = "kvstage-" + std::to_string(getpid());
  const std::string root = stage_.dir() + "/" + relative;
  std::filesystem::create_directories(root);
  setenv("KELVANE_ROOT", root.c_str(), 1);
  auto svc = create();
  ASSERT_TRUE(svc);
  const std::string inStage =
      "cd '" + stage_.dir() + "' && KELVANE_ROOT=" + relative + " '" + bin("kelvane-sc") + "' ";
  Result s = run({"/bin/sh", "-c", inStage + "start KvTestSvc"});
  EXPECT_EQ(s.rc, 0) << s.out;
  EXPECT_NE(s.out.find("RUNNING"), std::string::npos) << s.out;
  EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(root + "/KvTestSvc.events"); }));
  const bool leaked = std::filesystem::exists("/" + relative);
  std::error_code ec;
  std::filesystem::remove_all("/" + relative, ec);
  EXPECT_FALSE(leaked) << "the service made /" << relative;
  Result stop = run({"/bin/sh", "-c", inStage + "stop KvTestSvc"});
  EXPECT_EQ(stop.rc, 0) << stop.out;
}

TEST_F(ScmTest, ForegroundRunAnswersTheManagerToo) {
  track("KvTestSvc");
  ASSERT_EQ(run({servicePath(), "-install", "-silent"}).rc, 0);
  kvtest::PeerProcess fg;
  ASSERT_TRUE(fg.start({servicePath(), "-foreground"}));
  auto mgr = Manager::open();
  auto svc = mgr->openService("KvTestSvc");
  ASSERT_TRUE(svc);
  int pid = 0;
  ASSERT_TRUE(waitFor([&] { return stateOf(*svc, &pid) == ServiceState::Running; }));
  EXPECT_EQ(pid, fg.pid());
  kill(fg.pid(), SIGINT);
  EXPECT_EQ(fg.wait(10s), 0);
  EXPECT_EQ(stateOf(*svc), ServiceState::Stopped);
}

TEST_F(ScmTest, WithoutTheManagerTheProgramSaysHowToRunIt) {
  unsetenv(kServiceEnv);
  Result r = run({servicePath()});
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("-foreground"), std::string::npos) << r.out;
  EXPECT_EQ(events().find("start"), std::string::npos);
}

// SIGHUP is a reload, never an end: a log rotation's "kill -HUP" must not stop the service.
TEST_F(ScmTest, SighupReloadsARunningService) {
  auto svc = create();
  ASSERT_TRUE(svc && svc->start());
  int pid = 0;
  ASSERT_TRUE(waitFor([&] { return stateOf(*svc, &pid) == ServiceState::Running; }));
  kill(pid, SIGHUP);
  ASSERT_TRUE(waitFor([&] { return events().find("reload other\n") != std::string::npos; }))
      << events();
  kill(pid, SIGHUP);
  ASSERT_TRUE(waitFor([&] {
    const std::string ev = events();
    return ev.find("reload other\n") != ev.rfind("reload other\n");
  })) << events();
  EXPECT_TRUE(alive(pid));
  EXPECT_EQ(stateOf(*svc), ServiceState::Running);
  EXPECT_EQ(events().find("stop"), std::string::npos) << events();

  kill(pid, SIGTERM);
  EXPECT_TRUE(waitFor([&] { return finished(pid); }));
  EXPECT_NE(events().find("stop other\ndestroy main\nexit 0 main"), std::string::npos) << events();
}

// A signal in the last moments of a stop, after the service has stopped and while the
// program does its exit work (a log rotation's SIGHUP during a shutdown), ends nothing: the
// program finishes that work and ends with status 0.
TEST_F(ScmTest, SignalsAfterAStopEndNothing) {
  track("KvTestSvc");
  ASSERT_EQ(run({servicePath(), "-install", "-silent"}).rc, 0);
  for (int signal : {SIGHUP, SIGTERM, SIGINT}) {
    std::filesystem::remove(stage_.root() + "/KvTestSvc.events");
    kvtest::PeerProcess fg;
    ASSERT_TRUE(fg.start({servicePath(), "-foreground", "--exit-delay", "1500"}));
    auto svc = Manager::open()->openService("KvTestSvc");
    ASSERT_TRUE(svc);
    ASSERT_TRUE(waitFor([&] { return stateOf(*svc) == ServiceState::Running; }));
    kill(fg.pid(), SIGTERM);
    ASSERT_TRUE(waitFor([&] { return events().find("returned main") != std::string::npos; }))
        << events();
    kill(fg.pid(), signal);
    EXPECT_EQ(fg.wait(30s), 0) << strsignal(signal) << "\n" << events();
    EXPECT_NE(events().find("returned main\nexit 0 main\n"), std::string::npos)
        << strsignal(signal) << "\n"
        << events();
  }
}

// A stop asked before the service runs is carried out once it has started, however many
// reloads were asked around it: more SIGHUPs than the signals' pipe holds (64 KiB) before
// anyone reads them never push out the SIGTERM behind them.
TEST_F(ScmTest, NoBurstOfReloadsPushesOutAStop) {
  track("KvTestSvc");
  ASSERT_EQ(run({servicePath(), "-install", "-silent"}).rc, 0);
  for (int burst : {0, 100, 70000}) {
    std::filesystem::remove(stage_.root() + "/KvTestSvc.events");
    kvtest::PeerProcess fg;
    ASSERT_TRUE(fg.start({servicePath(), "-foreground", "--early-signals", std::to_string(burst)}));
    EXPECT_EQ(fg.wait(30s), 0) << burst << " SIGHUPs\n" << events();
    const std::string ev = events();
    EXPECT_NE(ev.find("stop other\n"), std::string::npos) << burst << " SIGHUPs\n" << ev;
    EXPECT_NE(ev.find("destroy main\nexit 0 main\n"), std::string::npos) << burst << " SIGHUPs\n"
                                                                         << ev;
  }
}

// Silent peers on the socket, as many as any local user may open, hold up neither the
// questions of the manager nor a stop: every answer and the stop itself come within a second.
// A listener that takes the request and never answers: the question is given up at its
// time, never before it, for every length of wait; a time of a millisecond is waited for
// too, not told as over at once.
TEST_F(ScmTest, AQuestionIsNeverGivenUpBeforeItsTime) {
  const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  platform::UnixSocketAddress sa;
  ASSERT_TRUE(sa.set(channel::servicesDir(), "KvSilent.sock"));
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&sa.addr), sa.len), 0);
  ASSERT_EQ(listen(listener, 128), 0);
  for (int ms = 1; ms <= 20; ++ms) {
    for (int round = 0; round < 3; ++round) {
      int err = 0;
      ServiceStatus st;
      const auto t0 = std::chrono::steady_clock::now();
      const channel::Reach reach =
          channel::ask("KvSilent", "QUERY", err, st, std::chrono::milliseconds(ms));
      const auto took = std::chrono::steady_clock::now() - t0;
      EXPECT_EQ(reach, channel::Reach::Unanswered) << ms << " ms";
      EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(took).count(),
                int64_t{ms} * 1000)
          << ms << " ms";
    }
  }
  ::close(listener);
}

TEST_F(ScmTest, IdlePeersDelayNeitherQueriesNorAStop) {
  auto svc = create();
  ASSERT_TRUE(svc && svc->start());
  int pid = 0;
  ASSERT_TRUE(waitFor([&] { return stateOf(*svc, &pid) == ServiceState::Running; }));

  // Beyond any backlog and any cap on held connections: a crowd that just sits there ...
  std::vector<int> held;
  for (int i = 0; i < 200; ++i) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    platform::UnixSocketAddress sa;
    ASSERT_TRUE(sa.set(channel::servicesDir(), "KvTestSvc.sock"));
    if (connect(fd, reinterpret_cast<const sockaddr*>(&sa.addr), sa.len) == 0)
      held.push_back(fd);
    else
      ::close(fd);
  }
  // ... and 16 that come back as soon as they are dropped.
  IdlePeers idle("KvTestSvc", 16);
  ASSERT_TRUE(waitFor([&] { return idle.connects() > 64; }));

  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    ServiceStatus st;
    ASSERT_TRUE(svc->queryStatus(st));
    EXPECT_EQ(st.state, ServiceState::Running) << "query " << i;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s) << "query " << i;
  }
  Result q = sc({"query", "KvTestSvc"});
  EXPECT_NE(q.out.find("STATE: 4 RUNNING"), std::string::npos) << q.out;

  const auto t0 = std::chrono::steady_clock::now();
  kill(pid, SIGTERM);
  EXPECT_TRUE(waitFor([&] { return finished(pid); }, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s) << "the stop waited for the peers";
  for (int fd : held) ::close(fd);
}

// A service that does not answer (stopped by a signal, or hung) is not said to be starting:
// it is "not responding", with its process, and a stop sent to it is queued and carried out
// once it goes on.
TEST_F(ScmTest, AServiceThatDoesNotAnswerIsNotRespondingAndTakesAQueuedStop) {
  auto svc = create();
  ASSERT_TRUE(svc && svc->start());
  int pid = 0;
  ASSERT_TRUE(waitFor([&] { return stateOf(*svc, &pid) == ServiceState::Running; }));
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  struct Resume {
    int pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{pid};
  ASSERT_TRUE(scmtest::waitFor([&] { return scmtest::haltedBySignal(pid); }))
      << "the service did not halt";

  Result q = sc({"query", "KvTestSvc"});
  EXPECT_EQ(q.rc, 0) << q.out;
  EXPECT_NE(q.out.find("STATE: 8 NOT_RESPONDING"), std::string::npos) << q.out;
  EXPECT_EQ(pidOf(q.out), pid);

  Result s = sc({"stop", "KvTestSvc", "--timeout", "1"});
  EXPECT_EQ(s.rc, 1) << s.out;
  EXPECT_NE(s.out.find("KvTestSvc is not responding; the stop request was queued"),
            std::string::npos)
      << s.out;
  EXPECT_NE(s.out.find("NOT_RESPONDING"), std::string::npos) << s.out;
  EXPECT_EQ(s.out.find("1053"), std::string::npos) << s.out;
  EXPECT_TRUE(alive(pid));

  kill(pid, SIGCONT);
  EXPECT_TRUE(waitFor([&] { return finished(pid); })) << "the queued stop was lost";
  EXPECT_NE(events().find("stop other"), std::string::npos) << events();
}

// A service that has taken a stop and then does not answer for a while (halted here; a
// loaded machine does the same for a moment) is waited for through that: the stop ends in
// "stopped" once it goes on, within the time-out, not in a failure at its first silence.
TEST_F(ScmTest, AStopIsWaitedForThroughAMomentWithoutAnswers) {
  auto svc = create("--stop-delay 2500");
  ASSERT_TRUE(svc && svc->start());
  int pid = 0;
  ASSERT_TRUE(waitFor([&] { return stateOf(*svc, &pid) == ServiceState::Running; }));
  Result stop;
  std::thread tool([&] { stop = sc({"stop", "KvTestSvc"}); });
  struct Resume {
    int pid;
    std::thread& tool;
    ~Resume() {
      kill(pid, SIGCONT);
      if (tool.joinable()) tool.join();
    }
  } resume{pid, tool};
  ASSERT_TRUE(waitFor([&] { return stateOf(*svc) == ServiceState::StopPending; }));
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(waitFor([&] { return haltedBySignal(pid); })) << "the service did not halt";
  // Long enough for the tool's questions to go unanswered.
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  tool.join();
  EXPECT_EQ(stop.rc, 0) << stop.out;
  EXPECT_NE(stop.out.find("STATE: 1 STOPPED"), std::string::npos) << stop.out;
  EXPECT_TRUE(waitFor([&] { return finished(pid); }));
}

// A service database that cannot be read does not hide the service that runs: its own socket
// still answers the query and takes the stop.
TEST_F(ScmTest, ADamagedServiceDatabaseHidesNoRunningService) {
  auto svc = create();
  ASSERT_TRUE(svc && svc->start());
  int pid = 0;
  ASSERT_TRUE(waitFor([&] { return stateOf(*svc, &pid) == ServiceState::Running; }));
  const std::string hive = stage_.root() + "/machine.db";
  for (const char* side : {"-wal", "-shm"}) std::filesystem::remove(hive + side);
  {
    std::string garbage(20000, '\0');
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 7919 % 251);
    std::ofstream(hive + ".new", std::ios::binary) << garbage;
    std::filesystem::rename(hive + ".new", hive);
  }
  ASSERT_NE(platform::hiveProblem(platform::Hive::LocalMachine), "");

  Result q = sc({"query", "kvtestsvc"});
  EXPECT_EQ(q.rc, 0) << q.out;
  EXPECT_NE(q.out.find("STATE: 4 RUNNING"), std::string::npos) << q.out;
  EXPECT_EQ(pidOf(q.out), pid);
  // Of one that does not run nothing is known: the reason is given, and no "not installed"
  // or "does not exist" that would send the reader looking for another cause.
  for (const char* verb : {"query", "start", "stop"}) {
    Result other = sc({verb, "KvOther"});
    EXPECT_EQ(other.rc, 1);
    EXPECT_NE(other.out.find(std::string("kelvane-sc: ") + verb +
                             " KvOther failed: the registry hive " + hive + " is damaged"),
              std::string::npos)
        << other.out;
    EXPECT_EQ(other.out.find("NOT_INSTALLED"), std::string::npos) << other.out;
    EXPECT_EQ(other.out.find("1060"), std::string::npos) << other.out;
  }
  EXPECT_NE(sc({"query", "KvOther"}).out.find("STATE: UNKNOWN"), std::string::npos);

  Result s = sc({"stop", "KvTestSvc"});
  EXPECT_EQ(s.rc, 0) << s.out;
  EXPECT_NE(s.out.find("STATE: 1 STOPPED"), std::string::npos) << s.out;
  EXPECT_TRUE(waitFor([&] { return finished(pid); }));
}

// A hive that is a sound database of another program is said to be no registry hive, and
// nothing more: no "does not exist" follows.
TEST_F(ScmTest, AForeignHiveIsSaidAsSuch) {
  if (kvtest::findProgram("sqlite3").empty()) GTEST_SKIP() << "no sqlite3 here";
  const std::string hive = stage_.root() + "/machine.db";
  ASSERT_EQ(run({kvtest::findProgram("sqlite3"), hive,
                 "PRAGMA user_version = 1; CREATE TABLE keys(x); CREATE TABLE notes(y);"})
                .rc,
            0);
  for (const char* verb : {"start", "stop"}) {
    Result r = sc({verb, "KelvaneSync"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out, std::string("kelvane-sc: ") + verb + " KelvaneSync failed: " + hive +
                         " is not a registry hive\n");
  }
}

// A hive damaged under a running service never turns a stop into "Access is denied": root
// and whoever may stop the service can stop it whatever the hive holds, through kelvane-sc
// and through the wizard's stop and uninstall modes. The hive is cut as a full disk or a
// crashed copy leaves it: in its header, in the middle of a page, in its last page, and
// the write-ahead log alone beside a whole file; or it is deleted, emptied, or the service's
// key is deleted from it.
TEST_F(ScmTest, ADamagedHiveNeverKeepsAServiceFromStopping) {
  const std::string hive = stage_.root() + "/machine.db";
  // Registered by a thread of its own, whose connection closes when it ends: the hive is
  // then whole on disk with no log beside it.
  std::thread([&] {
    ASSERT_TRUE(create("", "KelvaneSync"));
    // A server list after the registration: the cuts below leave the registration readable.
    platform::RegistryTransaction tx(platform::Hive::LocalMachine);
    platform::Registry hosts(platform::Hive::LocalMachine);
    ASSERT_TRUE(
        hosts.openKey("System\\CurrentControlSet\\Services\\KelvaneSync\\Settings\\Hosts", true));
    for (int i = 0; i < 300; ++i)
      hosts.writeString("Item" + std::to_string(i), "time" + std::to_string(i) + ".example.org=0");
    ASSERT_TRUE(tx.commit());
  }).join();
  ASSERT_FALSE(std::filesystem::exists(hive + "-wal"));
  std::string whole;
  {
    std::ifstream in(hive, std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(whole.size(), 32768u);
  auto cut = [&](size_t size) {
    return [&, size] { ASSERT_EQ(truncate(hive.c_str(), static_cast<off_t>(size)), 0); };
  };
  struct Layout {
    const char* what;
    std::function<void()> damage;
    bool readable = false;  // the hive reads, only without the registration
  };
  // Where the file itself was cut, nothing may stay beside it once the service and the
  // stopper have ended: the log is empty, and nobody uses the shared-memory file.
  const auto cutFile = [](const Layout& l) {
    return std::string(l.what) == "the header" || std::string(l.what) == "mid-page" ||
           std::string(l.what) == "the last page";
  };
  const auto gone = [&] {
    for (const char* side : {"", "-wal", "-shm"}) std::filesystem::remove(hive + side);
  };
  const Layout layouts[] = {
      {"the header", cut(60)},
      {"mid-page", cut(whole.size() / 2 / 4096 * 4096 + 1500)},
      {"the last page", cut(whole.size() - 2000)},
      {"the log alone",
       [&] {
         std::string log(4096 * 3 + 700, '\0');
         for (size_t i = 0; i < log.size(); ++i) log[i] = static_cast<char>(i * 131 % 251);
         std::ofstream(hive + "-wal", std::ios::binary) << log;
       }},
      // An administrator starting over, a hive emptied, the service's key deleted.
      {"deleted", gone, true},
      {"emptied",
       [&] {
         gone();
         std::ofstream(hive, std::ios::binary) << "";
       },
       true},
      {"its key deleted",
       [&] {
         ASSERT_EQ(run({bin("kelvane-reg"), "delete",
                        "HKLM\\System\\CurrentControlSet\\Services\\KelvaneSync"})
                       .rc,
                   0);
       },
       true},
  };
  const std::string wizard = bin("KelvaneWiz");
  struct Stopper {
    const char* what;
    std::vector<std::string> argv;
  };
  std::vector<Stopper> stoppers = {{"kelvane-sc stop", {bin("kelvane-sc"), "stop", "KelvaneSync"}}};
  if (::access(wizard.c_str(), X_OK) == 0) {
    stoppers.push_back({"KelvaneWiz -stop", {wizard, "-stop"}});
    stoppers.push_back({"KelvaneWiz -uninst", {wizard, "-uninst"}});
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  for (const Layout& layout : layouts) {
    for (const Stopper& stopper : stoppers) {
      const std::string what = std::string(stopper.what) + ", " + layout.what;
      for (const char* side : {"-wal", "-shm"}) std::filesystem::remove(hive + side);
      std::ofstream(hive, std::ios::binary | std::ios::trunc) << whole;
      Result started = sc({"start", "KelvaneSync"});
      ASSERT_EQ(started.rc, 0) << what << "\n" << started.out;
      const int pid = pidOf(started.out);
      ASSERT_TRUE(alive(pid)) << what;
      // A stop is refused while the service is still starting; the hive is cut under a
      // service that runs.
      ASSERT_TRUE(waitFor([&] {
        return sc({"query", "KelvaneSync"}).out.find("STATE: 4 RUNNING") != std::string::npos;
      })) << what;
      layout.damage();

      Result stopped = run(stopper.argv);
      EXPECT_EQ(stopped.out.find("Access is denied"), std::string::npos) << what << "\n"
                                                                         << stopped.out;
      EXPECT_TRUE(waitFor([&] { return !alive(pid); })) << what << ": still runs\n" << stopped.out;
      if (stopper.argv[0] == bin("kelvane-sc")) {
        EXPECT_EQ(stopped.rc, 0) << what << "\n" << stopped.out;
        EXPECT_NE(stopped.out.find("STATE: 1 STOPPED"), std::string::npos) << what;
      } else if (layout.readable) {
        // Nothing failed: the wizard says nothing and ends with 0.
        EXPECT_EQ(stopped.rc, 0) << what << "\n" << stopped.out;
      }
      if (cutFile(layout) && !alive(pid)) {
        EXPECT_FALSE(std::filesystem::exists(hive + "-wal")) << what;
        EXPECT_FALSE(std::filesystem::exists(hive + "-shm")) << what;
      }
      if (alive(pid)) kill(pid, SIGKILL);
    }
  }
}
