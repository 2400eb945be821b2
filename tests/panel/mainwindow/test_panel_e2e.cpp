// The panel with the real service, in a private network and on its own stage: it shows the
// service's state, starts and stops it through service control (built-in backend), and the
// immediate-synchronization requests reach the running service, whose results come back to
// the panel's window; chronyd (never steering the clock) is the time server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "components/controls/ADigitalDisplay.h"
#include "components/language/AStringTable.h"
#include "components/system/AServiceHandler.h"
#include "panel/skinpack/SkinPack.h"
#include "platform/clock/clock.h"
#include "platform/registry/registry.h"
#include "settings/AKelvaneSettings.h"
#include "tests/panel/panel_fixture.h"

using namespace std::chrono_literals;

namespace {

bool privateNetwork = false;

using paneltest::waitFor;

using kvtest::runQueueWaitMs;

// The longest time the window's thread went without running a 20 ms timer of its own, from
// the watch's start up to each reading: what a user sees as the window hanging, less the time
// the thread only waited for a processor of a busy machine.
class StallWatch {
 public:
  StallWatch() {
    clock_.start();
    lastWait_ = runQueueWaitMs();
    QObject::connect(&tick_, &QTimer::timeout, [this] { note(); });
    tick_.start(20);
  }
  qint64 longest() {
    note();
    return longest_;
  }

 private:
  void note() {
    const qint64 now = clock_.elapsed(), wait = runQueueWaitMs();
    longest_ = std::max(longest_, now - last_ - (wait - lastWait_));
    last_ = now;
    lastWait_ = wait;
  }
  QElapsedTimer clock_;
  QTimer tick_;
  qint64 last_ = 0, longest_ = 0, lastWait_ = 0;
};

// The window may go without its timer for this long. A question to a service that does not
// answer holds its caller for a second, and a control for five, so a window that waited on
// the service stalls a second at least; what stays below that is the machine (a settings
// write that waits for a busy disk, the memory map taken by another thread), which the
// watch cannot tell apart from the window's own work.
constexpr qint64 kLongestStallMs = 700;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PanelWithService : public paneltest::PanelFixture {
 protected:
  void SetUp() override {
    if (!privateNetwork) GTEST_SKIP() << "no network namespaces here";
    if (kvtest::findProgram("chronyd").empty()) GTEST_SKIP() << "chronyd is not installed";
    // Never a real systemd unit from a test.
    setenv("KELVANE_SCM_BACKEND", "builtin", 1);
    platform::resetSystemClock();
    PanelFixture::SetUp();
    sync_ = kvtest::binaryDir() + "/bin/KelvaneSync";
  }
  void TearDown() override {
    // Whatever happened, the service of this test ends with it.
    std::string out;
    kvtest::runCommand({kvtest::binaryDir() + "/bin/kelvane-sc", "query", "KelvaneSync"}, &out);
    if (const auto at = out.find("PID: "); at != std::string::npos) {
      const int pid = std::atoi(out.c_str() + at + 5);
      if (pid > 0) kill(pid, SIGKILL);
    }
    PanelFixture::TearDown();
  }

  // chronyd answering SNTP on 127.0.0.1:123 from its own clock.
  void startTimeServer() {
    std::ofstream(stage.dir() + "/chrony.conf")
        << "local stratum 5\nallow 127.0.0.1\nport 123\ncmdport 0\nbindcmdaddress /\n"
           "pidfile "
        << stage.dir() << "/chronyd.pid\ndriftfile " << stage.dir() << "/drift\n";
    ASSERT_TRUE(
        chronyd_.start({"chronyd", "-x", "-d", "-u", "root", "-f", stage.dir() + "/chrony.conf"},
                       stage.dir() + "/chronyd.log"));
    ASSERT_TRUE(kvtest::waitForUdpPort(123, 5s)) << readFile(stage.dir() + "/chronyd.log");
  }

  // The settings the service starts with: the local server, the clock not set on its own.
  void seedSettings() {
    TAKelvaneSettings s;
    s.Load();
    s.HostList = {"127.0.0.1=0"};
    s.Flags.reset(fSyncClock);
    s.LogPath = stage.dir() + "/Log";
    ASSERT_TRUE(s.Save());
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(SettingsKey, false));
    reg.writeString("InstallPath", stage.dir());
  }

