// The panel's main window: its arguments, where it opens, one panel per session (a second
// start hands over and ends, also after a crash of the first), hiding in the tray, Exit, its
// controls and its built-in texts.
#include <gtest/gtest.h>
#include <signal.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "components/controls/ADigitalDisplay.h"
#include "components/language/ASimpleLanguage.h"
#include "components/language/AStringTable.h"
#include "panel/common/PanelTexts.h"
#include "panel/mainwindow/KelvanePanel.h"
#include "panel/skinpack/SkinPack.h"
#include "platform/core/paths.h"
#include "platform/files/inifile.h"
#include "platform/registry/registry.h"
#include "platform/winmsg/winmsg.h"
#include "settings/gui/ScreenFit.h"
#include "tests/harness/harness.h"
#include "tests/harness/stored_values.h"

namespace {

namespace winmsg = platform::winmsg;

// Lets the event loop run until the condition holds or the time is up.
bool waitFor(const std::function<bool()>& condition, int ms = 3000) {
  QElapsedTimer t;
  t.start();
  while (!condition()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

void pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

QString panelProgram() {
  return QString::fromStdString(kvtest::binaryDir() + "/bin/KelvaneCfg");
}

// Runs a second panel and lets this one answer it while it runs; its exit code, -1 on a hang.
int runSecondPanel(const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedChannels);
  p.start(panelProgram(), args);
  if (!p.waitForStarted(5000)) return -2;
  if (!waitFor([&] { return p.state() == QProcess::NotRunning; }, 20000)) {
    p.kill();
    p.waitForFinished();
    return -1;
  }
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
}

void writeWindowValue(const char* name, int value) {
  platform::Registry reg(platform::Hive::CurrentUser);
  ASSERT_TRUE(reg.openKey(WindowKey, true));
  reg.writeInteger(name, value);
}

std::optional<int> readWindowValue(const char* name) {
  platform::Registry reg(platform::Hive::CurrentUser);
  if (!reg.openKeyReadOnly(WindowKey) || !reg.valueExists(name)) return std::nullopt;
  return reg.readInteger(name);
}

TEST(PanelArguments, Table) {
  struct Case {
    QStringList args;
    bool tray, trayConfig;
  };
  const Case cases[] = {
      {{"KelvaneCfg"}, false, false},
      {{"KelvaneCfg", "-tray"}, true, false},
      {{"KelvaneCfg", "-TRAY"}, true, false},
      {{"KelvaneCfg", "-Tray"}, true, false},
      {{"KelvaneCfg", "-trayconfig"}, false, true},
      {{"KelvaneCfg", "-TrayConfig"}, false, true},
      {{"KelvaneCfg", "-tray", "-trayconfig"}, true, true},
      {{"KelvaneCfg", "-trayconfig", "-TRAY"}, true, true},
      // Only the whole argument counts.
      {{"KelvaneCfg", "tray"}, false, false},
      {{"KelvaneCfg", "/tray"}, false, false},
      {{"KelvaneCfg", "-tray2"}, false, false},
      {{"KelvaneCfg", "-trayconf"}, false, false},
      {{"KelvaneCfg", " -tray"}, false, false},
      {{"KelvaneCfg", "--tray"}, false, false},
      {{"KelvaneCfg", "-unknown", "-tray"}, true, false},
      // The program's own name is not an argument.
      {{"-tray"}, false, false},
      {{}, false, false},
  };
  for (const Case& c : cases) {
    const TPanelArguments a = TKelvanePanel::ParseArguments(c.args);
    EXPECT_EQ(a.StartInTray, c.tray) << c.args.join(' ').toStdString();
    EXPECT_EQ(a.OpenTrayConfig, c.trayConfig) << c.args.join(' ').toStdString();
  }
}

TEST(PanelPosition, Table) {
  struct Case {
    int left, top;
    QSize screen, window;
    QPoint expected;
  };
  const QSize screen(1024, 768), window(475, 371);
  const Case cases[] = {
      {100, 50, screen, window, {100, 50}},
      {1, 1, screen, window, {1, 1}},
      {1023, 767, screen, window, {1023, 767}},  // still on the screen
      {0, 50, screen, window, {274, 50}},        // (1024 - 475) / 2
      {-20, 50, screen, window, {274, 50}},
      {1024, 50, screen, window, {274, 50}},  // at the screen's width
      {5000, 50, screen, window, {274, 50}},
      {100, 0, screen, window, {100, 198}},  // (768 - 371) / 2
      {100, -1, screen, window, {100, 198}},
      {100, 768, screen, window, {100, 198}},
      {0, 0, screen, window, {274, 198}},
      // A window larger than the screen: the division rounds toward zero.
      {0, 0, QSize(800, 600), QSize(1001, 603), {-100, -1}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TKelvanePanel::WindowPosition(c.left, c.top, c.screen, c.window), c.expected)
        << c.left << "," << c.top;
}

class Panel : public ::testing::Test {
 protected:
  kvtest::Stage stage;
  std::unique_ptr<TKelvanePanel> panel;

  void SetUp() override { panel = std::make_unique<TKelvanePanel>(); }
  void TearDown() override {
    if (panel) {
      panel->ExitRequested = true;
      panel->close();
    }
    panel.reset();
  }
  bool start(const QStringList& args = {}) {
    return panel->FormCreate(QStringList{"KelvaneCfg"} + args);
  }
  QSize screenSize() const { return QGuiApplication::primaryScreen()->geometry().size(); }
};

TEST_F(Panel, StoredPositionIsUsedAndCentredWhenOffScreen) {
  writeWindowValue("Left", -3);
  writeWindowValue("Top", 40);
  ASSERT_TRUE(start());
  const QSize s = screenSize();
  EXPECT_EQ(panel->pos(), QPoint((s.width() - panel->frameGeometry().width()) / 2, 40));
}

// A stored place from which the window would reach off the screen (stored on a larger
// screen, or at a smaller scale) brings the window wholly onto the screen's room, frame
// included; also at 150 %, see the .Scaled test.
TEST_F(Panel, AStoredPlacePartlyOffTheScreenIsBroughtOntoIt) {
  const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
  const struct {
    int left, top;
  } cases[] = {
      {room.width() - 60, room.height() - 60}, {room.width() - 260, 40}, {40, room.height() - 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.left) + "," + std::to_string(c.top));
    TearDown();
    SetUp();
    writeWindowValue("Left", c.left);
    writeWindowValue("Top", c.top);
    ASSERT_TRUE(start());
    panel->show();
    QTest::qWait(20);
    // Where a window has no frame yet (offscreen, none ever), room for one is kept.
    const QRect outer(panel->pos(), panel->size() + FrameAllowance(panel.get()));
    EXPECT_TRUE(room.contains(outer))
        << outer.x() << "," << outer.y() << " " << outer.width() << "x" << outer.height();
    EXPECT_TRUE(room.contains(panel->StatusPanel->mapToGlobal(
        QPoint(panel->StatusPanel->width() - 1, panel->StatusPanel->height() - 1))));
  }
}

// What the start could not read is said in a box of the main window, window-modal, beside
// a line on stderr: values of the wrong type (the settings' and the window's place alike, in
// one line shape) read as their defaults, and a machine hive that cannot be read.
TEST_F(Panel, WhatTheStartCouldNotReadIsSaidOnTheWindow) {
  struct Case {
    const char* what;
    std::function<void()> damage;
    QMessageBox::Icon icon;
    QStringList lines;  // each in the box's text; the first starts it
  };
  const Case cases[] = {
      {"wrong types",
       [] {
         platform::Registry reg(platform::Hive::CurrentUser);
         ASSERT_TRUE(reg.openKey(WindowKey, true));
         reg.writeString("Left", "300");
         ASSERT_TRUE(reg.openKey(UserKey, false));
         reg.writeString("Skin", "");  // an empty value is read as an empty text
         reg.writeInteger("Language", 7);
       },
       QMessageBox::Information,
       {"Some stored settings could not be read; their defaults are used:",
        QStringLiteral("'Language' in HKCU\\%1 is stored as REG_DWORD, not as REG_SZ: its "
                       "default is used")
            .arg(QString::fromLatin1(UserKey)),
        QStringLiteral("'Left' in HKCU\\%1 is stored as REG_SZ, not as REG_DWORD: its default "
                       "is used")
            .arg(QString::fromLatin1(WindowKey))}},
      {"damaged machine hive",
       [] {
         const std::string hive = platform::machineHivePath();
         std::filesystem::create_directories(std::filesystem::path(hive).parent_path());
         std::ofstream(hive) << std::string(4096, 'x');
       },
       QMessageBox::Critical,
       {"the registry hive ", "is damaged"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    kvtest::Stage own;  // each case on a stage of its own
    SetUp();
    c.damage();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(start());
    const std::string err = testing::internal::GetCapturedStderr();
    const QList<QMessageBox*> boxes = panel->findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1);
    const QMessageBox* box = boxes.front();
    EXPECT_EQ(box->parentWidget(), panel.get());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->icon(), c.icon);
    EXPECT_TRUE(box->text().startsWith(c.lines.front())) << box->text().toStdString();
    for (const QString& line : c.lines) {
      EXPECT_TRUE(box->text().contains(line)) << line.toStdString();
      if (c.icon == QMessageBox::Information && line != c.lines.front()) {
        EXPECT_NE(err.find("KelvaneCfg: " + line.toStdString()), std::string::npos) << err;
      }
    }
    TearDown();
  }
}

// A value the load cannot use costs only itself, in the user's language: a password the
// cipher cannot read is said in the box beside a value of the wrong type, each named with its
// key, in the words and quotes of the language chosen; the start goes on, and stderr has
// them in English.
TEST_F(Panel, WhatTheLoadCouldNotUseIsSaidInTheUsersLanguage) {
  {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(SettingsKey, true));
    reg.writeString("ProxyPort", "80");
    reg.writeString("ProxyPassword", "no$good");
    reg.writeInteger("MaxLogAge", 9);
  }
  {
    platform::Registry user(platform::Hive::CurrentUser);
    ASSERT_TRUE(user.openKey(UserKey, true));
    user.writeString("Language", "00000407");
  }
  const std::string place = "' in HKLM\\" + std::string(SettingsKey);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(start());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("KelvaneCfg: 'ProxyPort" + place + " is stored as REG_SZ, not as REG_DWORD"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("KelvaneCfg: 'ProxyPassword" + place + " is no stored password"),
            std::string::npos)
      << err;
  EXPECT_EQ(panel->Settings.MaxLogTime, 9);
  const QList<QMessageBox*> boxes = panel->findChildren<QMessageBox*>();
  ASSERT_EQ(boxes.size(), 1);
  const QString text = boxes.front()->text();
  const QString germanPlace = QStringLiteral("“ in HKLM\\") + QString::fromLatin1(SettingsKey);
  EXPECT_TRUE(text.startsWith(QStringLiteral("Einige gespeicherte Einstellungen")))
      << qPrintable(text);
  EXPECT_TRUE(text.contains(QStringLiteral("„ProxyPort") + germanPlace +
                            QStringLiteral(" ist als REG_SZ gespeichert, nicht als REG_DWORD")))
      << qPrintable(text);
  EXPECT_TRUE(text.contains(QStringLiteral("„ProxyPassword") + germanPlace +
                            QStringLiteral(" ist kein gespeichertes Kennwort")))
      << qPrintable(text);
  EXPECT_FALSE(text.contains(QStringLiteral("its default is used"))) << qPrintable(text);
}

// A stored language without its language file is shown in English and said, and the stored
// choice stays: the panel's start stores neither the user's Language nor the scheduler's.
// The same for a skin whose file is not there.
TEST_F(Panel, AStoredChoiceWithoutItsFileIsShownAsTheFallbackAndKept) {
  {
    platform::Registry machine(platform::Hive::LocalMachine);
    ASSERT_TRUE(machine.openKey(ScheduleSettingsKey, true));
    machine.writeString("Language", "00000411");
    machine.writeString("Skin", "Sakura");
    platform::Registry user(platform::Hive::CurrentUser);
    ASSERT_TRUE(user.openKey(UserKey, true));
    user.writeString("Language", "00000411");
    user.writeString("Skin", "Sakura");
  }
  const auto before = kvtest::StoredState();
  ASSERT_TRUE(start());
  EXPECT_EQ(kvtest::StoredDifferences(before, kvtest::StoredState()), "");
  const QList<QMessageBox*> boxes = panel->findChildren<QMessageBox*>();
  ASSERT_EQ(boxes.size(), 1);
  const QString text = boxes.front()->text();
  EXPECT_TRUE(text.contains(
      QStringLiteral("The stored language '00000411' has no language file: the panel is shown in "
                     "English")))
      << qPrintable(text);
  EXPECT_TRUE(text.contains(QStringLiteral("The stored skin 'Sakura' has no skin file")))
      << qPrintable(text);
  const int english = int(panel->Views->LanguageMenu().Ids.indexOf(QStringLiteral("00000409")));
  ASSERT_GE(english, 0);
  for (QAction* item : panel->LanguageItems->actions())
    EXPECT_EQ(item->isChecked(), item->data().toInt() == english + 1) << qPrintable(item->text());
  for (platform::Hive hive : {platform::Hive::CurrentUser, platform::Hive::LocalMachine}) {
    platform::Registry reg(hive);
    ASSERT_TRUE(
        reg.openKeyReadOnly(hive == platform::Hive::CurrentUser ? UserKey : ScheduleSettingsKey));
    EXPECT_EQ(reg.readString("Language"), "00000411");
    EXPECT_EQ(reg.readString("Skin"), "Sakura");
  }
}

TEST_F(Panel, WithoutStoredPositionTheWindowIsCentred) {
  ASSERT_TRUE(start());
  const QSize s = screenSize();
  EXPECT_EQ(panel->pos(), QPoint((s.width() - panel->frameGeometry().width()) / 2,
                                 (s.height() - panel->frameGeometry().height()) / 2));
}

TEST_F(Panel, ShowsItselfHalfASecondAfterTheStart) {
  ASSERT_TRUE(start());
  EXPECT_FALSE(panel->isVisible());
  EXPECT_TRUE(panel->StartTimer->isActive());
  EXPECT_EQ(panel->StartTimer->interval(), 500);
  ASSERT_TRUE(waitFor([&] { return panel->isVisible(); }));
  EXPECT_FALSE(panel->StartTimer->isActive());  // once
}

TEST_F(Panel, TrayAndTrayConfigStartHiddenThenAskForTheTrayClockPage) {
  panel->TrayIcon->TrayAvailable = true;
  QSignalSpy requested(panel.get(), &TKelvanePanel::SettingsDialogRequested);
  ASSERT_TRUE(start({"-TRAY", "-trayconfig"}));
  ASSERT_TRUE(waitFor([&] { return requested.count() > 0; }));
  EXPECT_EQ(requested.takeFirst().at(0).toInt(), 1);
  EXPECT_FALSE(panel->isVisible());
}

TEST_F(Panel, TrayStartWithoutASystemTrayWaitsMinimized) {
  panel->TrayIcon->TrayAvailable = false;
  ASSERT_TRUE(start({"-tray"}));
  // Once the start's half second is over, however long a busy machine makes it.
  ASSERT_TRUE(waitFor([&] { return !panel->StartTimer->isActive(); }, 30000));
  EXPECT_TRUE(panel->isMinimized());
}

TEST_F(Panel, TrayConfigPageIsNotRequestedWhileTheSettingsShow) {
  QWidget settings;
  settings.show();
  panel->SettingsForm = &settings;
  QSignalSpy requested(panel.get(), &TKelvanePanel::SettingsDialogRequested);
  ASSERT_TRUE(start({"-trayconfig"}));
  ASSERT_TRUE(waitFor([&] { return panel->isVisible(); }));
  pump(100);
  EXPECT_EQ(requested.count(), 0);
}

TEST_F(Panel, CloseHidesInTheTrayAndExitEnds) {
  panel->TrayIcon->TrayAvailable = true;
  ASSERT_TRUE(start());
  ASSERT_TRUE(waitFor([&] { return panel->isVisible(); }));
  panel->move(123, 45);

  // The caption's close button or Alt+F4: hidden, still running.
  EXPECT_FALSE(panel->close());
  EXPECT_FALSE(panel->isVisible());
  EXPECT_FALSE(panel->ExitRequested);
  EXPECT_TRUE(winmsg::findWindow(PanelWindowClass).has_value());
  EXPECT_FALSE(readWindowValue("Left").has_value());

  // The tray menu's default item opens it again.
  panel->TrayPopup->defaultAction()->trigger();
  EXPECT_TRUE(panel->isVisible());
  panel->MinimizePopup->trigger();
  EXPECT_FALSE(panel->isVisible());
  panel->TrayOpenPopup->trigger();
  EXPECT_TRUE(panel->isVisible());

  // Exit ends the event loop, keeps the position and lets the next panel start.
  QTimer::singleShot(0, panel.get(), [this] { panel->ExitItem->trigger(); });
  QTimer watchdog;
  watchdog.setSingleShot(true);
  bool timedOut = false;
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    timedOut = true;
    QCoreApplication::quit();
  });
  watchdog.start(5000);
  QApplication::exec();
  EXPECT_FALSE(timedOut);
  EXPECT_TRUE(panel->ExitRequested);
  EXPECT_FALSE(panel->isVisible());
  EXPECT_EQ(readWindowValue("Left"), panel->x());
  EXPECT_EQ(readWindowValue("Top"), panel->y());
  EXPECT_FALSE(panel->InstanceMutex);
  winmsg::NamedMutex next(PanelMutexName);
  EXPECT_TRUE(next.isValid());
  EXPECT_FALSE(next.alreadyExisted());
  EXPECT_FALSE(winmsg::findWindow(PanelWindowClass).has_value());
}

