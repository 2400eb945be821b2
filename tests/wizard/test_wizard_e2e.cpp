// The wizard end to end, each test in its own network namespace and stage: a finish scripted
// through the window installs and starts the real service program (built-in service control)
// with the settings it wrote; the real KelvaneWiz's "-stop", "-start" and "-uninst" act on that
// service, on the panel's window and on the tray clock's; a service that will not install is
// reported by the last page and the exit status.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "components/system/AServiceHandler.h"
#include "kelvane_version.h"
#include "platform/core/paths.h"
#include "platform/winmsg/winmsg.h"
#include "tests/wizard/wizard_fixture.h"
#include "wizard/AWizard.h"

namespace fs = std::filesystem;
namespace winmsg = platform::winmsg;
using namespace std::chrono_literals;
using namespace wiztest;

namespace {

bool privateNetwork = false;

const std::string kClientStarted =
    "CLIENT                     ***  Kelvane Client (v" KELVANE_VERSION ") started";

class WizardE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!privateNetwork) GTEST_SKIP() << "no network namespaces here";
    stage_ = std::make_unique<kvtest::Stage>();
    setenv("KELVANE_SCM_BACKEND", "builtin", 1);
    install_ = makeInstallDir(*stage_, true);
    // The installed programs: the real service program, seen from the installation folder.
    fs::create_symlink(bin("KelvaneSync"), install_ + "/KelvaneSync");
    // The service keeps its files in the installation folder of the stage.
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(SettingsKey, true));
    reg.writeString("InstallPath", install_);
  }

  void TearDown() override {
    // Whatever happened, no service of this test outlives it.
    if (!stage_) return;
    for (const char* name : {"KelvaneSync", "W32Time"}) {
      TAServiceHandler handler;
      handler.ServiceName = name;
      if (int pid = handler.GetProcessId(); pid > 0) kill(pid, SIGKILL);
    }
  }

  // A process that ended (a zombie has ended too). A stopped service's process ends once the
  // sanitizers' leak check is through, seconds on a busy machine.
  static bool processGone(int pid, std::chrono::milliseconds timeout = 30s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
      const auto paren = stat.rfind(')');
      if (stat.empty() ||
          (paren != std::string::npos && stat.size() > paren + 2 && stat[paren + 2] == 'Z'))
        return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(50ms);
    }
  }

  static std::string bin(const std::string& program) {
    return kvtest::binaryDir() + "/bin/" + program;
  }

  // The real wizard program with arguments; its exit status and output.
  int wizard(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::vector<std::string> argv{bin("KelvaneWiz")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string text;
    const int rc = kvtest::runCommand(argv, &text, 60s);
    if (out) *out = text;
    return rc;
  }

  static TAServiceStatus status() {
    TAServiceHandler handler;
    handler.ServiceName = "KelvaneSync";
    return handler.GetStatus();
  }
  static int servicePid() {
    TAServiceHandler handler;
    handler.ServiceName = "KelvaneSync";
    return handler.GetProcessId();
  }

  std::string clientLog() const {
    std::string all;
    const std::string dir = install_ + "/Log";
    if (!fs::exists(dir)) return all;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string()[0] == 'c') all += readFile(e.path().string());
    return all;
  }
  bool waitForLog(const std::string& text, std::chrono::milliseconds timeout = 10s) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (clientLog().find(text) == std::string::npos && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(50ms);
    return clientLog().find(text) != std::string::npos;
  }

  // The pages of a LAN unicast configuration with a typed server, up to the finish.
  static void scriptFinish(TWizardForm& form) {
    form.NextBtnClick();
    form.NetworkTab->LanBtn->click();
    form.NextBtnClick();
    form.SourceTab->UnicastBtn->click();
    form.NextBtnClick();
    form.HostTab->EnterHostBtn->click();
    form.HostTab->HostNameEdit->setText(QStringLiteral("127.0.0.1"));
    form.HostTab->ProtocolCombo->setCurrentIndex(0);
    form.NextBtnClick();
    form.TrayTab->TrayBtn->click();
    form.NextBtnClick();
    form.ServerTab->NoServerBtn->click();
    form.NextBtnClick();
  }

  std::unique_ptr<kvtest::Stage> stage_;
  std::string install_;
};