  // The service installed and started from the panel, then held by SIGSTOP until the panel
  // calls it not responding; pid is its process.
  void startAndHoldTheService(int& pid) {
    ASSERT_TRUE(start());
    panel->ServerTimer->stop();
    seedSettings();
    std::string out;
    ASSERT_EQ(kvtest::runCommand({sync_, "-install", "-silent"}, &out), 0) << out;
    ASSERT_TRUE(waitForState("SERVICE_STOPPED")) << state().toStdString();
    panel->ServiceStartBtn->click();
    ASSERT_TRUE(waitFor([&] { return !panel->ServiceControl->ServiceCommandWaiting(); }, 40000));
    ASSERT_EQ(state(), text("SERVICE_STARTED"));
    pid = panel->ServiceHandler->ProcessId();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(waitForState("SERVICE_NOT_RESPONDING", 10000)) << state().toStdString();
  }

  QString state() const { return panel->StatusPanel1->text().trimmed(); }
  QString text(const char* key) const { return panel->StringTable->Values(key); }
  bool waitForState(const char* key, int ms = 5000) {
    return waitFor([&] { return state() == text(key); }, ms);
  }
  std::string log() {
    const std::string dir = stage.dir() + "/Log";
    std::string out;
    kvtest::runCommand({"sh", "-c", "cat '" + dir + "'/c*.txt 2>/dev/null"}, &out);
    return out;
  }

  // Asks for a synchronization with the command and waits for its successful result.
  bool synchronizeWith(QAction* command) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      const double before = panel->Display->LastSyncTime;
      if (!command->isEnabled() && !waitFor([&] { return command->isEnabled(); }, 15000))
        return false;
      command->trigger();
      if (waitFor([&] { return panel->Display->LastSyncTime != before; }, 15000)) return true;
      // chronyd may call itself unsynchronized for a moment: that result is an error.
    }
    return false;
  }

  std::string sync_;
  kvtest::PeerProcess chronyd_;
};

TEST_F(PanelWithService, StartsAndStopsTheServiceAndShowsItsResults) {
  ASSERT_TRUE(start());
  // Results must come by message: the poll of the stored status stays off.
  panel->ServerTimer->stop();
  // Not installed yet: neither command is offered.
  ASSERT_TRUE(waitForState("SERVICE_NOT_INSTALLED")) << state().toStdString();
  EXPECT_FALSE(panel->ServiceStartBtn->isEnabled());
  EXPECT_FALSE(panel->ServiceStopBtn->isEnabled());

  startTimeServer();
  seedSettings();
  std::string out;
  ASSERT_EQ(kvtest::runCommand({sync_, "-install", "-silent"}, &out), 0) << out;
  ASSERT_TRUE(waitForState("SERVICE_STOPPED")) << state().toStdString();
  EXPECT_TRUE(panel->ServiceStartBtn->isEnabled());
  EXPECT_TRUE(panel->ServiceStartItem->isEnabled());
  EXPECT_TRUE(panel->TrayServiceStartPopup->isEnabled());
  EXPECT_FALSE(panel->ServiceStopBtn->isEnabled());
  EXPECT_FALSE(panel->UpdateBtn->isEnabled());

  // Start: the panel waits for the service to run and shows it. The wait (a second at
  // least) is not the window's: the window shows the service starting and offers no command
  // until it runs.
  stage.setClockOffsetMs(-4000);  // the clock of the stage 4 s behind chronyd's
  {
    StallWatch stall;
    panel->ServiceStartBtn->click();
    EXPECT_LT(stall.longest(), kLongestStallMs) << "the click held the window";
    EXPECT_TRUE(panel->ServiceControl->StartWaiting());
    EXPECT_EQ(state(), text("SERVICE_STARTING"));
    EXPECT_FALSE(panel->ServiceStartBtn->isEnabled()) << "one start at a time";
    EXPECT_FALSE(panel->ServiceStopBtn->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !panel->ServiceControl->ServiceCommandWaiting(); }, 40000));
    EXPECT_LT(stall.longest(), kLongestStallMs) << "the window waited for the start";
  }
  EXPECT_EQ(state(), text("SERVICE_STARTED"));
  EXPECT_TRUE(panel->findChildren<QMessageBox*>().isEmpty());
  EXPECT_TRUE(panel->ServiceControl->ServiceRunning);
  EXPECT_TRUE(panel->ServiceStopBtn->isEnabled());
  EXPECT_TRUE(panel->TrayServiceStopPopup->isEnabled());
  EXPECT_FALSE(panel->ServiceStartItem->isEnabled());
  EXPECT_TRUE(lit(panel->ServerActiveLabel));
  EXPECT_TRUE(panel->UpdateBtn->isEnabled());
  EXPECT_TRUE(panel->SyncItem->isEnabled());

  // Update: "MustUpdate" 1, a cycle under the normal rules, which leave the clock alone.
  ASSERT_TRUE(synchronizeWith(panel->UpdateItem)) << log();
  EXPECT_EQ(panel->StatusPanel2->text(), "  SNTP: 127.0.0.1");
  EXPECT_TRUE(panel->DiffDisplay->Caption().startsWith("+3.") ||
              panel->DiffDisplay->Caption().startsWith("+4."))
      << panel->DiffDisplay->Caption().toStdString();
  EXPECT_EQ(panel->DiffUnitDisplay->Caption(), text("DISPLAY_SECONDS"));
  EXPECT_EQ(stage.clockOffsetMs(), -4000) << "clock setting is off";
  EXPECT_TRUE(platform::readClockJournal(stage.clockFile()).empty());

  // Adjust: "MustUpdate" 2, which sets the clock whatever the settings say.
  ASSERT_TRUE(synchronizeWith(panel->SyncItem)) << log();
  ASSERT_TRUE(waitFor([&] { return !platform::readClockJournal(stage.clockFile()).empty(); }))
      << log();
  EXPECT_LT(std::llabs(stage.clockOffsetMs()), 1000) << "the stage's clock was set";
  EXPECT_FALSE(platform::readClockJournal(stage.clockFile()).empty());
  {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKeyReadOnly(SettingsKey));
    EXPECT_FALSE(reg.valueExists("MustUpdate")) << "the service took both requests";
  }

  // Stop: the panel waits for the service to end and offers Start again.
  panel->ServiceStopItem->trigger();
  ASSERT_TRUE(waitFor([&] { return !panel->ServiceControl->StopWaiting(); }, 40000));
  EXPECT_EQ(state(), text("SERVICE_STOPPED"));
  EXPECT_FALSE(panel->ServiceControl->ServiceRunning);
  EXPECT_FALSE(panel->UpdateBtn->isEnabled());
  EXPECT_TRUE(panel->ServiceStartBtn->isEnabled());
  EXPECT_FALSE(panel->ServiceStopBtn->isEnabled());
  EXPECT_TRUE(dim(panel->ServerActiveLabel));
  std::string sc;
  kvtest::runCommand({kvtest::binaryDir() + "/bin/kelvane-sc", "query", "KelvaneSync"}, &sc);
  EXPECT_NE(sc.find("STOPPED"), std::string::npos) << sc;
}

