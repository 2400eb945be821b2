// The wizard's finish on a stage: the settings each choice writes (read back through the
// settings model), the autostart entries, the hand-over of other time services, the services
// it installs or leaves alone, and failures that the last page reports.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <thread>

#include "components/system/AServiceHandler.h"
#include "platform/autostart/autostart.h"
#include "platform/core/paths.h"
#include "platform/files/files.h"
#include "platform/scm/channel.h"
#include "tests/wizard/wizard_fixture.h"
#include "wizard/AWizard.h"
#include "wizard/SystemTimeServices.h"
#include "wizard/SystemdTimeServices.h"

using namespace wiztest;

namespace {

class WizardFinish : public ::testing::Test {
 protected:
  void SetUp() override {
    // KELVANE_SCM_BACKEND is set to builtin before the install directory is made, and the third
    // argument 1 overwrites any value inherited from the environment, so every wizard a test
    // starts sees the same value.
    setenv("KELVANE_SCM_BACKEND", "builtin", 1);
    // install_ is the directory that every startWizard call in this fixture's tests points at.
    install_ = makeInstallDir(stage_, true);
  }
  // Kept for the whole test so the stage outlives every wizard started in it; the damaged-hive
  // test builds its hive path from stage_.root().
  kvtest::Stage stage_;
  std::string install_;
};

// Fills the host page as a user would: a unicast source, a typed host rather than a pick from the
// list, then the name and protocol index. The finish stores this as one HostList entry of the form
// name=index, so typeServer(f, "isp.example", 0) comes back as "isp.example=0".
void typeServer(TWizardForm& form, const char* name, int protocol) {
  form.SourceTab->UnicastBtn->click();
  form.HostTab->EnterHostBtn->click();
  form.HostTab->HostNameEdit->setText(QString::fromUtf8(name));
  form.HostTab->ProtocolCombo->setCurrentIndex(protocol);
}

// ---------------------------------------------------------------------------------------------
// Settings

struct ChoiceCase {
  // Label that SCOPED_TRACE puts on every failure of the case.
  const char* name;
  // Arguments for startWizard: "-instal" for install mode, empty otherwise.
  QStringList args;
  // Edits a store that has already been reset to defaults, so each case starts from a known state
  // plus its own changes.
  std::function<void(TAKelvaneSettings&)> stored;
  // Clicks through the form after FormActivate and before the finish.
  std::function<void(TWizardForm&)> choose;
  // Flags that must be set and flags that must be cleared in the stored settings after the finish;
  // an empty list checks nothing.
  std::vector<TAKelvaneFlag> on, off;
  // Further checks on the stored settings; nullptr skips them.
  std::function<void(const TAKelvaneSettings&)> check;
};

// Runs every case on a fresh wizard against the same stage. The store is rewritten at the start of
// each case, so one case's result never carries into the next.
TEST_F(WizardFinish, EachChoiceWritesItsSettings) {
  // Every case's finish runs with KelvaneSync already registered; the test stops at once if
  // registration fails.
  ASSERT_TRUE(registerService("KelvaneSync"));
  // The dial-up case expects this profile name to be the one stored.
  addDialupProfile(stage_, "MyProvider");
  const ChoiceCase cases[] = {
      {"dial-up, install mode",
       {"-instal"},
       [](TAKelvaneSettings& s) { s.Flags.set(fScheduleDaily); },
       [](TWizardForm& f) {
         typeServer(f, "isp.example", 0);
         f.NetworkTab->DialupBtn->click();
         f.NetworkTab->LoginEdit->setText(QStringLiteral("user"));
         // A password with a space and an equals sign must come back unchanged, compared exactly
         // below.
         f.NetworkTab->PasswordEdit->setText(QStringLiteral("pa ss=word"));
       },
       {fDialup, fScheduleAuto},
       {fScheduleDaily, fScheduleStartup, fSchedulePeriodic},
       [](const TAKelvaneSettings& s) {
         EXPECT_EQ(s.DialupProfile, "MyProvider");
         EXPECT_EQ(s.DialupLogin, "user");
         EXPECT_EQ(s.DialupPassword, "pa ss=word");
         // The protocol index 0 passed to typeServer appears after the equals sign.
         EXPECT_EQ(s.HostList, std::vector<std::string>{"isp.example=0"});
       }},
      {"LAN, install mode",
       {"-instal"},
       [](TAKelvaneSettings& s) {
         // Stored dial-up state that the LAN choice must switch off, with credentials that the
         // check below still expects to find.
         s.Flags.set(fDialup);
         s.Flags.set(fScheduleAuto);
         s.Flags.set(fScheduleDaily);
         s.DialupProfile = "Old";
         s.DialupLogin = "old";
         s.DialupPassword = "old";
       },
       [](TWizardForm& f) {
         // LAN is chosen before the host is typed; the finish must clear fDialup but leave the
         // three dial-up strings as stored.
         f.NetworkTab->LanBtn->click();
         typeServer(f, "lan.example", 5);
       },
       {fScheduleStartup, fSchedulePeriodic},
       {fDialup, fScheduleDaily, fScheduleAuto},
       // The connection is kept for a later return to dial-up, as the dialog keeps it.
       [](const TAKelvaneSettings& s) {
         EXPECT_EQ(s.DialupProfile, "Old");
         EXPECT_EQ(s.DialupLogin, "old");
         EXPECT_EQ(s.DialupPassword, "old");
       }},
      {"outside install mode the schedule stays",
       {},
       [](TAKelvaneSettings& s) {
         // A daily-and-auto schedule which, with no -instal argument, the finish must leave as
         // stored, with startup and periodic staying off.
         s.Flags.set(fScheduleDaily);
         s.Flags.set(fScheduleAuto);
         s.Flags.reset(fScheduleStartup);
         s.Flags.reset(fSchedulePeriodic);
       },
       [](TWizardForm& f) { typeServer(f, "lan.example", 1); },
       {fScheduleDaily, fScheduleAuto},
       {fScheduleStartup, fSchedulePeriodic},
       nullptr},
      // The servers are kept for a later return to unicast, as the dialog keeps them.
      {"anycast keeps the server list",
       {},
       [](TAKelvaneSettings& s) {
         // Two stored servers with multicast; choosing anycast must swap the two client flags and
         // keep both entries in order.
         s.HostList = {"a.example=0", "b.example=1"};
         s.Flags.set(fClientMulticast);
       },
       [](TWizardForm& f) { f.SourceTab->AnycastBtn->click(); },
       {fClientAnycast},
       {fClientMulticast},
       [](const TAKelvaneSettings& s) {
         EXPECT_EQ(s.HostList, (std::vector<std::string>{"a.example=0", "b.example=1"}));
       }},
      {"multicast keeps the server list",
       {},
       [](TAKelvaneSettings& s) {
         // One stored server with anycast; choosing multicast swaps the flags and leaves the entry
         // as it is.
         s.HostList = {"a.example=0"};
         s.Flags.set(fClientAnycast);
       },
       [](TWizardForm& f) { f.SourceTab->MulticastBtn->click(); },
       {fClientMulticast},
       {fClientAnycast},
       [](const TAKelvaneSettings& s) {
         EXPECT_EQ(s.HostList, std::vector<std::string>{"a.example=0"});
       }},
      {"unicast keeps the list and appends the chosen server",
       {},
       [](TAKelvaneSettings& s) {
         // One stored server; the server picked from the list must be appended after it, not
         // replace it.
         s.HostList = {"first.example=0"};
         s.Flags.set(fClientAnycast);
       },
       [](TWizardForm& f) {
         f.SourceTab->UnicastBtn->click();
         f.HostTab->SelectHostBtn->click();
         // The row is selected by both its text and the protocol index kept in Qt::UserRole, so
         // the same host under another index is not picked; the appended entry is then
         // time.nist.gov=3.
         for (int i = 0; i < f.HostTab->HostList->topLevelItemCount(); ++i) {
           QTreeWidgetItem* item = f.HostTab->HostList->topLevelItem(i);
           if (item->text(0) == QLatin1String("time.nist.gov") &&
               item->data(0, Qt::UserRole).toInt() == 3)
             item->setSelected(true);
         }
       },
       {},
       {fClientAnycast, fClientMulticast},
       [](const TAKelvaneSettings& s) {
         EXPECT_EQ(s.HostList, (std::vector<std::string>{"first.example=0", "time.nist.gov=3"}));
       }},
      {"server mode with broadcasts",
       {},
       [](TAKelvaneSettings& s) { s.Flags.set(fServerDaytimeTcp); },
       [](TWizardForm& f) {
         // Choosing to install the server and send multicast must set the mode and its service
         // flags, while the stored fServerDaytimeTcp stays set.
         typeServer(f, "lan.example", 0);
         f.ServerTab->InstallServerBtn->click();
         f.ServerTab->SendMulticastBtn->click();
       },
       {fServerMode, fServerSntp, fServerTimeTcp, fServerTimeUdp, fServerMulticast,
        fServerDaytimeTcp},
       {},
       nullptr},
      // A "no" to the server keeps the servers and the broadcast chosen with it for a later
      // return, as the settings dialog does; the service acts on none of them meanwhile.
      {"no server keeps the servers and the broadcasts for later",
       {},
       [](TAKelvaneSettings& s) {
         // All seven server flags start set; after a "no" only fServerMode may be off.
         for (TAKelvaneFlag f : {fServerMode, fServerSntp, fServerTimeTcp, fServerTimeUdp,
                                 fServerDaytimeTcp, fServerDaytimeUdp, fServerMulticast})
           s.Flags.set(f);
       },
       [](TWizardForm& f) {
         typeServer(f, "lan.example", 0);
         f.ServerTab->NoServerBtn->click();
       },
       {fServerSntp, fServerTimeTcp, fServerTimeUdp, fServerDaytimeTcp, fServerDaytimeUdp,
        fServerMulticast},
       {fServerMode},
       nullptr},
      {"server mode without broadcasts clears them",
       {},
       [](TAKelvaneSettings& s) {
         // Mode and multicast are stored on. Because click() toggles, SendMulticastBtn is clicked
         // only if the install choice left it ticked.
         s.Flags.set(fServerMode);
         s.Flags.set(fServerMulticast);
       },
       [](TWizardForm& f) {
         typeServer(f, "lan.example", 0);
         f.ServerTab->InstallServerBtn->click();
         if (f.ServerTab->SendMulticastBtn->isChecked()) f.ServerTab->SendMulticastBtn->click();
       },
       {fServerMode, fServerSntp},
       {fServerMulticast},
       nullptr},
      {"a declined tray clock changes nothing",
       {},
       [](TAKelvaneSettings& s) {
         // Tray, proxy and approximate-sync flags are stored on; declining the tray must leave all
         // three set.
         s.Flags.set(fTrayEnabled);
         s.Flags.set(fProxyMode);
         s.Flags.set(fSyncApprox);
       },
       [](TWizardForm& f) {
         typeServer(f, "lan.example", 0);
         f.TrayTab->NoTrayBtn->click();
       },
       {fTrayEnabled, fProxyMode, fSyncApprox},
       {},
       nullptr},
      {"the logon entries it writes are the ones the flags say",
       {},
       [](TAKelvaneSettings& s) {
         // All three logon flags are stored off. With the tray declined, the finish must set the
         // first two and leave fAutoStartTrayClock off.
         s.Flags.reset(fAutoStart);
         s.Flags.reset(fAutoStartTray);
         s.Flags.reset(fAutoStartTrayClock);
       },
       [](TWizardForm& f) {
         typeServer(f, "lan.example", 0);
         f.TrayTab->NoTrayBtn->click();
       },
       {fAutoStart, fAutoStartTray},
       {fAutoStartTrayClock},
       nullptr},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewrites the store for this case in a fixed order: all flags cleared, defaults applied,
    // dial-up strings emptied, then the case's own edits last, so those edits win over the
    // defaults.
    storeSettings([&](TAKelvaneSettings& s) {
      s.Flags.reset();
      s.SetDefaults();
      s.DialupProfile.clear();
      s.DialupLogin.clear();
      s.DialupPassword.clear();
      c.stored(s);
    });
    // A new wizard for each case reads the store that was just written.
    auto form = startWizard(install_, c.args);
    form->FormActivate();
    c.choose(*form);
    // SaveConfiguration is the finish. Any failure it records fails the case and is printed, one
    // per line.
    form->SaveConfiguration();
    EXPECT_TRUE(form->Failures.isEmpty()) << form->Failures.join('\n').toStdString();
    // Read back through the settings model, so only what was actually stored counts, not what the
    // form shows.
    const TAKelvaneSettings s = storedSettings();
    // The flag's number is printed so that a failing check names the flag.
    for (TAKelvaneFlag f : c.on) EXPECT_TRUE(s.Flags.test(f)) << "flag " << int(f);
    for (TAKelvaneFlag f : c.off) EXPECT_FALSE(s.Flags.test(f)) << "flag " << int(f);
    if (c.check) c.check(s);
    // Set on each case's form before the loop moves on and the form is released.
    form->Terminated = true;
  }
}

// The stored Clock.Example=2 and the typed clock.example with index 2 differ only in case, so no
// second entry is added. A name typed with spaces is stored trimmed as other.example=0, and two
// finishes in a row add it only once.
TEST_F(WizardFinish, ASecondFinishAddsNoSecondLine) {
  ASSERT_TRUE(registerService("KelvaneSync"));
  storeSettings([](TAKelvaneSettings& s) { s.HostList = {"Clock.Example=2"}; });
  auto form = startWizard(install_);
  typeServer(*form, "clock.example", 2);  // equal but for case
  form->SaveConfiguration();
  EXPECT_EQ(storedSettings().HostList, std::vector<std::string>{"Clock.Example=2"});

  // The spaces around the typed name must not reach the stored entry.
  typeServer(*form, "  other.example ", 0);
  form->SaveConfiguration();
  // A repeated finish with the same form and choice must find the entry already present.
  form->SaveConfiguration();
  EXPECT_EQ(storedSettings().HostList,
            (std::vector<std::string>{"Clock.Example=2", "other.example=0"}));
}

// ---------------------------------------------------------------------------------------------
// Autostart, other time services

TEST_F(WizardFinish, AutostartEntriesNameTheProgramsQuoted) {
  ASSERT_TRUE(registerService("KelvaneSync"));
  // A tray program is placed in the install directory and made executable (0755), so the wizard
  // offers the tray clock.
  writeFile(install_ + "/KelvaneTray", "#!/bin/sh\n");
  chmod((install_ + "/KelvaneTray").c_str(), 0755);
  auto form = startWizard(install_);
  typeServer(*form, "clock.example", 0);
  form->SaveConfiguration();
  // The run value is the quoted path to KelvaneCfg followed by -tray, so a path with spaces still
  // names one program.
  EXPECT_EQ(machineString(TWizardForm::RunKey, "KelvaneSync"),
            "\"" + install_ + "/KelvaneCfg\" -tray");
  // The tray clock's run value is its quoted path with no arguments.
  EXPECT_EQ(machineString(TWizardForm::RunKey, "KelvaneTray"), "\"" + install_ + "/KelvaneTray\"");
  // The desktop reads the same from its autostart folder.
  std::string entry;
  ASSERT_TRUE(platform::readFile(platform::autostart::entryPath("KelvaneSync"), entry));
  // In the desktop entry each argument is quoted on its own, so -tray appears as "-tray" after the
  // quoted program.
  EXPECT_NE(entry.find("Exec=\"" + install_ + "/KelvaneCfg\" \"-tray\""), std::string::npos)
      << entry;
  // The desktop shows the name the panel gives the same entry: whoever saved last, the
  // tray clock is listed alike.
  std::string tray;
  ASSERT_TRUE(platform::readFile(platform::autostart::entryPath("KelvaneTray"), tray));
  // The Name lines are matched together with their newlines, so a longer name that merely begins
  // the same way does not count.
  EXPECT_NE(tray.find("\nName=Kelvane Tray Clock\n"), std::string::npos) << tray;
  EXPECT_NE(entry.find("\nName=Kelvane\n"), std::string::npos) << entry;

  // Declined: an entry already there stays as it is.
  {
    // A value is written straight into the machine run key, outside the wizard. The finish that
    // follows, with the tray declined, must leave it exactly as written.
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(TWizardForm::RunKey, false));
    // The braces close reg before the finish runs.
    reg.writeString("KelvaneTray", "kept");
  }
  form->TrayTab->NoTrayBtn->click();
  form->SaveConfiguration();
  EXPECT_EQ(machineString(TWizardForm::RunKey, "KelvaneTray"), "kept");
}