// A place that cannot be kept at the end is said, as the end's other faults are: the user's
// hive that refuses the key names itself.
TEST_F(Panel, APlaceThatCannotBeKeptIsSaid) {
  ASSERT_TRUE(start());
  // A folder where the user's hive belongs: nothing can be stored there.
  const std::string hive = platform::userHivePath();
  std::filesystem::remove_all(hive);
  ASSERT_TRUE(std::filesystem::create_directories(hive));
  static std::vector<std::string> warnings;
  warnings.clear();
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtWarningMsg) warnings.push_back(text.toStdString());
      });
  panel->ExitRequested = true;
  const bool ended = panel->FormCloseQuery();
  qInstallMessageHandler(previous);
  EXPECT_TRUE(ended);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("KelvaneCfg: ", 0), 0u) << warnings[0];
  EXPECT_NE(warnings[0].find(hive), std::string::npos) << warnings[0];
}

TEST_F(Panel, ExitFromTheTrayEndsWhileTheWindowIsHidden) {
  panel->TrayIcon->TrayAvailable = true;
  ASSERT_TRUE(start({"-tray"}));
  pump(700);
  ASSERT_FALSE(panel->isVisible());
  QTimer::singleShot(0, panel.get(), [this] { panel->TrayExitPopup->trigger(); });
  // The watchdog belongs to this test: a timer left behind would fire into a later test's loop
  // and write to this frame after it is gone.
  QTimer watchdog;
  watchdog.setSingleShot(true);
  bool timedOut = false;
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    timedOut = true;
    QCoreApplication::quit();
  });
  watchdog.start(5000);
  QApplication::exec();
  EXPECT_FALSE(timedOut);
  EXPECT_FALSE(panel->InstanceMutex);
  EXPECT_TRUE(readWindowValue("Top").has_value());
}

