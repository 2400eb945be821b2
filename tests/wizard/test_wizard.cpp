// The wizard window offscreen: how its pages are filled from the stored settings, the rules
// that enable controls and buttons, the page flow with its redirects and Back, the command
// line, the closing question and the language file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTreeWidget>
#include <cerrno>
#include <filesystem>
#include <functional>

#include "components/language/AStringTable.h"
#include "platform/core/paths.h"
#include "platform/winmsg/winmsg.h"
#include "settings/gui/ScreenFit.h"
#include "tests/wizard/wizard_fixture.h"
#include "wizard/AWizard.h"

using namespace wiztest;
namespace winmsg = platform::winmsg;

namespace {

class WizardPages : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KELVANE_SCM_BACKEND", "builtin", 1);
    install_ = makeInstallDir(stage_, true);
  }
  // The service counts as installed, so a finish neither installs nor starts anything.
  void serviceAlreadyInstalled() { ASSERT_TRUE(registerService("KelvaneSync")); }

  kvtest::Stage stage_;
  std::string install_;
};

int page(const TWizardForm& form) {
  return form.Wizard->currentIndex();
}

// ---------------------------------------------------------------------------------------------
// Page flow

struct FlowCase {
  const char* name;
  bool dialup;
  QRadioButton* TWizardSourcePage::*source;
  std::vector<int> pages;  // the pages shown, in order, before the finish
  TAKelvaneFlag flagOn;
};

TEST_F(WizardPages, ThreePageFlowsEndInTheFinish) {
  serviceAlreadyInstalled();
  addDialupProfile(stage_, "MyProvider");
  using W = TWizardForm;
  // Each flow starts from what the one before stored. The connection is unicast's, offered
  // on the network page only while unicast is the source: the flows that leave unicast come
  // last.
  const FlowCase cases[] = {
      {"dial-up", true, &TWizardSourcePage::UnicastBtn, {0, 1, 3, 4}, fDialup},
      {"LAN unicast", false, &TWizardSourcePage::UnicastBtn, {0, 1, 2, 3, 4, 5}, fTrayEnabled},
      {"LAN anycast", false, &TWizardSourcePage::AnycastBtn, {0, 1, 2}, fClientAnycast},
      {"LAN multicast", false, &TWizardSourcePage::MulticastBtn, {0, 1, 2}, fClientMulticast},
  };
  for (const FlowCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto form = startWizard(install_);
    form->FormActivate();
    std::vector<int> shown{page(*form)};
    const int32_t savesBefore = storedSettings().SaveCount();
    for (int step = 0; step < 10 && page(*form) != W::FinalPage; ++step) {
      switch (page(*form)) {
        case W::NetworkPage:
          (c.dialup ? form->NetworkTab->DialupBtn : form->NetworkTab->LanBtn)->click();
          break;
        case W::SourcePage:
          (form->SourceTab->*c.source)->click();
          break;
        case W::HostPage:
          form->HostTab->EnterHostBtn->click();
          form->HostTab->HostNameEdit->setText(QStringLiteral("clock.example"));
          break;
        default:
          break;
      }
      ASSERT_TRUE(form->NextBtn->isEnabled()) << "page " << page(*form);
      EXPECT_EQ(storedSettings().SaveCount(), savesBefore) << "saved before the finish";
      form->NextBtnClick();
      shown.push_back(page(*form));
    }
    ASSERT_EQ(shown.back(), W::FinalPage);
    shown.pop_back();
    EXPECT_EQ(shown, c.pages);
    EXPECT_EQ(storedSettings().SaveCount(), savesBefore + 1);
    EXPECT_TRUE(storedSettings().Flags.test(c.flagOn));
    EXPECT_TRUE(form->Failures.isEmpty()) << form->Failures.join('\n').toStdString();
    // The last page: Exit instead of Cancel, no Next.
    EXPECT_FALSE(form->ExitBtn->isHidden());
    EXPECT_TRUE(form->CancelBtn->isHidden());
    EXPECT_FALSE(form->NextBtn->isEnabled());
    EXPECT_FALSE(form->FinalTab->FinalText1->isHidden());
  }
}

TEST_F(WizardPages, BackRetracesTheVisitedPagesAndAFinishRunsAgain) {
  serviceAlreadyInstalled();
  addDialupProfile(stage_, "MyProvider");
  auto form = startWizard(install_);
  form->FormActivate();
  form->NextBtnClick();  // network
  form->NetworkTab->DialupBtn->click();
  form->NextBtnClick();  // time server (the source page skipped)
  ASSERT_EQ(page(*form), TWizardForm::HostPage);
  form->HostTab->EnterHostBtn->click();
  form->HostTab->HostNameEdit->setText(QStringLiteral("clock.example"));
  form->NextBtnClick();  // tray clock
  form->NextBtnClick();  // finish
  ASSERT_EQ(page(*form), TWizardForm::FinalPage);
  const int32_t saves = storedSettings().SaveCount();

  form->BackBtnClick();
  EXPECT_EQ(page(*form), TWizardForm::TrayPage);
  form->BackBtnClick();
  EXPECT_EQ(page(*form), TWizardForm::HostPage);
  form->BackBtnClick();
  EXPECT_EQ(page(*form), TWizardForm::NetworkPage) << "the skipped source page is not shown";
  form->BackBtnClick();
  EXPECT_EQ(page(*form), TWizardForm::WelcomePage);
  EXPECT_TRUE(form->BackBtn->isHidden());

  // Forward again: the finish runs a second time on the same settings object.
  for (int i = 0; i < 4; ++i) form->NextBtnClick();
  EXPECT_EQ(page(*form), TWizardForm::FinalPage);
  EXPECT_EQ(storedSettings().SaveCount(), saves + 1);
}