// The finish writes the logon entries of the panel (in the tray) and of the tray clock when it
// is chosen, and sets the flags the panel keeps them by; what that turns on that was stored off
// is said on the final page, and a finish that turns nothing on says nothing.
TEST_F(WizardFinish, LogonStartsTurnedOnAreSaid) {
  ASSERT_TRUE(registerService("KelvaneSync"));
  // panelSaid and traySaid tell whether FinalNotes must mention the panel and the tray clock. From
  // the cases: the panel is said unless both fAutoStart and fAutoStartTray were stored on, and the
  // tray clock is said unless both fTrayEnabled and fAutoStartTrayClock were. So fAutoStartTray
  // alone still says both.
  const struct {
    const char* name;
    std::vector<TAKelvaneFlag> stored;
    bool panelSaid, traySaid;
  } cases[] = {
      {"nothing started at logon", {}, true, true},
      {"the panel at logon, not in the tray",
       {fAutoStart, fTrayEnabled, fAutoStartTrayClock},
       true,
       false},
      {"the tray start kept without the panel's", {fAutoStartTray}, true, true},
      {"everything as the finish sets it",
       {fAutoStart, fAutoStartTray, fTrayEnabled, fAutoStartTrayClock},
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the four logon flags are cleared and then set from the case; the rest of the store is
    // left as it was.
    storeSettings([&c](TAKelvaneSettings& s) {
      for (TAKelvaneFlag f : {fAutoStart, fAutoStartTray, fTrayEnabled, fAutoStartTrayClock})
        s.Flags.reset(f);
      for (TAKelvaneFlag f : c.stored) s.Flags.set(f);
    });
    auto form = startWizard(install_);
    typeServer(*form, "clock.example", 0);
    // Every case finishes with the tray chosen, so the expected notes depend only on the stored
    // flags.
    ASSERT_TRUE(form->TrayTab->TrayBtn->isChecked());
    form->SaveConfiguration();
    ASSERT_TRUE(form->Failures.isEmpty()) << form->Failures.join('\n').toStdString();
    const QString notes = form->FinalTab->FinalNotes->text();
    // The notes label is shown exactly when at least one of the two is said; with nothing turned
    // on it stays hidden.
    EXPECT_EQ(!form->FinalTab->FinalNotes->isHidden(), c.panelSaid || c.traySaid);
    EXPECT_EQ(notes.contains(QLatin1String("configuration panel now starts")), c.panelSaid);
    EXPECT_EQ(notes.contains(QLatin1String("tray clock is now shown")), c.traySaid);
    const TAKelvaneSettings stored = storedSettings();
    // Whatever was stored, all four flags are set after the finish.
    for (TAKelvaneFlag f : {fAutoStart, fAutoStartTray, fTrayEnabled, fAutoStartTrayClock})
      EXPECT_TRUE(stored.Flags.test(f)) << int(f);
  }
}

// Where no tray clock program is installed, the wizard does not offer it: "Yes" is greyed and
// out of the keyboard's reach, "No" is chosen, a line says why, and nothing is set to start
// the clock at logon. With the program there, "Yes" starts chosen.
TEST_F(WizardFinish, NoTrayChoiceWithoutTheTrayProgram) {
  ASSERT_TRUE(registerService("KelvaneSync"));
  // Removing the tray program before the wizard starts is what greys out "Yes".
  std::filesystem::remove(install_ + "/KelvaneTray");
  auto form = startWizard(install_);
  typeServer(*form, "clock.example", 0);
  EXPECT_FALSE(form->TrayTab->TrayBtn->isEnabled());
  EXPECT_TRUE(form->TrayTab->NoTrayBtn->isChecked());
  EXPECT_FALSE(form->TrayTab->TrayMissingLabel->isHidden());
  form->TrayTab->NoTrayBtn->setFocus();
  // Both the arrow key from "No" and a click on the greyed "Yes" are tried, and "Yes" must stay
  // unticked after both.
  QTest::keyClick(form->TrayTab->NoTrayBtn, Qt::Key_Down);
  form->TrayTab->TrayBtn->click();
  EXPECT_FALSE(form->TrayTab->TrayBtn->isChecked());
  form->SaveConfiguration();
  EXPECT_TRUE(form->Failures.isEmpty()) << form->Failures.join('\n').toStdString();
  // Neither a run value nor a desktop entry is written for the clock, while the panel's run value
  // still is.
  EXPECT_FALSE(machineString(TWizardForm::RunKey, "KelvaneTray").has_value());
  EXPECT_FALSE(platform::fileExists(platform::autostart::entryPath("KelvaneTray")));
  EXPECT_TRUE(machineString(TWizardForm::RunKey, "KelvaneSync").has_value());
  EXPECT_FALSE(storedSettings().Flags.test(fTrayEnabled));

  // With the program put back, a new wizard enables and ticks "Yes" and hides the explanation.
  writeFile(install_ + "/KelvaneTray", "#!/bin/sh\n");
  chmod((install_ + "/KelvaneTray").c_str(), 0755);
  auto again = startWizard(install_);
  EXPECT_TRUE(again->TrayTab->TrayBtn->isEnabled());
  EXPECT_TRUE(again->TrayTab->TrayBtn->isChecked());
  EXPECT_TRUE(again->TrayTab->TrayMissingLabel->isHidden());
}

TEST_F(WizardFinish, TheSystemsTimeServiceGoesToManualStartOnlyWhenInstalled) {
  ASSERT_TRUE(registerService("KelvaneSync"));
  auto form = startWizard(install_);
  typeServer(*form, "clock.example", 0);
  // No W32Time service is registered yet, so the finish must not create its key.
  form->SaveConfiguration();
  EXPECT_FALSE(machineInteger(TWizardForm::W32TimeKey, "Start").has_value())
      << "not installed: no key";

  // Once the service is registered and its Start value set to 2, the same form's next finish must
  // change it to 3 without a failure.
  ASSERT_TRUE(registerService("W32Time"));
  {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(TWizardForm::W32TimeKey, false));
    reg.writeInteger("Start", 2);
  }
  form->SaveConfiguration();
  EXPECT_EQ(machineInteger(TWizardForm::W32TimeKey, "Start"), 3);
  EXPECT_TRUE(form->Failures.isEmpty());
}

