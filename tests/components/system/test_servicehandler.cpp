// The service handler against the built-in service control with the test service program:
// install, start, stop, pause, continue, uninstall, polling, and how failures are recorded and
// reported, including a service that never leaves its pending state. The systemd backend is
// reached through a stand-in systemctl for what it cannot do (pause and continue).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>

#include "components/system/AServiceHandler.h"
#include "platform/registry/registry.h"
#include "tests/platform/scm/scm_fixture.h"

using namespace std::chrono_literals;
namespace scm = platform::scm;

namespace {

const std::string kServiceKey = "System\\CurrentControlSet\\Services\\";

// What a handler reported, in order.
struct Reports {
  std::vector<std::string> errors;  // "Command code"
  int plainErrors = 0;
  std::vector<TAServiceStatus> changes;
  std::string lastText;

  void watch(TAServiceHandler& h) {
    h.OnError = [this](TAServiceHandler*, int, const std::string& text) {
      ++plainErrors;
      lastText = text;
    };
    h.OnErrorEx = [this](TAServiceHandler*, int code, const std::string&, const std::string& cmd) {
      errors.push_back(cmd + " " + std::to_string(code));
    };
    h.OnStatusChange = [this](TAServiceHandler* sender) { changes.push_back(sender->GetStatus()); };
  }
};

class ServiceHandlerTest : public scmtest::ScmTest {
 protected:
  // A handler for a test service registered through the handler itself.
  void install(TAServiceHandler& h, const std::string& args = "",
               const std::string& name = "KvTestSvc") {
    track(name);
    h.ServiceName = name;
    h.DisplayName = "Kelvane test service";
    h.BinaryPath =
        "\"" + scmtest::servicePath() + "\" --name " + name + (args.empty() ? "" : " " + args);
    h.Install(false);
    ASSERT_EQ(h.LastError(), 0) << h.ErrorText();
  }

  static bool alive(int pid) { return scmtest::alive(pid); }
};

qint64 timed(const std::function<void()>& f) {
  QElapsedTimer t;
  t.start();
  f();
  return t.elapsed();
}

}  // namespace

TEST_F(ServiceHandlerTest, UnknownServiceIsNotInstalledAndCannotBeStarted) {
  TAServiceHandler h;
  Reports r;
  r.watch(h);
  h.ServiceName = "NoSuchService";
  EXPECT_EQ(h.GetStatus(), ssNotInstalled);
  EXPECT_TRUE(h.FullPermission());
  EXPECT_EQ(h.GetProcessId(), 0);

  h.Start();
  EXPECT_EQ(h.LastError(), scm::error::ServiceDoesNotExist);
  EXPECT_EQ(h.ErrorText(), "The specified service does not exist as an installed service.\n");
  EXPECT_EQ(r.errors, std::vector<std::string>{"Start 1060"});
  EXPECT_EQ(r.plainErrors, 1);
  EXPECT_EQ(r.lastText, h.ErrorText());
  // No status change: a failed open ends before the closing status query.
  EXPECT_TRUE(r.changes.empty());

  h.Stop();
  h.Pause();
  h.Continue();
  h.Interrogate();
  h.Uninstall();
  EXPECT_EQ(r.errors,
            (std::vector<std::string>{"Start 1060", "Stop 1060", "Pause 1060", "Continue 1060",
                                      "Interrogate 1060", "Uninstall 1060"}));
  // Reading the state leaves the error of the last operation as it is (a status-change handler
  // reads it while Start is still to return); the next operation clears it.
  EXPECT_EQ(h.GetStatus(), ssNotInstalled);
  EXPECT_EQ(h.GetProcessId(), 0);
  EXPECT_EQ(h.LastError(), scm::error::ServiceDoesNotExist);
  h.ServiceName = "KvClean";
  h.BinaryPath = scmtest::servicePath();
  h.Install(false);
  EXPECT_EQ(h.LastError(), 0);
  EXPECT_EQ(h.ErrorText(), "");
}