TEST_F(WizardPages, InstallModeStartsOnTheNetworkPageAndEndsWithTheFinish) {
  serviceAlreadyInstalled();
  auto form = startWizard(install_, {QStringLiteral("-instal")});
  bool asked = false;
  form->AskCancel = [&](const QString&, const QString&) { return asked = true; };
  form->show();  // the first activation
  EXPECT_EQ(page(*form), TWizardForm::NetworkPage);
  EXPECT_FALSE(form->BackBtn->isHidden());
  EXPECT_TRUE(form->BackBtn->isEnabled());
  form->BackBtnClick();
  EXPECT_EQ(page(*form), TWizardForm::NetworkPage) << "no page has been left yet";

  form->NextBtnClick();
  form->SourceTab->AnycastBtn->click();
  form->NextBtnClick();  // the finish
  EXPECT_TRUE(form->Terminated) << "install mode ends at the finish";
  EXPECT_FALSE(form->isVisible());
  EXPECT_FALSE(asked);
  EXPECT_EQ(form->ExitCode(), 0);
  EXPECT_TRUE(storedSettings().Flags.test(fClientAnycast));
}

// An installer that runs "-instal" must learn that no configuration was made: Cancel (or the
// close box) before the finish ends the program with a status of its own.
TEST_F(WizardPages, InstallModeCancelledExitsWithItsOwnStatus) {
  serviceAlreadyInstalled();
  struct Case {
    const char* what;
    std::function<void(TWizardForm&)> end;
    int status;
  };
  const Case cases[] = {
      {"Cancel on the first page", [](TWizardForm& f) { f.CancelBtn->click(); },
       TWizardForm::CancelledExitCode},
      {"Cancel further on",
       [](TWizardForm& f) {
         f.NextBtnClick();
         f.CancelBtn->click();
       },
       TWizardForm::CancelledExitCode},
      {"the close box", [](TWizardForm& f) { f.close(); }, TWizardForm::CancelledExitCode},
  };
  for (const Case& c : cases) {
    auto form = startWizard(install_, {QStringLiteral("-instal")});
    form->show();
    c.end(*form);
    EXPECT_TRUE(form->Terminated) << c.what;
    EXPECT_EQ(form->ExitCode(), c.status) << c.what;
  }
  // Outside install mode a cancelled wizard is no failure.
  auto form = startWizard(install_);
  form->show();
  form->CancelBtn->click();
  EXPECT_EQ(form->ExitCode(), 0);
}

// ---------------------------------------------------------------------------------------------
// Command line

struct ArgsCase {
  QStringList args;
  bool install, uninstall, start, stop;
};

TEST_F(WizardPages, CommandLineModesByTheirLeadingCharacters) {
  const ArgsCase cases[] = {
      {{"-INSTALL"}, true, false, false, false},
      {{"-install"}, true, false, false, false},
      {{"-instal"}, true, false, false, false},
      {{"-inst"}, false, false, false, false},
      {{"/instal"}, false, false, false, false},
      {{"-Uninstall"}, false, true, false, false},
      {{"-uninst"}, false, true, false, false},
      {{"-START"}, false, false, true, false},
      {{"-started"}, false, false, true, false},
      {{"-stopped"}, false, false, false, true},
      {{"-sto"}, false, false, false, false},
      {{"-stop", "-instal"}, true, false, false, true},
      {{"-start", "-stop", "-uninst"}, false, true, true, true},
      {{"install", "stop"}, false, false, false, false},
  };
  for (const ArgsCase& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    auto form = startWizard(install_, c.args);
    EXPECT_EQ(form->InstallMode, c.install);
    EXPECT_EQ(form->UninstallMode, c.uninstall);
    EXPECT_EQ(form->StartMode, c.start);
    EXPECT_EQ(form->StopMode, c.stop);
  }
}

// What each mode does when activated tells which one won: "-uninst" closes the panel and the
// tray clock and deletes the panel's autostart entry, "-stop" closes the panel only, "-start"
// finds no service to start; none of them shows a page.
struct PrecedenceCase {
  QStringList args;
  const char* action;  // "uninst", "start", "stop", "install", "pages"
};