// Records what the finish asks of the machine's time services.
class FakeTimeServices : public SystemTimeServices {
 public:
  // Names that RunningServices returns, in this order.
  std::vector<std::string> running;
  // Services whose calls fail; the mapped text is handed back as the reason.
  std::map<std::string, std::string> refuse;  // name -> reason
  // Names in the order the wizard asked to stop them and to start them again, refused ones
  // included.
  std::vector<std::string> handedOver, givenBack;
  std::function<void()> onEnable;  // runs as each service is enabled again
  std::vector<std::string> RunningServices() override { return running; }
  bool StopAndDisable(const std::string& name, std::string& reason) override {
    handedOver.push_back(name);
    return answer(name, reason);
  }
  bool EnableAndStart(const std::string& name, std::string& reason) override {
    givenBack.push_back(name);
    // Called after the name is recorded and before the answer is given, so a test can change the
    // machine between the two.
    if (onEnable) onEnable();
    return answer(name, reason);
  }

 private:
  bool answer(const std::string& name, std::string& reason) {
    // count is checked first so that a name not in refuse is never inserted by operator[].
    if (!refuse.count(name)) return true;
    reason = refuse[name];
    return false;
  }
};

TEST_F(WizardFinish, RunningTimeServicesAreHandedOverAndRefusalsReported) {
  ASSERT_TRUE(registerService("KelvaneSync"));
  auto form = startWizard(install_);
  // The fake is kept through a raw pointer so it can be read after ownership moves into the form.
  auto fake = std::make_unique<FakeTimeServices>();
  // Two running services with the second refused: the finish must try both in RunningServices
  // order and report only the refusal.
  fake->running = {"systemd-timesyncd.service", "chrony.service"};
  fake->refuse["chrony.service"] = "Access denied";
  FakeTimeServices* services = fake.get();
  form->TimeServices = std::move(fake);
  typeServer(*form, "clock.example", 0);
  form->SaveConfiguration();
  EXPECT_EQ(services->handedOver, services->running);
  // Exactly one failure line, carrying both the service name and its reason.
  ASSERT_EQ(form->Failures.size(), 1);
  EXPECT_TRUE(form->Failures[0].contains(QLatin1String("chrony.service")));
  EXPECT_TRUE(form->Failures[0].contains(QLatin1String("Access denied")));
  EXPECT_EQ(storedSettings().HostList, std::vector<std::string>{"clock.example=0"})
      << "the other steps still ran";
}

