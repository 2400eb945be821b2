#pragma once
// What the settings dialog's tests share: the panel's built-in texts, an answer to the next
// modal window, a stage with stored settings and the dialog on them, full and mostly-off
// settings to show, and every stored value by name.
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
#include <QScrollBar>
#include <QSet>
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
#include "panel/common/PanelTexts.h"
#include "panel/settingsform/KVPanelSettingsForm.h"
#include "platform/core/paths.h"
#include "platform/files/files.h"
#include "platform/files/inifile.h"
#include "settings/AKelvaneSettings.h"
#include "tests/harness/harness.h"

namespace settingsformtest {

inline void pump(int ms = 0) {
  QElapsedTimer t;
  t.start();
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  } while (t.elapsed() < ms);
}

inline QStringList panelTexts() {
  QStringList lines;
  for (std::size_t i = 0; i < kPanelStringTableCount; ++i)
    lines << QString::fromUtf8(kPanelStringTable[i].key) + u'=' +
                 QString::fromUtf8(kPanelStringTable[i].text);
  return lines;
}

inline QString builtIn(const char* key) {
  for (std::size_t i = 0; i < kPanelStringTableCount; ++i)
    if (qstrcmp(kPanelStringTable[i].key, key) == 0)
      return QString::fromUtf8(kPanelStringTable[i].text);
  return QString();
}

// Acts on the next modal window that opens above `below` (a message box, a file or colour
// dialog) as soon as it shows. The action runs once; a window that never comes is noted.
class NextModal {
 public:
  NextModal(QWidget* below, std::function<void(QWidget*)> act) : below_(below), act_(act) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* w = QApplication::activeModalWidget();
      if (!w || w == below_ || !w->isVisible()) return;
      timer_.stop();
      seen_ = true;
      act_(w);
    });
    timer_.start(10);
  }
  bool seen() const { return seen_; }

 private:
  QWidget* below_;
  std::function<void(QWidget*)> act_;
  QTimer timer_;
  bool seen_ = false;
};

// Answers the next message box with a button; its text, icon and title go to *text, *icon
// and *title.
inline std::unique_ptr<NextModal> answerBox(QWidget* below, QMessageBox::StandardButton button,
                                            QString* text = nullptr,
                                            QMessageBox::Icon* icon = nullptr,
                                            QString* title = nullptr) {
  return std::make_unique<NextModal>(below, [=](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (!box) {
      w->close();
      return;
    }
    if (text) *text = box->text();
    if (icon) *icon = box->icon();
    if (title) *title = box->windowTitle();
    box->button(button)->click();
  });
}

// Types a file name into a file dialog as a user would (the dialog keeps what is typed in its
// name field while that has the focus).
inline void typeFileName(QFileDialog* dialog, const QString& path) {
  auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(field, nullptr);
  field->setText(path);
}

// A stage with stored settings, the panel's built-in texts and the dialog on them.
struct Fixture {
  kvtest::Stage stage;
  TAStringTable table;
  TAKelvaneSettings settings;
  std::unique_ptr<TKVPanelSettingsForm> form;
  int saves = 0;
  bool saveResult = true;  // what the main window's save reports
  int trayClockUpdates = 0;
  int helps = 0;
  QStringList addresses{QStringLiteral("192.168.1.10"), QStringLiteral("10.0.0.5")};

  Fixture() { table.SetStrings(panelTexts()); }

  // Stores the settings and reads them back, as the main window holds them.
  void store(const TAKelvaneSettings& s) {
    TAKelvaneSettings copy = s;
    ASSERT_TRUE(copy.Save());
    settings.Load();
  }

  TKVPanelSettingsForm& make() {
    form = std::make_unique<TKVPanelSettingsForm>();
    form->Settings = &settings;
    form->StringTable = &table;
    form->OnApplySettings = [this](QObject*) {
      ++saves;
      return saveResult && settings.Save();
    };
    form->OnUpdateTrayClock = [this](QObject*) { ++trayClockUpdates; };
    form->OnHelp = [this](QObject*) { ++helps; };
    form->OnLocalAddresses = [this] { return addresses; };
    return *form;
  }

  // Shows the dialog (again): each showing fills it from the settings.
  TKVPanelSettingsForm& show() {
    if (!form) make();
    form->hide();
    form->show();
    pump();
    return *form;
  }