TEST_F(WizardPages, ModePrecedenceUninstStartStopInstall) {
  const PrecedenceCase cases[] = {
      {{"-stop", "-start", "-uninst"}, "uninst"},
      {{"-stop", "-start"}, "start"},
      {{"-instal", "-stop"}, "stop"},
      {{"-instal"}, "install"},
      {{}, "pages"},
  };
  for (const PrecedenceCase& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    {
      platform::Registry reg(platform::Hive::LocalMachine);
      ASSERT_TRUE(reg.openKey(TWizardForm::RunKey, true));
      reg.writeString("KelvaneSync", "panel");
    }
    winmsg::WindowEndpoint panel(
        TWizardForm::PanelWindowClass, [](const winmsg::Message&) { return 0; },
        winmsg::WindowEndpoint::Delivery::Manual);
    std::vector<uint32_t> trayMessages;
    winmsg::WindowEndpoint tray(
        TWizardForm::TrayClockWindowClass,
        [&](const winmsg::Message& m) {
          trayMessages.push_back(m.msg);
          return 0;
        },
        winmsg::WindowEndpoint::Delivery::Manual);

    auto form = startWizard(install_, c.args);
    form->show();
    panel.pump(std::chrono::milliseconds(200));
    tray.pump(std::chrono::milliseconds(50));
    const std::string action = c.action;
    const bool windowless = action == "uninst" || action == "start" || action == "stop";
    EXPECT_EQ(form->isVisible(), !windowless);
    EXPECT_EQ(form->Terminated, windowless);
    EXPECT_EQ(panel.quitReceived(), action == "uninst" || action == "stop");
    EXPECT_EQ(trayMessages, action == "uninst" ? std::vector<uint32_t>{winmsg::WM_CLOSE}
                                               : std::vector<uint32_t>{});
    EXPECT_EQ(machineString(TWizardForm::RunKey, "KelvaneSync").has_value(), action != "uninst");
    if (action == "start") {
      ASSERT_EQ(form->Failures.size(), 1) << "a service that is not installed is not started";
      EXPECT_TRUE(form->Failures[0].contains(QLatin1String("KelvaneSync")));
      EXPECT_EQ(form->ExitCode(), 1);
    } else {
      EXPECT_EQ(form->ExitCode(), 0);
    }
    if (action == "install") {
      EXPECT_EQ(page(*form), TWizardForm::NetworkPage);
    }
    if (action == "pages") {
      EXPECT_EQ(page(*form), TWizardForm::WelcomePage);
    }
    form->Terminated = true;
    form->close();
  }
}

// ---------------------------------------------------------------------------------------------
// Filling the pages and enabling rules

// A stored value of the wrong type is read as its default and said: on stderr, and in a box
// on the window once it shows; a mode without a window only prints it.
TEST_F(WizardPages, WhatTheStartCouldNotReadIsSaidOnTheWindow) {
  {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(SettingsKey, true));
    reg.writeString("MaxLogAge", "30");
  }
  const QString note =
      QStringLiteral("'MaxLogAge' in HKLM\\") + QString::fromLatin1(SettingsKey) +
      QStringLiteral(" is stored as REG_SZ, not as REG_DWORD: its default is used");
  for (bool window : {true, false}) {
    SCOPED_TRACE(window ? "window" : "-stop");
    testing::internal::CaptureStderr();
    auto form = startWizard(install_, window ? QStringList() : QStringList{"-stop"});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("KelvaneWiz: " + note.toStdString()), std::string::npos) << err;
    EXPECT_EQ(platform::englishTexts(form->StartNotes),
              std::vector<std::string>{note.toStdString()});
    form->AskCancel = [](const QString&, const QString&) { return true; };
    form->FormActivate();
    const QList<QMessageBox*> boxes = form->findChildren<QMessageBox*>();
    if (!window) {
      EXPECT_TRUE(boxes.isEmpty());
      continue;
    }
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes.front()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(boxes.front()->text(), form->StringTable->Values("SETTINGS_NOTES") + u'\n' + note);
    EXPECT_FALSE(form->StringTable->Values("SETTINGS_NOTES").isEmpty());
  }
}

TEST_F(WizardPages, StoredServerOpensTheEntryOptionWithItsProtocol) {
  storeSettings([](TAKelvaneSettings& s) {
    s.HostList = {"daytime.example=3", "other.example=0"};
  });
  auto form = startWizard(install_);
  EXPECT_TRUE(form->HostTab->EnterHostBtn->isChecked());
  EXPECT_EQ(form->HostTab->HostNameEdit->text(), QStringLiteral("daytime.example"));
  EXPECT_EQ(form->HostTab->ProtocolCombo->currentText(),
            QStringLiteral("Daytime Protocol TCP (RFC867)"));

  // A line the service passes over (no "=", a protocol it does not know) is no server to
  // offer: offered, a finish would add it anew. The first server it asks is shown.
  storeSettings([](TAKelvaneSettings& s) {
    s.HostList = {"plain.example", "odd.example=7", "day.example=4"};
  });
  auto second = startWizard(install_);
  EXPECT_EQ(second->HostTab->HostNameEdit->text(), QStringLiteral("day.example"));
  EXPECT_EQ(second->HostTab->ProtocolCombo->currentIndex(), 4);
  storeSettings([](TAKelvaneSettings& s) { s.HostList = {"plain.example"}; });
  auto alone = startWizard(install_);
  EXPECT_TRUE(alone->HostTab->SelectHostBtn->isChecked());
  EXPECT_TRUE(alone->HostTab->HostNameEdit->text().isEmpty());

  // Without lines the list option is chosen.
  storeSettings([](TAKelvaneSettings& s) { s.HostList.clear(); });
  auto third = startWizard(install_);
  EXPECT_TRUE(third->HostTab->SelectHostBtn->isChecked());
}