// What the finish took from the machine, "-uninst" gives back: the time services it stopped
// and disabled are enabled and started again once our service is gone, and the record of
// them goes with them; one that refuses stays on the record for the next try.
TEST_F(WizardFinish, UninstallGivesBackTheTimeServicesTheFinishTook) {
  ASSERT_TRUE(registerService("KelvaneSync"));
  {
    auto form = startWizard(install_);
    auto fake = std::make_unique<FakeTimeServices>();
    fake->running = {"systemd-timesyncd.service", "chrony.service"};
    // A refusal for a service that is not running is never met, because only running services are
    // handed over.
    fake->refuse["ntp.service"] = "not installed";
    form->TimeServices = std::move(fake);
    typeServer(*form, "clock.example", 0);
    form->SaveConfiguration();
    EXPECT_TRUE(form->Failures.isEmpty()) << form->Failures.join('\n').toStdString();
    form->Terminated = true;
  }
  // The record holds the stopped names joined by single spaces, in the order they were handed
  // over.
  EXPECT_EQ(machineString(TWizardForm::SetupKey, TWizardForm::DisabledTimeServicesValue),
            "systemd-timesyncd.service chrony.service");

  // The uninstall's fake reports nothing running, so what it gives back can come only from the
  // stored record.
  auto form = startWizard(install_, {QStringLiteral("-uninst")});
  auto fake = std::make_unique<FakeTimeServices>();
  fake->refuse["chrony.service"] = "Unit chrony.service is masked.";
  FakeTimeServices* services = fake.get();
  form->TimeServices = std::move(fake);
  form->FormActivate();
  // Both recorded names are given back in record order, including the one that will refuse.
  EXPECT_EQ(services->givenBack,
            (std::vector<std::string>{"systemd-timesyncd.service", "chrony.service"}));
  ASSERT_EQ(form->Failures.size(), 1) << form->Failures.join('\n').toStdString();
  EXPECT_TRUE(form->Failures[0].contains(QLatin1String("Unit chrony.service is masked.")));
  // Only the refused name stays on the record.
  EXPECT_EQ(machineString(TWizardForm::SetupKey, TWizardForm::DisabledTimeServicesValue),
            "chrony.service");
}