// A service held by SIGSTOP does not answer: the panel says so and keeps Stop; a stop whose
// time runs out offers to end the process, and ending it leaves the service stopped.
TEST_F(PanelWithService, AServiceThatDoesNotAnswerKeepsStopAndCanBeEnded) {
  int pid = 0;
  ASSERT_NO_FATAL_FAILURE(startAndHoldTheService(pid));
  EXPECT_TRUE(panel->ServiceStopBtn->isEnabled());
  EXPECT_TRUE(panel->ServiceStopItem->isEnabled());
  EXPECT_TRUE(panel->TrayServiceStopPopup->isEnabled());
  EXPECT_FALSE(panel->ServiceStartBtn->isEnabled());
  EXPECT_FALSE(panel->ServiceControl->ServiceRunning);

  // The window answers all along while the state is asked every second: the question a
  // hung service holds for a second is not asked on the window's thread.
  {
    StallWatch stall;
    waitFor([] { return false; }, 3000);
    EXPECT_LT(stall.longest(), kLongestStallMs)
        << "the window did not answer while the state was asked";
    EXPECT_EQ(state(), text("SERVICE_NOT_RESPONDING"));
  }

  // Stop, and the offer declined: the process is left alone, Stop stays on offer.
  panel->ServiceHandler->PendingTimeout = 1500;
  QStringList asked;
  bool answer = false;
  panel->AskEndProcess = [&](const QString& question, const QString& title) {
    asked << question;
    EXPECT_EQ(title, "Stop Service");  // the act the question belongs to
    return answer;
  };
  // The stop waits off the window's thread: the window answers all along, shows the
  // service being stopped and the stop's time running, and asks only once that is up.
  // Nor does the window read the process or the state the stop ends in (each a second's
  // question to this service).
  auto stall = std::make_unique<StallWatch>();
  QElapsedTimer sinceStop;
  sinceStop.start();
  const qint64 waitBeforeStop = runQueueWaitMs();
  panel->ServiceStopBtn->click();
  // A click that asked the service would hold the window a second; what the machine kept
  // this thread waiting for a processor is not the click's.
  EXPECT_LT(sinceStop.elapsed() - (runQueueWaitMs() - waitBeforeStop), 1000)
      << "the click held the window";
  EXPECT_TRUE(panel->ServiceControl->StopWaiting());
  EXPECT_EQ(state(), text("SERVICE_STOPPING"));
  EXPECT_FALSE(panel->ServiceStopBtn->isEnabled()) << "one stop at a time";
  EXPECT_TRUE(panel->StopProgress->isVisible());
  int shownProgress = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (asked.isEmpty()) shownProgress = std::max(shownProgress, panel->StopProgress->value());
  });
  tick.start(20);
  ASSERT_TRUE(waitFor([&] { return !asked.isEmpty(); }, 20000));
  tick.stop();
  EXPECT_GE(sinceStop.elapsed(), 1500) << "asked before the stop's time was up";
  EXPECT_LT(stall->longest(), 1000) << "the window did not answer while the stop waited";
  EXPECT_GT(shownProgress, 0) << "no progress shown";
  ASSERT_EQ(asked, QStringList{text("SERVICE_KILL")});
  EXPECT_FALSE(panel->ServiceControl->StopWaiting());
  EXPECT_FALSE(panel->StopProgress->isVisible());
  EXPECT_EQ(state(), text("SERVICE_NOT_RESPONDING"));
  EXPECT_TRUE(panel->ServiceStopBtn->isEnabled());
  EXPECT_EQ(kill(pid, 0), 0) << "the process was ended without the user's word";
  EXPECT_LT(stall->longest(), kLongestStallMs) << "the window waited on the service";

  // Stop, and the offer taken: the process ends, the service reads stopped; until it does,
  // it shows as being stopped.
  answer = true;
  stall = std::make_unique<StallWatch>();
  panel->ServiceStopBtn->click();
  ASSERT_TRUE(waitFor([&] { return asked.size() == 2; }, 20000));
  EXPECT_EQ(asked.size(), 2);
  ASSERT_TRUE(waitFor([&] {
    EXPECT_FALSE(panel->ServiceStartBtn->isEnabled() &&
                 panel->ServiceControl->ServiceCommandWaiting());
    EXPECT_FALSE(panel->ServiceStopBtn->isEnabled() &&
                 panel->ServiceControl->ServiceCommandWaiting());
    return !panel->ServiceControl->ServiceCommandWaiting();
  }));
  EXPECT_LT(stall->longest(), kLongestStallMs) << "the window waited on the service";
  EXPECT_EQ(state(), text("SERVICE_STOPPED"));
  EXPECT_TRUE(panel->ServiceStartBtn->isEnabled());
  EXPECT_FALSE(panel->ServiceStopBtn->isEnabled());
}

