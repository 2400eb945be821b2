// The settings dialog as a whole: every page filled from stored settings, the enabling rules
// that span pages, closing with and without changes, the pickers and help, the language
// texts, the dialog's size on small screens, the keyboard alone, and pictures of every page
// under <build>/artifacts. The checks and the save are in test_settings_form_save.cpp; the
// pages' own behaviour is tested beside them (test_..._page.cpp).
#include <functional>

#include "tests/panel/settingsform/settings_form_fixture.h"

using namespace settingsformtest;

namespace {

TEST(SettingsFormLoad, EveryPageFromStoredSettings) {
  Fixture fx;
  fx.writePhoneBook({"backup", "isp"});
  fx.store(fixtureSettings());
  TKVPanelSettingsForm& f = fx.show();

  EXPECT_EQ(f.PageControl->currentIndex(), 0);
  EXPECT_EQ(f.property("ActivePageIndex").toInt(), 0);
  EXPECT_FALSE(f.ApplyBtn->isEnabled());
  EXPECT_FALSE(f.PageControl->tabBar()->isVisible());

  // General.
  EXPECT_TRUE(f.GeneralTab->AutoStartBtn->isChecked());
  EXPECT_TRUE(f.GeneralTab->AutoStartTrayBtn->isChecked());
  EXPECT_FALSE(f.GeneralTab->AutoStartTrayClockBtn->isChecked());
  EXPECT_TRUE(f.GeneralTab->ScheduleStartupBtn->isChecked());
  EXPECT_TRUE(f.GeneralTab->ScheduleDelayBtn->isChecked());
  EXPECT_EQ(f.GeneralTab->ScheduleDelayEdit->value(), 2);
  EXPECT_EQ(f.GeneralTab->ScheduleDelayCombo->currentIndex(), 1);
  EXPECT_TRUE(f.GeneralTab->SchedulePeriodicBtn->isChecked());
  EXPECT_TRUE(f.GeneralTab->ScheduleDailyBtn->isChecked());
  EXPECT_FALSE(f.GeneralTab->ScheduleIntervalBtn->isChecked());
  EXPECT_EQ(f.GeneralTab->ScheduleDailyEdit->text(), "07:30");
  EXPECT_EQ(f.GeneralTab->ScheduleIntervalEdit->value(),
            90);  // the stored interval, also while daily
  EXPECT_TRUE(f.GeneralTab->ScheduleDailyEdit->isEnabled());
  EXPECT_FALSE(f.GeneralTab->ScheduleIntervalEdit->isEnabled());

  // Time source: lines without "=" give no row; unknown protocols no text or icon.
  EXPECT_TRUE(f.SourceTab->UnicastBtn->isChecked());
  ASSERT_EQ(f.SourceTab->HostList->topLevelItemCount(), 6);
  struct Row {
    const char* host;
    const char* protocol;
    int data;
    bool icon;
  };
  const Row rows[] = {
      {"ntp1.example.org", "SNTP", 0, true},       {"time.example.org", "Time TCP", 1, true},
      {"day.example.org", "Daytime UDP", 4, true}, {"odd.example.org", "", 7, false},
      {"no-protocol-here", "", -1, false},         {"bad.example.org", "SNTP", 0, true}};
  for (int i = 0; i < 6; ++i) {
    const QTreeWidgetItem* item = f.SourceTab->HostList->topLevelItem(i);
    EXPECT_EQ(item->text(0), rows[i].host);
    EXPECT_EQ(item->text(1), rows[i].protocol);
    EXPECT_EQ(item->data(0, Qt::UserRole).toInt(), rows[i].data);
    EXPECT_EQ(!item->icon(0).isNull(), rows[i].icon) << i;
  }
  EXPECT_EQ(f.SourceTab->HostList->headerItem()->text(0), "Hostname");

  // Network: the stored profile among the phone book's; the proxy port defaults to 1080.
  EXPECT_TRUE(f.NetworkTab->DialupBtn->isChecked());
  EXPECT_FALSE(f.NetworkTab->LanBtn->isChecked());
  EXPECT_EQ(f.NetworkTab->ProfileCombo->count(), 2);
  EXPECT_EQ(f.NetworkTab->ProfileCombo->currentText(), "isp");
  EXPECT_EQ(f.NetworkTab->LoginEdit->text(), "dialer");
  EXPECT_EQ(f.NetworkTab->PasswordEdit->text(), "dial-Secret");
  EXPECT_EQ(f.NetworkTab->ConfirmEdit->text(), "dial-Secret");
  EXPECT_TRUE(f.NetworkTab->ConnectBtn->isChecked());
  EXPECT_FALSE(f.NetworkTab->HangupBtn->isChecked());
  EXPECT_TRUE(f.NetworkTab->ProxyBtn->isChecked());
  EXPECT_EQ(f.NetworkTab->ProxyAddressEdit->text(), "10.1.1.1");
  EXPECT_EQ(f.NetworkTab->ProxyPortEdit->text(), "1080");
  EXPECT_EQ(f.NetworkTab->ProxyLoginEdit->text(), "proxyuser");
  EXPECT_EQ(f.NetworkTab->ProxyPassEdit->text(), "proxy-Secret");
  // Passwords never show.
  for (QLineEdit* e :
       {f.NetworkTab->PasswordEdit, f.NetworkTab->ConfirmEdit, f.NetworkTab->ProxyPassEdit,
        f.NetworkTab->ProxyConfirmEdit, f.EmailTab->SmtpPasswordEdit, f.EmailTab->SmtpConfirmEdit})
    EXPECT_EQ(e->echoMode(), QLineEdit::Password) << e->objectName().toStdString();

  // Synchronization.
  EXPECT_TRUE(f.SyncTab->SyncClockBtn->isChecked());
  EXPECT_TRUE(f.SyncTab->SyncMinDiffBtn->isChecked());
  EXPECT_EQ(f.SyncTab->SyncMinDiffEdit->value(), 500);
  EXPECT_EQ(f.SyncTab->SyncMinDiffCombo->currentIndex(), 0);
  EXPECT_EQ(f.SyncTab->SyncMaxDiffEdit->value(), 10);
  EXPECT_EQ(f.SyncTab->SyncMaxDiffCombo->currentIndex(), 2);
  EXPECT_TRUE(f.SyncTab->SyncSuccessiveBtn->isChecked());
  EXPECT_FALSE(f.SyncTab->SyncSingleStepBtn->isChecked());
  EXPECT_TRUE(f.SyncTab->SyncSuccessiveDiffBtn->isChecked());
  EXPECT_EQ(f.SyncTab->SyncSuccessiveDiffEdit->value(), 1);
  EXPECT_EQ(f.SyncTab->SyncSuccessiveDiffCombo->currentIndex(), 1);
  EXPECT_EQ(f.SyncTab->SyncMaxAdjustEdit->value(), 40);

  // Notification: an address box stays off without its address.
  EXPECT_TRUE(f.NotificationTab->SuccessMessageBtn->isChecked());
  EXPECT_TRUE(f.NotificationTab->SuccessSoundBtn->isChecked());
  EXPECT_EQ(f.NotificationTab->SuccessSoundEdit->text(), QString::fromStdString(fixtureSound()));
  EXPECT_FALSE(f.NotificationTab->SuccessEmailBtn->isChecked());
  EXPECT_FALSE(f.NotificationTab->ErrorMessageBtn->isChecked());
  EXPECT_TRUE(f.NotificationTab->ErrorEmailBtn->isChecked());
  EXPECT_EQ(f.NotificationTab->ErrorEmailEdit->text(), "ops@example.org");
  EXPECT_TRUE(f.NotificationTab->WarningBtn->isChecked());
  EXPECT_EQ(f.NotificationTab->WarningEdit->value(), 12);
  EXPECT_EQ(f.NotificationTab->WarningCombo->currentIndex(), 1);
  EXPECT_EQ(f.NotificationTab->DiffEdit->value(), 150);  // no whole hours: minutes, as stored
  EXPECT_EQ(f.NotificationTab->DiffCombo->currentIndex(), 0);
  EXPECT_TRUE(f.NotificationTab->SuccessPlayBtn->isEnabled());
  EXPECT_FALSE(f.NotificationTab->ErrorPlayBtn->isEnabled());

  // Event log.
  EXPECT_TRUE(f.LogTab->LogBtn->isChecked());
  EXPECT_TRUE(f.LogTab->LogClientErrorBtn->isChecked());
  EXPECT_FALSE(f.LogTab->LogClientRequestBtn->isChecked());
  EXPECT_TRUE(f.LogTab->LogServerDetailBtn->isChecked());
  EXPECT_EQ(f.LogTab->LogPathEdit->text(), QString::fromStdString(platform::programDir() + "/Log"));
  EXPECT_FALSE(f.LogTab->DeleteLogBtn->isChecked());
  EXPECT_EQ(f.LogTab->DeleteLogEdit->value(), 30);

  // E-mail.
  EXPECT_EQ(f.EmailTab->SmtpServerEdit->text(), "mail.example.org");
  EXPECT_EQ(f.EmailTab->SmtpPortEdit->text(), "2525");
  EXPECT_TRUE(f.EmailTab->SmtpLoginBtn->isChecked());
  EXPECT_EQ(f.EmailTab->SmtpLoginEdit->text(), "mailer");
  EXPECT_EQ(f.EmailTab->SmtpPasswordEdit->text(), "smtp-Secret");
  EXPECT_EQ(f.EmailTab->SmtpFromEdit->text(), "kelvane@example.org");
  EXPECT_EQ(f.EmailTab->SmtpSubjectEdit->text(), "Clock");
  EXPECT_EQ(f.EmailTab->SmtpSuccessEdit->text(), "/t/ok.txt");
  EXPECT_EQ(f.EmailTab->SmtpErrorEdit->text(), "/t/err.txt");

  // Server mode: a stored address that is no longer local shows "all addresses".
  EXPECT_TRUE(f.ServerTab->ServerBtn->isChecked());
  EXPECT_TRUE(f.ServerTab->ServerSntpBtn->isChecked());
  EXPECT_TRUE(f.ServerTab->ServerMulticastBtn->isChecked());
  EXPECT_EQ(f.ServerTab->ServerMulticastEdit->value(), 120);
  EXPECT_TRUE(f.ServerTab->ServerTimeBtn->isChecked());
  EXPECT_TRUE(f.ServerTab->ServerTimeUdpBtn->isChecked());
  EXPECT_FALSE(f.ServerTab->ServerTimeTcpBtn->isChecked());
  EXPECT_TRUE(f.ServerTab->ServerDaytimeBothBtn->isChecked());
  EXPECT_TRUE(f.ServerTab->ServerDaytimeLocalBtn->isChecked());
  // The stored address this machine lacks has a row of its own, chosen.
  ASSERT_EQ(f.ServerTab->ServerAddressCombo->count(), 4);
  EXPECT_EQ(f.ServerTab->ServerAddressCombo->itemText(0), "- Use all addresses -");
  EXPECT_EQ(f.ServerTab->ServerAddressCombo->itemText(1), "192.168.1.10");
  EXPECT_EQ(f.ServerTab->ServerAddressCombo->currentText(), "192.0.2.7 (not on this machine)");

  // Tray clock.
  EXPECT_EQ(f.TrayTab->TrayClockLayoutCombo->currentIndex(), 1);
  EXPECT_EQ(f.TrayTab->TraySkinList->currentRow(), 10);
  EXPECT_TRUE(f.TrayTab->TrayClockBoldBtn->isChecked());
  EXPECT_EQ(f.TrayTab->TrayClockSizeEdit->value(), 14);
  EXPECT_EQ(f.TrayTab->TrayClockTextColorPanel->Color(), QColor(255, 0, 0));
  EXPECT_EQ(f.TrayTab->TrayClockBorderColorPanel->Color(), QColor(0, 0, 255));
  EXPECT_EQ(f.TrayTab->TrayClockBackgroundColorPanel->Color(), QColor(0, 255, 0));
  EXPECT_TRUE(f.TrayTab->TrayClockBackgroundColorBtn->isChecked());
  EXPECT_TRUE(f.TrayTab->TrayClockBorderColorBtn->isChecked());
  EXPECT_EQ(f.TrayTab->TrayClockWidthEdit->value(), 3);
  EXPECT_TRUE(f.TrayTab->TrayClockDateBtn->isChecked());
  EXPECT_FALSE(f.TrayTab->TrayClockSecondsBtn->isChecked());
  EXPECT_TRUE(f.TrayTab->TrayClockWeekdayBtn->isChecked());
  EXPECT_FALSE(f.TrayTab->TrayClockSkinPanel->isHidden());
  EXPECT_TRUE(f.TrayTab->TrayClockCustomPanel->isHidden());
  EXPECT_FALSE(f.TrayClockChanged);

  // The tray-clock settings open on their page.
  f.hide();
  f.OpenTrayConfig = true;
  fx.show();
  EXPECT_EQ(f.PageControl->currentIndex(), 1);
  EXPECT_EQ(f.ButtonsBar->currentIndex().row(), 1);
}

// A stored number shows in the largest unit it is a whole multiple of.
TEST(SettingsFormLoad, StoredNumbersAndTheirUnits) {
  Fixture fx;
  TAKelvaneSettings base;
  base.HostList = {"a.example=0"};
  base.Flags.set(fSyncClock);
  base.Flags.set(fSyncApprox);
  base.Flags.reset(fSyncApproxAlways);
  base.Flags.set(fWarningMessage);
  base.Flags.set(fSchedulePeriodic);
  base.Flags.reset(fScheduleDaily);
  struct Case {
    const char* what;
    int32_t TAKelvaneSettings::*member;
    int32_t value;
    const char* edit;  // the controls, by name
    const char* combo;
    int shown, unit;
  };
  using S = TAKelvaneSettings;
  const Case cases[] = {
      {"max 600000 ms", &S::SyncMaxDiff, 600000, "SyncMaxDiffEdit", "SyncMaxDiffCombo", 10, 2},
      {"min 500 ms", &S::SyncMinDiff, 500, "SyncMinDiffEdit", "SyncMinDiffCombo", 500, 0},
      {"approx 1000 ms", &S::SyncApproxDiff, 1000, "SyncSuccessiveDiffEdit",
       "SyncSuccessiveDiffCombo", 1, 1},
      // Shown as stored, beyond the 999 the arrows reach: an OK stores it back unchanged.
      {"min 1500 ms", &S::SyncMinDiff, 1500, "SyncMinDiffEdit", "SyncMinDiffCombo", 1500, 0},
      {"max 61500 ms", &S::SyncMaxDiff, 61500, "SyncMaxDiffEdit", "SyncMaxDiffCombo", 61500, 0},
      // Not a whole second: stays in milliseconds, never read as minutes.
      {"min 120 ms", &S::SyncMinDiff, 120, "SyncMinDiffEdit", "SyncMinDiffCombo", 120, 0},
      {"max 90 s", &S::SyncMaxDiff, 90000, "SyncMaxDiffEdit", "SyncMaxDiffCombo", 90, 1},
      {"max 2 h", &S::SyncMaxDiff, 7200000, "SyncMaxDiffEdit", "SyncMaxDiffCombo", 120, 2},
      {"warning 720 min", &S::WarningTime, 720, "WarningEdit", "WarningCombo", 12, 1},
      {"warning 150 min", &S::WarningTime, 150, "WarningEdit", "WarningCombo", 150, 0},
      {"interval 90 min", &S::ScheduleInterval, 90, "ScheduleIntervalEdit", "ScheduleIntervalCombo",
       90, 0},
      {"interval 60 min", &S::ScheduleInterval, 60, "ScheduleIntervalEdit", "ScheduleIntervalCombo",
       1, 1},
  };
  for (const Case& c : cases) {
    TAKelvaneSettings s = base;
    s.*(c.member) = c.value;
    fx.store(s);
    TKVPanelSettingsForm& f = fx.show();
    EXPECT_EQ(f.findChild<QSpinBox*>(c.edit)->value(), c.shown) << c.what;
    EXPECT_EQ(f.findChild<QComboBox*>(c.combo)->currentIndex(), c.unit) << c.what;
  }
}

TEST(SettingsFormLoad, ProxyWithoutAddressAndLocalServerAddress) {
  Fixture fx;
  TAKelvaneSettings s;
  s.HostList = {"a.example=0"};
  s.Flags.set(fProxyMode);
  s.ProxyAddr = "";
  s.ProxyPort = 0;
  s.ServerAddr = "10.0.0.5";
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  EXPECT_FALSE(f.NetworkTab->ProxyBtn->isChecked());
  EXPECT_EQ(f.NetworkTab->ProxyPortEdit->text(), "1080");
  EXPECT_FALSE(f.NetworkTab->ProxyAddressEdit->isEnabled());
  EXPECT_EQ(f.ServerTab->ServerAddressCombo->currentText(), "10.0.0.5");
}

// The enabling rules follow the controls they depend on.
TEST(SettingsFormRules, EnablingFollowsTheChoices) {
  Fixture fx;
  fx.writePhoneBook({"isp"});
  TAKelvaneSettings s;
  s.HostList = {"a.example=0", "b.example=1", "c.example=2"};
  s.ProxyAddr = "10.1.1.1";
  s.Flags.set(fProxyMode);
  s.Flags.set(fDialup);
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  ASSERT_TRUE(f.NetworkTab->ProxyBtn->isChecked());
  ASSERT_TRUE(f.NetworkTab->DialupBtn->isChecked());

  // Anycast: no server list, no proxy, no dial-up offered; the proxy and dial-up keep their
  // choice for a return to unicast.
  f.SourceTab->AnycastBtn->setChecked(true);
  EXPECT_FALSE(f.SourceTab->HostList->isEnabled());
  EXPECT_FALSE(f.SourceTab->AddHostBtn->isEnabled());
  EXPECT_FALSE(f.SourceTab->HostListLabel->isEnabled());
  EXPECT_FALSE(f.NetworkTab->ProxyBtn->isEnabled());
  EXPECT_TRUE(f.NetworkTab->ProxyBtn->isChecked());
  EXPECT_FALSE(f.NetworkTab->DialupBtn->isEnabled());
  EXPECT_FALSE(f.NetworkTab->LanBtn->isEnabled());
  EXPECT_TRUE(f.NetworkTab->DialupBtn->isChecked());
  EXPECT_FALSE(f.NetworkTab->LoginEdit->isEnabled());
  EXPECT_TRUE(f.ApplyBtn->isEnabled());
  f.SourceTab->MulticastBtn->setChecked(true);
  EXPECT_FALSE(f.SourceTab->HostList->isEnabled());
  f.SourceTab->UnicastBtn->setChecked(true);
  EXPECT_TRUE(f.SourceTab->HostList->isEnabled());
  EXPECT_TRUE(f.NetworkTab->ProxyBtn->isEnabled());
  EXPECT_TRUE(f.NetworkTab->ProxyBtn->isChecked());
  EXPECT_TRUE(f.NetworkTab->DialupBtn->isChecked());
  EXPECT_TRUE(f.NetworkTab->LoginEdit->isEnabled());

  // The synchronization page.
  f.SyncTab->SyncClockBtn->setChecked(false);
  for (QWidget* w : std::initializer_list<QWidget*>{
           f.SyncTab->SyncMinDiffBtn, f.SyncTab->SyncMaxDiffEdit, f.SyncTab->SyncSuccessiveBtn,
           f.SyncTab->SyncMaxAdjustEdit, f.SyncTab->SyncAdjustLabel})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  f.SyncTab->SyncClockBtn->setChecked(true);
  f.SyncTab->SyncSingleStepBtn->setChecked(true);
  EXPECT_TRUE(f.SyncTab->SyncSuccessiveBtn->isEnabled());
  EXPECT_FALSE(f.SyncTab->SyncSuccessiveDiffEdit->isEnabled());
  EXPECT_FALSE(f.SyncTab->SyncMaxAdjustEdit->isEnabled());
  f.SyncTab->SyncSuccessiveBtn->setChecked(true);
  f.SyncTab->SyncSuccessiveDiffBtn->setChecked(true);
  EXPECT_TRUE(f.SyncTab->SyncSuccessiveDiffEdit->isEnabled());
  f.SyncTab->SyncSuccessiveAlwaysBtn->setChecked(true);
  EXPECT_FALSE(f.SyncTab->SyncSuccessiveDiffEdit->isEnabled());

  // Server events are logged only with server mode on.
  f.LogTab->LogBtn->setChecked(true);
  f.ServerTab->ServerBtn->setChecked(false);
  EXPECT_TRUE(f.LogTab->LogClientErrorBtn->isEnabled());
  EXPECT_FALSE(f.LogTab->LogServerErrorBtn->isEnabled());
  f.ServerTab->ServerBtn->setChecked(true);
  EXPECT_TRUE(f.LogTab->LogServerErrorBtn->isEnabled());
  f.ServerTab->ServerSntpBtn->setChecked(false);
  EXPECT_FALSE(f.ServerTab->ServerMulticastBtn->isEnabled());

  // The weekday stays a choice without the date.
  f.TrayTab->TrayClockDateBtn->setChecked(false);
  EXPECT_TRUE(f.TrayTab->TrayClockWeekdayBtn->isEnabled());

  // The play button needs a sound.
  f.NotificationTab->SuccessSoundBtn->setChecked(true);
  f.NotificationTab->SuccessSoundEdit->clear();
  EXPECT_FALSE(f.NotificationTab->SuccessPlayBtn->isEnabled());
  f.NotificationTab->SuccessSoundEdit->setText(QStringLiteral("/x.wav"));
  EXPECT_TRUE(f.NotificationTab->SuccessPlayBtn->isEnabled());
}

TEST(SettingsFormRules, ApplyFollowsTheServerList) {
  Fixture fx;
  TAKelvaneSettings s;
  s.HostList.clear();
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  // An empty list in unicast mode keeps Apply off whatever else changes.
  f.GeneralTab->AutoStartBtn->toggle();
  EXPECT_FALSE(f.ApplyBtn->isEnabled());
  f.SourceTab->AnycastBtn->setChecked(true);
  EXPECT_TRUE(f.ApplyBtn->isEnabled());

  s.HostList = {"a.example=0", "b.example=0"};
  fx.store(s);
  fx.show();
  EXPECT_FALSE(f.ApplyBtn->isEnabled());
  // Choosing a server is no change; a change with servers in the list turns Apply on.
  f.SourceTab->HostList->topLevelItem(1)->setSelected(true);
  EXPECT_FALSE(f.ApplyBtn->isEnabled());
  f.GeneralTab->AutoStartBtn->toggle();
  EXPECT_TRUE(f.ApplyBtn->isEnabled());
}

namespace {

// The dialog on stored settings of one server and the sender "before@example.org".
TKVPanelSettingsForm& showWithASender(Fixture& fx) {
  TAKelvaneSettings s;
  s.HostList = {"a.example=0"};
  s.SmtpFrom = "before@example.org";
  fx.store(s);
  return fx.show();
}

}  // namespace

// Cancel asks only where OK would store something else than what is stored: edits undone, a
// server list closed with nothing chosen, or a page only looked at leave it silent, and
// nothing is saved. A real change still asks.
TEST(SettingsFormClose, CancelAsksOnlyAboutValuesThatDiffer) {
  const struct {
    const char* what;
    std::function<void(TKVPanelSettingsForm&)> act;
    bool asks;
  } cases[] = {
      {"a text changed and changed back",
       [](TKVPanelSettingsForm& f) {
         f.EmailTab->SmtpFromEdit->setText(QStringLiteral("after@example.org"));
         f.EmailTab->SmtpFromEdit->setText(QStringLiteral("before@example.org"));
       },
       false},
      {"an option turned on and off again",
       [](TKVPanelSettingsForm& f) {
         f.GeneralTab->AutoStartBtn->toggle();
         f.GeneralTab->AutoStartBtn->toggle();
       },
       false},
      {"a number changed and changed back",
       [](TKVPanelSettingsForm& f) {
         QSpinBox* edit = f.ServerTab->ServerMulticastEdit;
         edit->setValue(edit->value() + 1);
         edit->setValue(edit->value() - 1);
       },
       false},
      {"the server list closed with OK and nothing chosen",
       [](TKVPanelSettingsForm& f) {
         f.OnSelectHosts = [](const QString&, QList<TKVChosenHost>&) { return true; };
         f.AddHostBtnClick();
       },
       false},
      {"a text changed",
       [](TKVPanelSettingsForm& f) {
         f.EmailTab->SmtpFromEdit->setText(QStringLiteral("after@example.org"));
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture fx;
    TKVPanelSettingsForm& f = showWithASender(fx);
    c.act(f);
    EXPECT_TRUE(f.ApplyBtn->isEnabled() || !c.asks);
    EXPECT_EQ(f.ControlsChanged(), c.asks);
    auto box = answerBox(&f, QMessageBox::No);
    f.reject();  // Escape
    pump();
    EXPECT_EQ(box->seen(), c.asks);
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(fx.saves, 0);
  }
}

TEST(SettingsFormClose, CancelAndOk) {
  Fixture fx;
  TKVPanelSettingsForm& f = showWithASender(fx);

  // Nothing edited: Cancel closes without a question.
  {
    auto box = answerBox(&f, QMessageBox::Cancel);
    f.CancelBtn->click();
    pump(50);
    EXPECT_FALSE(box->seen());
    EXPECT_FALSE(f.isVisible());
  }
  // Edited, Cancel, and Cancel again in the question: the dialog stays.
  fx.show();
  f.EmailTab->SmtpFromEdit->setText(QStringLiteral("after@example.org"));
  {
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    auto box = answerBox(&f, QMessageBox::Cancel, &text, &icon);
    f.CancelBtn->click();
    pump();
    EXPECT_TRUE(box->seen());
    EXPECT_EQ(text, builtIn("SAVE_CHANGES"));
    EXPECT_EQ(icon, QMessageBox::Question);
    EXPECT_TRUE(f.isVisible());
  }
  // No: closes and stores nothing.
  {
    auto box = answerBox(&f, QMessageBox::No);
    f.CancelBtn->click();
    pump();
    EXPECT_TRUE(box->seen());
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(fx.saves, 0);
    EXPECT_EQ(fx.settings.SmtpFrom, "before@example.org");
  }
  // Yes: saves as OK does.
  fx.show();
  f.EmailTab->SmtpFromEdit->setText(QStringLiteral("after@example.org"));
  {
    auto box = answerBox(&f, QMessageBox::Yes);
    f.CancelBtn->click();
    pump();
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(fx.saves, 1);
    TAKelvaneSettings r;
    r.Load();
    EXPECT_EQ(r.SmtpFrom, "after@example.org");
  }
  // OK with nothing edited still stores and saves.
  fx.show();
  ASSERT_FALSE(f.ApplyBtn->isEnabled());
  f.OkBtn->click();
  pump();
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(fx.saves, 2);
  // OK with a failing check keeps the dialog open.
  fx.show();
  f.EmailTab->SmtpLoginBtn->setChecked(true);
  f.EmailTab->SmtpPasswordEdit->setText(QStringLiteral("a"));
  {
    QString text;
    auto box = answerBox(&f, QMessageBox::Ok, &text);
    f.OkBtn->click();
    pump();
    EXPECT_EQ(text, builtIn("SAVE_SMTPPASSDIFFERENT"));
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(fx.saves, 2);
  }
}

// A save that fails is never taken for one that worked.
TEST(SettingsFormClose, FailedSaveKeepsTheChanges) {
  Fixture fx;
  TAKelvaneSettings s;
  s.HostList = {"a.example=0"};
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  fx.saveResult = false;
  f.TrayTab->TrayClockLayoutCombo->setCurrentIndex(2);
  EXPECT_FALSE(f.ApplyBtnClick());
  EXPECT_EQ(fx.saves, 1);
  EXPECT_TRUE(f.ApplyBtn->isEnabled());
  EXPECT_TRUE(f.TrayClockChanged);
  EXPECT_EQ(fx.trayClockUpdates, 0);
  f.OkBtn->click();
  pump();
  EXPECT_TRUE(f.isVisible());

  // An error thrown by the save is shown, and counts as a failure.
  f.OnApplySettings = [](QObject*) -> bool {
    throw std::runtime_error("Failed to set data for 'Flags'");
  };
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  auto box = answerBox(&f, QMessageBox::Ok, &text, &icon);
  EXPECT_FALSE(f.ApplyBtnClick());
  pump();
  EXPECT_EQ(text, "Failed to set data for 'Flags'");
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_TRUE(f.ApplyBtn->isEnabled());

  fx.saveResult = true;
  f.OnApplySettings = [&fx](QObject*) {
    ++fx.saves;
    return fx.settings.Save();
  };
  f.OkBtn->click();
  pump();
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(fx.trayClockUpdates, 1);
}

TEST(SettingsFormPickers, FilesAndFolders) {
  Fixture fx;
  TAKelvaneSettings s;
  s.HostList = {"a.example=0"};
  s.Flags.set(fSuccessSound);
  s.SuccessSound = "/nowhere/old.wav";
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  const QString dir = QString::fromStdString(fx.stage.dir());
  const QString wav = dir + QStringLiteral("/chime.wav");
  const QString txt = dir + QStringLiteral("/ok.txt");
  for (const QString& name : {wav, txt}) {
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }

  // A cancelled picker changes nothing.
  {
    NextModal cancel(&f, [](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    f.NotificationTab->SuccessSelectBtn->click();
    EXPECT_TRUE(cancel.seen());
    EXPECT_EQ(f.NotificationTab->SuccessSoundEdit->text(), "/nowhere/old.wav");
  }
  // A chosen file goes into the edit.
  {
    QString filter;
    NextModal pick(&f, [&](QWidget* w) {
      auto* d = qobject_cast<QFileDialog*>(w);
      filter = d->nameFilters().join(u';');
      typeFileName(d, wav);
      static_cast<QDialog*>(d)->accept();
    });
    f.NotificationTab->SuccessSelectBtn->click();
    EXPECT_TRUE(pick.seen());
    EXPECT_EQ(filter, "WAV Files (*.wav)");
    EXPECT_EQ(f.NotificationTab->SuccessSoundEdit->text(), wav);
  }
  {
    NextModal pick(&f, [&](QWidget* w) {
      auto* d = qobject_cast<QFileDialog*>(w);
      EXPECT_EQ(d->nameFilters().join(u';'), "Text Files (*.txt)");
      typeFileName(d, txt);
      static_cast<QDialog*>(d)->accept();
    });
    f.EmailTab->SmtpErrorBtn->click();
    EXPECT_EQ(f.EmailTab->SmtpErrorEdit->text(), txt);
  }
  // The log folder: the browser opens on the folder shown and takes the one chosen.
  const QString logs = dir + QStringLiteral("/logs");
  QDir().mkpath(logs);
  f.LogTab->LogPathEdit->setText(dir);
  {
    QString openedOn;
    NextModal pick(&f, [&](QWidget* w) {
      auto* d = qobject_cast<QFileDialog*>(w);
      openedOn = d->directory().absolutePath();
      d->setDirectory(logs);
      static_cast<QDialog*>(d)->accept();
    });
    f.LogTab->LogPathBtn->click();
    EXPECT_TRUE(pick.seen());
    EXPECT_EQ(openedOn, QDir(dir).absolutePath());
    EXPECT_EQ(f.LogTab->LogPathEdit->text(), logs);
  }
  {
    NextModal cancel(&f, [](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    f.LogTab->LogPathBtn->click();
    EXPECT_EQ(f.LogTab->LogPathEdit->text(), logs);
  }

  // Play hands the named file to the sound player.
  QString played;
  f.OnPlaySound = [&](const QString& file) -> const char* {
    played = file;
    return nullptr;
  };
  f.NotificationTab->SuccessSoundBtn->setChecked(true);
  f.NotificationTab->SuccessPlayBtn->click();
  EXPECT_EQ(played, wav);
}

TEST(SettingsFormPickers, HelpOnThePageShown) {
  Fixture fx;
  TAKelvaneSettings s;
  s.HostList = {"a.example=0"};
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  f.ButtonsBar->setCurrentIndex(f.ButtonsBarItems->index(6, 0));
  EXPECT_EQ(f.property("ActivePageIndex").toInt(), 6);
  EXPECT_EQ(f.PageControl->currentWidget(), f.LogTab);
  f.HelpBtn->click();
  EXPECT_EQ(fx.helps, 1);
  QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
  QApplication::sendEvent(&f, &f1);
  EXPECT_EQ(fx.helps, 2);
}

TEST(SettingsFormLanguage, UnitListsFollowTheDelimitedTextRules) {
  struct Case {
    const char* text;
    QStringList entries;
  };
  const Case cases[] = {
      {"Minutes;Hours", {"Minutes", "Hours"}},
      {"Milli Sekunden;Sekunden;Minuten", {"Milli", "Sekunden", "Sekunden", "Minuten"}},
      {"\"Milli Sekunden\";Sekunden;Minuten", {"Milli Sekunden", "Sekunden", "Minuten"}},
      {"  a ;  b", {"a", "b"}},
      {"a;", {"a", ""}},
      {"a;;b", {"a", "", "b"}},
      {"\"say \"\"hi\"\"\";x", {"say \"hi\"", "x"}},
      {"", {}},
      {"Minuten;Stunden", {"Minuten", "Stunden"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SplitDelimitedText(QString::fromUtf8(c.text), u';'), c.entries) << c.text;
}

TEST(SettingsFormLanguage, LanguageFileSetsTextsTheFileCannot) {
  Fixture fx;
  TAKelvaneSettings s;
  s.HostList = {"a.example=0"};
  s.Flags.set(fSyncClock);
  s.SyncMinDiff = 2000;
  fx.store(s);
  TKVPanelSettingsForm& f = fx.make();
  // The main window's table as a language file left it.
  QStringList lines = panelTexts();
  lines.removeIf([](const QString& l) {
    return l.startsWith("TIME_UNITS_SMALL=") || l.startsWith("SOURCELIST_COL1=");
  });
  lines << "TIME_UNITS_SMALL=Milli Sekunden;Sekunden;Minuten"
        << "TRAY_LAYOUT1=Keine Uhr"
        << "TRAY_LAYOUT2=Vordefiniert"
        << "TRAY_LAYOUT3=Eigene";
  fx.table.SetStrings(lines);
  const QString file = QString::fromStdString(fx.stage.dir() + "/00000407.ini");
  {
    QFile ini(file);
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(
        "[KVPanelSettingsForm]\nCaption=Einstellungen\nGeneralTab=Allgemein\n"
        "ServerTab=Server\nAutoStartBtn=Beim Start\n");
  }
  f.Language->SetFileName(file);
  EXPECT_EQ(f.windowTitle(), "Einstellungen");
  EXPECT_EQ(f.GeneralTab->AutoStartBtn->text(), "Beim Start");
  EXPECT_EQ(f.ButtonsBarItems->item(0)->text(), "Allgemein");
  EXPECT_EQ(f.ButtonsBarItems->item(1)->text(), "Tray Clock");
  EXPECT_EQ(f.ButtonsBarItems->item(8)->text(), "Server");
  EXPECT_EQ(f.SyncTab->SyncMinDiffCombo->count(), 4);
  EXPECT_EQ(f.SyncTab->SyncMinDiffCombo->itemText(0), "Milli");
  EXPECT_EQ(f.GeneralTab->ScheduleDelayCombo->count(), 2);
  EXPECT_EQ(f.TrayTab->TrayClockLayoutCombo->itemText(2), "Eigene");
  EXPECT_EQ(f.SourceTab->HostList->headerItem()->text(0),
            "");  // a missing key gives an empty caption
  EXPECT_EQ(f.SourceTab->HostList->headerItem()->text(1), "Protocol");
  // Showing selects again: 2000 ms are 2 of the second entry.
  fx.show();
  EXPECT_EQ(f.SyncTab->SyncMinDiffEdit->value(), 2);
  EXPECT_EQ(f.SyncTab->SyncMinDiffCombo->currentIndex(), 1);
  EXPECT_FALSE(f.ApplyBtn->isEnabled());
}

// The shipped language files translate the dialog: every key names a control, every control
// with a caption has a key in both files, and no edit box content is in them.
TEST(SettingsFormLanguage, ShippedFilesCoverTheDialog) {
  Fixture fx;
  TKVPanelSettingsForm& f = fx.make();
  for (const char* id : {"00000409", "00000407"}) {
    const std::string path = kvtest::sourceDir() + "/data/Language/" + id + ".ini";
    const platform::IniFile ini(path);
    ASSERT_TRUE(ini.sectionExists("KVPanelSettingsForm")) << id;
    QStringList names;
    for (QObject* o : TASimpleLanguage::OwnedComponents(&f)) names << o->objectName();
    for (const std::string& key : ini.keys("KVPanelSettingsForm")) {
      QString k = QString::fromStdString(key);
      if (k.endsWith(".Hint")) k.chop(5);
      if (k == "Caption") continue;
      EXPECT_TRUE(names.contains(k)) << id << ": " << key;
    }
    for (QObject* o : TASimpleLanguage::OwnedComponents(&f)) {
      QString caption;
      if (auto* b = qobject_cast<QAbstractButton*>(o)) caption = b->text();
      if (auto* l = qobject_cast<QLabel*>(o)) caption = l->text();
      if (auto* g = qobject_cast<QGroupBox*>(o)) caption = g->title();
      if (o->parent() && o->parent()->parent() == f.PageControl) caption = o->objectName();
      // The page control's own scroll buttons are Qt's, not the dialog's.
      if (qobject_cast<QTabBar*>(o->parent())) continue;
      if (qobject_cast<QLineEdit*>(o) || caption.isEmpty() || o->objectName() == "TrayClockLabel")
        continue;
      EXPECT_TRUE(ini.valueExists("KVPanelSettingsForm", o->objectName().toStdString()))
          << id << ": " << o->objectName().toStdString();
    }
    for (const char* edit : {"PasswordEdit", "ConfirmEdit", "ProxyPassEdit", "SmtpPasswordEdit",
                             "LoginEdit", "SmtpServerEdit", "LogPathEdit"})
      EXPECT_FALSE(ini.valueExists("KVPanelSettingsForm", edit)) << id << ": " << edit;
  }
}

TEST(SettingsFormLanguage, SavedLanguageFileHoldsNoPasswords) {
  Fixture fx;
  fx.store(fixtureSettings());
  TKVPanelSettingsForm& f = fx.show();
  const QString file = QString::fromStdString(fx.stage.dir() + "/new.ini");
  f.Language->SetFileName(file);
  f.Language->Save();
  std::string text;
  ASSERT_TRUE(platform::readFile(file.toStdString(), text));
  EXPECT_NE(text.find("Startup Settings"), std::string::npos);
  for (const char* secret : {"dial-Secret", "proxy-Secret", "smtp-Secret", "dialer", "mailer"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

// Pictures of every page and of the three tray clock previews, for the eye.
TEST(SettingsFormPictures, PicturesOfThePages) {
  Fixture fx;
  fx.writePhoneBook({"isp"});
  fx.store(fixtureSettings());
  TKVPanelSettingsForm& f = fx.show();
  const QString dir = QString::fromStdString(kvtest::binaryDir() + "/artifacts");
  QDir().mkpath(dir);
  for (int i = 0; i < 9; ++i) {
    f.ButtonsBar->setCurrentIndex(f.ButtonsBarItems->index(i, 0));
    pump(20);
    const QImage shot = f.grab().toImage();
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/options-page%1.png").arg(i))) << i;
  }
  f.ButtonsBar->setCurrentIndex(f.ButtonsBarItems->index(1, 0));
  const char* names[] = {"none", "predefined", "custom"};
  for (int layout = 0; layout < 3; ++layout) {
    f.TrayTab->TrayClockLayoutCombo->setCurrentIndex(layout);
    pump(20);
    const QImage shot = f.TrayTab->TrayGroup->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/options-tray-%1.png").arg(names[layout])));
  }
  // The predefined preview draws the layout around the clock text on the light blue.
  f.TrayTab->TrayClockLayoutCombo->setCurrentIndex(1);
  f.TrayTab->TraySkinList->setCurrentRow(14);
  pump(20);
  const QImage box = f.TrayTab->TrayPreviewPaintPanel->grab().toImage();
  EXPECT_EQ(QColor(box.pixel(0, 0)), QColor(20, 151, 239));
  EXPECT_NE(QColor(box.pixel(box.width() / 2, box.height() / 2)), QColor(20, 151, 239));
}

// The dialog opens within the screen's room and can be made smaller: the pages scroll, OK and
// Cancel stay in view.
TEST(SettingsFormLoad, TheDialogFitsTheScreenAndShrinks) {
  Fixture fx;
  fx.store(fixtureSettings());
  TKVPanelSettingsForm& f = fx.show();
  const QRect room = f.screen()->availableGeometry();
  EXPECT_LE(f.height(), room.height());
  EXPECT_LE(f.width(), room.width());
  const QSize designed = f.size();
  f.resize(f.minimumSize());
  pump();
  EXPECT_LT(f.height(), designed.height());
  for (QPushButton* b : {f.OkBtn, f.CancelBtn}) {
    const QRect at(b->mapTo(&f, QPoint(0, 0)), b->size());
    EXPECT_TRUE(f.rect().contains(at)) << b->objectName().toStdString();
  }
  EXPECT_TRUE(f.PageScroll->verticalScrollBar()->isVisible());
}

// The dialog opens with its frame inside the screen's room, and made small (533 x 373, what
// 800 x 560 device pixels are at 150 %) its page bar stays above the buttons and scrolls to
// its last page; also at 150 %, see the .Scaled test.
TEST(SettingsFormLoad, TheDialogOpensOnTheScreenAndItsPartsNeverOverlap) {
  Fixture fx;
  fx.store(fixtureSettings());
  TKVPanelSettingsForm& f = fx.show();
  const QRect room = f.screen()->availableGeometry();
  EXPECT_TRUE(room.contains(f.frameGeometry()))
      << f.frameGeometry().y() << "+" << f.frameGeometry().height() << " in " << room.height();
  const QSize opened = f.size();
  const int rows = f.ButtonsBarItems->rowCount();
  EXPECT_GE(f.ButtonsBar->viewport()->height(), rows * f.ButtonsBar->gridSize().height())
      << "the page bar scrolls in the dialog as opened";
  f.resize(QSize(533, 373).expandedTo(f.minimumSize()));
  pump();
  ASSERT_LT(f.height(), opened.height());
  const QRect bar(f.ButtonsBar->mapTo(&f, QPoint(0, 0)), f.ButtonsBar->size());
  const QRect bottom(f.BottomPanel->mapTo(&f, QPoint(0, 0)), f.BottomPanel->size());
  EXPECT_FALSE(bar.intersects(bottom)) << "the page bar reaches over the buttons";
  EXPECT_TRUE(f.rect().contains(bar));
  EXPECT_TRUE(f.rect().contains(bottom));
  EXPECT_TRUE(f.ButtonsBar->verticalScrollBar()->isVisible());
  // The last page's item can be brought into the bar's view.
  const QModelIndex last = f.ButtonsBarItems->index(rows - 1, 0);
  f.ButtonsBar->scrollTo(last);
  pump();
  EXPECT_TRUE(f.ButtonsBar->viewport()->rect().contains(f.ButtonsBar->visualRect(last)));
}

// Every caption keeps a gap to the field it names on the same line: on every page, in English
// and German, the end of the caption's text and the field's box are at least 6 pixels apart.
TEST(SettingsFormLoad, CaptionsKeepAGapToTheirFields) {
  Fixture fx;
  fx.store(fixtureSettings());
  TKVPanelSettingsForm& f = fx.show();
  f.resize(f.width() + 200, f.height());  // room enough that nothing is squeezed
  auto check = [&](const char* language) {
    for (int page = 0; page < f.PageControl->count(); ++page) {
      f.PageControl->setCurrentIndex(page);
      pump();
      QWidget* sheet = f.PageControl->currentWidget();
      const QList<QWidget*> widgets = sheet->findChildren<QWidget*>();
      for (QLabel* label : sheet->findChildren<QLabel*>()) {
        QString text = label->text();
        text.remove(u'&');
        if (!label->isVisible() || text.trimmed().isEmpty() || label->wordWrap()) continue;
        const QRect at(label->mapTo(&f, QPoint(0, 0)), label->size());
        const int textWidth = label->fontMetrics().horizontalAdvance(text);
        const int textEnd = label->alignment() & Qt::AlignRight
                                ? at.left() + label->contentsRect().right() + 1
                                : at.left() + label->contentsRect().left() +
                                      std::max(label->indent(), 0) + textWidth;
        // The nearest field to the right whose box takes in the caption's middle line.
        const QWidget* field = nullptr;
        QRect fieldAt;
        for (QWidget* w : widgets) {
          if (!w->isVisible() || !(qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w) ||
                                   qobject_cast<QAbstractSpinBox*>(w)))
            continue;
          if (qobject_cast<QLineEdit*>(w) && qobject_cast<QAbstractSpinBox*>(w->parentWidget()))
            continue;
          if (qobject_cast<QLineEdit*>(w) && qobject_cast<QComboBox*>(w->parentWidget())) continue;
          const QRect r(w->mapTo(&f, QPoint(0, 0)), w->size());
          if (r.top() > at.center().y() || r.bottom() < at.center().y()) continue;
          if (r.left() < at.left() || r.left() > textEnd + 80) continue;
          if (!field || r.left() < fieldAt.left()) {
            field = w;
            fieldAt = r;
          }
        }
        if (!field) continue;
        EXPECT_GE(fieldAt.left() - textEnd, 6)
            << language << ", page " << page << ": \"" << text.toStdString() << "\" touches "
            << field->objectName().toStdString();
      }
    }
  };
  check("English");
  f.Language->SetFileName(
      QString::fromStdString(kvtest::sourceDir() + "/data/Language/00000407.ini"));
  check("German");
}

// ---- the keyboard alone

// The controls of a page that take the focus by Tab: shown, enabled, focusable.
QSet<QWidget*> tabStops(QWidget* page) {
  QSet<QWidget*> out;
  for (QWidget* w : page->findChildren<QWidget*>())
    if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() &&
        !qobject_cast<QScrollBar*>(w) && !w->objectName().startsWith(QLatin1String("qt_")))
      out.insert(w);
  return out;
}

// Tab walks from the page bar into the page and on to the buttons; every control of every
// page is reached. Ctrl+Tab and Ctrl+PgDn/PgUp change the page, Enter is OK, Escape Cancel.
TEST(SettingsFormKeys, EveryPageAndControlByKeyboardAlone) {
  Fixture fx;
  fx.store(fixtureSettings());
  TKVPanelSettingsForm& f = fx.show();
  f.activateWindow();
  pump();
  ASSERT_EQ(QApplication::focusWidget(), f.ButtonsBar);

  for (int page = 0; page < f.PageControl->count(); ++page) {
    SCOPED_TRACE(page);
    ASSERT_EQ(f.PageControl->currentIndex(), page);
    QWidget* sheet = f.PageControl->currentWidget();
    const QSet<QWidget*> wanted = tabStops(sheet);
    QSet<QWidget*> reached;
    f.ButtonsBar->setFocus();
    bool leftBar = false, reachedButtons = false;
    for (int step = 0; step < 200 && !reachedButtons; ++step) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QWidget* now = QApplication::focusWidget();
      ASSERT_NE(now, nullptr);
      if (now == f.ButtonsBar) break;
      leftBar = true;
      if (sheet->isAncestorOf(now)) reached.insert(now);
      if (f.BottomPanel->isAncestorOf(now)) reachedButtons = reached.size() > 0 || wanted.isEmpty();
      ASSERT_EQ(f.PageControl->currentIndex(), page) << "Tab changed the page";
    }
    EXPECT_TRUE(leftBar);
    EXPECT_TRUE(reachedButtons) << "Tab did not go on from the page to the buttons";
    // Tab enters a group of options at its chosen one; the arrows choose within it.
    auto groupReached = [&](QWidget* w) {
      auto* radio = qobject_cast<QRadioButton*>(w);
      if (!radio) return false;
      for (QWidget* r : reached) {
        auto* other = qobject_cast<QRadioButton*>(r);
        if (other && (radio->group() ? other->group() == radio->group()
                                     : other->parentWidget() == radio->parentWidget()))
          return true;
      }
      return false;
    };
    for (QWidget* w : wanted)
      EXPECT_TRUE(reached.contains(w) || groupReached(w))
          << w->objectName().toStdString() << " is out of reach";
    // On to the next page from inside this one.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
  }
  EXPECT_EQ(f.PageControl->currentIndex(), 0) << "Ctrl+Tab wraps round";
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown, Qt::ControlModifier);
  EXPECT_EQ(f.PageControl->currentIndex(), 1);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp, Qt::ControlModifier);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp, Qt::ControlModifier);
  EXPECT_EQ(f.PageControl->currentIndex(), 8);
  f.ButtonsBar->setFocus();
  QTest::keyClick(f.ButtonsBar, Qt::Key_Up);
  EXPECT_EQ(f.PageControl->currentIndex(), 7) << "the arrows still move through the page bar";

  // Enter in an edit is OK; Escape is Cancel.
  f.ButtonsBarClick(7);
  f.EmailTab->SmtpServerEdit->setFocus();
  QTest::keyClicks(f.EmailTab->SmtpServerEdit, "x");
  QTest::keyClick(f.EmailTab->SmtpServerEdit, Qt::Key_Return);
  pump();
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(f.result(), QDialog::Accepted);
  TAKelvaneSettings stored;
  stored.Load();
  EXPECT_EQ(stored.SmtpServer, fixtureSettings().SmtpServer + "x");
  fx.show();
  f.activateWindow();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  pump();
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(f.result(), QDialog::Rejected);
}

}  // namespace
