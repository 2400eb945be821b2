// The settings dialog: every page filled from stored settings, the enabling rules, the checks
// before saving, what a save writes as the settings model reads it back, closing with and
// without changes, the time-source list, the pickers, the language texts and the tray clock
// preview (with pictures of every page under <build>/artifacts).
#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSet>
#include <QScrollBar>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <map>
#include <memory>

#include "components/language/ASimpleLanguage.h"
#include "components/language/AStringTable.h"
#include "panel/PanelTexts.h"
#include "panel/settingsform/KVPanelSettingsForm.h"
#include "platform/files.h"
#include "platform/inifile.h"
#include "platform/paths.h"
#include "settings/data.h"
#include "tests/harness/harness.h"

namespace {

// Keeps handling events until at least `ms` milliseconds have passed. The do-while makes one pass
// even when `ms` is 0, so `pump()` alone still runs whatever `show()` or a click has queued. Each
// pass waits at most 10 ms for new events.
void pump(int ms = 0) {
  QElapsedTimer t;
  t.start();
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  } while (t.elapsed() < ms);
}

// Builds the built-in table as "KEY=text" lines, the form `TAStringTable::SetStrings` takes. The
// language test edits this list before handing it back to replace single keys.
QStringList panelTexts() {
  QStringList lines;
  for (std::size_t i = 0; i < kPanelStringTableCount; ++i)
    lines << QString::fromUtf8(kPanelStringTable[i].key) + u'=' +
                 QString::fromUtf8(kPanelStringTable[i].text);
  return lines;
}

// Linear search of the same built-in table. A key that is not there gives an empty QString, so an
// expectation against a misspelt key compares with an empty text.
QString builtIn(const char* key) {
  for (std::size_t i = 0; i < kPanelStringTableCount; ++i)
    if (qstrcmp(kPanelStringTable[i].key, key) == 0)
      return QString::fromUtf8(kPanelStringTable[i].text);
  return QString();
}

// Acts on the next modal window that opens above `below` (a message box, a file or colour
// dialog) as soon as it shows. The action runs once; a window that never comes is noted.
class NextModal {
 public:
  // Polls for the window every 10 ms. It only fires while an event loop runs, either the `exec()`
  // loop of the modal window itself or `pump()`. The timer is a member and the lambda holds
  // `this`, so the object must stay where it was built until the window has come.
  NextModal(QWidget* below, std::function<void(QWidget*)> act) : below_(below), act_(act) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* w = QApplication::activeModalWidget();
      // Passes over three cases: no modal window, the dialog under test itself (a shown QDialog
      // may count as modal), and a window not yet visible. This way `act_` only ever gets a window
      // that is really up.
      if (!w || w == below_ || !w->isVisible()) return;
      // Stops before acting so that a nested event loop started inside `act_` cannot make the
      // callback run a second time.
      timer_.stop();
      // Set before the action, so `seen()` is already true while the action runs.
      seen_ = true;
      act_(w);
    });
    timer_.start(10);
  }
  // Tells whether any window was acted on. The tests check it to tell "no question was asked" from
  // "a question was answered".
  bool seen() const { return seen_; }

 private:
  // The window the test drives. It is never acted on, even while it is the active modal widget.
  QWidget* below_;
  std::function<void(QWidget*)> act_;
  QTimer timer_;
  bool seen_ = false;
};

// Answers the next message box with a button; its text and icon go to *text and *icon.
std::unique_ptr<NextModal> answerBox(QWidget* below, QMessageBox::StandardButton button,
                                     QString* text = nullptr, QMessageBox::Icon* icon = nullptr) {
  // The pointers are captured by value. The QString and Icon they point to must outlive the box,
  // which in every test here is shown inside the click that follows.
  return std::make_unique<NextModal>(below, [=](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    // A modal window that is not a message box is closed instead, so the test cannot hang on it.
    // In that case `*text` and `*icon` are left as they were.
    if (!box) {
      w->close();
      return;
    }
    if (text) *text = box->text();
    if (icon) *icon = box->icon();
    // Pressing the button ends the box's own event loop, and control goes back into the form code
    // that opened it.
    box->button(button)->click();
  });
}

// Types a file name into a file dialog as a user would (the dialog keeps what is typed in its
// name field while that has the focus).
void typeFileName(QFileDialog* dialog, const QString& path) {
  // Looks the field up by the object name Qt's own file dialog gives it. This only works when the
  // dialog is built from Qt widgets rather than a native one.
  auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  // An ASSERT in a void helper only returns from the helper. The caller then goes on and accepts
  // the dialog with no name set.
  ASSERT_NE(field, nullptr);
  field->setText(path);
}

// A stage with stored settings, the panel's built-in texts and the dialog on them.
struct Fixture {
  // Its `root()` holds the tree that `writePhoneBook` fills (`etc/ppp/peers`, `usr/sbin`), and its
  // `dir()` is where tests put loose files.
  kvtest::Stage stage;
  // The texts handed to the form as `StringTable`. It starts with the built-in table and can be
  // replaced with `SetStrings`.
  TAStringTable table;
  // The one settings object the form edits through `form->Settings`. `store` reloads it, so it
  // always matches what storage holds.
  TAKelvaneSettings settings;
  std::unique_ptr<TKVPanelSettingsForm> form;
  // Counts every call of the save callback, failed ones included. The tests compare it before and
  // after a click to see whether the checks let the save through.
  int saves = 0;
  bool saveResult = true;  // what the main window's save reports
  // Counts calls of `OnUpdateTrayClock`. The form calls it after a successful save only when the
  // tray clock page changed.
  int trayClockUpdates = 0;
  int helps = 0;
  // What `OnLocalAddresses` returns. The server address list shows these after its "all addresses"
  // entry, so a stored address not among them falls back to index 0.
  QStringList addresses{QStringLiteral("192.168.1.10"), QStringLiteral("10.0.0.5")};

  // Loads the built-in texts at once, so every `builtIn(key)` a test compares with is the text the
  // form itself shows.
  Fixture() { table.SetStrings(panelTexts()); }

  // Stores the settings and reads them back, as the main window holds them.
  void store(const TAKelvaneSettings& s) {
    // Saves through a local copy and then loads `settings`. The form therefore starts from exactly
    // what a load yields, not from the object the test built.
    TAKelvaneSettings copy = s;
    // A failing save ends `store` only. The test then goes on with whatever `settings` last held.
    ASSERT_TRUE(copy.Save());
    settings.Load();
  }

  // Builds the form without showing it and wires its callbacks to the counters above. Calling it
  // again destroys the earlier form, and any reference to it goes stale.
  TKVPanelSettingsForm& make() {
    form = std::make_unique<TKVPanelSettingsForm>();
    form->Settings = &settings;
    form->StringTable = &table;
    // With `saveResult` false, `&&` short-circuits, so nothing is written and the form sees a
    // failure. With it true, the result of `settings.Save()` decides.
    form->OnApplySettings = [this](QObject*) {
      ++saves;
      return saveResult && settings.Save();
    };
    form->OnUpdateTrayClock = [this](QObject*) { ++trayClockUpdates; };
    form->OnHelp = [this](QObject*) { ++helps; };
    // Returns the member by value on each call. A test may change `addresses` before a showing to
    // offer other local addresses.
    form->OnLocalAddresses = [this] { return addresses; };
    return *form;
  }

  // Shows the dialog (again): each showing fills it from the settings.
  TKVPanelSettingsForm& show() {
    // The first showing builds the form; later showings reuse it, so references taken from earlier
    // calls stay valid.
    if (!form) make();
    // Hiding first makes `show()` a real showing each time, even when the form is already up. Each
    // showing refills the form from `settings`.
    form->hide();
    form->show();
    // Lets the work queued by the showing run, so the controls are filled when the test reads
    // them.
    pump();
    return *form;
  }