  void writePhoneBook(const QStringList& names) {
    // Connections exist only where pppd does.
    stage.addStageProgram("usr/sbin", "pppd", "#!/bin/sh\nexit 1\n");
    const QString dir = QString::fromStdString(stage.root()) + QStringLiteral("/etc/ppp/peers");
    QDir().mkpath(dir);
    for (const QString& n : names) {
      QFile f(dir + u'/' + n);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
  }
};

// A sound file the player can play, for the settings that turn a sound on.
inline std::string fixtureSound() {
  return kvtest::sourceDir() + "/tests/panel/settingsform/ok.wav";
}

// A full configuration, touching every page.
inline TAKelvaneSettings fixtureSettings() {
  TAKelvaneSettings s;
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
  s.HostList = {"ntp1.example.org=0", "time.example.org=1", "day.example.org=4",
                "odd.example.org=7",  "no-protocol-here",   "bad.example.org=abc"};
  s.SyncMinDiff = 500;
  s.SyncMaxDiff = 600000;
  s.SyncApproxDiff = 1000;
  s.SyncApproxMax = 40;
  s.ScheduleDelay = 120;
  s.ScheduleInterval = 90;
  s.ScheduleTime = TKVSettingsGeneralPage::GetScheduleTime(QStringLiteral("07:30"));
  s.DialupProfile = "isp";
  s.DialupLogin = "dialer";
  s.DialupPassword = "dial-Secret";
  s.ProxyAddr = "10.1.1.1";
  s.ProxyPort = 0;
  s.ProxyLogin = "proxyuser";
  s.ProxyPassword = "proxy-Secret";
  s.SuccessSound = fixtureSound();
  s.ErrorEmail = "ops@example.org";
  s.WarningTime = 720;
  s.MaxDiffTime = 150;
  s.LogPath = "";
  s.MaxLogTime = 0;
  s.MulticastInterval = 120;
  s.ServerAddr = "192.0.2.7";
  s.TraySkinID = 11;
  s.TrayTextSize = 14;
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

// Every stored value and flag by name, as a failure can list them.
inline std::map<std::string, std::string> storedValues() {
  TAKelvaneSettings s;
  s.Load();
  std::map<std::string, std::string> v;
  for (int i = 0; i < kKelvaneFlagCount; ++i)
    v["flag " + std::to_string(i)] = s.Flags.test(std::size_t(i)) ? "on" : "off";
  std::string hosts;
  for (const std::string& h : s.HostList) hosts += h + ";";
  v["HostList"] = hosts;
  const std::pair<const char*, std::string> texts[] = {
      {"ServerAddr", s.ServerAddr},
      {"ProxyAddr", s.ProxyAddr},
      {"ProxyLogin", s.ProxyLogin},
      {"ProxyPassword", s.ProxyPassword},
      {"LogPath", s.LogPath},
      {"DialupProfile", s.DialupProfile},
      {"DialupLogin", s.DialupLogin},
      {"DialupPassword", s.DialupPassword},
      {"SuccessSound", s.SuccessSound},
      {"ErrorSound", s.ErrorSound},
      {"SuccessEmail", s.SuccessEmail},
      {"ErrorEmail", s.ErrorEmail},
      {"SmtpServer", s.SmtpServer},
      {"SmtpLogin", s.SmtpLogin},
      {"SmtpPassword", s.SmtpPassword},
      {"SmtpFrom", s.SmtpFrom},
      {"SmtpSubject", s.SmtpSubject},
      {"SmtpSuccessTemplate", s.SmtpSuccessTemplate},
      {"SmtpErrorTemplate", s.SmtpErrorTemplate},
  };
  for (const auto& [name, value] : texts) v[name] = value;
  const std::pair<const char*, int64_t> numbers[] = {
      {"ProxyPort", s.ProxyPort},
      {"MaxLogTime", s.MaxLogTime},
      {"ScheduleInterval", s.ScheduleInterval},
      {"ScheduleDelay", s.ScheduleDelay},
      // To the millisecond: a time stored with seconds keeps them.
      {"ScheduleTime", int64_t(s.ScheduleTime * double(platform::kMsPerDay) + 0.5)},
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
inline std::string differences(const std::map<std::string, std::string>& before,
                               const std::map<std::string, std::string>& after) {
  std::string out;
  for (const auto& [name, value] : before)
    if (after.at(name) != value) out += name + ": " + value + " -> " + after.at(name) + "\n";
  return out;
}

// Settings whose options are mostly off while the values behind them are not the defaults:
// what a user turns on must come back with these values.
inline TAKelvaneSettings optionsOffValuesSet() {
  TAKelvaneSettings s;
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
  s.ScheduleTime = TKVSettingsGeneralPage::GetScheduleTime(QStringLiteral("07:30"));
  s.WarningTime = 90;
  s.MaxDiffTime = 15;
  s.MulticastInterval = 64;
  s.MaxLogTime = 0;
  s.ProxyPort = 0;  // the proxy is off: its port is stored as 0
  s.LogPath = "/var/log/kelvane-test";
  s.TraySkinID = 4;
  s.SmtpServer = "mail.example.org";
  s.SmtpLogin = "mailer";
  s.SmtpPassword = "mail-Secret";
  s.SuccessSound = fixtureSound();
  s.ErrorEmail = "ops@example.org";
  return s;
}

// Turns a check box over, or chooses a radio button, with the space bar, as a keyboard user
// does.
inline void pressSpace(QAbstractButton* b) {
  b->setFocus();
  QTest::keyClick(b, Qt::Key_Space);
}

}  // namespace settingsformtest