TEST_F(Panel, CloseWithoutASystemTrayMinimizes) {
  panel->TrayIcon->TrayAvailable = false;
  ASSERT_TRUE(start());
  ASSERT_TRUE(waitFor([&] { return panel->isVisible(); }));
  EXPECT_FALSE(panel->close());
  EXPECT_TRUE(panel->isVisible());
  EXPECT_TRUE(panel->isMinimized());
  panel->TrayOpenPopup->trigger();
  EXPECT_FALSE(panel->isMinimized());
}

TEST_F(Panel, SessionEndLetsTheNextCloseEndTheProgram) {
  ASSERT_TRUE(start());
  winmsg::Message m;
  m.msg = winmsg::WM_QUERYENDSESSION;
  EXPECT_EQ(panel->Dispatch(m), 1);
  EXPECT_TRUE(panel->ExitRequested);
  EXPECT_TRUE(panel->close());
  EXPECT_TRUE(readWindowValue("Left").has_value());
}

TEST_F(Panel, SecondStartActivatesTheFirstAndEnds) {
  panel->TrayIcon->TrayAvailable = true;
  QSignalSpy requested(panel.get(), &TKelvanePanel::SettingsDialogRequested);
  ASSERT_TRUE(start({"-tray"}));
  pump(700);
  ASSERT_FALSE(panel->isVisible());

  EXPECT_EQ(runSecondPanel({}), 0);
  ASSERT_TRUE(waitFor([&] { return panel->isVisible(); }));
  pump(700);
  EXPECT_EQ(requested.count(), 0);

  panel->CloseBtnClick();
  ASSERT_FALSE(panel->isVisible());
  EXPECT_EQ(runSecondPanel({"-TrayConfig"}), 0);
  ASSERT_TRUE(waitFor([&] { return panel->isVisible(); }));
  EXPECT_FALSE(panel->StartInTray);
  EXPECT_TRUE(panel->OpenTrayConfig);
  ASSERT_TRUE(waitFor([&] { return requested.count() > 0; }));
  EXPECT_EQ(requested.takeFirst().at(0).toInt(), 1);
  // Still the only panel.
  EXPECT_EQ(winmsg::windows().size(), 1u);
}