  void writePhoneBook(const QStringList& names) {
    // Connections exist only where pppd does.
    stage.addStageProgram("usr/sbin", "pppd", "#!/bin/sh\nexit 1\n");
    const QString dir = QString::fromStdString(stage.root()) + QStringLiteral("/etc/ppp/peers");
    // The folder is made even for an empty list. An existing but empty phone book is then told
    // apart from a missing one.
    QDir().mkpath(dir);
    // Each name becomes an empty file. Only the file names matter for the profile list.
    for (const QString& n : names) {
      QFile f(dir + u'/' + n);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
  }
};

// A full configuration, touching every page.
TAKelvaneSettings fixtureSettings() {
  // Every page gets values a load turns into something visible: units, clamping, fallbacks and
  // colours. The load test and several save tests start from here.
  TAKelvaneSettings s;
  // Clears every flag, so only the flags listed below are on.
  s.Flags.reset();
  for (TAKelvaneFlag f :
       {fAutoStart,        fAutoStartTray,        fSyncClock,        fSyncApprox,
        fScheduleStartup,  fScheduleStartupDelay, fSchedulePeriodic, fScheduleDaily,
        fDialup,           fDialupConnect,        fProxyMode,        fSuccessMessage,
        fSuccessSound,     fErrorEmail,           fWarningMessage,   fDiffWarning,
        fLogMode,          fLogClientError,       fLogServerDetail,  fServerMode,
        fServerSntp,       fServerMulticast,      fServerTimeUdp,    fServerDaytimeTcp,
        fServerDaytimeUdp, fServerDaytimeLcl,     fTrayEnabled,      fTrayBold,
        fTrayDate,         fTrayWeekday,          fSmtpAuth,         fViewMenu,
        fViewLocalTime})
    s.Flags.set(f);
  // The last two lines exercise the parser. A line with no "=" gives no row, so the list shows 5
  // rows. "=abc" shows as protocol 0 (SNTP).
  s.HostList = {"ntp1.example.org=0", "time.example.org=1", "day.example.org=4",
                "odd.example.org=7",  "no-protocol-here",   "bad.example.org=abc"};
  s.SyncMinDiff = 500;
  s.SyncMaxDiff = 600000;
  s.SyncApproxDiff = 1000;
  s.SyncApproxMax = 40;
  s.ScheduleDelay = 120;
  s.ScheduleInterval = 90;
  // `ScheduleTime` holds a fraction of a day, so "07:30" is (7*60+30)/1440 = 0.3125.
  s.ScheduleTime = TKVPanelSettingsForm::GetScheduleTime(QStringLiteral("07:30"));
  s.DialupProfile = "isp";
  s.DialupLogin = "dialer";
  s.DialupPassword = "dial-Secret";
  s.ProxyAddr = "10.1.1.1";
  // A stored port of 0 shows as 1080 in the proxy port field.
  s.ProxyPort = 0;
  s.ProxyLogin = "proxyuser";
  s.ProxyPassword = "proxy-Secret";
  s.SuccessSound = "/sounds/ok.wav";
  s.ErrorEmail = "ops@example.org";
  s.WarningTime = 720;
  s.MaxDiffTime = 150;
  // An empty log path shows as `programDir()` + "/Log".
  s.LogPath = "";
  // 0 means the "delete old logs" option is off. The day count field then shows 30.
  s.MaxLogTime = 0;
  s.MulticastInterval = 120;
  s.ServerAddr = "192.0.2.7";
  // Skin numbers start at 1 while list rows start at 0, so skin 11 is row 10.
  s.TraySkinID = 11;
  s.TrayTextSize = 14;
  // Colours are stored with red in the low byte and blue in the high byte. 0x0000FF reads back as
  // QColor(255, 0, 0) and 0xFF0000 as QColor(0, 0, 255).
  s.TrayTextColor = 0x0000FF;
  s.TrayBgColor = 0x00FF00;
  s.TrayBorderColor = 0xFF0000;
  s.TrayBorderSize = 3;
  s.SmtpServer = "mail.example.org";
  s.SmtpPort = 2525;
  s.SmtpLogin = "mailer";
  s.SmtpPassword = "smtp-Secret";
  s.SmtpFrom = "kelvane@example.org";
  s.SmtpSubject = "Clock";
  s.SmtpSuccessTemplate = "/t/ok.txt";
  s.SmtpErrorTemplate = "/t/err.txt";
  return s;
}

TEST(SettingsFormLoad, EveryPageFromStoredSettings) {
  Fixture fx;
  fx.writePhoneBook({"backup", "isp"});
  fx.store(fixtureSettings());
  TKVPanelSettingsForm& f = fx.show();

  // A fresh showing opens on page 0. Apply stays off until something is changed. The page
  // control's own tabs are hidden because ButtonsBar picks the page.
  EXPECT_EQ(f.PageControl->currentIndex(), 0);
  EXPECT_EQ(f.property("ActivePageIndex").toInt(), 0);
  EXPECT_FALSE(f.ApplyBtn->isEnabled());
  EXPECT_FALSE(f.PageControl->tabBar()->isVisible());

  // General.
  EXPECT_TRUE(f.AutoStartBtn->isChecked());
  EXPECT_TRUE(f.AutoStartTrayBtn->isChecked());
  EXPECT_FALSE(f.AutoStartTrayClockBtn->isChecked());
  EXPECT_TRUE(f.ScheduleStartupBtn->isChecked());
  EXPECT_TRUE(f.ScheduleDelayBtn->isChecked());
  // `ScheduleDelay` 120 shows as 2 in unit 1. The save test stores 5 in unit 0 as 5, so unit 1 is
  // sixty of unit 0: 120 / 60 = 2.
  EXPECT_EQ(f.ScheduleDelayEdit->value(), 2);
  EXPECT_EQ(f.ScheduleDelayCombo->currentIndex(), 1);
  EXPECT_TRUE(f.SchedulePeriodicBtn->isChecked());
  EXPECT_TRUE(f.ScheduleDailyBtn->isChecked());
  EXPECT_FALSE(f.ScheduleIntervalBtn->isChecked());
  EXPECT_EQ(f.ScheduleDailyEdit->text(), "07:30");
  EXPECT_EQ(f.ScheduleIntervalEdit->value(), 90);  // the stored interval, also while daily
  EXPECT_TRUE(f.ScheduleDailyEdit->isEnabled());
  EXPECT_FALSE(f.ScheduleIntervalEdit->isEnabled());

  // Time source: lines without "=" give no row; unknown protocols no text or icon.
  EXPECT_TRUE(f.UnicastBtn->isChecked());
  // Six stored lines give five rows, because "no-protocol-here" has no "=".
  ASSERT_EQ(f.HostList->topLevelItemCount(), 5);
  struct Row {
    const char* host;
    const char* protocol;
    int data;
    bool icon;
  };
  const Row rows[] = {{"ntp1.example.org", "SNTP", 0, true},
                      {"time.example.org", "Time TCP", 1, true},
                      {"day.example.org", "Daytime UDP", 4, true},
                      {"odd.example.org", "", 7, false},
                      {"bad.example.org", "SNTP", 0, true}};
  for (int i = 0; i < 5; ++i) {
    const QTreeWidgetItem* item = f.HostList->topLevelItem(i);
    EXPECT_EQ(item->text(0), rows[i].host);
    EXPECT_EQ(item->text(1), rows[i].protocol);
    // The protocol number sits in column 0's user data and is what a save writes back. Unknown
    // number 7 keeps its number but gets no text and no icon.
    EXPECT_EQ(item->data(0, Qt::UserRole).toInt(), rows[i].data);
    EXPECT_EQ(!item->icon(0).isNull(), rows[i].icon) << i;
  }
  EXPECT_EQ(f.HostList->headerItem()->text(0), "Hostname");

  // Network: the stored profile among the phone book's; the proxy port defaults to 1080.
  EXPECT_TRUE(f.DialupBtn->isChecked());
  EXPECT_FALSE(f.LanBtn->isChecked());
  // Two phone-book entries, "backup" and "isp". The stored "isp" is selected among them.
  EXPECT_EQ(f.ProfileCombo->count(), 2);
  EXPECT_EQ(f.ProfileCombo->currentText(), "isp");
  EXPECT_EQ(f.LoginEdit->text(), "dialer");
  EXPECT_EQ(f.PasswordEdit->text(), "dial-Secret");
  EXPECT_EQ(f.ConfirmEdit->text(), "dial-Secret");
  EXPECT_TRUE(f.ConnectBtn->isChecked());
  EXPECT_FALSE(f.HangupBtn->isChecked());
  EXPECT_TRUE(f.ProxyBtn->isChecked());
  EXPECT_EQ(f.ProxyAddressEdit->text(), "10.1.1.1");
  // Stored port 0 shows as 1080.
  EXPECT_EQ(f.ProxyPortEdit->text(), "1080");
  EXPECT_EQ(f.ProxyLoginEdit->text(), "proxyuser");
  EXPECT_EQ(f.ProxyPassEdit->text(), "proxy-Secret");
  // Passwords never show.
  for (QLineEdit* e : {f.PasswordEdit, f.ConfirmEdit, f.ProxyPassEdit, f.ProxyConfirmEdit,
                       f.SmtpPasswordEdit, f.SmtpConfirmEdit})
    EXPECT_EQ(e->echoMode(), QLineEdit::Password) << e->objectName().toStdString();

  // Synchronization.
  EXPECT_TRUE(f.SyncClockBtn->isChecked());
  EXPECT_TRUE(f.SyncMinDiffBtn->isChecked());
  EXPECT_EQ(f.SyncMinDiffEdit->value(), 500);
  EXPECT_EQ(f.SyncMinDiffCombo->currentIndex(), 0);
  // 600000 ms is 10 minutes, the largest whole unit, which is index 2 of this unit list.
  EXPECT_EQ(f.SyncMaxDiffEdit->value(), 10);
  EXPECT_EQ(f.SyncMaxDiffCombo->currentIndex(), 2);
  EXPECT_TRUE(f.SyncSuccessiveBtn->isChecked());
  EXPECT_FALSE(f.SyncSingleStepBtn->isChecked());
  EXPECT_TRUE(f.SyncSuccessiveDiffBtn->isChecked());
  // 1000 ms is a whole second, so it shows as 1 in unit 1.
  EXPECT_EQ(f.SyncSuccessiveDiffEdit->value(), 1);
  EXPECT_EQ(f.SyncSuccessiveDiffCombo->currentIndex(), 1);
  EXPECT_EQ(f.SyncMaxAdjustEdit->value(), 40);

  // Notification: an address box stays off without its address.
  EXPECT_TRUE(f.SuccessMessageBtn->isChecked());
  EXPECT_TRUE(f.SuccessSoundBtn->isChecked());
  EXPECT_EQ(f.SuccessSoundEdit->text(), "/sounds/ok.wav");
  EXPECT_FALSE(f.SuccessEmailBtn->isChecked());
  EXPECT_FALSE(f.ErrorMessageBtn->isChecked());
  EXPECT_TRUE(f.ErrorEmailBtn->isChecked());
  EXPECT_EQ(f.ErrorEmailEdit->text(), "ops@example.org");
  EXPECT_TRUE(f.WarningBtn->isChecked());
  // 720 minutes is 12 whole hours, so it shows as 12 in unit 1.
  EXPECT_EQ(f.WarningEdit->value(), 12);
  EXPECT_EQ(f.WarningCombo->currentIndex(), 1);
  EXPECT_EQ(f.DiffEdit->value(), 99);  // 150 minutes: no whole hours, clamped
  EXPECT_EQ(f.DiffCombo->currentIndex(), 0);
  // Play needs the sound option and a file name. The error sound has neither in this
  // configuration.
  EXPECT_TRUE(f.SuccessPlayBtn->isEnabled());
  EXPECT_FALSE(f.ErrorPlayBtn->isEnabled());

  // Event log.
  EXPECT_TRUE(f.LogBtn->isChecked());
  EXPECT_TRUE(f.LogClientErrorBtn->isChecked());
  EXPECT_FALSE(f.LogClientRequestBtn->isChecked());
  EXPECT_TRUE(f.LogServerDetailBtn->isChecked());
  // The empty stored path shows as the program folder's "Log" subfolder.
  EXPECT_EQ(f.LogPathEdit->text(), QString::fromStdString(platform::programDir() + "/Log"));
  EXPECT_FALSE(f.DeleteLogBtn->isChecked());
  // With `MaxLogTime` 0 the option is off and the day count shows 30.
  EXPECT_EQ(f.DeleteLogEdit->value(), 30);

  // E-mail.
  EXPECT_EQ(f.SmtpServerEdit->text(), "mail.example.org");
  EXPECT_EQ(f.SmtpPortEdit->text(), "2525");
  EXPECT_TRUE(f.SmtpLoginBtn->isChecked());
  EXPECT_EQ(f.SmtpLoginEdit->text(), "mailer");
  EXPECT_EQ(f.SmtpPasswordEdit->text(), "smtp-Secret");
  EXPECT_EQ(f.SmtpFromEdit->text(), "kelvane@example.org");
  EXPECT_EQ(f.SmtpSubjectEdit->text(), "Clock");
  EXPECT_EQ(f.SmtpSuccessEdit->text(), "/t/ok.txt");
  EXPECT_EQ(f.SmtpErrorEdit->text(), "/t/err.txt");

  // Server mode: a stored address that is no longer local shows "all addresses".
  EXPECT_TRUE(f.ServerBtn->isChecked());
  EXPECT_TRUE(f.ServerSntpBtn->isChecked());
  EXPECT_TRUE(f.ServerMulticastBtn->isChecked());
  EXPECT_EQ(f.ServerMulticastEdit->value(), 120);
  EXPECT_TRUE(f.ServerTimeBtn->isChecked());
  EXPECT_TRUE(f.ServerTimeUdpBtn->isChecked());
  EXPECT_FALSE(f.ServerTimeTcpBtn->isChecked());
  EXPECT_TRUE(f.ServerDaytimeBothBtn->isChecked());
  EXPECT_TRUE(f.ServerDaytimeLocalBtn->isChecked());
  ASSERT_EQ(f.ServerAddressCombo->count(), 3);
  EXPECT_EQ(f.ServerAddressCombo->itemText(0), "- Use all addresses -");
  EXPECT_EQ(f.ServerAddressCombo->itemText(1), "192.168.1.10");
  EXPECT_EQ(f.ServerAddressCombo->currentIndex(), 0);

  // Tray clock.
  EXPECT_EQ(f.TrayClockLayoutCombo->currentIndex(), 1);
  // Skin 11 is row 10.
  EXPECT_EQ(f.TraySkinList->currentRow(), 10);
  EXPECT_TRUE(f.TrayClockBoldBtn->isChecked());
  EXPECT_EQ(f.TrayClockSizeEdit->value(), 14);
  // The stored values read back with their bytes swapped. Text 0x0000FF is red, border 0xFF0000 is
  // blue, and background 0x00FF00 is green either way.
  EXPECT_EQ(f.TrayClockTextColorPanel->Color(), QColor(255, 0, 0));
  EXPECT_EQ(f.TrayClockBorderColorPanel->Color(), QColor(0, 0, 255));
  EXPECT_EQ(f.TrayClockBackgroundColorPanel->Color(), QColor(0, 255, 0));
  EXPECT_TRUE(f.TrayClockBackgroundColorBtn->isChecked());
  EXPECT_TRUE(f.TrayClockBorderColorBtn->isChecked());
  EXPECT_EQ(f.TrayClockWidthEdit->value(), 3);
  EXPECT_TRUE(f.TrayClockDateBtn->isChecked());
  EXPECT_FALSE(f.TrayClockSecondsBtn->isChecked());
  EXPECT_TRUE(f.TrayClockWeekdayBtn->isChecked());
  EXPECT_FALSE(f.TrayClockSkinPanel->isHidden());
  EXPECT_TRUE(f.TrayClockCustomPanel->isHidden());
  // Filling the tray clock page does not count as changing it.
  EXPECT_FALSE(f.TrayClockChanged);

  // The tray-clock settings open on their page.
  f.hide();
  // With `OpenTrayConfig` set, the next showing opens on page 1, the tray clock settings, and the
  // ButtonsBar row follows.
  f.OpenTrayConfig = true;
  fx.show();
  EXPECT_EQ(f.PageControl->currentIndex(), 1);
  EXPECT_EQ(f.ButtonsBar->currentIndex().row(), 1);
}

// A stored number shows in the largest unit it is a whole multiple of.
TEST(SettingsFormLoad, StoredNumbersAndTheirUnits) {
  // One fixture serves all cases. Each `store` plus `show` refills the same form from fresh
  // settings.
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
    QSpinBox* TKVPanelSettingsForm::*edit;
    QComboBox* TKVPanelSettingsForm::*combo;
    int shown, unit;
  };
  using F = TKVPanelSettingsForm;
  using S = TAKelvaneSettings;
  // Traces: 1500 ms is not a whole second, so it stays in ms and is clamped to 999. 7200000 ms
  // shows as 120 minutes, because index 2 is the largest unit of that list. 150 minutes is not
  // whole hours, so it is clamped to 99 minutes. 60 minutes becomes 1 hour.
  const Case cases[] = {
      {"max 600000 ms", &S::SyncMaxDiff, 600000, &F::SyncMaxDiffEdit, &F::SyncMaxDiffCombo, 10, 2},
      {"min 500 ms", &S::SyncMinDiff, 500, &F::SyncMinDiffEdit, &F::SyncMinDiffCombo, 500, 0},
      {"approx 1000 ms", &S::SyncApproxDiff, 1000, &F::SyncSuccessiveDiffEdit,
       &F::SyncSuccessiveDiffCombo, 1, 1},
      {"min 1500 ms", &S::SyncMinDiff, 1500, &F::SyncMinDiffEdit, &F::SyncMinDiffCombo, 999, 0},
      // Not a whole second: stays in milliseconds, never read as minutes.
      {"min 120 ms", &S::SyncMinDiff, 120, &F::SyncMinDiffEdit, &F::SyncMinDiffCombo, 120, 0},
      {"max 90 s", &S::SyncMaxDiff, 90000, &F::SyncMaxDiffEdit, &F::SyncMaxDiffCombo, 90, 1},
      {"max 2 h", &S::SyncMaxDiff, 7200000, &F::SyncMaxDiffEdit, &F::SyncMaxDiffCombo, 120, 2},
      {"warning 720 min", &S::WarningTime, 720, &F::WarningEdit, &F::WarningCombo, 12, 1},
      {"warning 150 min", &S::WarningTime, 150, &F::WarningEdit, &F::WarningCombo, 99, 0},
      {"interval 90 min", &S::ScheduleInterval, 90, &F::ScheduleIntervalEdit,
       &F::ScheduleIntervalCombo, 90, 0},
      {"interval 60 min", &S::ScheduleInterval, 60, &F::ScheduleIntervalEdit,
       &F::ScheduleIntervalCombo, 1, 1},
  };
  for (const Case& c : cases) {
    TAKelvaneSettings s = base;
    // Pointers to members let one loop set any stored number and read back any spin box and unit
    // list.
    s.*(c.member) = c.value;
    fx.store(s);
    TKVPanelSettingsForm& f = fx.show();
    EXPECT_EQ((f.*(c.edit))->value(), c.shown) << c.what;
    EXPECT_EQ((f.*(c.combo))->currentIndex(), c.unit) << c.what;
  }
}