TEST_F(ServiceHandlerTest, InstallWritesTheRegistrationTheFlagsAsk) {
  struct Case {
    TAServiceFlags flags;
    bool autoStart;
    int type, start, errorControl;
  } cases[] = {
      {{}, false, 0x10, 3, 1},
      {{}, true, 0x10, 2, 1},
      {{sfAutoStart, sfInteractive}, false, 0x110, 2, 1},  // the wizard's
      {{sfAutoStart, sfDisabled}, true, 0x10, 4, 1},       // disabled wins
      {{sfErrorIgnore}, false, 0x10, 3, 0},
      {{sfErrorIgnore, sfErrorSevere}, false, 0x10, 3, 2},
      {{sfErrorSevere, sfErrorCritical}, false, 0x10, 3, 3},
      {{sfErrorIgnore, sfErrorCritical}, false, 0x10, 3, 3},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "KvFlags" + std::to_string(n++);
    TAServiceHandler h;
    h.ServiceName = name;
    h.DisplayName = "Kelvane";
    h.BinaryPath = scmtest::servicePath();
    h.Flags = c.flags;
    h.Install(c.autoStart);
    ASSERT_EQ(h.LastError(), 0) << name;
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKeyReadOnly(kServiceKey + name));
    EXPECT_EQ(reg.readInteger("Type"), c.type) << name;
    EXPECT_EQ(reg.readInteger("Start"), c.start) << name;
    EXPECT_EQ(reg.readInteger("ErrorControl"), c.errorControl) << name;
    // A bare program path is registered quoted.
    EXPECT_EQ(reg.readString("ImagePath"), "\"" + scmtest::servicePath() + "\"");
    EXPECT_EQ(reg.readString("DisplayName"), "Kelvane");
    EXPECT_EQ(reg.readString("ObjectName"), "LocalSystem");
    EXPECT_FALSE(reg.valueExists("Description"));
    EXPECT_EQ(h.GetStatus(), ssStopped);
  }
}

TEST_F(ServiceHandlerTest, InstallStoresTheDescriptionAndRefusesASecondInstall) {
  TAServiceHandler h;
  Reports r;
  r.watch(h);
  h.ServiceName = "KvDescribed";
  h.DisplayName = "Kelvane";
  // A command line with arguments is taken as it is.
  h.BinaryPath = "\"" + scmtest::servicePath() + "\" --name KvDescribed";
  h.Description = "Synchronizes local system clock with time servers";
  h.Install(true);
  ASSERT_EQ(h.LastError(), 0);
  platform::Registry reg(platform::Hive::LocalMachine);
  ASSERT_TRUE(reg.openKeyReadOnly(kServiceKey + "KvDescribed"));
  EXPECT_EQ(reg.readString("Description"), h.Description);
  EXPECT_EQ(reg.readString("ImagePath"), h.BinaryPath);
  reg.closeKey();
  EXPECT_TRUE(r.errors.empty());

  h.Install(true);
  EXPECT_EQ(h.LastError(), scm::error::ServiceExists);
  EXPECT_EQ(r.errors, std::vector<std::string>{"Install 1073"});

  // A name the platform refuses.
  h.ServiceName = "bad name/..";
  h.Install(true);
  EXPECT_EQ(h.LastError(), scm::error::InvalidName);
  EXPECT_FALSE(reg.keyExists(kServiceKey + "bad name/.."));
}

TEST_F(ServiceHandlerTest, StartAndStopWaitForTheStateAndReportIt) {
  TAServiceHandler h;
  Reports r;
  install(h);
  r.watch(h);
  EXPECT_EQ(h.GetStatus(), ssStopped);

  const qint64 startMs = timed([&] { h.Start(); });
  EXPECT_EQ(h.LastError(), 0) << h.ErrorText();
  EXPECT_GE(startMs, 1000);  // the pause before the first reading
  EXPECT_EQ(h.GetStatus(), ssRunning);
  const int pid = h.ProcessId();
  EXPECT_GT(pid, 0);
  EXPECT_TRUE(alive(pid));
  // The closing status query reports the change (the first report: nothing before it).
  EXPECT_EQ(r.changes, std::vector<TAServiceStatus>{ssRunning});

  // A second start is refused and reported.
  h.Start();
  EXPECT_EQ(h.LastError(), scm::error::ServiceAlreadyRunning);
  EXPECT_EQ(r.errors, std::vector<std::string>{"Start 1056"});
  EXPECT_EQ(r.changes.size(), 1u);  // still running: no change

  h.Stop();
  EXPECT_EQ(h.LastError(), 0) << h.ErrorText();
  EXPECT_EQ(h.GetStatus(), ssStopped);
  EXPECT_EQ(h.ProcessId(), 0);
  EXPECT_TRUE(scmtest::waitFor([&] { return !alive(pid); }));
  EXPECT_EQ(r.changes, (std::vector<TAServiceStatus>{ssRunning, ssStopped}));
  EXPECT_NE(events().find("start"), std::string::npos);
  EXPECT_NE(events().find("stop"), std::string::npos);

  h.Stop();
  EXPECT_EQ(h.LastError(), scm::error::ServiceNotActive);
  EXPECT_EQ(r.errors.back(), "Stop 1062");
}