// The record of what the finish took is what lets "-uninst" give it back: when it cannot be
// written (the hive damaged on the way), the finish says which service the uninstall will not
// start again, and when it cannot be cleared, the uninstall says which services are still
// recorded, each with the hive's fault; the damaged hive is never written.
TEST_F(WizardFinish, ARecordOfTimeServicesThatCannotBeWrittenIsReported) {
  // The expected fault names the hive's own path, which ties each message to this file.
  const std::string damaged = "the registry hive " + platform::machineHivePath() + " is damaged";
  {
    // The hive is replaced with text before the wizard starts, so the service can be stopped but
    // the record cannot be written.
    writeFile(platform::machineHivePath(), "not a hive\n");
    auto form = startWizard(install_);
    auto fake = std::make_unique<FakeTimeServices>();
    fake->running = {"chrony.service"};
    form->TimeServices = std::move(fake);
    typeServer(*form, "clock.example", 0);
    form->SaveConfiguration();
    const QString all = form->Failures.join('\n');
    EXPECT_TRUE(
        all.contains(QLatin1String("The time service chrony.service was stopped and "
                                   "disabled, but the uninstall could not be told")))
        << all.toStdString();
    EXPECT_TRUE(all.contains(QString::fromStdString(damaged))) << all.toStdString();
    // The file is still exactly the text written above: the finish wrote nothing into it.
    EXPECT_EQ(readFile(platform::machineHivePath()), "not a hive\n");
    form->Terminated = true;
  }

  // A fresh store for the second half. The record is written directly, so the uninstall has two
  // names to give back.
  std::filesystem::remove(platform::machineHivePath());
  ASSERT_TRUE(
      TWizardForm::SetDisabledTimeServices({"systemd-timesyncd.service", "chrony.service"}));
  auto form = startWizard(install_, {QStringLiteral("-uninst")});
  auto fake = std::make_unique<FakeTimeServices>();
  // Damaged as a crash would leave it: the log that could still make it whole gone too.
  fake->onEnable = [] {
    const std::string hive = platform::machineHivePath();
    for (const char* side : {"-wal", "-shm"}) std::filesystem::remove(hive + side);
    writeFile(hive + ".new", "not a hive\n");
    std::filesystem::rename(hive + ".new", hive);
  };
  FakeTimeServices* services = fake.get();
  form->TimeServices = std::move(fake);
  form->FormActivate();
  EXPECT_EQ(services->givenBack,
            (std::vector<std::string>{"systemd-timesyncd.service", "chrony.service"}));
  const QString all = form->Failures.join('\n');
  // Both names are listed in record order, since neither could be taken off the record.
  EXPECT_TRUE(
      all.contains(QLatin1String("The time services enabled again (systemd-timesyncd.service, "
                                 "chrony.service) are still recorded as disabled")))
      << all.toStdString();
  EXPECT_TRUE(all.contains(QString::fromStdString(damaged))) << all.toStdString();
  EXPECT_EQ(readFile(platform::machineHivePath()), "not a hive\n");
}