TEST_F(PanelWithService, AFailedStartIsShownWithTheReason) {
  ASSERT_TRUE(start());
  seedSettings();
  // Registered with a program that does not exist.
  {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey("System\\CurrentControlSet\\Services\\KelvaneSync", true));
    reg.writeString("ImagePath", "\"" + stage.dir() + "/missing/KelvaneSync\"");
    reg.writeString("DisplayName", "Kelvane");
    reg.writeInteger("Type", 0x110);
    reg.writeInteger("Start", 3);
    reg.writeInteger("ErrorControl", 1);
  }
  ASSERT_TRUE(waitForState("SERVICE_STOPPED")) << state().toStdString();
  panel->ServiceStartItem->trigger();
  ASSERT_TRUE(waitFor([&] { return !panel->ServiceControl->ServiceCommandWaiting(); }, 40000));
  const auto boxes = panel->findChildren<QMessageBox*>();
  ASSERT_EQ(boxes.size(), 1);
  // Titled with the command as the user chose it.
  EXPECT_EQ(boxes[0]->windowTitle(), "Start Service");
  EXPECT_EQ(boxes[0]->icon(), QMessageBox::Information);
  EXPECT_TRUE(boxes[0]->text().startsWith(text("SERVICE_START_ERROR") + " "))
      << boxes[0]->text().toStdString();
  // The platform's reason follows, on the same line.
  EXPECT_EQ(boxes[0]->text(),
            text("SERVICE_START_ERROR") + " The system cannot find the file specified.");
  EXPECT_EQ(state(), text("SERVICE_STOPPED"));
}