TEST_F(WizardE2E, ScriptedFinishInstallsAndStartsTheServiceWithItsSettings) {
  auto form = startWizard(install_);
  form->show();
  scriptFinish(*form);
  ASSERT_EQ(form->Wizard->currentIndex(), TWizardForm::FinalPage);
  EXPECT_TRUE(form->Failures.isEmpty()) << form->Failures.join('\n').toStdString();
  EXPECT_FALSE(form->FinalTab->FinalText1->isHidden());

  // The settings as the settings model reads them back.
  const TAKelvaneSettings s = storedSettings();
  EXPECT_EQ(s.HostList, std::vector<std::string>{"127.0.0.1=0"});
  EXPECT_FALSE(s.Flags.test(fDialup)) << "no dial-up profile exists";
  EXPECT_EQ(s.DialupProfile, "");
  EXPECT_FALSE(s.Flags.test(fClientAnycast));
  EXPECT_FALSE(s.Flags.test(fClientMulticast));
  EXPECT_FALSE(s.Flags.test(fServerMode));
  EXPECT_TRUE(s.Flags.test(fTrayEnabled));
  EXPECT_TRUE(s.Flags.test(fSyncClock)) << "flags the wizard does not choose pass through";

  // The service: registered as the wizard installs it, running the real program.
  const std::string key = std::string(platform::scm::kServicesKey) + "\\KelvaneSync";
  EXPECT_EQ(machineString(key, "ImagePath"), "\"" + install_ + "/KelvaneSync\"");
  EXPECT_EQ(machineInteger(key, "Start"), 2);
  EXPECT_EQ(machineString(key, "Description"), "Network Time Synchronization Service");
  EXPECT_EQ(status(), ssRunning);
  const int pid = servicePid();
  EXPECT_GT(pid, 0);
  EXPECT_TRUE(waitForLog(kClientStarted)) << clientLog();

  // Back and Next again: the same choices add no second server line and leave the running
  // service as it is.
  form->BackBtnClick();
  form->NextBtnClick();
  ASSERT_EQ(form->Wizard->currentIndex(), TWizardForm::FinalPage);
  EXPECT_TRUE(form->Failures.isEmpty()) << form->Failures.join('\n').toStdString();
  EXPECT_EQ(storedSettings().HostList, std::vector<std::string>{"127.0.0.1=0"});
  EXPECT_EQ(servicePid(), pid);
  form->close();
}