// While our service stays installed (it would not stop), the machine's own is not started
// beside it: two services would steer one clock.
TEST_F(WizardFinish, NoTimeServiceIsGivenBackWhileOursStays) {
  // The record already holds chrony.service before our service starts.
  ASSERT_TRUE(TWizardForm::SetDisabledTimeServices({"chrony.service"}));
  TAServiceHandler handler;
  handler.ServiceName = "KelvaneSync";
  handler.DisplayName = "KelvaneSync";
  // --refuse-stop goes to the test service, so the uninstall cannot stop it.
  handler.BinaryPath =
      "\"" + kvtest::binaryDir() + "/bin/kvtest-service\" --name KelvaneSync --refuse-stop";
  handler.Install(true);
  handler.Start();
  // ErrorText is printed if the service did not reach the running state.
  ASSERT_EQ(handler.GetStatus(), ssRunning) << handler.ErrorText();
  auto form = startWizard(install_, {QStringLiteral("-uninst")});
  auto fake = std::make_unique<FakeTimeServices>();
  FakeTimeServices* services = fake.get();
  form->TimeServices = std::move(fake);
  form->FormActivate();
  // Nothing is given back and the record is unchanged.
  EXPECT_TRUE(services->givenBack.empty());
  EXPECT_EQ(machineString(TWizardForm::SetupKey, TWizardForm::DisabledTimeServicesValue),
            "chrony.service");
  // The leftover service is killed by process id, and only when an id above zero was reported.
  if (int pid = handler.GetProcessId(); pid > 0) kill(pid, SIGKILL);
}