TEST_F(Panel, APanelThatDiedDoesNotBlockTheNextStart) {
  QProcess first;
  first.setProcessChannelMode(QProcess::ForwardedChannels);
  first.start(panelProgram(), {"-tray"});
  ASSERT_TRUE(first.waitForStarted(5000));
  ASSERT_TRUE(waitFor([] { return winmsg::findWindow(PanelWindowClass).has_value(); }, 20000));
  ::kill(first.processId(), SIGKILL);
  first.waitForFinished(5000);

  EXPECT_TRUE(start());
  EXPECT_TRUE(panel->InstanceMutex);
  const auto w = winmsg::findWindow(PanelWindowClass);
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->pid, int(QCoreApplication::applicationPid()));
}

TEST_F(Panel, HasEveryControlAndMenuItem) {
  const char* widgets[] = {
      "MainMenuBar",       "ToolBar",           "UpdateBtn",         "ServiceStartBtn",
      "ServiceStopBtn",    "OptionBtn",         "MainPanel",         "LocalPanel",
      "LocalDayDisplay",   "LocalDateDisplay",  "LocalTimeDisplay",  "LocalDaylightLabel",
      "LocalSyncLabel",    "LocalHideBtn",      "ServerPanel",       "ServerDayDisplay",
      "ServerDateDisplay", "ServerTimeDisplay", "ServerActiveLabel", "ServerErrorLabel",
      "ServerHideBtn",     "DiffPanel",         "DiffSyncDisplay",   "DiffDisplay",
      "DiffUnitDisplay",   "DiffSyncLabel",     "DiffApproxLabel",   "DiffMinLabel",
      "DiffMaxLabel",      "DiffHideBtn",       "StatusPanel",       "StatusPanel1",
      "StatusPanel2",      "TrayPopup",         "ViewPopup",         "SystemPopup"};
  for (const char* name : widgets) EXPECT_NE(panel->findChild<QWidget*>(name), nullptr) << name;
  const char* actions[] = {"UpdateItem",
                           "SyncItem",
                           "OptionItem",
                           "ExitItem",
                           "ServiceStartItem",
                           "ServiceStopItem",
                           "ViewMenuItem",
                           "ViewToolbarItem",
                           "ViewStatusbarItem",
                           "ViewLocalItem",
                           "ViewServerItem",
                           "ViewDiffItem",
                           "ExtrasWorldClockItem",
                           "ExtrasScheduleItem",
                           "ExtrasClientItem",
                           "HelpTopicItem",
                           "HelpSearchItem",
                           "HelpWebsiteItem",
                           "AboutItem",
                           "TrayOpenPopup",
                           "TrayWorldClockPopup",
                           "TraySchedulePopup",
                           "TrayServiceStartPopup",
                           "TrayServiceStopPopup",
                           "TrayUpdatePopup",
                           "TraySyncPopup",
                           "TrayExitPopup",
                           "ViewMenuPopup",
                           "ViewToolbarPopup",
                           "ViewStatusbarPopup",
                           "ViewLocalPopup",
                           "ViewServerPopup",
                           "ViewDiffPopup",
                           "MinimizePopup",
                           "ClosePopup"};
  for (const char* name : actions) EXPECT_NE(panel->findChild<QAction*>(name), nullptr) << name;
  for (const char* name : {"LocalTimer", "StartTimer", "ServerTimer"})
    EXPECT_NE(panel->findChild<QTimer*>(name), nullptr) << name;
  EXPECT_EQ(panel->LocalTimer->interval(), 500);
  EXPECT_TRUE(panel->LocalTimer->isActive());
  EXPECT_EQ(panel->ServerTimer->interval(), 2000);
  EXPECT_FALSE(panel->ServerTimer->isActive());
  EXPECT_TRUE(panel->Language->Primary);
  EXPECT_EQ(panel->objectName(), "KelvanePanel");
  EXPECT_EQ(panel->windowTitle(), "Kelvane");
  // Commands that need the running service wait for it.
  for (QWidget* w :
       {static_cast<QWidget*>(panel->UpdateBtn), static_cast<QWidget*>(panel->ServiceStartBtn),
        static_cast<QWidget*>(panel->ServiceStopBtn)})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  // The settings dialog and the About box open only where one answers.
  EXPECT_FALSE(panel->OptionBtn->isEnabled());
  EXPECT_FALSE(panel->OptionItem->isEnabled());
  EXPECT_FALSE(panel->AboutItem->isEnabled());
  QObject dialog;
  QObject::connect(panel.get(), &TKelvanePanel::SettingsDialogRequested, &dialog, [] {});
  EXPECT_TRUE(panel->OptionBtn->isEnabled());
  EXPECT_TRUE(panel->OptionItem->isEnabled());
  EXPECT_FALSE(panel->DiffSyncDisplay->isVisibleTo(panel.get()));
  EXPECT_EQ(panel->TrayPopup->defaultAction(), panel->TrayOpenPopup);
  EXPECT_EQ(panel->StatusPanel1->textFormat(), Qt::PlainText);
  EXPECT_EQ(panel->StatusPanel2->textFormat(), Qt::PlainText);
}