TEST_F(WizardE2E, StopStartAndUninstallActOnTheServiceAndTheWindows) {
  {
    TAServiceHandler handler;
    handler.ServiceName = "KelvaneSync";
    handler.DisplayName = "Kelvane";
    handler.BinaryPath = install_ + "/KelvaneSync";
    handler.Install(true);
    handler.Start();
    ASSERT_EQ(handler.GetStatus(), ssRunning) << handler.ErrorText();
  }
  {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(TWizardForm::RunKey, true));
    reg.writeString("KelvaneSync", "panel");
    reg.writeString("KelvaneTray", "tray clock");
  }
  std::vector<uint32_t> panelGot, trayGot;
  winmsg::WindowEndpoint panel(
      TWizardForm::PanelWindowClass,
      [&](const winmsg::Message& m) {
        panelGot.push_back(m.msg);
        return 0;
      },
      winmsg::WindowEndpoint::Delivery::Manual);
  winmsg::WindowEndpoint tray(
      TWizardForm::TrayClockWindowClass,
      [&](const winmsg::Message& m) {
        trayGot.push_back(m.msg);
        return 0;
      },
      winmsg::WindowEndpoint::Delivery::Manual);
  auto messages = [&] {
    panelGot.clear();
    trayGot.clear();
    panel.pump(300ms);
    tray.pump(50ms);
  };

  std::string out;
  // "-stop": the service stops, the panel is told to quit, the tray clock stays.
  EXPECT_EQ(wizard({"-stop"}, &out), 0) << out;
  EXPECT_EQ(status(), ssStopped);
  messages();
  EXPECT_EQ(panelGot, std::vector<uint32_t>{winmsg::WM_QUIT});
  EXPECT_TRUE(trayGot.empty());

  // "-START": runs it again; no window is told anything.
  EXPECT_EQ(wizard({"-START"}, &out), 0) << out;
  EXPECT_EQ(status(), ssRunning);
  messages();
  EXPECT_TRUE(panelGot.empty());

  // A host list and passwords are stored (behind the running service's back: it is not to
  // ask anyone or tell the windows anything here).
  {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(HostsKey, true));
    reg.writeString("Item0", "old.example=0");
    reg.writeString("Item1", "older.example=2");
    ASSERT_TRUE(reg.openKey(SettingsKey, false));
    reg.writeString("DialupPassword", TAKelvaneSettings::EncryptText("dial secret"));
    reg.writeString("SmtpPassword", TAKelvaneSettings::EncryptText("mail secret"));
  }

  // "-uninstall": closes both windows, removes the autostart entries and the service.
  const int pid = servicePid();
  EXPECT_EQ(wizard({"-uninstall"}, &out), 0) << out;
  EXPECT_EQ(status(), ssNotInstalled);
  EXPECT_TRUE(processGone(pid)) << "the service program still runs";
  messages();
  EXPECT_EQ(panelGot, std::vector<uint32_t>{winmsg::WM_QUIT});
  EXPECT_EQ(trayGot, std::vector<uint32_t>{winmsg::WM_CLOSE});
  EXPECT_FALSE(machineString(TWizardForm::RunKey, "KelvaneSync").has_value());
  EXPECT_FALSE(machineString(TWizardForm::RunKey, "KelvaneTray").has_value());
  // The settings stay, host list and passwords with them.
  {
    const TAKelvaneSettings s = storedSettings();
    EXPECT_EQ(s.HostList, (std::vector<std::string>{"old.example=0", "older.example=2"}));
    EXPECT_EQ(s.DialupPassword, "dial secret");
    EXPECT_EQ(s.SmtpPassword, "mail secret");
  }
  // A fresh start of the wizard finds them.
  {
    auto again = startWizard(install_);
    EXPECT_EQ(again->HostTab->HostNameEdit->text(), QStringLiteral("old.example"));
    EXPECT_EQ(again->Settings.SmtpPassword, "mail secret");
  }

  // Nothing left to start: the exit status says so.
  EXPECT_EQ(wizard({"-start"}, &out), 1);
  EXPECT_NE(out.find("The service KelvaneSync is not installed."), std::string::npos) << out;
  // Nothing left to remove: that is no failure.
  EXPECT_EQ(wizard({"-uninst"}, &out), 0) << out;
}

// A stop needs no setting: whatever the stored settings hold, the service stops, and what
// could not be read is said in its own words, not passed over.
TEST_F(WizardE2E, AStopSaysWhatItCouldNotReadAndStopsAllTheSame) {
  struct Case {
    const char* what;
    const char* value;
    std::function<void(platform::Registry&)> spoil;
    const char* said;
  };
  const Case cases[] = {
      {"number stored as text", "MaxLogAge",
       [](platform::Registry& r) { r.writeString("MaxLogAge", "7"); },
       "KelvaneWiz: 'MaxLogAge' in "
       "HKLM\\System\\CurrentControlSet\\Services\\KelvaneSync\\Settings is stored as "
       "REG_SZ, not as REG_DWORD: its default is used"},
      {"password the cipher cannot read", "SmtpPassword",
       [](platform::Registry& r) { r.writeString("SmtpPassword", "no$good"); },
       "is no stored password (not Base64 text)"},
  };
  TAServiceHandler handler;
  handler.ServiceName = "KelvaneSync";
  handler.DisplayName = "Kelvane";
  handler.BinaryPath = install_ + "/KelvaneSync";
  handler.Install(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    handler.Start();
    ASSERT_EQ(handler.GetStatus(), ssRunning) << handler.ErrorText();
    {
      platform::Registry reg(platform::Hive::LocalMachine);
      ASSERT_TRUE(reg.openKey(SettingsKey, true));
      c.spoil(reg);
    }
    std::string out;
    EXPECT_EQ(wizard({"-stop"}, &out), 0) << out;
    EXPECT_EQ(status(), ssStopped);
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(SettingsKey, false));
    reg.deleteValue(c.value);
  }
}