// A machine hive damaged while the service runs hides nothing: "-stop" and "-uninst" stop
// the running service through its own socket and fail with the hive's fault, the hive
// untouched.
TEST_F(WizardFinish, ADamagedHiveIsReportedAndTheRunningServiceStopped) {
  for (const char* mode : {"-stop", "-uninst"}) {
    SCOPED_TRACE(mode);
    // Each mode starts with no hive and no side files at stage_.root()/machine.db.
    const std::string hive = stage_.root() + "/machine.db";
    std::filesystem::remove(hive);
    for (const char* side : {"-wal", "-shm"}) std::filesystem::remove(hive + side);
    TAServiceHandler handler;
    handler.ServiceName = "KelvaneSync";
    handler.DisplayName = "KelvaneSync";
    handler.BinaryPath = "\"" + kvtest::binaryDir() + "/bin/kvtest-service\" --name KelvaneSync";
    handler.Install(true);
    handler.Start();
    ASSERT_EQ(handler.GetStatus(), ssRunning) << handler.ErrorText();
    const int pid = handler.GetProcessId();
    ASSERT_GT(pid, 0);
    // The side files are removed again after the service has started, so nothing beside the hive
    // remains to repair it.
    for (const char* side : {"-wal", "-shm"}) std::filesystem::remove(hive + side);
    // 20000 bytes of varied content, kept so the file can be compared after the wizard has run.
    std::string garbage(20000, '\0');
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 7919 % 251);
    {
      // Written under a side name and renamed over the hive, so the hive never exists half
      // written.
      std::ofstream(hive + ".new", std::ios::binary) << garbage;
      std::filesystem::rename(hive + ".new", hive);
    }

    auto form = startWizard(install_, {QString::fromLatin1(mode)});
    form->FormActivate();
    // Exit code 1, and the last failure must name the damaged hive.
    EXPECT_EQ(form->ExitCode(), 1);
    ASSERT_FALSE(form->Failures.isEmpty());
    EXPECT_TRUE(form->Failures.last().contains(
        QString::fromStdString("the registry hive " + hive + " is damaged")))
        << form->Failures.join('\n').toStdString();
    // Polls in 20 ms steps until kill(pid, 0) fails, processStartTime gives nothing for the pid,
    // or ten seconds pass.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (kill(pid, 0) == 0 && platform::scm::channel::processStartTime(pid) &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(platform::scm::channel::processStartTime(pid)) << "the service still runs";
    // A service still running is killed so it does not outlive the test.
    if (platform::scm::channel::processStartTime(pid)) kill(pid, SIGKILL);
    std::ifstream after(hive, std::ios::binary);
    // Read back whole and compared with garbage: the wizard did not write the hive.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), garbage);
  }
}

TEST(SystemdTimeServices, FindsRunningUnitsOnceAndStopsThenDisablesThem) {
  std::vector<std::string> calls;
  // Canned systemctl show output per unit. chronyd.service reports the same Id as chrony.service,
  // so the unit is listed once. activating counts as running, while ntp (inactive) and ntpsec
  // (not-found) are not listed.
  std::map<std::string, std::string> show = {
      {"systemd-timesyncd.service",
       "Id=systemd-timesyncd.service\nLoadState=loaded\nActiveState=active\n"},
      {"chrony.service", "Id=chrony.service\nLoadState=loaded\nActiveState=activating\n"},
      {"chronyd.service", "Id=chrony.service\nLoadState=loaded\nActiveState=activating\n"},
      {"ntp.service", "Id=ntp.service\nLoadState=loaded\nActiveState=inactive\n"},
      {"ntpsec.service", "Id=ntpsec.service\nLoadState=not-found\nActiveState=inactive\n"},
  };
  int stopExit = 0;
  // Records each command line joined by spaces and answers show from the table, treating unknown
  // units as not-found.
  SystemdTimeServices services([&](const std::vector<std::string>& argv, std::string* out) {
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
    calls.push_back(line);
    if (argv.at(1) == "show") {
      if (out) *out = show.count(argv.at(2)) ? show[argv.at(2)] : "LoadState=not-found\n";
      return 0;
    }
    // stop fails only while stopExit is non-zero. The reason taken is the "Failed to stop" line,
    // not the "Job failed." line before it.
    if (argv.at(1) == "stop" && stopExit) {
      if (out) *out = "Job failed.\nFailed to stop " + argv.at(2) + ": Access denied\n";
      return stopExit;
    }
    return 0;
  });
  EXPECT_EQ(services.RunningServices(),
            (std::vector<std::string>{"systemd-timesyncd.service", "chrony.service"}));
  // Finding the running units issues only show commands; nothing is stopped while looking.
  for (const auto& c : calls) EXPECT_EQ(c.rfind("systemctl show ", 0), 0u) << c;

  calls.clear();
  std::string reason;
  // A hand-over runs stop, then disable.
  EXPECT_TRUE(services.StopAndDisable("chrony.service", reason));
  EXPECT_EQ(calls, (std::vector<std::string>{"systemctl stop chrony.service",
                                             "systemctl disable chrony.service"}));

  calls.clear();
  stopExit = 1;
  // When stop fails, disable is never run.
  EXPECT_FALSE(services.StopAndDisable("chrony.service", reason));
  EXPECT_EQ(reason, "Failed to stop chrony.service: Access denied");
  EXPECT_EQ(calls, std::vector<std::string>{"systemctl stop chrony.service"})
      << "not disabled when it could not be stopped";

  calls.clear();
  stopExit = 0;
  // A give-back runs enable before start.
  EXPECT_TRUE(services.EnableAndStart("chrony.service", reason));
  EXPECT_EQ(calls, (std::vector<std::string>{"systemctl enable chrony.service",
                                             "systemctl start chrony.service"}));

  // The record of what to give back is a stored value the group's members may write: a name
  // that is no time service the wizard stops reaches no systemctl run by root.
  for (const char* stored : {"debug-shell.service", "--root=/tmp/x", "chrony.service;id", ""}) {
    calls.clear();
    reason.clear();
    // Each of these stored values is refused with no command run, and the reason says it is no
    // time service.
    EXPECT_FALSE(services.EnableAndStart(stored, reason)) << stored;
    EXPECT_TRUE(calls.empty()) << stored;
    EXPECT_NE(reason.find("no time service"), std::string::npos) << reason;
  }
}