TEST_F(Panel, ExtrasShowOnlyForProgramsThatArePresent) {
  // The test programs' folder has none of the Extras programs.
  ASSERT_TRUE(start());
  EXPECT_FALSE(panel->ExtrasMenu->menuAction()->isVisible());
  EXPECT_FALSE(panel->ExtrasWorldClockItem->isVisible());
  EXPECT_FALSE(panel->TrayWorldClockPopup->isVisible());
  EXPECT_FALSE(panel->TraySchedulePopup->isVisible());
  EXPECT_FALSE(panel->TrayExtrasSeparator->isVisible());
}

// The window starts with the panel's own texts, in the table's order, and every key its
// sources ask for by name has a text there: the built-in table holds every English text.
TEST_F(Panel, BuiltInStringTableHoldsThePanelTextsAndEveryKeyThePanelReads) {
  const TAStringTable& table = *panel->StringTable;
  QStringList lines;
  for (std::size_t i = 0; i < kPanelStringTableCount; ++i) {
    const TPanelText& row = kPanelStringTable[i];
    EXPECT_NE(row.text[0], '\0') << row.key;
    lines << QString::fromUtf8(row.key) + "=" + QString::fromUtf8(row.text);
    EXPECT_EQ(table.Values(row.key).toStdString(), row.text) << row.key;
  }
  EXPECT_EQ(table.Count(), int(kPanelStringTableCount));
  // The lines stand in the table's order whatever order they were written in.
  TAStringTable sorted;
  sorted.SetStrings(lines);
  EXPECT_EQ(table.Data(), sorted.Data());
  // The keys the panel's sources name in a Text("...") or Values("...") call.
  int asked = 0;
  for (const auto& e :
       std::filesystem::recursive_directory_iterator(kvtest::sourceDir() + "/panel")) {
    const std::string ext = e.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string source((std::istreambuf_iterator<char>(in)), {});
    for (const std::string call : {"Text(\"", "Values(\""}) {
      for (size_t at = source.find(call); at != std::string::npos; at = source.find(call, at + 1)) {
        const size_t from = at + call.size();
        size_t to = from;
        while (to < source.size() &&
               (std::isupper(static_cast<unsigned char>(source[to])) ||
                std::isdigit(static_cast<unsigned char>(source[to])) || source[to] == '_'))
          ++to;
        if (to == from || source.compare(to, 2, "\")") != 0) continue;
        const std::string key = source.substr(from, to - from);
        ++asked;
        EXPECT_FALSE(table.Values(QString::fromStdString(key)).isEmpty())
            << e.path().string() << ": " << key;
      }
    }
  }
  EXPECT_GT(asked, 30);
}