TEST_F(ServiceHandlerTest, AServiceThatDoesNotStartIsAFailure) {
  // One that gives up at once, and one that takes the start request and stops while starting:
  // neither may look like a clean start.
  struct Case {
    const char* name;
    const char* args;
  } cases[] = {{"KvFastFail", "--fail-start"}, {"KvSlowFail", "--fail-start --start-delay 300"}};
  for (const auto& [name, args] : cases) {
    TAServiceHandler h;
    Reports r;
    install(h, args, name);
    r.watch(h);
    h.Start();
    EXPECT_TRUE(h.LastError() == scm::error::ProcessAborted ||
                h.LastError() == scm::error::ServiceSpecificError)
        << args << ": " << h.LastError();
    EXPECT_NE(h.ErrorText(), "");
    ASSERT_EQ(r.errors.size(), 1u) << args;
    EXPECT_EQ(r.errors[0].rfind("Start ", 0), 0u) << r.errors[0];
    EXPECT_EQ(h.GetStatus(), ssStopped);
  }
}

TEST_F(ServiceHandlerTest, AServiceThatDoesNotStopIsAFailure) {
  TAServiceHandler h;
  Reports r;
  install(h, "--refuse-stop");
  h.Start();
  ASSERT_EQ(h.LastError(), 0) << h.ErrorText();
  r.watch(h);
  h.Stop();
  EXPECT_EQ(h.LastError(), scm::error::ServiceCannotAcceptCtrl);
  EXPECT_EQ(r.errors, std::vector<std::string>{"Stop 1061"});
  EXPECT_EQ(h.GetStatus(), ssRunning);
}

TEST_F(ServiceHandlerTest, PendingWaitsAreBounded) {
  // A service that takes 6 s to start: the handler gives up after its bound, says so, and
  // the service's later state is still read correctly.
  TAServiceHandler h;
  Reports r;
  install(h, "--start-delay 6000");
  r.watch(h);
  h.PendingTimeout = 1000;
  const qint64 ms = timed([&] { h.Start(); });
  // A second's bound and the launch of the program, which a busy machine stretches; a handler
  // that waited for the service would take the six seconds of its start.
  EXPECT_LT(ms, 4000);
  EXPECT_EQ(h.LastError(), scm::error::ServiceRequestTimeout);
  EXPECT_EQ(h.ErrorText(),
            "The service did not respond to the start or control request in a timely fashion.\n");
  EXPECT_EQ(r.errors, std::vector<std::string>{"Start 1053"});
  EXPECT_EQ(r.changes, std::vector<TAServiceStatus>{ssStartPending});
  EXPECT_TRUE(scmtest::waitFor([&] { return h.GetStatus() == ssRunning; }, 10s));
}