// A stored server that the list holds is shown chosen in the list, as it was chosen there; a
// finish with it adds nothing. A stored server the list lacks, or holds under another
// protocol, is the typed-in one.
TEST_F(WizardPages, AStoredServerOfTheListIsSelectedThere) {
  writeFile(install_ + "/config/hosts.dat",
            "[SNTP]\r\nalpha.example=Alpha\r\neurope.pool.example=Europe\r\n"
            "[TimeTCP]\r\nalpha.example=Alpha\r\n[NIST]\r\nzulu.example=Zulu\r\n");
  const struct {
    const char* stored;
    const char* selected;  // the row chosen, or none: typed in
    int protocol;
  } cases[] = {
      {"alpha.example=1", "alpha.example", 1},
      {"zulu.example=5", "zulu.example", 5},
      {"Europe.Pool.Example=0", "europe.pool.example", 0},  // names without regard to case
      {"alpha.example=abc", "alpha.example", 0},  // no number: SNTP, as the service reads it
      {"alpha.example=4", nullptr, 4},            // listed, but not under Daytime UDP
      {"clock.example=0", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    storeSettings([&](TAKelvaneSettings& s) { s.HostList = {c.stored, "other.example=0"}; });
    auto form = startWizard(install_);
    form->FormActivate();
    form->Wizard->setCurrentIndex(TWizardForm::HostPage);
    form->EnableControls();
    const QList<QTreeWidgetItem*> selected = form->HostTab->HostList->selectedItems();
    if (c.selected) {
      EXPECT_TRUE(form->HostTab->SelectHostBtn->isChecked());
      ASSERT_EQ(selected.size(), 1);
      EXPECT_EQ(selected[0]->text(0), QString::fromLatin1(c.selected));
      EXPECT_EQ(THostListView::ItemProtocol(selected[0]), c.protocol);
      EXPECT_EQ(form->HostTab->HostList->currentItem(), selected[0]);
      EXPECT_TRUE(form->HostTab->HostNameEdit->text().isEmpty());
      EXPECT_FALSE(form->HostTab->HostNameEdit->isEnabled());
      EXPECT_TRUE(form->HostTab->HostList->isEnabled());
    } else {
      EXPECT_TRUE(form->HostTab->EnterHostBtn->isChecked());
      EXPECT_TRUE(selected.isEmpty());
      EXPECT_EQ(form->HostTab->HostNameEdit->text(),
                QString::fromLatin1(c.stored).section(u'=', 0, 0));
      EXPECT_EQ(form->HostTab->ProtocolCombo->currentIndex(), c.protocol);
    }
    EXPECT_TRUE(form->NextBtn->isEnabled());
  }

  // A row far down a long list is scrolled into view.
  {
    std::string hosts = "[SNTP]\r\n";
    for (int i = 0; i < 60; ++i) hosts += "host" + std::to_string(100 + i) + ".example=Host\r\n";
    writeFile(install_ + "/config/hosts.dat", hosts);
    storeSettings([](TAKelvaneSettings& s) { s.HostList = {"host157.example=0"}; });
    auto form = startWizard(install_);
    form->AskCancel = [](const QString&, const QString&) { return true; };
    form->show();
    form->Wizard->setCurrentIndex(TWizardForm::HostPage);
    form->EnableControls();
    pump(50);
    QTreeWidgetItem* row = form->HostTab->HostList->currentItem();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(0), QStringLiteral("host157.example"));
    EXPECT_TRUE(form->HostTab->HostList->viewport()->rect().contains(
        form->HostTab->HostList->visualItemRect(row)));
    form->close();
  }

  // The finish with the list's row as chosen keeps the stored lines as they were.
  writeFile(install_ + "/config/hosts.dat",
            "[SNTP]\r\nalpha.example=Alpha\r\n[NIST]\r\nzulu.example=Zulu\r\n");
  serviceAlreadyInstalled();
  storeSettings([](TAKelvaneSettings& s) { s.HostList = {"zulu.example=5", "other.example=0"}; });
  auto form = startWizard(install_);
  form->FormActivate();
  form->Wizard->setCurrentIndex(TWizardForm::ServerPage);
  form->NextBtnClick();
  EXPECT_EQ(storedSettings().HostList,
            (std::vector<std::string>{"zulu.example=5", "other.example=0"}));
}