// A service whose program hangs before it ever answers: the start waits for it (up to half a
// minute) off the window's thread, the window shows it starting with no command on offer, and
// the start's failure comes once the process is gone.
TEST_F(PanelWithService, AStartThatHangsKeepsTheWindowAnswering) {
  ASSERT_TRUE(start());
  seedSettings();
  const std::string program = stage.dir() + "/hangs-at-start";
  std::ofstream(program) << "#!/bin/sh\nkill -STOP $$\n";
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey("System\\CurrentControlSet\\Services\\KelvaneSync", true));
    reg.writeString("ImagePath", "\"" + program + "\"");
    reg.writeString("DisplayName", "Kelvane");
    reg.writeInteger("Type", 0x110);
    reg.writeInteger("Start", 3);
    reg.writeInteger("ErrorControl", 1);
  }
  ASSERT_TRUE(waitForState("SERVICE_STOPPED")) << state().toStdString();

  StallWatch stall;
  panel->ServiceStartBtn->click();
  EXPECT_LT(stall.longest(), kLongestStallMs) << "the click held the window";
  // The program is launched and stops itself.
  int pid = 0;
  ASSERT_TRUE(waitFor([&] {
    pid = panel->ServiceHandler->ProcessId();
    return pid > 0 &&
           readFile("/proc/" + std::to_string(pid) + "/stat").find(") T ") != std::string::npos;
  })) << "the program did not hang";
  waitFor([] { return false; }, 1500);
  EXPECT_LT(stall.longest(), kLongestStallMs) << "the window waited for the start";
  EXPECT_TRUE(panel->ServiceControl->StartWaiting());
  EXPECT_EQ(state(), text("SERVICE_STARTING"));
  EXPECT_FALSE(panel->ServiceStartBtn->isEnabled());
  EXPECT_FALSE(panel->ServiceStopBtn->isEnabled());
  EXPECT_FALSE(panel->TrayServiceStartPopup->isEnabled());
  EXPECT_FALSE(panel->TrayServiceStopPopup->isEnabled());
  EXPECT_TRUE(panel->findChildren<QMessageBox*>().isEmpty());

  ASSERT_EQ(kill(pid, SIGKILL), 0);
  ASSERT_TRUE(waitFor([&] { return !panel->ServiceControl->ServiceCommandWaiting(); }, 20000));
  EXPECT_LT(stall.longest(), kLongestStallMs) << "the window waited for the start";
  const auto boxes = panel->findChildren<QMessageBox*>();
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_TRUE(boxes[0]->text().startsWith(text("SERVICE_START_ERROR") + " "))
      << boxes[0]->text().toStdString();
  EXPECT_EQ(state(), text("SERVICE_STOPPED"));
  EXPECT_TRUE(panel->ServiceStartBtn->isEnabled());
}

// Ending the panel while its stop waits for a service that does not answer: the window goes at
// once, the control still out ends on its own without reaching it, and the stop it sent is
// the service's to carry out when it goes on.
TEST_F(PanelWithService, ClosingThePanelDuringAStopReturnsAtOnce) {
  int pid = 0;
  ASSERT_NO_FATAL_FAILURE(startAndHoldTheService(pid));

  panel->ServiceStopBtn->click();
  ASSERT_TRUE(panel->ServiceControl->StopWaiting());
  // The control is out; this service holds it for seconds.
  paneltest::pump(300);
  ASSERT_TRUE(panel->ServiceControl->StopWaiting());
  ASSERT_GT(TKelvanePanelServiceControl::ServiceCallsOut(), 0);

  StallWatch stall;
  QElapsedTimer closing;
  closing.start();
  const qint64 waitBefore = runQueueWaitMs();
  panel->ExitRequested = true;
  panel->close();
  panel.reset();
  EXPECT_LT(closing.elapsed() - (runQueueWaitMs() - waitBefore), kLongestStallMs)
      << "closing waited for the service";
  EXPECT_LT(stall.longest(), kLongestStallMs) << "closing waited for the service";

  // Whatever comes back now finds no window (the sanitizers watch this).
  ASSERT_TRUE(waitFor([] { return TKelvanePanelServiceControl::ServiceCallsOut() == 0; }, 20000));
  paneltest::pump(200);

  ASSERT_EQ(kill(pid, SIGCONT), 0);
  ASSERT_TRUE(waitFor(
      [&] {
        std::string sc;
        kvtest::runCommand({kvtest::binaryDir() + "/bin/kelvane-sc", "query", "KelvaneSync"}, &sc);
        return sc.find("STOPPED") != std::string::npos;
      },
      20000))
      << "the stop sent was lost";
}

}  // namespace

// The whole test process lives in its own network namespace, entered before Qt starts any
// thread.
int main(int argc, char** argv) {
  if (kvtest::canUsePrivateNetwork()) privateNetwork = kvtest::enterPrivateNetwork();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