// A service that does not answer (stopped by a signal) reads as not responding, not as
// starting; a stop sent to it is waited for like a pending one and, when the service goes on,
// carried out; until then the wait ends at the handler's bound with 1053.
TEST_F(ServiceHandlerTest, AServiceThatDoesNotAnswerIsNotRespondingAndTakesTheStopLater) {
  TAServiceHandler h;
  Reports r;
  install(h);
  h.Start();
  ASSERT_EQ(h.LastError(), 0) << h.ErrorText();
  const int pid = h.GetProcessId();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  struct Resume {
    int pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{pid};
  ASSERT_TRUE(scmtest::waitFor([&] { return scmtest::haltedBySignal(pid); }))
      << "the service did not halt";
  EXPECT_EQ(h.GetStatus(), ssNotResponding);
  r.watch(h);
  h.PendingTimeout = 1500;
  h.Stop();
  EXPECT_EQ(h.LastError(), scm::error::ServiceRequestTimeout);
  EXPECT_EQ(r.errors, std::vector<std::string>{"Stop 1053"});
  kill(pid, SIGCONT);
  EXPECT_TRUE(scmtest::waitFor([&] { return h.GetStatus() == ssStopped; }, 10s));
  EXPECT_TRUE(scmtest::waitFor([&] { return !alive(pid); }, 10s));
}

TEST_F(ServiceHandlerTest, PauseAndContinue) {
  TAServiceHandler h;
  Reports r;
  install(h);
  r.watch(h);
  h.Pause();  // not running
  EXPECT_EQ(h.LastError(), scm::error::ServiceNotActive);
  EXPECT_EQ(r.errors, std::vector<std::string>{"Pause 1062"});

  h.Start();
  ASSERT_EQ(h.LastError(), 0) << h.ErrorText();
  h.Pause();
  EXPECT_EQ(h.LastError(), 0) << h.ErrorText();
  EXPECT_EQ(h.GetStatus(), ssPaused);
  h.Continue();
  EXPECT_EQ(h.LastError(), 0) << h.ErrorText();
  EXPECT_EQ(h.GetStatus(), ssRunning);
  h.Interrogate();
  EXPECT_EQ(h.LastError(), 0) << h.ErrorText();
  EXPECT_EQ(r.changes, (std::vector<TAServiceStatus>{ssStopped, ssRunning, ssPaused, ssRunning}));
  const std::string ev = events();
  EXPECT_LT(ev.find("pause"), ev.find("continue"));
}

TEST_F(ServiceHandlerTest, UninstallStopsAndRemoves) {
  TAServiceHandler h;
  Reports r;
  install(h);
  h.Start();
  ASSERT_EQ(h.LastError(), 0) << h.ErrorText();
  const int pid = h.ProcessId();
  r.watch(h);
  h.Uninstall();
  EXPECT_EQ(h.LastError(), 0) << h.ErrorText();
  EXPECT_TRUE(r.errors.empty());
  EXPECT_TRUE(r.changes.empty());  // no status change is reported
  EXPECT_EQ(h.GetStatus(), ssNotInstalled);
  EXPECT_TRUE(scmtest::waitFor([&] { return !alive(pid); }));
  platform::Registry reg(platform::Hive::LocalMachine);
  EXPECT_FALSE(reg.keyExists(kServiceKey + "KvTestSvc"));
}

TEST_F(ServiceHandlerTest, UninstallOfAStoppedServiceTakesTwoSeconds) {
  TAServiceHandler h;
  Reports r;
  install(h);
  r.watch(h);
  qint64 ms = timed([&] { h.Uninstall(); });
  EXPECT_GE(ms, 2000);
  // The refused stop request adds no wait: a wait for the service's state would add the poll
  // interval, a second, in every run. A busy machine may slow one run as much, so a run that
  // misses the bound is timed once more, and the quicker counts.
  if (ms >= 3000) {
    install(h);
    ms = std::min(ms, timed([&] { h.Uninstall(); }));
  }
  EXPECT_LT(ms, 3000);
  EXPECT_EQ(h.LastError(), 0);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(h.GetStatus(), ssNotInstalled);
}

TEST_F(ServiceHandlerTest, PollingReportsEachChange) {
  TAServiceHandler h;
  install(h);
  Reports r;
  EXPECT_EQ(h.Interval(), 0);

  // Without a handler the ticks ask nothing (and so report nothing later either).
  h.SetInterval(50);
  QTimer::singleShot(200, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();

  r.watch(h);
  h.OnStatusChange = [&](TAServiceHandler* s) {
    r.changes.push_back(s->GetStatus());
    QCoreApplication::exit(0);
  };
  auto waitForChange = [&](size_t count) {
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(10000);
    while (r.changes.size() < count)
      if (QCoreApplication::exec() != 0) return false;
    return true;
  };
  ASSERT_TRUE(waitForChange(1));
  EXPECT_EQ(r.changes.back(), ssStopped);  // the first poll reports the state it finds

  // The service started by someone else.
  auto mgr = scm::Manager::open(scm::ManagerAccess::All);
  auto svc = mgr->openService("KvTestSvc", scm::access::All);
  ASSERT_TRUE(svc->start());
  ASSERT_TRUE(waitForChange(2));
  if (r.changes.back() == ssStartPending) {
    ASSERT_TRUE(waitForChange(3));
  }
  EXPECT_EQ(r.changes.back(), ssRunning);

  // Switched off: no more ticks.
  h.SetInterval(0);
  EXPECT_EQ(h.Interval(), 0);
  const size_t seen = r.changes.size();
  ASSERT_TRUE(svc->control(scm::Control::Stop));
  QTimer::singleShot(500, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
  EXPECT_EQ(r.changes.size(), seen);
}

TEST_F(ServiceHandlerTest, IntervalSetsTheTimer) {
  TAServiceHandler h;
  h.SetInterval(1000);
  EXPECT_EQ(h.GetInterval(), 1000);
  QTimer* timer = h.findChild<QTimer*>();
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 1000);
  h.SetInterval(250);
  EXPECT_EQ(timer->interval(), 250);
  EXPECT_TRUE(timer->isActive());
  h.SetInterval(-5);
  EXPECT_FALSE(timer->isActive());
  EXPECT_EQ(h.GetInterval(), -5);
  h.SetInterval(0);
  EXPECT_FALSE(timer->isActive());
}

TEST_F(ServiceHandlerTest, SetErrorReportsAllButZeroAndIoPending) {
  TAServiceHandler h;
  Reports r;
  r.watch(h);
  // Where the manager knows the failure's own cause (the file and the system's reason), that
  // is the text, as kelvane-sc and the service program say it; else the code's.
  struct Case {
    int code;
    const char* detail;
    const char* text;
    bool reported;
  } cases[] = {
      {0, "", "", false},
      {-3, "", "", false},
      {997, "", "", false},
      {5, "", "Access is denied.\n", true},
      {1052, "", "The requested control is not valid for this service.\n", true},
      {5, "cannot write /var/lib/kelvane/machine.db: Read-only file system",
       "cannot write /var/lib/kelvane/machine.db: Read-only file system\n", true},
  };
  for (const auto& c : cases) {
    r.errors.clear();
    scm::setLastError(c.code, c.detail);
    h.SetError("Install");
    EXPECT_EQ(h.LastError(), c.code);
    EXPECT_EQ(h.ErrorText(), c.text);
    EXPECT_EQ(r.errors.size(), c.reported ? 1u : 0u) << c.code;
    if (c.reported) {
      EXPECT_EQ(r.errors[0], "Install " + std::to_string(c.code));
    }
  }
}

// systemd has no pause: with its backend, pause and continue are refused and reported as not
// valid for the service, at once.
TEST_F(ServiceHandlerTest, PauseAndContinueNotSupportedBySystemd) {
  const std::string bin = stage_.dir() + "/bin";
  std::filesystem::create_directories(bin);
  {
    std::ofstream f(bin + "/systemctl");
    f << "#!/bin/sh\n"
         "[ \"$1\" = show ] && printf 'LoadState=loaded\\nActiveState=active\\nMainPID=77\\n'\n"
         "exit 0\n";
  }
  chmod((bin + "/systemctl").c_str(), 0755);
  const std::string oldPath = getenv("PATH");
  setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  setenv("KELVANE_SCM_BACKEND", "systemd", 1);
  // The backend is chosen once a process; this test runs in a process of its own.
  TAServiceHandler h;
  Reports r;
  r.watch(h);
  h.ServiceName = "KvSystemdSvc";
  h.BinaryPath = scmtest::servicePath();
  h.Install(true);
  ASSERT_EQ(h.LastError(), 0) << h.ErrorText();
  EXPECT_EQ(h.GetStatus(), ssRunning);
  // A wait for a pending state starts with the poll interval, a second, in every run; each
  // request also starts the stand-in systemctl, which a busy machine may slow past that. So
  // the quickest of a few runs of each shows whether it waited.
  qint64 pauseMs = std::numeric_limits<qint64>::max();
  qint64 continueMs = pauseMs;
  std::vector<std::string> expected;
  for (int run = 0; run < 5 && (pauseMs >= 1000 || continueMs >= 1000); ++run) {
    pauseMs = std::min(pauseMs, timed([&] { h.Pause(); }));
    EXPECT_EQ(h.LastError(), scm::error::InvalidServiceControl);
    continueMs = std::min(continueMs, timed([&] { h.Continue(); }));
    EXPECT_EQ(h.LastError(), scm::error::InvalidServiceControl);
    expected.insert(expected.end(), {"Pause 1052", "Continue 1052"});
  }
  EXPECT_LT(pauseMs, 1000);
  EXPECT_LT(continueMs, 1000);
  EXPECT_EQ(r.errors, expected);
  setenv("PATH", oldPath.c_str(), 1);
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