// A stored dial-up profile the phone book lacks (an empty one, or one that holds others) stays
// chosen, as the settings dialog keeps it: choosing another in its place, or the LAN, would
// change the stored connection without a word. The box on the window says it, and says why
// when the phone book cannot be read.
TEST_F(WizardPages, StoredDialupProfileTheBookLacksIsKeptAndSaid) {
  const QString peers = QString::fromStdString(stage_.root()) + QStringLiteral("/etc/ppp/peers");
  struct Case {
    const char* what;
    std::vector<std::string> phoneBook;
    bool unreadable;
  };
  const Case cases[] = {
      {"empty phone book", {}, false},
      {"phone book of other profiles", {"First", "Second"}, false},
      {"phone book that cannot be read", {}, true},
  };
  serviceAlreadyInstalled();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : c.phoneBook) addDialupProfile(stage_, name);
    if (c.unreadable) {
      // A link to itself cannot be opened by anyone, root included.
      ASSERT_TRUE(QDir(peers).removeRecursively());
      ASSERT_EQ(symlink("peers", peers.toLocal8Bit().constData()), 0);
    }
    storeSettings([](TAKelvaneSettings& s) {
      s.Flags.set(fDialup);
      s.DialupProfile = "Gone";
    });
    auto form = startWizard(install_);
    form->FormActivate();
    const QList<QMessageBox*> boxes = form->findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1);
    const QString unreadable =
        FormatText(form->StringTable->Values("PHONEBOOK_UNREADABLE"),
                   {peers, QString::fromStdString(platform::systemErrorText(ELOOP))});
    EXPECT_EQ(boxes.front()->text(),
              c.unreadable
                  ? unreadable + u'\n' +
                        FormatText(form->StringTable->Values("DIALUP_PROFILE_KEPT"), {"Gone"})
                  : FormatText(form->StringTable->Values("DIALUP_PROFILE_MISSING"), {"Gone"}));
    boxes.front()->accept();
    form->NextBtnClick();
    ASSERT_EQ(page(*form), TWizardForm::NetworkPage);
    EXPECT_TRUE(form->NetworkTab->DialupBtn->isEnabled());
    EXPECT_TRUE(form->NetworkTab->DialupBtn->isChecked());
    EXPECT_EQ(form->NetworkTab->ProfileCombo->currentText(), QStringLiteral("Gone"));
    EXPECT_TRUE(form->NextBtn->isEnabled());
    form->NextBtnClick();
    ASSERT_EQ(page(*form), TWizardForm::HostPage) << "dial-up goes on to the servers";
    form->HostTab->HostList->topLevelItem(0)->setSelected(true);
    form->Wizard->setCurrentIndex(TWizardForm::ServerPage);
    form->NextBtnClick();
    ASSERT_EQ(page(*form), TWizardForm::FinalPage);
    const TAKelvaneSettings s = storedSettings();
    EXPECT_TRUE(s.Flags.test(fDialup));
    EXPECT_EQ(s.DialupProfile, "Gone");
    form->Terminated = true;
    form->close();
  }
}

TEST_F(WizardPages, DialupWaitsForUnicastChosenOnTheSourcePage) {
  addDialupProfile(stage_, "First");
  addDialupProfile(stage_, "Second");
  storeSettings([](TAKelvaneSettings& s) {
    s.Flags.set(fClientMulticast);
    s.DialupProfile = "second";  // found without regard to case
    s.DialupLogin = "me";
    s.DialupPassword = "secret";
  });
  auto form = startWizard(install_);
  EXPECT_EQ(form->NetworkTab->ProfileCombo->count(), 2);
  EXPECT_EQ(form->NetworkTab->ProfileCombo->currentText(), QStringLiteral("Second"));
  EXPECT_EQ(form->NetworkTab->LoginEdit->text(), QStringLiteral("me"));
  EXPECT_EQ(form->NetworkTab->PasswordEdit->text(), QStringLiteral("secret"));
  EXPECT_EQ(form->NetworkTab->PasswordEdit->echoMode(), QLineEdit::Password);
  form->FormActivate();
  form->NextBtnClick();
  EXPECT_FALSE(form->NetworkTab->DialupBtn->isEnabled()) << "multicast is stored";
  form->NextBtnClick();
  ASSERT_EQ(page(*form), TWizardForm::SourcePage);
  EXPECT_TRUE(form->SourceTab->MulticastBtn->isChecked());
  form->SourceTab->UnicastBtn->click();
  form->BackBtnClick();
  ASSERT_EQ(page(*form), TWizardForm::NetworkPage);
  EXPECT_TRUE(form->NetworkTab->DialupBtn->isEnabled());
  form->NetworkTab->DialupBtn->click();
  EXPECT_TRUE(form->NetworkTab->ProfileCombo->isEnabled());
  EXPECT_TRUE(form->NetworkTab->PasswordEdit->isEnabled());
  EXPECT_TRUE(form->NextBtn->isEnabled());
  form->NetworkTab->ProfileCombo->setCurrentIndex(-1);
  EXPECT_FALSE(form->NextBtn->isEnabled()) << "dial-up needs a profile";
}