TEST_F(WizardE2E, StopEndsARunningPanel) {
  const std::string cfg = bin("KelvaneCfg");
  if (!fs::exists(cfg)) GTEST_SKIP() << "the panel is not built";
  kvtest::PeerProcess panel;
  ASSERT_TRUE(panel.start({cfg, "-tray"}, stage_->dir() + "/panel.log"));
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!winmsg::findWindow(TWizardForm::PanelWindowClass) &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(winmsg::findWindow(TWizardForm::PanelWindowClass))
      << readFile(stage_->dir() + "/panel.log");

  std::string out;
  EXPECT_EQ(wizard({"-stop"}, &out), 0) << out;
  // Its exit holds the sanitizers' leak check, seconds on a busy machine.
  EXPECT_EQ(panel.wait(30s), 0) << "the panel ends on the quit message";
}

// A service of the name given, run by the small test service with its options.
bool installTestService(const std::string& name, const std::string& options) {
  TAServiceHandler handler;
  handler.ServiceName = name;
  handler.DisplayName = name;
  handler.BinaryPath = "\"" + kvtest::binaryDir() + "/bin/kvtest-service\" --name " + name +
                       (options.empty() ? "" : " " + options);
  handler.Install(true);
  handler.Start();
  return handler.GetStatus() == ssRunning;
}

TEST_F(WizardE2E, UninstallLeavesAServiceThatWillNotStopInstalled) {
  ASSERT_TRUE(installTestService("KelvaneSync", "--refuse-stop"));
  std::string out;
  EXPECT_EQ(wizard({"-uninst"}, &out), 1);
  EXPECT_NE(out.find("The service KelvaneSync could not be stopped: "), std::string::npos) << out;
  EXPECT_EQ(status(), ssRunning);
}

TEST_F(WizardE2E, TheSystemsRunningTimeServiceIsStoppedAndSetToManualStart) {
  ASSERT_TRUE(installTestService("W32Time", ""));
  const std::string key = std::string(platform::scm::kServicesKey) + "\\W32Time";
  ASSERT_EQ(machineInteger(key, "Start"), 2);
  auto form = startWizard(install_);
  form->show();
  form->NextBtnClick();
  form->NextBtnClick();
  form->SourceTab->MulticastBtn->click();
  form->NextBtnClick();
  ASSERT_EQ(form->Wizard->currentIndex(), TWizardForm::FinalPage);
  EXPECT_TRUE(form->Failures.isEmpty()) << form->Failures.join('\n').toStdString();
  TAServiceHandler w32time;
  w32time.ServiceName = "W32Time";
  EXPECT_EQ(w32time.GetStatus(), ssStopped);
  EXPECT_EQ(machineInteger(key, "Start"), 3);
  form->close();
}

// A stand-in systemctl that refuses everything: service control through systemd cannot
// register the service.
constexpr const char* kRefusingSystemctl =
    "#!/bin/sh\necho \"Failed to connect to bus\" >&2\nexit 1\n";