TEST(SettingsFormLoad, ServerSocketModes) {
  Fixture fx;
  struct Case {
    bool tcp, udp;
    bool check, tcpBtn, udpBtn, both;
  };
  // The same TCP and UDP flags go to both the time and the daytime server. TCP alone checks the
  // TCP radio, UDP alone the UDP radio, and both together the "both" radio. Neither leaves the
  // server option off and its radios disabled.
  const Case cases[] = {{false, true, true, false, true, false},
                        {true, false, true, true, false, false},
                        {true, true, true, false, false, true},
                        {false, false, false, false, false, false}};
  for (const Case& c : cases) {
    TAKelvaneSettings s;
    s.HostList = {"a.example=0"};
    s.Flags.set(fServerMode);
    s.Flags.set(fServerTimeTcp, c.tcp);
    s.Flags.set(fServerTimeUdp, c.udp);
    s.Flags.set(fServerDaytimeTcp, c.tcp);
    s.Flags.set(fServerDaytimeUdp, c.udp);
    fx.store(s);
    TKVPanelSettingsForm& f = fx.show();
    // Labels each failure "00", "01", "10" or "11" from the TCP and UDP flags.
    const std::string what = std::to_string(c.tcp) + std::to_string(c.udp);
    EXPECT_EQ(f.ServerTimeBtn->isChecked(), c.check) << what;
    EXPECT_EQ(f.ServerTimeTcpBtn->isChecked(), c.tcpBtn) << what;
    EXPECT_EQ(f.ServerTimeUdpBtn->isChecked(), c.udpBtn) << what;
    EXPECT_EQ(f.ServerTimeBothBtn->isChecked(), c.both) << what;
    EXPECT_EQ(f.ServerDaytimeBtn->isChecked(), c.check) << what;
    EXPECT_EQ(f.ServerDaytimeUdpBtn->isChecked(), c.udpBtn) << what;
    EXPECT_EQ(f.ServerDaytimeBothBtn->isChecked(), c.both) << what;
    EXPECT_EQ(f.ServerTimeUdpBtn->isEnabled(), c.check) << what;
  }
}

TEST(SettingsFormLoad, ProxyWithoutAddressAndLocalServerAddress) {
  Fixture fx;
  TAKelvaneSettings s;
  s.HostList = {"a.example=0"};
  // The proxy flag is set but the address is empty. The form shows the proxy as off and leaves its
  // address field disabled.
  s.Flags.set(fProxyMode);
  s.ProxyAddr = "";
  s.ProxyPort = 0;
  s.ServerAddr = "10.0.0.5";
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  EXPECT_FALSE(f.ProxyBtn->isChecked());
  EXPECT_EQ(f.ProxyPortEdit->text(), "1080");
  EXPECT_FALSE(f.ProxyAddressEdit->isEnabled());
  EXPECT_EQ(f.ServerAddressCombo->currentText(), "10.0.0.5");
}

// Without phone-book entries dial-up cannot be chosen, even when it was stored; the LAN choice
// is not made in its place.
TEST(SettingsFormLoad, NoPhoneBookNoDialup) {
  Fixture fx;
  TAKelvaneSettings s;
  s.HostList = {"a.example=0"};
  s.Flags.set(fDialup);
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  EXPECT_EQ(f.ProfileCombo->count(), 0);
  // With no entries there is no current profile at all: index -1, not 0.
  EXPECT_EQ(f.ProfileCombo->currentIndex(), -1);
  EXPECT_FALSE(f.DialupBtn->isEnabled());
  EXPECT_FALSE(f.DialupBtn->isChecked());
  EXPECT_TRUE(f.LanBtn->isChecked()) << "the connection falls back to the LAN";
  EXPECT_FALSE(f.ProfileCombo->isEnabled());
}

TEST(SettingsFormLoad, PhoneBookOfManyEntries) {
  Fixture fx;
  QStringList names;
  // `arg` with width 2 and fill '0' gives "peer01" to "peer25".
  for (int i = 1; i <= 25; ++i) names << QStringLiteral("peer%1").arg(i, 2, 10, QLatin1Char('0'));
  // "peer01~" makes 26 files in all. The count of 25 shows that a name ending in "~" is not
  // offered.
  fx.writePhoneBook(names + QStringList{QStringLiteral("peer01~")});
  fx.store(TAKelvaneSettings());
  TKVPanelSettingsForm& f = fx.show();
  ASSERT_EQ(f.ProfileCombo->count(), 25);
  EXPECT_EQ(f.ProfileCombo->itemText(0), "peer01");
  EXPECT_EQ(f.ProfileCombo->itemText(24), "peer25");
  // No stored profile selects the first entry.
  EXPECT_EQ(f.ProfileCombo->currentIndex(), 0);
}

// The enabling rules follow the controls they depend on.
TEST(SettingsFormRules, EnablingFollowsTheChoices) {
  Fixture fx;
  fx.writePhoneBook({"isp"});
  TAKelvaneSettings s;
  s.HostList = {"a.example=0", "b.example=1", "c.example=2"};
  s.ProxyAddr = "10.1.1.1";
  s.Flags.set(fProxyMode);
  // Both proxy and dial-up start on, so the anycast step can show that they are switched off.
  s.Flags.set(fDialup);
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  ASSERT_TRUE(f.ProxyBtn->isChecked());
  ASSERT_TRUE(f.DialupBtn->isChecked());

  // Anycast: no server list, no proxy, no dial-up.
  f.AnycastBtn->setChecked(true);
  // Anycast needs no server list, so the list, its label and its buttons are disabled.
  EXPECT_FALSE(f.HostList->isEnabled());
  EXPECT_FALSE(f.AddHostBtn->isEnabled());
  EXPECT_FALSE(f.HostListLabel->isEnabled());
  EXPECT_FALSE(f.ProxyBtn->isEnabled());
  // The proxy and dial-up are unchecked as well as disabled, so a later save does not store them
  // on.
  EXPECT_FALSE(f.ProxyBtn->isChecked());
  EXPECT_FALSE(f.DialupBtn->isEnabled());
  EXPECT_FALSE(f.DialupBtn->isChecked());
  EXPECT_FALSE(f.LoginEdit->isEnabled());
  // Changing the mode counts as a change, so Apply turns on. Anycast also lifts the rule that an
  // empty list keeps Apply off.
  EXPECT_TRUE(f.ApplyBtn->isEnabled());
  f.MulticastBtn->setChecked(true);
  EXPECT_FALSE(f.HostList->isEnabled());
  f.UnicastBtn->setChecked(true);
  // Back in unicast, the list and the proxy option become available again.
  EXPECT_TRUE(f.HostList->isEnabled());
  EXPECT_TRUE(f.ProxyBtn->isEnabled());

  // The synchronization page.
  f.SyncClockBtn->setChecked(false);
  // The braced list mixes button, spin box and label pointers, so it is given the common type
  // QWidget* explicitly.
  for (QWidget* w :
       std::initializer_list<QWidget*>{f.SyncMinDiffBtn, f.SyncMaxDiffEdit, f.SyncSuccessiveBtn,
                                       f.SyncMaxAdjustEdit, f.SyncAdjustLabel})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  f.SyncClockBtn->setChecked(true);
  // A single step leaves the successive option itself enabled, but turns off the fields behind it.
  f.SyncSingleStepBtn->setChecked(true);
  EXPECT_TRUE(f.SyncSuccessiveBtn->isEnabled());
  EXPECT_FALSE(f.SyncSuccessiveDiffEdit->isEnabled());
  EXPECT_FALSE(f.SyncMaxAdjustEdit->isEnabled());
  f.SyncSuccessiveBtn->setChecked(true);
  f.SyncSuccessiveDiffBtn->setChecked(true);
  EXPECT_TRUE(f.SyncSuccessiveDiffEdit->isEnabled());
  // "Always" needs no threshold, so its value field is disabled.
  f.SyncSuccessiveAlwaysBtn->setChecked(true);
  EXPECT_FALSE(f.SyncSuccessiveDiffEdit->isEnabled());

  // Server events are logged only with server mode on.
  f.LogBtn->setChecked(true);
  // Logging is on, so only server mode decides whether the server log options are enabled.
  f.ServerBtn->setChecked(false);
  EXPECT_TRUE(f.LogClientErrorBtn->isEnabled());
  EXPECT_FALSE(f.LogServerErrorBtn->isEnabled());
  f.ServerBtn->setChecked(true);
  EXPECT_TRUE(f.LogServerErrorBtn->isEnabled());
  // Multicast is an SNTP server option and goes off with SNTP.
  f.ServerSntpBtn->setChecked(false);
  EXPECT_FALSE(f.ServerMulticastBtn->isEnabled());

  // The weekday stays a choice without the date.
  f.TrayClockDateBtn->setChecked(false);
  EXPECT_TRUE(f.TrayClockWeekdayBtn->isEnabled());

  // The play button needs a sound.
  f.SuccessSoundBtn->setChecked(true);
  // Play needs a sound file name, so an empty field turns it off while the option is still
  // checked.
  f.SuccessSoundEdit->clear();
  EXPECT_FALSE(f.SuccessPlayBtn->isEnabled());
  f.SuccessSoundEdit->setText(QStringLiteral("/x.wav"));
  EXPECT_TRUE(f.SuccessPlayBtn->isEnabled());
}

TEST(SettingsFormRules, ApplyFollowsTheServerList) {
  Fixture fx;
  TAKelvaneSettings s;
  s.HostList.clear();
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  // An empty list in unicast mode keeps Apply off whatever else changes.
  f.AutoStartBtn->toggle();
  // Unicast with an empty server list keeps Apply off, even after a real change elsewhere.
  EXPECT_FALSE(f.ApplyBtn->isEnabled());
  f.AnycastBtn->setChecked(true);
  // Anycast needs no list, so the change from the toggle can now be applied.
  EXPECT_TRUE(f.ApplyBtn->isEnabled());

  s.HostList = {"a.example=0", "b.example=0"};
  fx.store(s);
  fx.show();
  // A fresh showing with two rows and no change keeps Apply off.
  EXPECT_FALSE(f.ApplyBtn->isEnabled());
  f.HostList->topLevelItem(1)->setSelected(true);
  // Selecting a row is enough to turn Apply on here.
  EXPECT_TRUE(f.ApplyBtn->isEnabled());
}

// ---- checks before saving