TEST_F(WizardPages, TimeServerPageNeedsAChoiceOrAUsableName) {
  auto form = startWizard(install_);
  form->FormActivate();
  form->Wizard->setCurrentIndex(TWizardForm::HostPage);
  form->EnableControls();
  ASSERT_TRUE(form->HostTab->SelectHostBtn->isChecked());
  EXPECT_TRUE(form->HostTab->HostList->isEnabled());
  EXPECT_FALSE(form->HostTab->HostNameEdit->isEnabled());
  EXPECT_FALSE(form->NextBtn->isEnabled()) << "nothing selected";
  form->HostTab->HostList->topLevelItem(0)->setSelected(true);
  EXPECT_TRUE(form->NextBtn->isEnabled());

  form->HostTab->EnterHostBtn->click();
  EXPECT_FALSE(form->HostTab->HostList->isEnabled());
  EXPECT_TRUE(form->HostTab->ProtocolCombo->isEnabled());
  const struct {
    const char* typed;
    bool accepted;
  } names[] = {
      {"", false},
      {"   ", false},
      {"clock.example", true},
      {"  clock.example ", true},
      {"a=b", false},
      {"two words", false},
      {"tab\there", false},
      {"bell\x07", true},
      {"10.0.0.1", true},
      {";comment", false},
      {"[section]", false},
      {"zero\u200bwidth", false},
      // Trimmed by the platform's rule, as the service trims: control characters at the
      // ends come off, a no-break space is no blank and no part of a name.
      {"a.example\u00a0", false},
  };
  for (const auto& n : names) {
    form->HostTab->HostNameEdit->setText(QString::fromUtf8(n.typed));
    EXPECT_EQ(form->NextBtn->isEnabled(), n.accepted) << '"' << n.typed << '"';
  }
  form->HostTab->HostNameEdit->setText(QStringLiteral("clock.example"));
  form->HostTab->ProtocolCombo->setCurrentIndex(-1);
  EXPECT_FALSE(form->NextBtn->isEnabled()) << "no protocol";
}

TEST_F(WizardPages, ServerPageTicksTheBroadcastStoredWithTheSntpServer) {
  storeSettings([](TAKelvaneSettings& s) {
    s.Flags.set(fServerMode);
    s.Flags.set(fServerSntp);
    s.Flags.set(fServerMulticast);
  });
  auto form = startWizard(install_);
  form->EnableControls();
  EXPECT_TRUE(form->ServerTab->InstallServerBtn->isChecked());
  EXPECT_TRUE(form->ServerTab->SendMulticastBtn->isChecked());
  EXPECT_TRUE(form->ServerTab->SendMulticastBtn->isEnabled());
  form->ServerTab->NoServerBtn->click();
  EXPECT_FALSE(form->ServerTab->SendMulticastBtn->isEnabled());
  EXPECT_TRUE(form->TrayTab->TrayBtn->isChecked()) << "the tray option always starts chosen";

  // Declined server mode keeps its broadcast for a later return: the box shows it, unable.
  storeSettings([](TAKelvaneSettings& s) {
    s.Flags.reset(fServerMode);
    s.Flags.set(fServerSntp);
    s.Flags.set(fServerMulticast);
  });
  auto second = startWizard(install_);
  second->EnableControls();
  EXPECT_TRUE(second->ServerTab->NoServerBtn->isChecked());
  EXPECT_TRUE(second->ServerTab->SendMulticastBtn->isChecked());
  EXPECT_FALSE(second->ServerTab->SendMulticastBtn->isEnabled());

  // A broadcast stored without the SNTP server that sends it is none.
  storeSettings([](TAKelvaneSettings& s) {
    s.Flags.set(fServerMode);
    s.Flags.reset(fServerSntp);
    s.Flags.set(fServerMulticast);
  });
  EXPECT_FALSE(startWizard(install_)->ServerTab->SendMulticastBtn->isChecked());
}

TEST_F(WizardPages, StartUpMakesTheFoldersOnceWhateverTheirCase) {
  std::filesystem::create_directories(install_ + "/config");
  auto form = startWizard(install_);
  EXPECT_EQ(form->InstallDir, install_);
  EXPECT_TRUE(std::filesystem::is_directory(install_ + "/Log"));
  EXPECT_FALSE(std::filesystem::exists(install_ + "/Config")) << "config is that folder";
  EXPECT_FALSE(form->ScheduleFilePresent);
  writeFile(install_ + "/KelvaneSchedule", "");
  EXPECT_TRUE(startWizard(install_)->ScheduleFilePresent);
}

// ---------------------------------------------------------------------------------------------
// Closing