TEST_F(WizardE2E, AServiceThatWillNotInstallIsReported) {
  setenv("KELVANE_SCM_BACKEND", "systemd", 1);
  const std::string fakeBin = stage_->dir() + "/fake bin";
  writeFile(fakeBin + "/systemctl", kRefusingSystemctl);
  chmod((fakeBin + "/systemctl").c_str(), 0755);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (fakeBin + ":" + oldPath).c_str(), 1);

  auto form = startWizard(install_, {QStringLiteral("-instal")});
  form->show();
  ASSERT_EQ(form->Wizard->currentIndex(), TWizardForm::NetworkPage);
  form->NextBtnClick();
  form->SourceTab->AnycastBtn->click();
  form->NextBtnClick();
  setenv("PATH", oldPath.c_str(), 1);

  ASSERT_EQ(form->Failures.size(), 1) << form->Failures.join('\n').toStdString();
  EXPECT_TRUE(form->Failures[0].startsWith(
      QLatin1String("The service KelvaneSync could not be installed: ")));
  EXPECT_EQ(form->Wizard->currentIndex(), TWizardForm::FinalPage);
  EXPECT_TRUE(form->isVisible()) << "install mode stays to show it";
  EXPECT_TRUE(form->FinalTab->FinalErrors->text().contains(form->Failures[0]));
  EXPECT_TRUE(form->FinalTab->FinalText1->isHidden());
  EXPECT_EQ(form->ExitCode(), 1);
  EXPECT_EQ(status(), ssNotInstalled);
  EXPECT_TRUE(storedSettings().Flags.test(fClientAnycast)) << "the settings were written";
  form->close();
}

}  // namespace

int main(int argc, char** argv) {
  // The namespace comes first, while this process has a single thread.
  privateNetwork = kvtest::canUsePrivateNetwork() && kvtest::enterPrivateNetwork();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// One wizard at a time: a second start hands over to the first window and ends at once.
TEST_F(WizardE2E, ASecondWizardBringsTheFirstToTheFront) {
  kvtest::PeerProcess first;
  ASSERT_TRUE(first.start({bin("KelvaneWiz")}, stage_->dir() + "/first.log"));
  // The first copy's application window, which later copies look for.
  const std::string appWindow = "TApplication:KelvaneWiz";
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!winmsg::findWindow(appWindow) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(winmsg::findWindow(appWindow)) << readFile(stage_->dir() + "/first.log");

  std::string out;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(wizard({}, &out), 0) << out;
  EXPECT_LT(std::chrono::steady_clock::now() - began, 15s);
  EXPECT_TRUE(first.running()) << "the first wizard stays";
  // An installer's second "-instal" configured nothing, and its status says so.
  EXPECT_EQ(wizard({"-instal"}, &out), TWizardForm::CancelledExitCode) << out;
  EXPECT_TRUE(first.running()) << "the first wizard stays";
  first.stop();
}

// A single-instance lock that cannot be had for another reason than another copy's (here the
// runtime folder holds a file where the lock's folder belongs) is said, with the file and the
// cause, and the program ends with 1 rather than as if another copy ran.
TEST_F(WizardE2E, ALockThatFailsForAnotherReasonIsSaidAndFails) {
  const std::string run = platform::runtimeDir();
  fs::remove_all(run + "/mutex");
  std::ofstream(run + "/mutex") << "";
  fs::permissions(run + "/mutex", fs::perms(0644));
  const std::string owner = getpwuid(geteuid())->pw_name;
  const struct {
    const char* program;
    const char* said;
  } programs[] = {{"KelvaneCfg", "The panel cannot start"},
                  {"KelvaneWiz", "The wizard cannot start"}};
  for (const auto& p : programs) {
    std::string out;
    EXPECT_EQ(kvtest::runCommand({bin(p.program)}, &out, 60s), 1) << p.program << "\n" << out;
    // The refusal names what stands in the folder's place, whose it is and its mode.
    EXPECT_NE(out.find(std::string(p.program) + ": " + p.said + ": cannot make " + run +
                       "/mutex: in its place is a file of " + owner + "'s, mode 644; remove it"),
              std::string::npos)
        << out;
  }
}