TEST(SettingsFormSave, ChecksRefuseBadValues) {
  Fixture fx;
  fx.writePhoneBook({"isp"});
  TAKelvaneSettings base;
  base.HostList = {"a.example=0"};
  // Every case stores this server. A refused save must leave it in storage, even in cases that
  // clear the field.
  base.SmtpServer = "mail.example.org";
  using F = TKVPanelSettingsForm;
  struct Case {
    const char* what;
    std::function<void(F&)> setup;
    const char* key;  // nullptr: saves
  };
  const Case cases[] = {
      {"dial-up passwords differ",
       [](F& f) {
         f.DialupBtn->setChecked(true);
         f.PasswordEdit->setText("one");
         f.ConfirmEdit->setText("two");
       },
       "SAVE_PASSDIFFERENT"},
      {"dial-up passwords differ in case",
       [](F& f) {
         f.DialupBtn->setChecked(true);
         f.PasswordEdit->setText("Secret");
         // The passwords are compared with letter case, so these two differ.
         f.ConfirmEdit->setText("secret");
       },
       "SAVE_PASSDIFFERENT"},
      {"dial-up off, passwords differ",
       [](F& f) {
         // With dial-up off, its password fields are not checked.
         f.LanBtn->setChecked(true);
         f.PasswordEdit->setText("one");
         f.ConfirmEdit->setText("two");
       },
       nullptr},
      {"proxy passwords differ",
       [](F& f) {
         f.ProxyBtn->setChecked(true);
         f.ProxyAddressEdit->setText("10.0.0.1");
         f.ProxyPassEdit->setText("one");
         f.ProxyConfirmEdit->setText("two");
       },
       "SAVE_PROXYPASSDIFFERENT"},
      {"proxy off, passwords differ",
       [](F& f) {
         // With the proxy off, its passwords are not compared.
         f.ProxyBtn->setChecked(false);
         f.ProxyPassEdit->setText("one");
       },
       nullptr},
      // The proxy's address and port as typed are checked: an address no proxy can have,
      // a port outside 1..65535.
      {"proxy address out of range",
       [](F& f) {
         f.ProxyBtn->setChecked(true);
         // 999 cannot be a part of an IPv4 address.
         f.ProxyAddressEdit->setText("999.1.1.1");
       },
       "SAVE_PROXYADDRESS"},
      {"proxy address of three numbers",
       [](F& f) {
         f.ProxyBtn->setChecked(true);
         // Three numbers make no IPv4 address, and the dots stop the text from being taken as a
         // host name.
         f.ProxyAddressEdit->setText("10.0.1");
       },
       "SAVE_PROXYADDRESS"},
      {"proxy address with a blank",
       [](F& f) {
         f.ProxyBtn->setChecked(true);
         f.ProxyAddressEdit->setText("proxy example");
       },
       "SAVE_PROXYADDRESS"},
      {"proxy port too big",
       [](F& f) {
         f.ProxyBtn->setChecked(true);
         f.ProxyAddressEdit->setText("10.0.0.1");
         f.ProxyPortEdit->setText("99999");
       },
       "SAVE_PROXYPORT"},
      {"proxy port not a number",
       [](F& f) {
         f.ProxyBtn->setChecked(true);
         f.ProxyAddressEdit->setText("socks.example.org");
         f.ProxyPortEdit->setText("socks");
       },
       "SAVE_PROXYPORT"},
      // A proxy turned on needs its address, whatever the port says.
      {"proxy on without an address",
       [](F& f) {
         f.ProxyBtn->setChecked(true);
         f.ProxyAddressEdit->clear();
         // The address check comes first. An empty address is reported even though the port "abc"
         // is no number either.
         f.ProxyPortEdit->setText("abc");
       },
       "SAVE_PROXYADDRESS"},
      {"proxy on with a blank address",
       [](F& f) {
         f.ProxyBtn->setChecked(true);
         f.ProxyAddressEdit->setText("   ");
         f.ProxyPortEdit->setText("1080");
       },
       "SAVE_PROXYADDRESS"},
      {"proxy by host name and port",
       [](F& f) {
         f.ProxyBtn->setChecked(true);
         f.ProxyAddressEdit->setText("socks.example.org");
         f.ProxyPortEdit->setText("1080");
       },
       nullptr},
      {"proxy off, address as typed",
       [](F& f) {
         f.ProxyBtn->setChecked(false);
         // A proxy that is off is not checked at all, so even these invalid values save.
         f.ProxyAddressEdit->setText("999.1.1.1");
         f.ProxyPortEdit->setText("99999");
       },
       nullptr},
      {"SMTP passwords differ",
       [](F& f) {
         f.SmtpLoginBtn->setChecked(true);
         f.SmtpPasswordEdit->setText("one");
         // An empty confirmation differs from "one".
         f.SmtpConfirmEdit->setText("");
       },
       "SAVE_SMTPPASSDIFFERENT"},
      {"SMTP login off, passwords differ",
       [](F& f) {
         f.SmtpLoginBtn->setChecked(false);
         f.SmtpPasswordEdit->setText("other");
       },
       nullptr},
      {"success mail without SMTP server, empty address",
       [](F& f) {
         f.SuccessEmailBtn->setChecked(true);
         // Mail needs a server before its addresses are looked at. An empty address still reports
         // the missing SMTP server.
         f.SuccessEmailEdit->clear();
         f.SmtpServerEdit->clear();
       },
       "SAVE_SMTPREQUIRED"},
      {"error mail without SMTP server",
       [](F& f) {
         f.ErrorEmailBtn->setChecked(true);
         f.ErrorEmailEdit->setText("ops@example.org");
         f.SmtpServerEdit->clear();
       },
       "SAVE_SMTPREQUIRED"},
      {"mail with SMTP server",
       [](F& f) {
         f.ErrorEmailBtn->setChecked(true);
         f.ErrorEmailEdit->setText("ops@example.org");
       },
       nullptr},
      // The addresses are read as the service reads them when it mails.
      {"mail to addresses as users type them",
       [](F& f) {
         f.ErrorEmailBtn->setChecked(true);
         // A comma list and a "name <address>" form are both taken.
         f.ErrorEmailEdit->setText("ops@example.org, Boss <boss@example.org>");
         f.SmtpFromEdit->setText("Zeitdienst <kelvane@example.org>");
       },
       nullptr},
      {"recipients separated by a semicolon",
       [](F& f) {
         f.SuccessEmailBtn->setChecked(true);
         // A semicolon does not separate recipients, so the text is refused as one address.
         f.SuccessEmailEdit->setText("ops@example.org; boss@example.org");
       },
       "SAVE_MAILADDRESS"},
      {"a sender that is no address",
       [](F& f) {
         f.ErrorEmailBtn->setChecked(true);
         f.ErrorEmailEdit->setText("ops@example.org");
         // A sender with a name but no address is refused.
         f.SmtpFromEdit->setText("Zeitdienst");
       },
       "SAVE_MAILADDRESS"},
      {"mail off, addresses as typed",
       [](F& f) {
         f.SuccessEmailBtn->setChecked(false);
         f.ErrorEmailBtn->setChecked(false);
         f.SuccessEmailEdit->setText("not an address");
       },
       nullptr},
      // The first failing check is the one reported.
      {"dial-up and SMTP both wrong",
       [](F& f) {
         // Both the dial-up and the SMTP passwords are wrong. The dial-up check runs first and is
         // the one reported.
         f.DialupBtn->setChecked(true);
         f.PasswordEdit->setText("one");
         f.SmtpLoginBtn->setChecked(true);
         f.SmtpPasswordEdit->setText("x");
       },
       "SAVE_PASSDIFFERENT"},
  };
  // Each case starts from the stored base and a fresh showing, so edits from one case do not carry
  // over to the next.
  for (const Case& c : cases) {
    fx.store(base);
    TKVPanelSettingsForm& f = fx.show();
    c.setup(f);
    // The checks are only reached through an enabled Apply. A setup that left Apply off would test
    // nothing.
    ASSERT_TRUE(f.ApplyBtn->isEnabled()) << c.what;
    const int savesBefore = fx.saves;
    const std::string hostsBefore = fx.settings.HostList.front();
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The box must be awaited before the click, because the warning is shown modally inside
    // `ApplyBtnClick`. The poller runs in that box's own event loop.
    auto box = answerBox(&f, QMessageBox::Ok, &text, &icon);
    const bool stored = f.ApplyBtnClick();
    pump();
    if (c.key) {
      EXPECT_FALSE(stored) << c.what;
      EXPECT_TRUE(box->seen()) << c.what;
      EXPECT_EQ(text, builtIn(c.key)) << c.what;
      EXPECT_EQ(icon, QMessageBox::Warning) << c.what;
      EXPECT_EQ(fx.saves, savesBefore) << c.what;
      EXPECT_TRUE(f.ApplyBtn->isEnabled()) << c.what;
      // Nothing of the dialog reached the settings.
      TAKelvaneSettings stored2;
      stored2.Load();
      EXPECT_EQ(stored2.SmtpServer, "mail.example.org") << c.what;
      // The in-memory settings stay as they were too, so a refusal writes nothing back into
      // `settings`.
      EXPECT_EQ(fx.settings.HostList.front(), hostsBefore) << c.what;
    } else {
      EXPECT_TRUE(stored) << c.what;
      EXPECT_FALSE(box->seen()) << c.what;
      EXPECT_EQ(fx.saves, savesBefore + 1) << c.what;
      // After a save that worked, nothing is pending and Apply goes off.
      EXPECT_FALSE(f.ApplyBtn->isEnabled()) << c.what;
    }
  }
}

TEST(SettingsFormSave, ScheduleTimeFromText) {
  struct Case {
    const char* text;
    int hour, minute;
  };
  // Traces: "25:10" has an hour out of range, which becomes 12, while the minute 10 is kept.
  // "08:75" keeps hour 8 and sets minute 0. No colon, as in "0800", gives 12:00. "7 :05" rejects
  // only the hour and gives 12:05.
  const Case cases[] = {{"07:30", 7, 30}, {"25:10", 12, 10}, {"08:75", 8, 0},   {"", 12, 0},
                        {"0800", 12, 0},  {" 7:05", 7, 5},   {"23:59", 23, 59}, {"00:00", 0, 0},
                        {"ab:cd", 12, 0}, {"-1:30", 12, 30}, {"7 :05", 12, 5}};
  for (const Case& c : cases) {
    const double t = TKVPanelSettingsForm::GetScheduleTime(QString::fromUtf8(c.text));
    // Turns the day fraction into rounded milliseconds. For example "07:30" gives (7*60+30)*60000
    // = 27000000.
    const int64_t ms = int64_t(t * platform::kMsPerDay + 0.5);
    EXPECT_EQ(ms, (c.hour * 60 + c.minute) * 60000LL) << c.text;
  }
}

// What a save writes is what the settings model reads back.
TEST(SettingsFormSave, ApplyStoresWhatTheModelReadsBack) {
  Fixture fx;
  fx.writePhoneBook({"backup", "isp"});
  TAKelvaneSettings base = fixtureSettings();
  // The view options are not on the dialog. Setting them apart from the fixture shows that a save
  // keeps them.
  base.Flags.set(fViewToolbar, false);
  base.Flags.set(fViewStatusbar, true);
  fx.store(base);
  TKVPanelSettingsForm& f = fx.show();

  f.AutoStartBtn->setChecked(false);  // the tray option goes with it
  f.AutoStartTrayClockBtn->setChecked(true);
  f.SyncMinDiffBtn->setChecked(true);
  // 3 in unit 1 (seconds) stores 3000 ms, as checked below.
  f.SyncMinDiffEdit->setValue(3);
  f.SyncMinDiffCombo->setCurrentIndex(1);
  // 10 in unit 2 stores 600000 ms.
  f.SyncMaxDiffEdit->setValue(10);
  f.SyncMaxDiffCombo->setCurrentIndex(2);
  // "Always" stores the approximation flags, but leaves the stored difference at 1000.
  f.SyncSuccessiveAlwaysBtn->setChecked(true);
  f.SyncMaxAdjustEdit->setValue(77);
  f.ScheduleDelayEdit->setValue(5);
  f.ScheduleDelayCombo->setCurrentIndex(0);
  f.ScheduleDailyEdit->setText(QStringLiteral("18:45"));
  // Index 0 is "backup", the first of the two phone-book names.
  f.ProfileCombo->setCurrentIndex(0);
  f.LoginEdit->setText(QStringLiteral("newlogin"));
  f.PasswordEdit->setText(QStringLiteral("new-Secret"));
  f.ConfirmEdit->setText(QStringLiteral("new-Secret"));
  // Connect and hang up are separate options, and both are stored on below.
  f.HangupBtn->setChecked(true);
  // A port that is no number is refused by the checks now (ChecksRefuseBadValues).
  f.ProxyPortEdit->setText(QStringLiteral("1081"));
  // 2 in unit 1 stores 120 minutes.
  f.WarningEdit->setValue(2);
  f.WarningCombo->setCurrentIndex(1);
  f.DeleteLogBtn->setChecked(true);
  f.DeleteLogEdit->setValue(14);
  // A folder of the stage's own: the save makes the log folder it names.
  const std::string logDir = fx.stage.root() + "/var/log/kelvane";
  f.LogPathEdit->setText(QString::fromStdString(logDir));
  // Row 1 is the first local address, 192.168.1.10.
  f.ServerAddressCombo->setCurrentIndex(1);
  f.ServerTimeBothBtn->setChecked(true);
  f.ServerDaytimeUtcBtn->setChecked(true);
  // Index 2 is the custom layout, and it stores skin 0.
  f.TrayClockLayoutCombo->setCurrentIndex(2);
  f.TrayClockNoBorderBtn->setChecked(true);
  f.TrayClockTransparentBtn->setChecked(true);
  // "25x" is stored as 25.
  f.SmtpPortEdit->setText(QStringLiteral("25x"));
  f.SmtpSubjectEdit->setText(QStringLiteral("Uhr ÄÖÜ"));
  // Move the last row up.
  f.HostList->clearSelection();
  // Row 4 is bad.example.org. Moving it up puts it before odd.example.org, and it is written back
  // as "=0" instead of "=abc".
  f.HostList->topLevelItem(4)->setSelected(true);
  f.HostUpBtn->click();

  ASSERT_TRUE(f.ApplyBtnClick());
  EXPECT_EQ(fx.saves, 1);
  EXPECT_EQ(fx.trayClockUpdates, 1);  // the tray clock's look changed
  EXPECT_FALSE(f.ApplyBtn->isEnabled());
  EXPECT_FALSE(f.TrayClockChanged);

  TAKelvaneSettings r;
  r.Load();
  const TAKelvaneFlags& fl = r.Flags;
  EXPECT_FALSE(fl.test(fAutoStart));
  EXPECT_FALSE(fl.test(fAutoStartTray));
  EXPECT_TRUE(fl.test(fAutoStartTrayClock));
  EXPECT_EQ(r.SyncMinDiff, 3000);
  // Shown as 10 in unit 2 and saved back unchanged.
  EXPECT_EQ(r.SyncMaxDiff, 600000);
  EXPECT_TRUE(fl.test(fSyncApprox));
  EXPECT_TRUE(fl.test(fSyncApproxAlways));
  EXPECT_EQ(r.SyncApproxDiff, 1000);  // kept: the "always" choice stores none
  EXPECT_EQ(r.SyncApproxMax, 77);
  EXPECT_TRUE(fl.test(fScheduleStartupDelay));
  EXPECT_EQ(r.ScheduleDelay, 5);
  EXPECT_TRUE(fl.test(fScheduleDaily));
  EXPECT_EQ(r.ScheduleInterval, 90);  // daily: the interval keeps its value
  // 18:45 is (18*60+45)*60000 = 67500000 ms.
  EXPECT_EQ(int64_t(r.ScheduleTime * platform::kMsPerDay + 0.5), (18 * 60 + 45) * 60000LL);
  EXPECT_EQ(r.HostList, (std::vector<std::string>{"ntp1.example.org=0", "time.example.org=1",
                                                  "day.example.org=4", "bad.example.org=0",
                                                  "odd.example.org=7"}));
  EXPECT_TRUE(fl.test(fDialup));
  EXPECT_EQ(r.DialupProfile, "backup");
  EXPECT_EQ(r.DialupLogin, "newlogin");
  EXPECT_EQ(r.DialupPassword, "new-Secret");
  EXPECT_TRUE(fl.test(fDialupConnect));
  EXPECT_TRUE(fl.test(fDialupHangup));
  EXPECT_TRUE(fl.test(fProxyMode));
  EXPECT_EQ(r.ProxyPort, 1081);
  EXPECT_EQ(r.ProxyPassword, "proxy-Secret");
  EXPECT_EQ(r.WarningTime, 120);
  // 150 minutes was shown clamped as 99, so the save writes 99.
  EXPECT_EQ(r.MaxDiffTime, 99);
  EXPECT_TRUE(fl.test(fSuccessSound));
  EXPECT_EQ(r.SuccessSound, "/sounds/ok.wav");
  EXPECT_TRUE(fl.test(fErrorEmail));
  EXPECT_EQ(r.MaxLogTime, 14);
  EXPECT_EQ(r.LogPath, logDir);
  EXPECT_TRUE(fl.test(fLogServerDetail));
  EXPECT_EQ(r.ServerAddr, "192.168.1.10");
  // The "both" radio stores TCP and UDP together.
  EXPECT_TRUE(fl.test(fServerTimeTcp));
  EXPECT_TRUE(fl.test(fServerTimeUdp));
  // The UTC radio clears the local-time daytime flag.
  EXPECT_FALSE(fl.test(fServerDaytimeLcl));
  EXPECT_EQ(r.MulticastInterval, 120);
  EXPECT_TRUE(fl.test(fTrayEnabled));
  // A custom layout stores skin 0.
  EXPECT_EQ(r.TraySkinID, 0);
  EXPECT_TRUE(fl.test(fTrayNoBorder));
  EXPECT_TRUE(fl.test(fTrayTransparent));
  EXPECT_EQ(r.TrayBorderColor, 0xFF0000);  // kept with "no border"
  EXPECT_EQ(r.TrayTextSize, 14);
  EXPECT_EQ(r.SmtpPort, 25);
  EXPECT_EQ(r.SmtpSubject, "Uhr ÄÖÜ");
  EXPECT_EQ(r.SmtpPassword, "smtp-Secret");
  // The view options are kept as they were.
  EXPECT_TRUE(fl.test(fViewMenu));
  EXPECT_FALSE(fl.test(fViewToolbar));
  EXPECT_TRUE(fl.test(fViewStatusbar));
  EXPECT_TRUE(fl.test(fViewLocalTime));
  EXPECT_FALSE(fl.test(fViewServerTime));

  // Another showing starts from what was saved.
  fx.show();
  EXPECT_EQ(f.TrayClockLayoutCombo->currentIndex(), 2);
  EXPECT_EQ(f.SyncMinDiffEdit->value(), 3);
  EXPECT_EQ(f.SyncMinDiffCombo->currentIndex(), 1);
}