TEST_F(WizardPages, ClosingAsksOnlyWhileTheWizardWouldBeCutShort) {
  auto form = startWizard(install_);
  int asked = 0;
  bool answer = false;
  form->AskCancel = [&](const QString& text, const QString& caption) {
    ++asked;
    EXPECT_EQ(caption, QStringLiteral("Cancel"));
    EXPECT_TRUE(text.startsWith(QLatin1String("Are you sure")));
    return answer;
  };
  form->show();
  form->CancelBtn->click();  // welcome page: no question
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(form->isVisible());

  auto second = startWizard(install_);
  second->AskCancel = form->AskCancel;
  second->show();
  second->NextBtnClick();
  second->CancelBtn->click();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(second->isVisible()) << "No keeps the window open";
  answer = true;
  second->reject();  // Esc
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(second->isVisible());

  auto third = startWizard(install_, {QStringLiteral("-instal")});
  third->AskCancel = form->AskCancel;
  third->show();
  third->NextBtnClick();
  third->CancelBtn->click();
  EXPECT_EQ(asked, 2) << "install mode never asks";
  EXPECT_FALSE(third->isVisible());
}

// ---------------------------------------------------------------------------------------------
// Language

TEST_F(WizardPages, LanguageFileReplacesTextsAndColumnCaptions) {
  writeFile(install_ + "/language/00000407.ini",
            "[WizardForm]\n"
            "Caption=Kelvane Einrichtung\n"
            "NextBtn=&Weiter >\n"
            "LanBtn=Lokales Netzwerk, ohne Einwahl\n"
            "WelcomeTitle=\n"
            "[WizardForm.ProtocolCombo.Items]\n"
            "Item0=SNTP (RFC2030)\n"
            "[WizardForm.StringTable.Strings]\n"
            "HOSTLIST_COL1=Rechner\n"
            "HOSTLIST_COL2=Beschreibung\n"
            "CANCEL_CAPTION=Abbrechen\n");
  platform::Registry user(platform::Hive::CurrentUser);
  ASSERT_TRUE(user.openKey(UserKey, true));
  user.writeString("Language", "00000407");

  auto form = startWizard(install_);
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Kelvane Einrichtung"));
  EXPECT_EQ(form->NextBtn->text(), QStringLiteral("&Weiter >"));
  EXPECT_EQ(form->NetworkTab->LanBtn->text(), QStringLiteral("Lokales Netzwerk, ohne Einwahl"));
  EXPECT_EQ(form->HostTab->ProtocolCombo->itemText(0), QStringLiteral("SNTP (RFC2030)"));
  EXPECT_EQ(form->HostTab->HostList->headerItem()->text(0), QStringLiteral("Rechner"));
  EXPECT_EQ(form->HostTab->HostList->headerItem()->text(1), QStringLiteral("Beschreibung"));
  EXPECT_EQ(form->HostTab->HostList->headerItem()->text(2), QString())
      << "a missing key empties it";
  EXPECT_EQ(form->StringTable->Values(QStringLiteral("CANCEL_CAPTION")),
            QStringLiteral("Abbrechen"));
  auto* welcome = form->findChild<QLabel*>(QStringLiteral("WelcomeTitle"));
  ASSERT_TRUE(welcome);
  EXPECT_EQ(welcome->text(), QStringLiteral("Welcome to the Kelvane Configuration Wizard"))
      << "an empty value keeps the built-in text";

  // A stored language that does not name a language file falls back to English; one that is
  // not an id at all never names a file.
  writeFile(install_ + "/language/00000409.ini", "[WizardForm]\nNextBtn=Next (en) >\n");
  writeFile(stage_.dir() + "/evil.ini", "[WizardForm]\nNextBtn=Taken from elsewhere\n");
  for (const char* id : {"0000040C", "../../evil"}) {
    SCOPED_TRACE(id);
    user.writeString("Language", id);
    auto other = startWizard(install_);
    EXPECT_EQ(other->NextBtn->text(), QStringLiteral("Next (en) >"));
  }
}