TEST_F(Panel, ShippedLanguageFilesFitTheWindow) {
  const std::string folder = kvtest::sourceDir() + "/data/Language/";
  for (const char* name : {"00000409.ini", "00000407.ini"}) {
    platform::IniFile ini(folder + name);
    const auto keys = ini.keys("KelvanePanel");
    EXPECT_GT(keys.size(), 50u) << name;
    for (const std::string& key : keys) {
      if (key == "Caption") continue;
      QString component = QString::fromStdString(key);
      if (component.endsWith(".Hint")) component.chop(5);
      EXPECT_NE(panel->findChild<QObject*>(component), nullptr) << name << ": " << key;
    }
    // A table section replaces the whole table: it must carry every text the panel reads.
    QStringList needed;
    for (const QString& line : panel->StringTable->Data()) needed << line.section('=', 0, 0);
    needed << "DELETE_FAILED"
           << "TRAY_LAYOUT1"
           << "TRAY_LAYOUT2"
           << "TRAY_LAYOUT3";
    for (const QString& key : needed)
      EXPECT_FALSE(ini.readString("KelvanePanel.StringTable.Strings", key.toStdString()).empty())
          << name << ": " << key.toStdString();
  }

  panel->Language->SetFileName(
      QString::fromStdString(kvtest::binaryDir() + "/bin/Language/00000407.ini"));
  EXPECT_EQ(panel->OptionBtn->text(), "Einstellungen");
  EXPECT_EQ(panel->ExitItem->text(), "&Beenden");
  EXPECT_EQ(panel->LocalPanel->title(), "Lokale Zeit");
  EXPECT_EQ(panel->StringTable->Values("SERVICE_STOPPED"), "Der Dienst wurde beendet");
  panel->Language->SetFileName(
      QString::fromStdString(kvtest::binaryDir() + "/bin/Language/00000409.ini"));
  EXPECT_EQ(panel->OptionBtn->text(), "Settings");
  EXPECT_EQ(panel->ExitItem->text(), "E&xit");
  EXPECT_EQ(panel->StringTable->Values("MSG_TIMEOUT"), "The server has timed out");
}

}  // namespace