TEST(SettingsFormSave, SwitchedOffChoicesEmptyOrKeepTheirValues) {
  Fixture fx;
  fx.writePhoneBook({"isp"});
  fx.store(fixtureSettings());
  TKVPanelSettingsForm& f = fx.show();
  // Every option turned off here has stored values behind it. The checks below show which of them
  // are cleared and which are kept.
  f.ProxyBtn->setChecked(false);
  f.LanBtn->setChecked(true);
  f.SyncClockBtn->setChecked(false);
  f.SmtpLoginBtn->setChecked(false);
  f.TrayClockLayoutCombo->setCurrentIndex(0);
  f.SuccessSoundBtn->setChecked(false);
  ASSERT_TRUE(f.ApplyBtnClick());
  TAKelvaneSettings r;
  r.Load();
  // The proxy is forgotten ...
  EXPECT_FALSE(r.Flags.test(fProxyMode));
  // A proxy turned off in this dialog is saved with every field emptied and port 0.
  EXPECT_EQ(r.ProxyAddr, "");
  EXPECT_EQ(r.ProxyLogin, "");
  EXPECT_EQ(r.ProxyPassword, "");
  EXPECT_EQ(r.ProxyPort, 0);
  // ... the dial-up connection is kept for later.
  EXPECT_FALSE(r.Flags.test(fDialup));
  EXPECT_FALSE(r.Flags.test(fDialupConnect));
  // The LAN choice keeps the dial-up profile, login and password.
  EXPECT_EQ(r.DialupProfile, "isp");
  EXPECT_EQ(r.DialupLogin, "dialer");
  EXPECT_EQ(r.DialupPassword, "dial-Secret");
  // No clock setting: no limits; the approximation keeps its values.
  EXPECT_FALSE(r.Flags.test(fSyncClock));
  EXPECT_FALSE(r.Flags.test(fSyncApprox));
  // With clock setting off, both limits are stored as 0.
  EXPECT_EQ(r.SyncMinDiff, 0);
  EXPECT_EQ(r.SyncMaxDiff, 0);
  EXPECT_EQ(r.SyncApproxDiff, 1000);
  EXPECT_EQ(r.SyncApproxMax, 40);
  EXPECT_FALSE(r.Flags.test(fSmtpAuth));
  EXPECT_EQ(r.SmtpLogin, "mailer");
  EXPECT_EQ(r.SmtpPassword, "smtp-Secret");
  EXPECT_FALSE(r.Flags.test(fTrayEnabled));
  // The "no tray clock" layout clears the flag but keeps skin 11.
  EXPECT_EQ(r.TraySkinID, 11);
  EXPECT_FALSE(r.Flags.test(fSuccessSound));
  EXPECT_EQ(r.SuccessSound, "/sounds/ok.wav");
}

TEST(SettingsFormSave, PredefinedLayoutStoresItsNumber) {
  Fixture fx;
  TAKelvaneSettings s;
  s.HostList = {"a.example=0"};
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  f.TrayClockLayoutCombo->setCurrentIndex(1);
  // Row 6 is skin 7, one-based.
  f.TraySkinList->setCurrentRow(6);
  ASSERT_TRUE(f.ApplyBtnClick());
  EXPECT_EQ(fx.trayClockUpdates, 1);
  TAKelvaneSettings r;
  r.Load();
  EXPECT_TRUE(r.Flags.test(fTrayEnabled));
  EXPECT_EQ(r.TraySkinID, 7);
  // Nothing changed on the Tray Clock page: the tray clock is left alone.
  fx.show();
  // A change on another page alone does not call the tray clock update.
  f.AutoStartBtn->toggle();
  ASSERT_TRUE(f.ApplyBtnClick());
  EXPECT_EQ(fx.trayClockUpdates, 1);
}

// ---- closing