TEST_F(WizardPages, WithoutLanguageFilesTheBuiltInTextsStay) {
  auto form = startWizard(install_);
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Kelvane Setup Wizard"));
  EXPECT_EQ(form->NextBtn->text(), QStringLiteral("&Next >"));
  EXPECT_EQ(form->HostTab->HostList->headerItem()->text(0), QStringLiteral("Name"));
  EXPECT_EQ(form->StringTable->Values(QStringLiteral("SERVICE_DESC")),
            QStringLiteral("Network Time Synchronization Service"));
  EXPECT_EQ(form->HostTab->ProtocolCombo->count(), 6);
  EXPECT_EQ(form->HostTab->ProtocolCombo->itemText(5),
            QStringLiteral("National Institute of Standards and Technology (NIST)"));
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// Window size

// The buttons a page shows, each wholly inside the window.
void expectButtonsInside(const TWizardForm& form, const char* where) {
  for (const QPushButton* b : {form.BackBtn, form.NextBtn, form.CancelBtn, form.ExitBtn}) {
    if (!b->isVisible()) continue;
    const QRect at(b->mapTo(&form, QPoint(0, 0)), b->size());
    EXPECT_TRUE(form.rect().contains(at)) << where << ' ' << b->objectName().toStdString();
  }
}

// The window takes its designed size where the screen has room (also at 150 %, see the
// .Scaled test), can be made smaller with every button in view and the page scrolling, and
// larger with the pages' texts and the server list growing.
TEST_F(WizardPages, TheWindowFitsTheScreenAndShrinks) {
  const QSize designed(498, 359);
  auto form = startWizard(install_);
  form->AskCancel = [](const QString&, const QString&) { return true; };
  form->show();
  pump(50);
  // On a screen with room, the designed size; else the room (with a frame's allowance).
  const QRect room = form->screen()->availableGeometry();
  EXPECT_LE(form->height(), room.height());
  EXPECT_LE(form->width(), room.width());
  if (room.width() >= designed.width() + 16 && room.height() >= designed.height() + 40) {
    EXPECT_EQ(form->size(), designed);
  }
  // Inside the screen by the rule every window of the programs opens by, frame included.
  EXPECT_TRUE(room.contains(QRect(form->pos(), form->size() + FrameAllowance(form.get()))));
  const QSize opened = form->size();

  for (int p = TWizardForm::WelcomePage; p <= TWizardForm::FinalPage; ++p) {
    SCOPED_TRACE(p);
    form->Wizard->setCurrentIndex(p);
    form->EnableControls();
    form->resize(form->minimumSize());
    pump(20);
    EXPECT_LT(form->height(), std::min(opened.height(), designed.height()));
    EXPECT_LT(form->width(), std::min(opened.width(), designed.width()));
    expectButtonsInside(*form, "small");
    EXPECT_TRUE(form->PageScroll->verticalScrollBar()->isVisible());
    form->resize(opened);
    pump(20);
    expectButtonsInside(*form, "opened");
    EXPECT_EQ(form->PageScroll->verticalScrollBar()->isVisible(), opened != designed);
  }

  // Larger than designed: the server list and the texts take the room.
  form->Wizard->setCurrentIndex(TWizardForm::HostPage);
  form->resize(designed + QSize(200, 100));
  pump(20);
  expectButtonsInside(*form, "large");
  EXPECT_EQ(form->HostTab->HostList->size(), QSize(448, 104) + QSize(200, 100));
  const QRect edit(form->HostTab->HostNameEdit->mapTo(form.get(), QPoint(0, 0)),
                   form->HostTab->HostNameEdit->size());
  EXPECT_EQ(edit.right(), form->HostTab->HostList->mapTo(form.get(), QPoint(0, 0)).x() +
                              form->HostTab->HostList->width() - 1);
  EXPECT_GT(edit.top(), form->HostTab->HostList->mapTo(form.get(), QPoint(0, 0)).y() +
                            form->HostTab->HostList->height());
  EXPECT_FALSE(form->PageScroll->verticalScrollBar()->isVisible());
  EXPECT_FALSE(form->PageScroll->horizontalScrollBar()->isVisible());
  form->close();
}

// A language whose captions and texts are longer than the designed ones opens the window as
// wide as they need, where the screen has room: an option's caption and a wrapped text show
// whole, and the pages do not scroll.
TEST_F(WizardPages, LongerTextsOfALanguageWidenTheWindow) {
  const std::string option(44, 'W');
  const std::string text =
      "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do "
      "eiusmod tempor incididunt ut labore et dolore magna aliqua. Ut enim "
      "ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut "
      "aliquip ex ea commodo consequat.";
  writeFile(install_ + "/Language/00000407.ini",
            "[WizardForm]\nLanBtn=" + option + "\nNetworkText1=" + text + "\n");
  storeSettings([](TAKelvaneSettings& s) { s.SetLanguage("00000407"); });
  auto form = startWizard(install_);
  form->AskCancel = [](const QString&, const QString&) { return true; };
  ASSERT_EQ(form->NetworkTab->LanBtn->text().toStdString(), option);
  form->show();
  form->Wizard->setCurrentIndex(TWizardForm::NetworkPage);
  form->EnableControls();
  pump(50);
  const QLabel* wrapped = form->findChild<QLabel*>(QStringLiteral("NetworkText1"));
  ASSERT_NE(wrapped, nullptr);
  const int needs = 498 + form->NetworkTab->LanBtn->sizeHint().width() - 450;
  const QRect room = form->screen()->availableGeometry();
  if (room.width() - 16 < needs) GTEST_SKIP() << "the screen has no room for the texts";
  EXPECT_GE(form->width(), needs);
  EXPECT_GE(form->NetworkTab->LanBtn->width(), form->NetworkTab->LanBtn->sizeHint().width());
  EXPECT_LE(wrapped->heightForWidth(wrapped->width()), wrapped->height());
  EXPECT_FALSE(form->PageScroll->horizontalScrollBar()->isVisible());
  EXPECT_FALSE(form->PageScroll->verticalScrollBar()->isVisible());
  form->close();
}

}  // namespace