TEST(SystemTimeServices, AStageNeverReachesTheMachinesServices) {
  kvtest::Stage stage;
  // While a Stage exists, the factory returns nullptr.
  EXPECT_EQ(CreateSystemTimeServices(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Services and failures

TEST_F(WizardFinish, AServiceInstalledBeforeIsNeitherReinstalledNorStarted) {
  // Registered with an image path outside install_; the finish must keep that path and leave the
  // service stopped without a failure.
  ASSERT_TRUE(registerService("KelvaneSync", "/opt/elsewhere/KelvaneSync"));
  auto form = startWizard(install_);
  typeServer(*form, "clock.example", 0);
  form->SaveConfiguration();
  EXPECT_TRUE(form->Failures.isEmpty());
  EXPECT_EQ(form->ServiceHandler->GetStatus(), ssStopped);
  EXPECT_EQ(machineString(std::string(platform::scm::kServicesKey) + "\\KelvaneSync", "ImagePath"),
            "/opt/elsewhere/KelvaneSync");
}

TEST_F(WizardFinish, AServiceThatCannotStartIsReportedOnTheLastPage) {
  // The scheduler file exists but is not a program, and KelvaneSync is not registered beforehand,
  // so the finish installs both.
  writeFile(install_ + "/KelvaneSchedule", "not a program");
  auto form = startWizard(install_, {QStringLiteral("-instal")});
  // ScheduleFilePresent shows that the wizard saw the file.
  ASSERT_TRUE(form->ScheduleFilePresent);
  form->show();
  // In install mode the shown wizard opens on the network page.
  ASSERT_EQ(form->Wizard->currentIndex(), TWizardForm::NetworkPage);
  form->NextBtnClick();
  form->SourceTab->AnycastBtn->click();
  // With anycast chosen on the source page, this next click runs the finish.
  form->NextBtnClick();  // the finish

  // Both services are registered, with the description of the string table, and neither runs.
  const std::string key = std::string(platform::scm::kServicesKey) + "\\";
  EXPECT_EQ(machineString(key + "KelvaneSync", "Description"),
            "Network Time Synchronization Service");
  EXPECT_EQ(machineString(key + "KelvaneSync", "DisplayName"), "Kelvane");
  EXPECT_EQ(machineInteger(key + "KelvaneSync", "Start"), 2);
  EXPECT_EQ(machineString(key + "KelvaneSchedule", "DisplayName"), "KVS Task Scheduler");
  // Exactly two failures, in order: the main service's start, then one naming the scheduler.
  ASSERT_EQ(form->Failures.size(), 2) << form->Failures.join('\n').toStdString();
  EXPECT_TRUE(form->Failures[0].startsWith(
      QLatin1String("The service KelvaneSync could not be started: ")));
  EXPECT_TRUE(form->Failures[1].contains(QLatin1String("KelvaneSchedule")));

  // Install mode stays open to say so, on the last page, and the exit status says so too.
  EXPECT_FALSE(form->Terminated);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->Wizard->currentIndex(), TWizardForm::FinalPage);
  EXPECT_FALSE(form->FinalTab->FinalErrors->isHidden());
  // The error label carries the failure text itself.
  EXPECT_TRUE(form->FinalTab->FinalErrors->text().contains(form->Failures[0]));
  EXPECT_TRUE(form->FinalTab->FinalText1->isHidden()) << "it would say the system was configured";
  EXPECT_EQ(form->FinalTab->Title->text(), QStringLiteral("Not Complete"));
  // The exit status is 1 while failures are recorded.
  EXPECT_EQ(form->ExitCode(), 1);
  form->close();
  EXPECT_FALSE(form->isVisible());
}

TEST_F(WizardFinish, SettingsThatCannotBeWrittenAreReported) {
  // The machine hive is a file of something else: nothing can be stored or registered.
  writeFile(platform::machineHivePath(), "not a hive\n");
  auto form = startWizard(install_);
  typeServer(*form, "clock.example", 0);
  form->SaveConfiguration();
  // The settings, the autostart entries and the service all fail on the same hive, and each is
  // reported; one failure does not stop the other steps.
  const QString all = form->Failures.join('\n');
  EXPECT_TRUE(all.contains(QLatin1String("The settings could not be written")))
      << all.toStdString();
  EXPECT_TRUE(all.contains(QLatin1String("The autostart entries could not be written")));
  EXPECT_TRUE(all.contains(QLatin1String("The service KelvaneSync could not be installed")));
  EXPECT_EQ(form->ExitCode(), 1);
  // The bad hive is left exactly as it was.
  EXPECT_EQ(readFile(platform::machineHivePath()), "not a hive\n");

  // A later finish that goes through shows the page of success again.
  std::filesystem::remove(platform::machineHivePath());
  // With the bad hive gone, registering the service again sets up a working store before the same
  // form finishes again.
  ASSERT_TRUE(registerService("KelvaneSync"));
  // The same form's second finish clears the earlier failures and brings back the success page and
  // title.
  form->SaveConfiguration();
  EXPECT_TRUE(form->Failures.isEmpty()) << form->Failures.join('\n').toStdString();
  EXPECT_TRUE(form->FinalTab->FinalErrors->isHidden());
  EXPECT_FALSE(form->FinalTab->FinalText1->isHidden());
  EXPECT_EQ(form->FinalTab->Title->text(), QStringLiteral("Complete"));
}

}  // namespace