TEST(SettingsFormClose, CancelAndOk) {
  Fixture fx;
  TAKelvaneSettings s;
  s.HostList = {"a.example=0"};
  s.SmtpFrom = "before@example.org";
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();

  // Nothing edited: Cancel closes without a question.
  {
    // With nothing edited no question may come. `pump(50)` gives the 10 ms poller several chances
    // to catch one.
    auto box = answerBox(&f, QMessageBox::Cancel);
    f.CancelBtn->click();
    pump(50);
    EXPECT_FALSE(box->seen());
    EXPECT_FALSE(f.isVisible());
  }
  // Edited, Cancel, and Cancel again in the question: the dialog stays.
  fx.show();
  f.SmtpFromEdit->setText(QStringLiteral("after@example.org"));
  {
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Cancel inside the question keeps the dialog open with the edits.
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
    // "No" closes without calling the save callback. The in-memory settings keep the old sender.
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
  f.SmtpFromEdit->setText(QStringLiteral("after@example.org"));
  {
    // "Yes" saves through the same path as OK, so storage holds the new sender.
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
  // Apply is off because nothing changed, but OK still saves: the count goes from 1 to 2.
  ASSERT_FALSE(f.ApplyBtn->isEnabled());
  f.OkBtn->click();
  pump();
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(fx.saves, 2);
  // OK with a failing check keeps the dialog open.
  fx.show();
  // Login on with password "a" and an empty confirmation fails the SMTP password check.
  f.SmtpLoginBtn->setChecked(true);
  f.SmtpPasswordEdit->setText(QStringLiteral("a"));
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
  // The callback now reports failure without writing anything.
  fx.saveResult = false;
  f.TrayClockLayoutCombo->setCurrentIndex(2);
  EXPECT_FALSE(f.ApplyBtnClick());
  EXPECT_EQ(fx.saves, 1);
  // A failed save keeps Apply on and the tray change pending, and the tray clock is not updated.
  EXPECT_TRUE(f.ApplyBtn->isEnabled());
  EXPECT_TRUE(f.TrayClockChanged);
  EXPECT_EQ(fx.trayClockUpdates, 0);
  // OK with a failing save leaves the dialog open.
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
  // A callback that saves again. The pending tray change is then applied once by OK.
  f.OnApplySettings = [&fx](QObject*) {
    ++fx.saves;
    return fx.settings.Save();
  };
  f.OkBtn->click();
  pump();
  EXPECT_FALSE(f.isVisible());
  // The tray clock update kept back by the failed saves runs once, on the save that worked.
  EXPECT_EQ(fx.trayClockUpdates, 1);
}

// ---- the time-source list

TEST(SettingsFormHosts, AddRemoveAndMove) {
  Fixture fx;
  TAKelvaneSettings s;
  s.HostList = {"a.example=0", "b.example=1", "c.example=2"};
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  // The file does not exist. It only gives the language file name that the server list callback
  // must receive.
  f.Language->SetFileName(QString::fromStdString(fx.stage.dir() + "/none.ini"));

  // Selects exactly one row. -1 clears the selection.
  auto only = [&](int row) {
    f.HostList->clearSelection();
    if (row >= 0) f.HostList->topLevelItem(row)->setSelected(true);
  };
  // Lists the rows as "host/protocol number" so one string shows both the order and the stored
  // protocol.
  auto hosts = [&] {
    QStringList out;
    for (int i = 0; i < f.HostList->topLevelItemCount(); ++i)
      out << f.HostList->topLevelItem(i)->text(0) + u'/' +
                 QString::number(f.HostList->topLevelItem(i)->data(0, Qt::UserRole).toInt());
    return out.join(u' ');
  };

  // Moving is offered only where it can go.
  only(0);
  // The first row cannot move up. The last one (row 2) cannot move down.
  EXPECT_FALSE(f.HostUpBtn->isEnabled());
  EXPECT_TRUE(f.HostDownBtn->isEnabled());
  only(2);
  EXPECT_TRUE(f.HostUpBtn->isEnabled());
  EXPECT_FALSE(f.HostDownBtn->isEnabled());
  // With two rows selected neither move is offered, but removing them is.
  f.HostList->topLevelItem(1)->setSelected(true);
  EXPECT_FALSE(f.HostUpBtn->isEnabled());
  EXPECT_FALSE(f.HostDownBtn->isEnabled());
  EXPECT_TRUE(f.RemoveHostBtn->isEnabled());
  only(-1);
  EXPECT_FALSE(f.RemoveHostBtn->isEnabled());

  only(0);
  // The moved row stays selected, so repeated clicks keep moving the same host.
  f.HostDownBtn->click();
  EXPECT_EQ(hosts(), "b.example/1 a.example/0 c.example/2");
  EXPECT_TRUE(f.HostList->topLevelItem(1)->isSelected());
  f.HostDownBtn->click();
  EXPECT_EQ(hosts(), "b.example/1 c.example/2 a.example/0");
  f.HostUpBtn->click();
  f.HostUpBtn->click();
  EXPECT_EQ(hosts(), "a.example/0 b.example/1 c.example/2");

  // The server list dialog hands over its selected rows; rows already listed (in any letter
  // case) are not added twice, the same host with another protocol is.
  QString languageSeen;
  f.OnSelectHosts = [&](const QString& language, QList<TKVChosenHost>& chosen) {
    languageSeen = language;
    // "A.EXAMPLE" with protocol 0 matches the listed a.example/0 and is dropped. a.example/2 is
    // new. The two nist rows add one. The protocol number, not the text, is what the row keeps.
    chosen = {{TKVPanelSettingsForm::ListImage(2), "A.EXAMPLE", "sntp", 0},
              {TKVPanelSettingsForm::ListImage(3), "a.example", "Time UDP", 2},
              {TKVPanelSettingsForm::ListImage(5), "nist.example", "NIST", 5},
              {TKVPanelSettingsForm::ListImage(5), "nist.example", "NIST", 5}};
    return true;
  };
  // Apply is switched off first, so enabling it can only come from the rows added.
  f.ApplyBtn->setEnabled(false);
  f.AddHostBtn->click();
  EXPECT_EQ(languageSeen, f.Language->FileName());
  EXPECT_EQ(hosts(), "a.example/0 b.example/1 c.example/2 a.example/2 nist.example/5");
  EXPECT_TRUE(f.ApplyBtn->isEnabled());
  // An added row takes the icon from the chosen entry.
  EXPECT_FALSE(f.HostList->topLevelItem(4)->icon(0).isNull());
  // A cancelled server list adds nothing.
  f.OnSelectHosts = [](const QString&, QList<TKVChosenHost>& chosen) {
    // The callback fills `chosen` but returns false, so its rows must be ignored.
    chosen = {{QIcon(), "x.example", "SNTP", 0}};
    return false;
  };
  f.AddHostBtn->click();
  EXPECT_EQ(f.HostList->topLevelItemCount(), 5);

  // Rows 1 and 3 are b.example and a.example/2.
  only(1);
  f.HostList->topLevelItem(3)->setSelected(true);
  f.RemoveHostBtn->click();
  EXPECT_EQ(hosts(), "a.example/0 c.example/2 nist.example/5");

  // Removing every row leaves Apply off in unicast mode.
  f.HostList->selectAll();
  // An empty list in unicast mode turns Apply off again.
  f.RemoveHostBtn->click();
  EXPECT_EQ(f.HostList->topLevelItemCount(), 0);
  EXPECT_FALSE(f.ApplyBtn->isEnabled());
}

TEST(SettingsFormHosts, RowsAlternateTheirBackground) {
  Fixture fx;
  TAKelvaneSettings s;
  s.HostList = {"a.example=0", "b.example=1"};
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  // Shows the page holding the host list, so the list is laid out and painted.
  f.PageControl->setCurrentIndex(2);
  f.HostList->clearSelection();
  // No selected or current row, so no highlight colour covers the sample points.
  f.HostList->setCurrentItem(nullptr);
  pump(20);
  const QImage shot = f.HostList->viewport()->grab().toImage();
  const QRect r0 = f.HostList->visualItemRect(f.HostList->topLevelItem(0));
  const QRect r1 = f.HostList->visualItemRect(f.HostList->topLevelItem(1));
  // A point right of the texts, inside the first column.
  const QPoint p0(r0.left() + r0.width() / 2 + 40, r0.center().y());
  // Samples the same point on the second row, to the right of the text.
  const QPoint p1(r1.left() + r1.width() / 2 + 40, r1.center().y());
  // The first row gets the grey 228,228,228 and the second the palette's Base colour.
  EXPECT_EQ(QColor(shot.pixel(p0)), QColor(228, 228, 228));
  EXPECT_EQ(QColor(shot.pixel(p1)), f.HostList->palette().color(QPalette::Base));
}

// ---- hour menu, pickers, help and sounds

TEST(SettingsFormPickers, HourMenu) {
  Fixture fx;
  TAKelvaneSettings s;
  s.HostList = {"a.example=0"};
  s.Flags.set(fScheduleDaily);
  s.Flags.set(fSchedulePeriodic);
  s.ScheduleTime = TKVPanelSettingsForm::GetScheduleTime("07:30");
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  // One entry per whole hour, "00:00" to "23:00".
  ASSERT_EQ(f.TimePopup->actions().size(), 24);
  EXPECT_EQ(f.TimePopup->actions()[0]->text(), "00:00");
  EXPECT_EQ(f.TimePopup->actions()[23]->text(), "23:00");
  f.ScheduleDailyEditButtonClick();
  pump();
  EXPECT_TRUE(f.TimePopup->isVisible());
  // The stored 07:30 checks the entry of its hour, 7.
  EXPECT_TRUE(f.TimePopup->actions()[7]->isChecked());
  EXPECT_FALSE(f.TimePopup->actions()[12]->isChecked());
  // Choosing an entry sets the full hour in the field and counts as a change.
  f.TimePopup->actions()[15]->trigger();
  f.TimePopup->close();
  EXPECT_EQ(f.ScheduleDailyEdit->text(), "15:00");
  EXPECT_TRUE(f.ApplyBtn->isEnabled());
}

TEST(SettingsFormPickers, FilesAndFolders) {
  Fixture fx;
  TAKelvaneSettings s;
  s.HostList = {"a.example=0"};
  s.Flags.set(fSuccessSound);
  s.SuccessSound = "/nowhere/old.wav";
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  // The files must exist for the file dialog to accept them as chosen.
  const QString dir = QString::fromStdString(fx.stage.dir());
  const QString wav = dir + QStringLiteral("/chime.wav");
  const QString txt = dir + QStringLiteral("/ok.txt");
  for (const QString& name : {wav, txt}) {
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }

  // A cancelled picker changes nothing.
  {
    // Rejecting the picker leaves the old path in the field, even though that file does not exist.
    NextModal cancel(&f, [](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    f.SuccessSelectBtn->click();
    EXPECT_TRUE(cancel.seen());
    EXPECT_EQ(f.SuccessSoundEdit->text(), "/nowhere/old.wav");
  }
  // A chosen file goes into the edit.
  {
    QString filter;
    NextModal pick(&f, [&](QWidget* w) {
      auto* d = qobject_cast<QFileDialog*>(w);
      // Records the filter offered, to check that sound pickers offer WAV files only.
      filter = d->nameFilters().join(u';');
      typeFileName(d, wav);
      // Accepting with the typed name hands that path back to the form.
      static_cast<QDialog*>(d)->accept();
    });
    f.SuccessSelectBtn->click();
    EXPECT_TRUE(pick.seen());
    EXPECT_EQ(filter, "WAV Files (*.wav)");
    EXPECT_EQ(f.SuccessSoundEdit->text(), wav);
  }
  {
    NextModal pick(&f, [&](QWidget* w) {
      auto* d = qobject_cast<QFileDialog*>(w);
      EXPECT_EQ(d->nameFilters().join(u';'), "Text Files (*.txt)");
      typeFileName(d, txt);
      static_cast<QDialog*>(d)->accept();
    });
    f.SmtpErrorBtn->click();
    EXPECT_EQ(f.SmtpErrorEdit->text(), txt);
  }
  // The log folder: the browser opens on the folder shown and takes the one chosen.
  const QString logs = dir + QStringLiteral("/logs");
  QDir().mkpath(logs);
  // The folder browser starts at the folder named in the field.
  f.LogPathEdit->setText(dir);
  {
    QString openedOn;
    NextModal pick(&f, [&](QWidget* w) {
      auto* d = qobject_cast<QFileDialog*>(w);
      openedOn = d->directory().absolutePath();
      // The folder is changed in the dialog before accepting, so the accepted folder is what the
      // field gets.
      d->setDirectory(logs);
      static_cast<QDialog*>(d)->accept();
    });
    f.LogPathBtn->click();
    EXPECT_TRUE(pick.seen());
    EXPECT_EQ(openedOn, QDir(dir).absolutePath());
    EXPECT_EQ(f.LogPathEdit->text(), logs);
  }
  {
    // Cancelling the folder browser leaves the folder picked before.
    NextModal cancel(&f, [](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    f.LogPathBtn->click();
    EXPECT_EQ(f.LogPathEdit->text(), logs);
  }

  // Play hands the named file to the sound player.
  QString played;
  // The player gets the path in the field. This is the WAV picked above.
  f.OnPlaySound = [&](const QString& file) { played = file; };
  f.SuccessSoundBtn->setChecked(true);
  f.SuccessPlayBtn->click();
  EXPECT_EQ(played, wav);
}

TEST(SettingsFormPickers, ColourSwatches) {
  Fixture fx;
  TAKelvaneSettings s;
  s.HostList = {"a.example=0"};
  s.Flags.set(fTrayEnabled);
  // Skin 0 opens on the custom layout, index 2, where the colour swatches are used.
  s.TraySkinID = 0;
  s.Flags.reset(fTrayTransparent);
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  ASSERT_EQ(f.TrayClockLayoutCombo->currentIndex(), 2);
  {
    NextModal cancel(&f, [](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    // A cancelled colour dialog keeps black and marks nothing as changed.
    f.TrayClockBackgroundColorPanelClick();
    EXPECT_TRUE(cancel.seen());
    EXPECT_EQ(f.TrayClockBackgroundColorPanel->Color(), QColor(0, 0, 0));
    EXPECT_FALSE(f.TrayClockChanged);
  }
  {
    QColor offered;
    NextModal pick(&f, [&](QWidget* w) {
      auto* d = qobject_cast<QColorDialog*>(w);
      offered = d->currentColor();
      d->setCurrentColor(QColor(10, 20, 30));
      static_cast<QDialog*>(d)->accept();
    });
    f.TrayClockBackgroundColorPanelClick();
    // The colour dialog starts from the swatch's colour.
    EXPECT_EQ(offered, QColor(0, 0, 0));
    EXPECT_EQ(f.TrayClockBackgroundColorPanel->Color(), QColor(10, 20, 30));
    EXPECT_TRUE(f.TrayClockChanged);
    // The preview's background takes the new colour at once.
    EXPECT_EQ(f.TrayClockDisplayPanel->Color, QColor(10, 20, 30));
  }
  ASSERT_TRUE(f.ApplyBtnClick());
  TAKelvaneSettings r;
  r.Load();
  // Stored with blue in the high byte: 30 is 0x1E, 20 is 0x14 and 10 is 0x0A.
  EXPECT_EQ(r.TrayBgColor, 0x1E140A);
}

TEST(SettingsFormPickers, HelpOnThePageShown) {
  Fixture fx;
  TAKelvaneSettings s;
  s.HostList = {"a.example=0"};
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  // Row 6 of the page bar selects page 6, the event log page.
  f.ButtonsBar->setCurrentIndex(f.ButtonsBarItems->index(6, 0));
  EXPECT_EQ(f.property("ActivePageIndex").toInt(), 6);
  EXPECT_EQ(f.PageControl->currentWidget(), f.LogTab);
  f.HelpBtn->click();
  EXPECT_EQ(fx.helps, 1);
  // F1 sent to the dialog reaches the same help callback as the button.
  QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
  QApplication::sendEvent(&f, &f1);
  EXPECT_EQ(fx.helps, 2);
}

// ---- language

TEST(SettingsFormLanguage, UnitListsFollowTheDelimitedTextRules) {
  struct Case {
    const char* text;
    QStringList entries;
  };
  // Traces: unquoted blanks split too, so "Milli Sekunden" gives two entries. Quotes keep blanks,
  // and a doubled quote inside quotes gives one quote mark. Blanks around entries are trimmed. A
  // trailing or doubled ';' gives an empty entry. Empty text gives no entries.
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
  // Built but not shown, so the texts below are set before any showing fills the controls.
  TKVPanelSettingsForm& f = fx.make();
  // The main window's table as a language file left it.
  QStringList lines = panelTexts();
  // Drops the two keys so this test can replace one of them and leave the other missing.
  lines.removeIf([](const QString& l) {
    return l.startsWith("TIME_UNITS_SMALL=") || l.startsWith("SOURCELIST_COL1=");
  });
  // The unquoted blank splits "Milli Sekunden", so the unit list gets four entries.
  lines << "TIME_UNITS_SMALL=Milli Sekunden;Sekunden;Minuten"
        << "TRAY_LAYOUT1=Keine Uhr"
        << "TRAY_LAYOUT2=Vordefiniert"
        << "TRAY_LAYOUT3=Eigene";
  fx.table.SetStrings(lines);
  const QString file = QString::fromStdString(fx.stage.dir() + "/00000407.ini");
  {
    QFile ini(file);
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // The form's section gives captions by object name. "Caption" is the window title, and the
    // page names set the page bar's entries.
    ini.write(
        "[KVPanelSettingsForm]\nCaption=Einstellungen\nGeneralTab=Allgemein\n"
        "ServerTab=Server\nAutoStartBtn=Beim Start\n");
  }
  f.Language->SetFileName(file);
  EXPECT_EQ(f.windowTitle(), "Einstellungen");
  EXPECT_EQ(f.AutoStartBtn->text(), "Beim Start");
  EXPECT_EQ(f.ButtonsBarItems->item(0)->text(), "Allgemein");
  // The file has no key for this page, so the built-in caption stays.
  EXPECT_EQ(f.ButtonsBarItems->item(1)->text(), "Tray Clock");
  EXPECT_EQ(f.ButtonsBarItems->item(8)->text(), "Server");
  EXPECT_EQ(f.SyncMinDiffCombo->count(), 4);
  EXPECT_EQ(f.SyncMinDiffCombo->itemText(0), "Milli");
  // This unit list uses other texts that were not replaced, so it keeps its two entries.
  EXPECT_EQ(f.ScheduleDelayCombo->count(), 2);
  EXPECT_EQ(f.TrayClockLayoutCombo->itemText(2), "Eigene");
  EXPECT_EQ(f.HostList->headerItem()->text(0), "");  // a missing key gives an empty caption
  EXPECT_EQ(f.HostList->headerItem()->text(1), "Protocol");
  // Showing selects again: 2000 ms are 2 of the second entry.
  fx.show();
  // 2000 ms is 2 in unit 1. The unit list's count changed, but the factor of index 1 did not.
  EXPECT_EQ(f.SyncMinDiffEdit->value(), 2);
  EXPECT_EQ(f.SyncMinDiffCombo->currentIndex(), 1);
  // Texts set by the language file are not edits, so Apply stays off.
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
    // The control names a key may refer to, as the language component sees them.
    for (QObject* o : TASimpleLanguage::OwnedComponents(&f)) names << o->objectName();
    for (const std::string& key : ini.keys("KVPanelSettingsForm")) {
      QString k = QString::fromStdString(key);
      // A ".Hint" key belongs to the control named before the suffix.
      if (k.endsWith(".Hint")) k.chop(5);
      // "Caption" is the window title and names no control.
      if (k == "Caption") continue;
      EXPECT_TRUE(names.contains(k)) << id << ": " << key;
    }
    for (QObject* o : TASimpleLanguage::OwnedComponents(&f)) {
      QString caption;
      if (auto* b = qobject_cast<QAbstractButton*>(o)) caption = b->text();
      if (auto* l = qobject_cast<QLabel*>(o)) caption = l->text();
      if (auto* g = qobject_cast<QGroupBox*>(o)) caption = g->title();
      // The pages, which are grandchildren of the page control, have no text of their own and
      // always need a key.
      if (o->parent() && o->parent()->parent() == f.PageControl) caption = o->objectName();
      // The page control's own scroll buttons are Qt's, not the dialog's.
      if (qobject_cast<QTabBar*>(o->parent())) continue;
      // Edit boxes, controls with no caption and TrayClockLabel need no key.
      if (qobject_cast<QLineEdit*>(o) || caption.isEmpty() || o->objectName() == "TrayClockLabel")
        continue;
      EXPECT_TRUE(ini.valueExists("KVPanelSettingsForm", o->objectName().toStdString()))
          << id << ": " << o->objectName().toStdString();
    }
    // These fields hold user data or names, so the files must not set them.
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
  // Saving writes the form's captions. The check for "Startup Settings" shows that captions are
  // written, and the loop below shows the fields' contents are not.
  f.Language->Save();
  std::string text;
  ASSERT_TRUE(platform::readFile(file.toStdString(), text));
  EXPECT_NE(text.find("Startup Settings"), std::string::npos);
  for (const char* secret : {"dial-Secret", "proxy-Secret", "smtp-Secret", "dialer", "mailer"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

// ---- tray clock preview

TEST(SettingsFormTray, PreviewPlacesTheClock) {
  // A locale whose short time has no seconds.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  Fixture fx;
  TAKelvaneSettings s;
  s.HostList = {"a.example=0"};
  s.Flags.reset(fTrayEnabled);
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  const int panelWidth = f.TrayClockPreviewPanel->width();
  // The placement numbers below rely on these fixed sizes.
  ASSERT_EQ(panelWidth, 374);
  ASSERT_EQ(f.TrayClockPreviewPanel->height(), 42);
  ASSERT_EQ(f.TrayClockPreviewImage->size(), QSize(600, 35));

  // No tray clock: the system's clock 14 pixels from the right edge, the taskbar with it.
  EXPECT_FALSE(f.TrayClockLabel->isHidden());
  EXPECT_TRUE(f.TrayClockBorderPanel->isHidden());
  // 374 - 14 = 360, the x just right of the clock.
  EXPECT_EQ(f.TrayClockLabel->geometry().right() + 1, panelWidth - 14);
  // The taskbar picture moves with the clock, so the clock stays at the same spot of the picture.
  EXPECT_EQ(f.TrayClockPreviewImage->x(), f.TrayClockLabel->x() - 355);
  // 42 - 35 = 7 puts the 35-pixel picture on the panel's bottom edge.
  EXPECT_EQ(f.TrayClockPreviewImage->y(), 7);

  // Predefined: no border, the box 7 pixels from the right.
  f.TrayClockLayoutCombo->setCurrentIndex(1);
  EXPECT_TRUE(f.TrayClockLabel->isHidden());
  EXPECT_FALSE(f.TrayClockBorderPanel->isHidden());
  EXPECT_FALSE(f.TrayPreviewPaintPanel->isHidden());
  EXPECT_EQ(f.TrayClockBorderPanel->BorderWidth(), 0);
  const QRect box = f.TrayClockBorderPanel->geometry();
  // 374 - 7 = 367. The box from y 14, 28 pixels high, reaches the panel's bottom at 42.
  EXPECT_EQ(box.right() + 1, panelWidth - 7);
  EXPECT_EQ(box.top(), 14);
  EXPECT_EQ(box.height(), 28);
  // The predefined box sits 350 pixels into the picture, where the bare clock label sat at 355.
  EXPECT_EQ(f.TrayClockPreviewImage->x(), box.left() - 350);
  EXPECT_EQ(f.TrayClockDisplayPanel->font().pixelSize(), 12);
  EXPECT_TRUE(f.TrayClockDisplayPanel->font().bold());

  // Custom without border on the transparent background.
  f.TrayClockLayoutCombo->setCurrentIndex(2);
  f.TrayClockNoBorderBtn->setChecked(true);
  f.TrayClockTransparentBtn->setChecked(true);
  EXPECT_TRUE(f.TrayPreviewPaintPanel->isHidden());
  EXPECT_EQ(f.TrayClockBorderPanel->BorderWidth(), 0);
  // On a transparent background the clock shows the preview's light blue.
  EXPECT_EQ(f.TrayClockDisplayPanel->Color, QColor(20, 151, 239));
  f.TrayClockBorderColorBtn->setChecked(true);
  f.TrayClockWidthEdit->setValue(4);
  EXPECT_EQ(f.TrayClockBorderPanel->BorderWidth(), 4);
  // A border of 4 insets the clock by 4 on every side. The 28-pixel box leaves 20 for the text.
  EXPECT_EQ(f.TrayClockDisplayPanel->geometry(),
            QRect(4, 4, f.TrayClockBorderPanel->width() - 8, 20));

  // Date and seconds widen the box; the timer alone does not move it.
  f.TrayClockDateBtn->setChecked(false);
  f.TrayClockSecondsBtn->setChecked(false);
  // Width with neither date nor seconds. The checks below need seconds, and then the date, to
  // widen the box step by step.
  const int narrow = f.TrayClockBorderPanel->width();
  f.TrayClockSecondsBtn->setChecked(true);
  const int seconds = f.TrayClockBorderPanel->width();
  EXPECT_GT(seconds, narrow);
  f.TrayClockDateBtn->setChecked(true);
  EXPECT_GT(f.TrayClockBorderPanel->width(), seconds);
  const QRect before = f.TrayClockBorderPanel->geometry();
  // A timer tick renews the text without moving the box.
  f.PreviewTimerTimer();
  EXPECT_EQ(f.TrayClockBorderPanel->geometry(), before);
  EXPECT_EQ(f.TrayClockDisplayPanel->Caption, f.TrayClockText());

  // The weekday shows only with the date.
  f.TrayClockDateBtn->setChecked(false);
  f.TrayClockSecondsBtn->setChecked(false);
  f.TrayClockWeekdayBtn->setChecked(false);
  const QString plain = f.TrayClockText();
  f.TrayClockWeekdayBtn->setChecked(true);
  // Without the date the weekday changes nothing.
  EXPECT_EQ(f.TrayClockText(), plain);
  f.TrayClockDateBtn->setChecked(true);
  EXPECT_TRUE(f.TrayClockText().endsWith(plain));
  // The date and weekday come before the time and add more than 6 characters.
  EXPECT_GT(f.TrayClockText().size(), plain.size() + 6);
}

// The nine-slice drawing, on a picture whose pixels tell their source row and column.
TEST(SettingsFormTray, NineSliceDrawing) {
  Fixture fx;
  TKVPanelSettingsForm& f = fx.make();
  QImage coded(40, 40, QImage::Format_RGB32);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) coded.setPixel(x, y, qRgb(y * 5 + 1, x * 5 + 1, 100));
  // The key colour goes in the top-left corner only, so the drawing's first pixel must show the
  // background.
  coded.setPixel(0, 0, qRgb(0, 255, 0));  // the key colour lets the background through
  f.SkinImages[0] = coded;
  auto sourceOf = [](QRgb p) { return QPoint((qGreen(p) - 1) / 5, (qRed(p) - 1) / 5); };

  struct Row {
    int dest, srcMin, srcMax;  // a squeezed band samples somewhere in its source rows
  };
  struct Case {
    int height;
    std::vector<Row> rows;
  };
  // Height 30 (below the picture): corners 14 high, one middle band of 12 rows squeezed into 2.
  // Height 60 (above it): corners 9 high, middle bands of 22 rows, the last squeezed into 20.
  const Case cases[] = {
      {30, {{0, 0, 0}, {13, 13, 13}, {14, 14, 25}, {15, 14, 25}, {16, 26, 26}, {29, 39, 39}}},
      {60,
       {{0, 0, 0},
        {8, 8, 8},
        {9, 9, 9},
        {30, 30, 30},
        {31, 9, 10},
        {50, 29, 30},
        {51, 31, 31},
        {59, 39, 39}}},
  };
  for (const Case& c : cases) {
    QImage canvas(200, 80, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
      QPainter p(&canvas);
      // Draws picture 0 into a 120-wide rectangle at (10, 5) on background colour (1, 2, 3).
      f.PaintTrayLayout(p, 0, QColor(1, 2, 3), QRect(10, 5, 120, c.height));
    }
    // The keyed corner shows the background colour, not the key colour.
    EXPECT_EQ(canvas.pixel(10, 5), qRgb(1, 2, 3)) << c.height;
    for (const Row& r : c.rows) {
      // x 60 is 50 pixels into the stretched middle, which always samples source column 20.
      const QPoint src = sourceOf(canvas.pixel(60, 5 + r.dest));
      EXPECT_GE(src.y(), r.srcMin) << c.height << " row " << r.dest;
      EXPECT_LE(src.y(), r.srcMax) << c.height << " row " << r.dest;
      EXPECT_EQ(src.x(), 20) << c.height << " row " << r.dest;
    }
    // The 10-pixel corners keep their columns (0..9 and 30..39), and the 100 middle pixels all
    // sample column 20.
    for (auto [dest, src] : std::vector<std::pair<int, int>>{
             {0, 0}, {9, 9}, {10, 20}, {109, 20}, {110, 30}, {119, 39}})
      EXPECT_EQ(sourceOf(canvas.pixel(10 + dest, 5 + c.height - 1)).x(), src)
          << c.height << " column " << dest;
    // Nothing outside the rectangle.
    EXPECT_EQ(canvas.pixel(130, 5), qRgb(255, 255, 255));
    // The row just below the rectangle stays white.
    EXPECT_EQ(canvas.pixel(10, 5 + c.height), qRgb(255, 255, 255));
  }
}

TEST(SettingsFormTray, LayoutPicturesLetTheBackgroundThrough) {
  for (int i = 0; i < kTrayLayoutCount; ++i) {
    const QImage p = TKVPanelSettingsForm::LayoutPicture(i);
    EXPECT_EQ(p.size(), QSize(40, 40));
    // Every layout picture has a keyed corner and a solid middle.
    EXPECT_EQ(p.pixel(0, 0), qRgb(0, 255, 0)) << i;  // corners are keyed
    EXPECT_NE(p.pixel(20, 20), qRgb(0, 255, 0)) << i;
  }
  // The taskbar picture has the preview image's 600x35 size.
  EXPECT_EQ(TKVPanelSettingsForm::TaskbarPicture().size(), QSize(600, 35));
}

// Pictures of every page and of the three tray clock previews, for the eye.
TEST(SettingsFormTray, PicturesOfThePages) {
  Fixture fx;
  fx.writePhoneBook({"isp"});
  fx.store(fixtureSettings());
  TKVPanelSettingsForm& f = fx.show();
  // Pictures go under the build folder's "artifacts", made if missing.
  const QString dir = QString::fromStdString(kvtest::binaryDir() + "/artifacts");
  QDir().mkpath(dir);
  // One picture for each of the nine pages.
  for (int i = 0; i < 9; ++i) {
    f.ButtonsBar->setCurrentIndex(f.ButtonsBarItems->index(i, 0));
    pump(20);
    const QImage shot = f.grab().toImage();
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/options-page%1.png").arg(i))) << i;
  }
  f.ButtonsBar->setCurrentIndex(f.ButtonsBarItems->index(1, 0));
  const char* names[] = {"none", "predefined", "custom"};
  for (int layout = 0; layout < 3; ++layout) {
    f.TrayClockLayoutCombo->setCurrentIndex(layout);
    pump(20);
    const QImage shot = f.TrayGroup->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/options-tray-%1.png").arg(names[layout])));
  }
  // The predefined preview draws the layout around the clock text on the light blue.
  f.TrayClockLayoutCombo->setCurrentIndex(1);
  f.TraySkinList->setCurrentRow(14);
  pump(20);
  const QImage box = f.TrayPreviewPaintPanel->grab().toImage();
  // The keyed corner lets the light blue through, while the middle shows the layout.
  EXPECT_EQ(QColor(box.pixel(0, 0)), QColor(20, 151, 239));
  EXPECT_NE(QColor(box.pixel(box.width() / 2, box.height() / 2)), QColor(20, 151, 239));
}

}  // namespace

// ---- the dialog stores what it shows

namespace {

// Every stored value and flag by name, as a failure can list them.
std::map<std::string, std::string> storedValues() {
  TAKelvaneSettings s;
  s.Load();
  std::map<std::string, std::string> v;
  for (int i = 0; i < kKelvaneFlagCount; ++i)
    v["flag " + std::to_string(i)] = s.Flags.test(std::size_t(i)) ? "on" : "off";
  std::string hosts;
  // The hosts are joined with ";", so the order counts as a difference.
  for (const std::string& h : s.HostList) hosts += h + ";";
  v["HostList"] = hosts;
  const std::pair<const char*, std::string> texts[] = {
      {"ServerAddr", s.ServerAddr},       {"ProxyAddr", s.ProxyAddr},
      {"ProxyLogin", s.ProxyLogin},       {"ProxyPassword", s.ProxyPassword},
      {"LogPath", s.LogPath},             {"DialupProfile", s.DialupProfile},
      {"DialupLogin", s.DialupLogin},     {"DialupPassword", s.DialupPassword},
      {"SuccessSound", s.SuccessSound},   {"ErrorSound", s.ErrorSound},
      {"SuccessEmail", s.SuccessEmail},   {"ErrorEmail", s.ErrorEmail},
      {"SmtpServer", s.SmtpServer},       {"SmtpLogin", s.SmtpLogin},
      {"SmtpPassword", s.SmtpPassword},   {"SmtpFrom", s.SmtpFrom},
      {"SmtpSubject", s.SmtpSubject},     {"SmtpSuccessTemplate", s.SmtpSuccessTemplate},
      {"SmtpErrorTemplate", s.SmtpErrorTemplate},
  };
  for (const auto& [name, value] : texts) v[name] = value;
  const std::pair<const char*, int64_t> numbers[] = {
      {"ProxyPort", s.ProxyPort},
      {"MaxLogTime", s.MaxLogTime},
      {"ScheduleInterval", s.ScheduleInterval},
      {"ScheduleDelay", s.ScheduleDelay},
      {"ScheduleTime", int64_t(s.ScheduleTime * 1440 + 0.5)},
      {"WarningTime", s.WarningTime},
      {"MaxDiffTime", s.MaxDiffTime},
      {"MulticastInterval", s.MulticastInterval},
      {"SyncMinDiff", s.SyncMinDiff},
      {"SyncMaxDiff", s.SyncMaxDiff},
      {"SyncApproxDiff", s.SyncApproxDiff},
      {"SyncApproxMax", s.SyncApproxMax},
      {"TraySkinID", s.TraySkinID},
      {"TrayTextSize", s.TrayTextSize},
      {"TrayBorderSize", s.TrayBorderSize},
      {"TrayTextColor", s.TrayTextColor},
      {"TrayBorderColor", s.TrayBorderColor},
      {"TrayBgColor", s.TrayBgColor},
      {"SmtpPort", s.SmtpPort},
  };
  for (const auto& [name, value] : numbers) v[name] = std::to_string(value);
  return v;
}

// The names whose values differ, with both values.
std::string differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after) {
  std::string out;
  // `after.at` throws on a missing name. Both maps come from `storedValues`, so they have the same
  // names.
  for (const auto& [name, value] : before)
    if (after.at(name) != value) out += name + ": " + value + " -> " + after.at(name) + "\n";
  return out;
}

// Settings whose options are mostly off while the values behind them are not the defaults:
// what a user turns on must come back with these values.
TAKelvaneSettings optionsOffValuesSet() {
  TAKelvaneSettings s;
  // Clears every flag. Only the options listed are on, and the values set below sit behind options
  // that are off.
  s.Flags.reset();
  for (TAKelvaneFlag f : {fSyncClock, fScheduleStartup, fSchedulePeriodic, fScheduleDaily,
                          fServerMode, fServerSntp, fLogMode, fViewMenu, fViewToolbar,
                          fViewStatusbar, fViewLocalTime, fViewServerTime, fViewTimeDiff})
    s.Flags.set(f);
  s.HostList = {"a.example=0", "b.example=3"};
  s.SyncMinDiff = 250;
  s.SyncMaxDiff = 120000;
  s.SyncApproxDiff = 1000;
  s.SyncApproxMax = 50;
  s.ScheduleDelay = 7;
  s.ScheduleInterval = 180;
  s.ScheduleTime = TKVPanelSettingsForm::GetScheduleTime(QStringLiteral("07:30"));
  s.WarningTime = 90;
  s.MaxDiffTime = 15;
  s.MulticastInterval = 64;
  s.MaxLogTime = 0;
  s.ProxyPort = 0;  // the proxy is off: its port is stored as 0
  // A value that differs from the empty path the first showing had.
  s.LogPath = "/var/log/kelvane-test";
  s.TraySkinID = 4;
  s.SmtpServer = "mail.example.org";
  s.SmtpLogin = "mailer";
  s.SmtpPassword = "mail-Secret";
  s.SuccessSound = "/sounds/ok.wav";
  s.ErrorEmail = "ops@example.org";
  return s;
}

// Turns a check box over, or chooses a radio button, with the space bar, as a keyboard user
// does.
void pressSpace(QAbstractButton* b) {
  // The space bar acts only on the widget with the focus, so the focus is set first.
  b->setFocus();
  QTest::keyClick(b, Qt::Key_Space);
}

}  // namespace

// Every option turned on and off again on every page, then Apply: nothing changes. An earlier
// showing with other values must not leak into the edits behind options that are off.
TEST(SettingsFormSave, TogglingOptionsOnAndOffStoresNothingNew) {
  Fixture fx;
  fx.store(fixtureSettings());
  // A first showing with other values, closed unsaved. An edit filled then must not come back into
  // this showing.
  fx.show().reject();
  fx.store(optionsOffValuesSet());
  // The stored state that each later save must reproduce exactly.
  const auto before = storedValues();

  TKVPanelSettingsForm& f = fx.show();
  for (int page = 0; page < f.PageControl->count(); ++page) {
    f.ButtonsBarClick(page);
    pump();
    QWidget* sheet = f.PageControl->widget(page);
    for (QCheckBox* box : sheet->findChildren<QCheckBox*>()) {
      // Hidden or disabled boxes cannot be used from the keyboard.
      if (!box->isVisible() || !box->isEnabled()) continue;
      SCOPED_TRACE(box->objectName().toStdString());
      // Two presses return the box to its state, so a save may store nothing new.
      pressSpace(box);
      pressSpace(box);
      ASSERT_TRUE(f.ApplyBtnClick());
      EXPECT_EQ(differences(before, storedValues()), "");
    }
    for (QRadioButton* radio : sheet->findChildren<QRadioButton*>()) {
      // Only unchosen radios are tried, each followed by a return to the one that was chosen.
      if (!radio->isVisible() || !radio->isEnabled() || radio->isChecked()) continue;
      // The button chosen in the same group, to go back to.
      QAbstractButton* chosen = nullptr;
      // A grouped radio's choice comes from its group. Otherwise the radios sharing its parent
      // exclude each other.
      if (QButtonGroup* group = radio->group()) {
        chosen = group->checkedButton();
      } else {
        for (QRadioButton* r : radio->parentWidget()->findChildren<QRadioButton*>(
                 QString(), Qt::FindDirectChildrenOnly))
          if (r->isChecked() && !r->group()) chosen = r;
      }
      // Without a chosen radio there is nothing to return to, so the radio is skipped.
      if (!chosen) continue;
      SCOPED_TRACE(radio->objectName().toStdString());
      pressSpace(radio);
      pressSpace(chosen);
      ASSERT_TRUE(chosen->isChecked());
      ASSERT_TRUE(f.ApplyBtnClick());
      EXPECT_EQ(differences(before, storedValues()), "");
    }
  }
}

// Turning one option on stores that option and keeps the values behind it as they were
// stored: approximation on never stores 1 ms.
TEST(SettingsFormSave, TurningAnOptionOnKeepsTheValuesBehindIt) {
  using F = TKVPanelSettingsForm;
  struct Case {
    // Page numbers for `ButtonsBarClick`, the option to turn on, and the stored values it must
    // leave unchanged.
    const char* what;
    int page;
    std::function<QAbstractButton*(F&)> option;
    std::vector<std::string> kept;
  } cases[] = {
      {"successive approximation", 4, [](F& f) { return f.SyncSuccessiveBtn; },
       {"SyncApproxDiff", "SyncApproxMax"}},
      {"start-up delay", 0, [](F& f) { return f.ScheduleDelayBtn; }, {"ScheduleDelay"}},
      {"interval instead of daily", 0, [](F& f) { return f.ScheduleIntervalBtn; },
       {"ScheduleInterval"}},
      {"no-sync warning", 5, [](F& f) { return f.WarningBtn; }, {"WarningTime"}},
      {"difference warning", 5, [](F& f) { return f.DiffBtn; }, {"MaxDiffTime"}},
      {"SMTP login", 7, [](F& f) { return f.SmtpLoginBtn; }, {"SmtpLogin", "SmtpPassword"}},
      {"broadcast", 8, [](F& f) { return f.ServerMulticastBtn; }, {"MulticastInterval"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture fx;
    fx.store(fixtureSettings());
    // The same earlier showing with other values as above, to show that those values do not
    // return.
    fx.show().reject();
    fx.store(optionsOffValuesSet());
    const auto before = storedValues();
    TKVPanelSettingsForm& f = fx.show();
    f.ButtonsBarClick(c.page);
    pump();
    QAbstractButton* option = c.option(f);
    ASSERT_TRUE(option->isVisible() && option->isEnabled());
    ASSERT_FALSE(option->isChecked());
    pressSpace(option);
    ASSERT_TRUE(option->isChecked());
    ASSERT_TRUE(f.ApplyBtnClick());
    const auto after = storedValues();
    for (const std::string& name : c.kept) EXPECT_EQ(after.at(name), before.at(name)) << name;
  }
  // The tray clock's stored layout comes back when the clock is turned on again.
  Fixture fx;
  fx.store(optionsOffValuesSet());
  TKVPanelSettingsForm& f = fx.show();
  f.ButtonsBarClick(1);
  pump();
  f.TrayClockLayoutCombo->setFocus();
  // Down moves from "no tray clock" to the predefined layout.
  QTest::keyClick(f.TrayClockLayoutCombo, Qt::Key_Down);
  ASSERT_EQ(f.TrayClockLayoutCombo->currentIndex(), 1);
  ASSERT_TRUE(f.ApplyBtnClick());
  // The stored skin 4 is kept, rather than being reset on the way from "no tray clock".
  EXPECT_EQ(storedValues().at("TraySkinID"), "4");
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
  // At minimum size the pages must scroll while OK and Cancel stay inside the window.
  f.resize(f.minimumSize());
  pump();
  EXPECT_LT(f.height(), designed.height());
  for (QPushButton* b : {f.OkBtn, f.CancelBtn}) {
    const QRect at(b->mapTo(&f, QPoint(0, 0)), b->size());
    EXPECT_TRUE(f.rect().contains(at)) << b->objectName().toStdString();
  }
  EXPECT_TRUE(f.PageScroll->verticalScrollBar()->isVisible());
}

// Every caption keeps a gap to the field it names on the same line: on every page, in English
// and German, the end of the caption's text and the field's box are at least 6 pixels apart.
TEST(SettingsFormLoad, CaptionsKeepAGapToTheirFields) {
  Fixture fx;
  fx.store(fixtureSettings());
  TKVPanelSettingsForm& f = fx.show();
  // Widened so that no caption is squeezed against its field by lack of room.
  f.resize(f.width() + 200, f.height());  // room enough that nothing is squeezed
  auto check = [&](const char* language) {
    for (int page = 0; page < f.PageControl->count(); ++page) {
      f.PageControl->setCurrentIndex(page);
      pump();
      QWidget* sheet = f.PageControl->currentWidget();
      const QList<QWidget*> widgets = sheet->findChildren<QWidget*>();
      for (QLabel* label : sheet->findChildren<QLabel*>()) {
        QString text = label->text();
        // '&' only marks the shortcut letter and takes no room.
        text.remove(u'&');
        // Wrapped labels have no single line end to measure.
        if (!label->isVisible() || text.trimmed().isEmpty() || label->wordWrap()) continue;
        const QRect at(label->mapTo(&f, QPoint(0, 0)), label->size());
        const int textWidth = label->fontMetrics().horizontalAdvance(text);
        // A right-aligned text ends at the right of the contents. Otherwise the end is the left
        // plus the indent plus the width of the text.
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
          // Line edits inside spin or combo boxes are skipped, so their outer box is measured.
          if (qobject_cast<QLineEdit*>(w) && qobject_cast<QAbstractSpinBox*>(w->parentWidget()))
            continue;
          if (qobject_cast<QLineEdit*>(w) && qobject_cast<QComboBox*>(w->parentWidget())) continue;
          const QRect r(w->mapTo(&f, QPoint(0, 0)), w->size());
          // The field must cover the caption's middle line, so only fields on the same line count.
          if (r.top() > at.center().y() || r.bottom() < at.center().y()) continue;
          // Only fields starting right of the caption's left edge, and at most 80 pixels after its
          // text, are taken as its field.
          if (r.left() < at.left() || r.left() > textEnd + 80) continue;
          // Keeps the leftmost of these, the nearest field.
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
  // The check is run again with the German texts, which are longer.
  f.Language->SetFileName(
      QString::fromStdString(kvtest::sourceDir() + "/data/Language/00000407.ini"));
  check("German");
}

// ---- the keyboard alone

namespace {

// The controls of a page that take the focus by Tab: shown, enabled, focusable.
QSet<QWidget*> tabStops(QWidget* page) {
  QSet<QWidget*> out;
  for (QWidget* w : page->findChildren<QWidget*>())
    if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
        !w->focusProxy() && !qobject_cast<QScrollBar*>(w) &&
        !w->objectName().startsWith(QLatin1String("qt_")))
      out.insert(w);
  return out;
}

}  // namespace

// Tab walks from the page bar into the page and on to the buttons; every control of every
// page is reached. Ctrl+Tab and Ctrl+PgDn/PgUp change the page, Enter is OK, Escape Cancel.
TEST(SettingsFormKeys, EveryPageAndControlByKeyboardAlone) {
  Fixture fx;
  fx.store(fixtureSettings());
  TKVPanelSettingsForm& f = fx.show();
  f.activateWindow();
  pump();
  // The dialog opens with the focus on the page bar.
  ASSERT_EQ(QApplication::focusWidget(), f.ButtonsBar);

  for (int page = 0; page < f.PageControl->count(); ++page) {
    SCOPED_TRACE(page);
    ASSERT_EQ(f.PageControl->currentIndex(), page);
    QWidget* sheet = f.PageControl->currentWidget();
    const QSet<QWidget*> wanted = tabStops(sheet);
    QSet<QWidget*> reached;
    f.ButtonsBar->setFocus();
    bool leftBar = false, reachedButtons = false;
    // At most 200 Tab presses per page. Coming back to the bar ends the walk early.
    for (int step = 0; step < 200 && !reachedButtons; ++step) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QWidget* now = QApplication::focusWidget();
      ASSERT_NE(now, nullptr);
      if (now == f.ButtonsBar) break;
      leftBar = true;
      if (sheet->isAncestorOf(now)) reached.insert(now);
      // The buttons count only after a control of the page was reached, unless the page has none.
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
  // Ctrl+PgDn goes from 0 to 1. Two Ctrl+PgUp then go 1 to 0 and round to 8.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown, Qt::ControlModifier);
  EXPECT_EQ(f.PageControl->currentIndex(), 1);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp, Qt::ControlModifier);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp, Qt::ControlModifier);
  EXPECT_EQ(f.PageControl->currentIndex(), 8);
  f.ButtonsBar->setFocus();
  // Up on the page bar moves from page 8 to page 7.
  QTest::keyClick(f.ButtonsBar, Qt::Key_Up);
  EXPECT_EQ(f.PageControl->currentIndex(), 7) << "the arrows still move through the page bar";

  // Enter in an edit is OK; Escape is Cancel.
  f.ButtonsBarClick(7);
  f.SmtpServerEdit->setFocus();
  QTest::keyClicks(f.SmtpServerEdit, "x");
  // Return in an edit accepts the dialog, and the typed "x" is saved.
  QTest::keyClick(f.SmtpServerEdit, Qt::Key_Return);
  pump();
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(f.result(), QDialog::Accepted);
  TAKelvaneSettings stored;
  stored.Load();
  EXPECT_EQ(stored.SmtpServer, fixtureSettings().SmtpServer + "x");
  fx.show();
  f.activateWindow();
  // Escape closes with Rejected.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  pump();
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(f.result(), QDialog::Rejected);
}
