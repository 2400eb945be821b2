// The panel's views and menus: which panels and bars show and the window's size, view options
// that keep what other programs saved, the Language and Skin menus, hints in the status bar,
// help, the keyboard shortcuts (Ctrl keys only in the main window), the autostart entries,
// the tray clock and failures that are shown.
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QActionGroup>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QStatusTipEvent>
#include <QStyleOptionMenuItem>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "components/controls/ADigitalDisplay.h"
#include "components/language/ASimpleLanguage.h"
#include "components/language/AStringTable.h"
#include "panel/common/ProductWebsite.h"
#include "panel/skinpack/SkinPack.h"
#include "platform/autostart/autostart.h"
#include "platform/clock/clock.h"
#include "platform/core/paths.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"
#include "settings/AKelvaneSettings.h"
#include "tests/harness/machine_hive.h"
#include "tests/panel/panel_fixture.h"

namespace {

namespace winmsg = platform::winmsg;
using paneltest::PanelFixture;
using paneltest::pump;
using paneltest::waitFor;

std::optional<int32_t> storedInteger(const char* name) {
  platform::Registry reg(platform::Hive::LocalMachine);
  if (!reg.openKeyReadOnly(SettingsKey) || !reg.valueExists(name)) return std::nullopt;
  return reg.readInteger(name);
}

std::string storedUserString(const char* name) {
  platform::Registry reg(platform::Hive::CurrentUser);
  if (!reg.openKeyReadOnly(UserKey)) return {};
  return reg.readString(name);
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

QList<QMessageBox*> messageBoxes(QWidget* owner) {
  return owner->findChildren<QMessageBox*>();
}

class PanelViews : public PanelFixture {
 protected:
  void SetUp() override {
    PanelFixture::SetUp();
    ASSERT_TRUE(start());
  }
  QString bin() const { return QString::fromStdString(platform::programDir()); }
  // The stage has no service installed: the state poll would read it stopped at its next
  // tick, which a loaded machine brings in the middle of a step.
  void pretendServiceRunning() {
    panel->StatePollTimer->stop();
    panel->ServiceControl->ServiceRunning = true;
    panel->Views->UpdateView();
  }
};

TEST_F(PanelViews, HidingPanelsAndBarsShrinksTheWindow) {
  const int full = panel->height();
  const int menu = panel->MainMenuBar->height();
  EXPECT_EQ(panel->width(), 475);
  EXPECT_EQ(full, menu + 25 + 97 + 88 + 112 + 21);
  EXPECT_EQ(panel->ToolBar->y(), menu);
  EXPECT_EQ(panel->ServerPanel->y(), 97);

  panel->LocalHideBtn->click();
  EXPECT_TRUE(panel->LocalPanel->isHidden());
  EXPECT_FALSE(panel->ViewLocalItem->isChecked());
  EXPECT_FALSE(panel->ViewLocalPopup->isChecked());
  EXPECT_EQ(panel->ServerPanel->y(), 0);
  EXPECT_EQ(panel->DiffPanel->y(), 88);
  EXPECT_EQ(panel->height(), full - 97);

  panel->ServerHideBtn->click();
  panel->DiffHideBtn->click();
  EXPECT_EQ(panel->MainPanel->height(), 0);
  EXPECT_EQ(panel->height(), menu + 25 + 21);

  panel->ViewMenuPopup->trigger();
  EXPECT_TRUE(panel->MainMenuBar->isHidden());
  EXPECT_EQ(panel->ToolBar->y(), 0);
  panel->ViewStatusbarItem->trigger();
  EXPECT_EQ(panel->height(), 25);
  EXPECT_FALSE(panel->ViewStatusbarPopup->isChecked());

  // Every item shows its part again, in its place.
  for (QAction* a : {panel->ViewMenuItem, panel->ViewStatusbarPopup, panel->ViewLocalItem,
                     panel->ViewServerPopup, panel->ViewDiffItem})
    a->trigger();
  EXPECT_EQ(panel->height(), full);
  EXPECT_EQ(panel->DiffPanel->y(), 97 + 88);
  for (QAction* a : {panel->ViewMenuItem, panel->ViewToolbarItem, panel->ViewStatusbarItem,
                     panel->ViewLocalItem, panel->ViewServerItem, panel->ViewDiffItem})
    EXPECT_TRUE(a->isChecked()) << a->objectName().toStdString();

  // The view is stored: a new panel opens as this one was left.
  panel->ViewServerItem->trigger();
  TAKelvaneSettings stored;
  stored.Load();
  EXPECT_FALSE(stored.Flags.test(fViewServerTime));
  EXPECT_TRUE(stored.Flags.test(fViewLocalTime));
}

// Hiding part after part leaves the last one: its item and the hide buttons are greyed, and
// the window keeps a height. Its own context menu and the tray menu still carry the View
// items that bring the other parts back.
TEST_F(PanelViews, TheLastVisiblePartCannotBeHidden) {
  for (QAction* a : {panel->ViewMenuItem, panel->ViewToolbarItem, panel->ViewStatusbarItem,
                     panel->ViewLocalItem, panel->ViewServerItem})
    a->trigger();
  ASSERT_FALSE(panel->DiffPanel->isHidden());
  EXPECT_FALSE(panel->ViewDiffItem->isEnabled());
  EXPECT_FALSE(panel->ViewDiffPopup->isEnabled());
  EXPECT_FALSE(panel->DiffHideBtn->isEnabled());
  panel->ViewDiffItem->trigger();
  panel->Views->ViewOptions().DiffHideBtnClick();
  EXPECT_FALSE(panel->DiffPanel->isHidden());
  EXPECT_GT(panel->height(), 0);
  EXPECT_TRUE(panel->ViewLocalItem->isEnabled()) << "hidden parts can come back";

  // The window's own context menu is the view menu.
  EXPECT_EQ(panel->contextMenuPolicy(), Qt::CustomContextMenu);
  emit panel->customContextMenuRequested(QPoint(1, 1));
  EXPECT_TRUE(waitFor([&] { return panel->ViewPopup->isVisible(); }, 2000));
  panel->ViewPopup->hide();

  // The tray menu holds the same items under View.
  ASSERT_NE(panel->TrayViewPopup, nullptr);
  EXPECT_TRUE(panel->TrayPopup->actions().contains(panel->TrayViewPopup->menuAction()));
  const QList<QAction*> items = panel->TrayViewPopup->actions();
  for (QAction* a : {panel->ViewMenuPopup, panel->ViewToolbarPopup, panel->ViewStatusbarPopup,
                     panel->ViewLocalPopup, panel->ViewServerPopup, panel->ViewDiffPopup})
    EXPECT_TRUE(items.contains(a)) << a->objectName().toStdString();
  panel->ViewMenuPopup->trigger();
  panel->ViewLocalPopup->trigger();
  EXPECT_FALSE(panel->MainMenuBar->isHidden());
  EXPECT_EQ(panel->height(), panel->MainMenuBar->height() + 97 + 112);
  EXPECT_TRUE(panel->ViewDiffItem->isEnabled());
}

// Views stored with nothing shown (by an older panel, or by hand) open with the local time.
TEST_F(PanelViews, AStartWithNothingShownShowsTheLocalTime) {
  panel->ExitRequested = true;
  panel->close();
  panel.reset();
  TAKelvaneSettings s;
  s.Load();
  for (TAKelvaneFlag f :
       {fViewMenu, fViewToolbar, fViewStatusbar, fViewLocalTime, fViewServerTime, fViewTimeDiff})
    s.Flags.reset(f);
  ASSERT_TRUE(s.Save());
  panel = std::make_unique<TKelvanePanel>();
  ASSERT_TRUE(start());
  panel->show();
  EXPECT_FALSE(panel->LocalPanel->isHidden());
  EXPECT_GT(panel->height(), 0);
  EXPECT_FALSE(panel->ViewLocalItem->isEnabled());
}

// Each user has a view of their own: what one hides stays shown for another, whose view
// comes from the machine's settings as long as they have stored none. Two users share the
// machine hive of the stage and have a per-user hive each.
TEST_F(PanelViews, EachUserKeepsTheirOwnView) {
  const std::string rootA = platform::stageRoot();
  const std::string rootB = stage.dir() + "/userB";
  ASSERT_TRUE(platform::forceDirectories(rootB));
  ASSERT_EQ(symlink((rootA + "/machine.db").c_str(), (rootB + "/machine.db").c_str()), 0);
  auto reopenAs = [&](const std::string& root) {
    panel->ExitRequested = true;
    panel->close();
    panel.reset();
    setenv("KELVANE_ROOT", root.c_str(), 1);
    panel = std::make_unique<TKelvanePanel>();
    return start();
  };
  struct Shown {
    bool menu, toolbar, statusbar, local, server, diff;
  };
  auto shown = [&] {
    return Shown{!panel->MainMenuBar->isHidden(), !panel->ToolBar->isHidden(),
                 !panel->StatusPanel->isHidden(), !panel->LocalPanel->isHidden(),
                 !panel->ServerPanel->isHidden(), !panel->DiffPanel->isHidden()};
  };
  auto expectShown = [&](const char* who, Shown want) {
    const Shown got = shown();
    EXPECT_EQ(got.menu, want.menu) << who;
    EXPECT_EQ(got.toolbar, want.toolbar) << who;
    EXPECT_EQ(got.statusbar, want.statusbar) << who;
    EXPECT_EQ(got.local, want.local) << who;
    EXPECT_EQ(got.server, want.server) << who;
    EXPECT_EQ(got.diff, want.diff) << who;
  };

  // User A hides the server time and the tool bar, and applies the settings dialog.
  panel->ViewServerItem->trigger();
  panel->ViewToolbarPopup->trigger();
  ASSERT_TRUE(panel->ServiceControl->ApplySettings());

  // User B, who never chose, sees everything, and hides the difference.
  ASSERT_TRUE(reopenAs(rootB));
  expectShown("B at first", {true, true, true, true, true, true});
  panel->DiffHideBtn->click();
  EXPECT_TRUE(panel->DiffPanel->isHidden());

  // A finds their own view again, untouched by B's.
  ASSERT_TRUE(reopenAs(rootA));
  expectShown("A again", {true, false, true, true, false, true});

  // A user with no view of their own still gets the machine's stored view (as older
  // settings hold it).
  {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(SettingsKey, true));
    reg.writeInteger("Options", reg.readInteger("Options") & ~0x800);  // no status bar
  }
  const std::string rootC = stage.dir() + "/userC";
  ASSERT_TRUE(platform::forceDirectories(rootC));
  ASSERT_EQ(symlink((rootA + "/machine.db").c_str(), (rootC + "/machine.db").c_str()), 0);
  ASSERT_TRUE(reopenAs(rootC));
  expectShown("C from the machine", {true, true, false, true, true, true});
  ASSERT_TRUE(reopenAs(rootB));
  expectShown("B again", {true, true, true, true, true, false});
  setenv("KELVANE_ROOT", rootA.c_str(), 1);
}

// Once a skin file is chosen, the Skin menu's first item brings the built-in skin back and
// stores it as the choice.
TEST_F(PanelViews, BuiltInSkinCanBeChosenAgain) {
  EXPECT_TRUE(panel->SkinDefaultItem->isChecked());
  panel->SkinItems->actions()[1]->trigger();  // Graphite
  EXPECT_FALSE(panel->SkinDefaultItem->isChecked());
  EXPECT_EQ(storedUserString("Skin"), "Graphite");

  panel->SkinDefaultItem->trigger();
  EXPECT_TRUE(panel->SkinData->FileName().isEmpty());
  EXPECT_EQ(panel->SkinData->StyleSheet(), TbsSkinData::BuiltInStyleSheet());
  EXPECT_TRUE(panel->SkinDefaultItem->isChecked());
  for (QAction* a : panel->SkinItems->actions()) EXPECT_FALSE(a->isChecked());
  EXPECT_EQ(storedUserString("Skin"), "");
  EXPECT_EQ(panel->LocalPanel->SkinTextColor(), QColor(0x84, 0xe1, 0xff));
  for (TADigitalDisplay* d : panel->findChildren<TADigitalDisplay*>())
    EXPECT_EQ(d->DigitColor(), QColor(0x84, 0xe1, 0xff)) << d->objectName().toStdString();
}

TEST_F(PanelViews, EveryViewChangeSavesAllSettings) {
  const int32_t before = storedInteger(SaveCountValue).value_or(0);
  panel->ViewToolbarItem->trigger();
  panel->ViewToolbarItem->trigger();
  EXPECT_EQ(storedInteger(SaveCountValue).value_or(0), before + 2);
  EXPECT_FALSE(panel->ToolBar->isHidden());
  EXPECT_TRUE(storedInteger("TimeStamp").has_value());
}

TEST_F(PanelViews, ViewChangeKeepsWhatAnotherProgramSaved) {
  {
    TAKelvaneSettings other;
    other.Load();
    other.MaxLogTime = 9;
    other.HostList = {"ntp.example.org=0", "time.example.net=1"};
    other.Flags.set(fServerMode);
    ASSERT_TRUE(other.Save());
  }
  panel->ViewDiffItem->trigger();
  TAKelvaneSettings stored;
  stored.Load();
  EXPECT_EQ(stored.MaxLogTime, 9);
  EXPECT_EQ(stored.HostList.size(), 2u);
  EXPECT_TRUE(stored.Flags.test(fServerMode));
  EXPECT_FALSE(stored.Flags.test(fViewTimeDiff));
  EXPECT_EQ(panel->Settings.MaxLogTime, 9) << "the panel works on from what is stored";
  EXPECT_TRUE(messageBoxes(panel.get()).isEmpty());
}

TEST_F(PanelViews, FailuresAreShown) {
  // Another program stored a value the settings cannot use (a password the cipher cannot
  // read): the view change is saved, and the value stays as it was stored.
  {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(SettingsKey, true));
    reg.writeString("ProxyPassword", "no$good");
    reg.writeInteger(SaveCountValue, storedInteger(SaveCountValue).value_or(0) + 1);
  }
  const int32_t count = storedInteger(SaveCountValue).value_or(0);
  panel->ViewToolbarItem->trigger();
  EXPECT_EQ(storedInteger(SaveCountValue).value_or(0), count + 1);
  {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKeyReadOnly(SettingsKey));
    EXPECT_EQ(reg.readString("ProxyPassword"), "no$good");
  }
  EXPECT_TRUE(messageBoxes(panel.get()).isEmpty());

  // A request that cannot reach the service says so instead of "Connecting to server...".
  pretendServiceRunning();
  // The machine's settings now live in a file that is no database.
  const std::string brokenRoot = stage.dir() + "/broken";
  ASSERT_TRUE(platform::forceDirectories(brokenRoot));
  setenv("KELVANE_ROOT", brokenRoot.c_str(), 1);
  const std::string hive = platform::machineHivePath();
  {
    std::ofstream broken(hive);
    broken << "this is no hive";
  }
  panel->UpdateBtn->click();
  const QString error = panel->StringTable->Values("UPDATE_ERROR");
  EXPECT_EQ(panel->StatusPanel2->text(), "  " + error);
  EXPECT_TRUE(panel->UpdateBtn->isEnabled()) << "nothing was asked, so nothing waits";
  ASSERT_EQ(messageBoxes(panel.get()).size(), 1);
  EXPECT_EQ(messageBoxes(panel.get())[0]->text(), error);
  EXPECT_EQ(readAll(hive), "this is no hive");

  // So does a save that cannot be written.
  delete messageBoxes(panel.get())[0];
  EXPECT_FALSE(panel->ServiceControl->ApplySettings());
  ASSERT_EQ(messageBoxes(panel.get()).size(), 1);
  EXPECT_TRUE(
      messageBoxes(panel.get())[0]->text().startsWith(panel->StringTable->Values("SAVE_ERROR")));
}

TEST_F(PanelViews, RequestsDisableTheCommandsUntilTheNextResult) {
  pretendServiceRunning();
  QList<QObject*> commands = {panel->UpdateBtn, panel->UpdateItem, panel->TrayUpdatePopup,
                              panel->SyncItem, panel->TraySyncPopup};
  auto enabled = [&](QObject* o) {
    if (auto* a = qobject_cast<QAction*>(o)) return a->isEnabled();
    return static_cast<QWidget*>(o)->isEnabled();
  };
  for (QObject* o : commands) EXPECT_TRUE(enabled(o));
  panel->TraySyncPopup->trigger();
  EXPECT_EQ(storedInteger("MustUpdate"), 2);
  EXPECT_EQ(panel->StatusPanel2->text(), "  " + panel->StringTable->Values("MSG_CONNECTING"));
  for (QObject* o : commands) EXPECT_FALSE(enabled(o)) << o->objectName().toStdString();
  paneltest::Record ok;
  ok.dateTime = platform::unixMsToDateTime(platform::nowUtcMs());
  ASSERT_TRUE(send(ok));
  for (QObject* o : commands) EXPECT_TRUE(enabled(o)) << o->objectName().toStdString();
  panel->UpdateItem->trigger();
  EXPECT_EQ(storedInteger("MustUpdate"), 1);
}

TEST_F(PanelViews, CtrlKeysBelongToTheMainWindow) {
  // Half a second after its start the panel shows its window once more, which activates it:
  // that has to be over before another window takes the focus, or it takes the focus back.
  QTRY_VERIFY_WITH_TIMEOUT(!panel->StartTimer->isActive(), 30000);
  panel->TrayIcon->ShowMainForm();
  panel->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get(), 30000));
  QTest::keyClick(panel.get(), Qt::Key_U, Qt::ControlModifier);
  EXPECT_EQ(storedInteger("MustUpdate"), 1);
  QTest::keyClick(panel.get(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(storedInteger("MustUpdate"), 2);
  {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(SettingsKey, false));
    reg.deleteValue("MustUpdate");
  }

  // In an edit box of another window Ctrl+A selects the text; it never sets the clock.
  QLineEdit other;
  other.setText("some text");
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other, 30000));
  QTest::keyClick(&other, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&other, Qt::Key_U, Qt::ControlModifier);
  EXPECT_FALSE(storedInteger("MustUpdate").has_value());
  EXPECT_EQ(other.selectedText(), "some text");

  // F1 opens help from any window.
  QTest::keyClick(&other, Qt::Key_F1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].fragment(), "MainWindow");

  // Ctrl+M puts the main window into the tray.
  panel->TrayIcon->TrayAvailable = true;
  panel->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get(), 30000));
  QTest::keyClick(panel.get(), Qt::Key_M, Qt::ControlModifier);
  EXPECT_FALSE(panel->isVisible());
}

TEST_F(PanelViews, HelpOpensThePagesOfTheLanguage) {
  const QString english = bin() + "/Help/00000409/index.html";
  EXPECT_EQ(panel->Views->LanguageMenu().HelpFile, english);
  panel->HelpTopicItem->trigger();
  panel->HelpSearchItem->trigger();
  panel->HelpWebsiteItem->trigger();
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(english));
  EXPECT_EQ(opened[1].toLocalFile(), english);
  EXPECT_EQ(opened[1].fragment(), "index");
  EXPECT_EQ(opened[2], QUrl(QString::fromLatin1(ProductWebsite)));

  // F1 names what is in front: a page of the settings, or of the server list.
  QWidget settings, hosts;
  panel->SettingsForm = &settings;
  panel->HostForm = &hosts;
  struct Case {
    bool settingsShown;
    int settingsPage;
    bool hostsShown;
    int hostsPage;
    const char* keyword;
  };
  const Case cases[] = {
      {false, 0, false, 0, "MainWindow"},  {true, 0, false, 0, "GeneralSettings"},
      {true, 1, false, 0, "TrayClock"},    {true, 4, false, 0, "Synchronization"},
      {true, 8, false, 0, "ServerMode"},   {true, 9, false, 0, "MainWindow"},
      {false, 0, true, 0, "SelectServer"}, {false, 0, true, 1, "TestServer"},
      {true, 7, true, 0, "SelectServer"},  {true, 7, true, 2, "TestServer"},
  };
  for (const Case& c : cases) {
    settings.setProperty("ActivePageIndex", c.settingsPage);
    hosts.setProperty("ActivePageIndex", c.hostsPage);
    settings.setVisible(c.settingsShown);
    hosts.setVisible(c.hostsShown);
    EXPECT_EQ(panel->Views->Help().HelpKeyword(), c.keyword)
        << c.settingsPage << "/" << c.hostsPage;
  }
  opened.clear();
  EXPECT_TRUE(panel->Views->Help().AppEventsShortCut(Qt::Key_F1, Qt::NoModifier));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].fragment(), "TestServer");
  EXPECT_FALSE(panel->Views->Help().AppEventsShortCut(Qt::Key_S, Qt::NoModifier));

  // German help with the German language; a language without help keeps the last help.
  panel->Views->LanguageMenu().SetLanguage("00000407", -1);
  EXPECT_EQ(panel->Views->LanguageMenu().HelpFile, bin() + "/Help/00000407/index.html");
}

// Help and the web site, when no web browser can open them, say so in a box, in the chosen
// language.
TEST_F(PanelViews, HelpWithoutABrowserSaysSo) {
  const struct {
    const char* command;
    void (TPanelHelp::*click)();
    const char* text;
  } commands[] = {
      {"Help Contents", &TPanelHelp::HelpTopicItemClick, "HELP_FAILED"},
      {"Kelvane on the Web", &TPanelHelp::HelpWebsiteItemClick, "WEBSITE_FAILED"},
  };
  for (const char* id : {"00000409", "00000407"}) {
    panel->Views->LanguageMenu().SetLanguage(id, -1);
    panel->OpenUrl = [](const QUrl&) { return false; };
    for (const auto& c : commands) {
      (panel->Views->Help().*c.click)();
      QMessageBox* box = nullptr;
      for (QMessageBox* b : panel->findChildren<QMessageBox*>())
        if (b->isVisible()) box = b;
      ASSERT_NE(box, nullptr) << id << ": a failed " << c.command << " says nothing";
      EXPECT_EQ(box->text(), panel->StringTable->Values(c.text)) << id << ' ' << c.command;
      EXPECT_FALSE(box->text().isEmpty()) << id << ' ' << c.command;
      box->close();
      QCoreApplication::processEvents();
    }
  }
}

// Help whose pages were not installed opens nothing: each way to it says so in a box, in the
// chosen language, and nothing is handed to a browser.
TEST_F(PanelViews, HelpWithoutItsPagesSaysSo) {
  const struct {
    const char* way;
    std::function<void(TKelvanePanel&)> ask;
  } ways[] = {
      {"Help Contents", [](TKelvanePanel& p) { p.HelpTopicItem->trigger(); }},
      {"Search for Help", [](TKelvanePanel& p) { p.HelpSearchItem->trigger(); }},
      {"F1",
       [](TKelvanePanel& p) { p.Views->Help().AppEventsShortCut(Qt::Key_F1, Qt::NoModifier); }},
  };
  for (const char* id : {"00000409", "00000407"}) {
    panel->Views->LanguageMenu().SetLanguage(id, -1);
    panel->Views->LanguageMenu().HelpFile.clear();
    opened.clear();
    for (const auto& w : ways) {
      w.ask(*panel);
      QMessageBox* box = nullptr;
      for (QMessageBox* b : panel->findChildren<QMessageBox*>())
        if (b->isVisible()) box = b;
      ASSERT_NE(box, nullptr) << id << ": " << w.way << " without help pages says nothing";
      EXPECT_EQ(box->text(), panel->StringTable->Values("HELP_MISSING")) << id << ' ' << w.way;
      EXPECT_FALSE(box->text().isEmpty()) << id << ' ' << w.way;
      box->close();
      QCoreApplication::processEvents();
    }
    EXPECT_TRUE(opened.empty()) << id;
  }
}

namespace {

// The mark a menu draws beside an item, as the menu hands the item to the style.
QStyleOptionMenuItem::CheckType markOf(QMenu* menu, QAction* item) {
  struct Peek : QMenu {
    using QMenu::initStyleOption;
  };
  QStyleOptionMenuItem option;
  (menu->*&Peek::initStyleOption)(&option, item);
  return option.checkType;
}

}  // namespace

// The Language and Skin menus are lists of one choice each: both mark it alike, with the
// radio mark, the built-in skin as much as the skin files, and one item is marked at a time.
TEST_F(PanelViews, LanguageAndSkinMenusMarkTheirOneChoiceAlike) {
  auto expectOneRadioChoice = [](QMenu* menu, const char* when) {
    int choices = 0, marked = 0;
    for (QAction* a : menu->actions()) {
      if (!a->isCheckable() || !a->isVisible()) continue;
      ++choices;
      marked += a->isChecked();
      EXPECT_EQ(markOf(menu, a), QStyleOptionMenuItem::Exclusive)
          << menu->objectName().toStdString() << ": " << a->text().toStdString() << ' ' << when;
    }
    EXPECT_GE(choices, 2) << menu->objectName().toStdString();
    EXPECT_EQ(marked, 1) << menu->objectName().toStdString() << ' ' << when;
  };
  panel->Views->LanguageMenu().SetLanguage("00000407", -1);
  expectOneRadioChoice(panel->LanguageMenu, "at start");
  expectOneRadioChoice(panel->SkinMenu, "at start");
  panel->SkinItems->actions()[1]->trigger();  // Graphite
  expectOneRadioChoice(panel->SkinMenu, "with a skin file");
  panel->SkinDefaultItem->trigger();
  expectOneRadioChoice(panel->SkinMenu, "back on the built-in skin");
  panel->SkinDefaultItem->trigger();  // chosen again: stays the one choice
  expectOneRadioChoice(panel->SkinMenu, "chosen twice");
}

TEST_F(PanelViews, LanguageMenuListsTheLanguageFiles) {
  ASSERT_EQ(panel->Views->LanguageMenu().Ids, QStringList({"00000407", "00000409"}));
  const QList<QAction*> items = panel->LanguageItems->actions();
  ASSERT_EQ(items.size(), 2);
  EXPECT_FALSE(panel->LanguageNoneItem->isVisible());
  EXPECT_EQ(items[0]->data().toInt(), 1);
  EXPECT_EQ(items[1]->data().toInt(), 2);
  // Each language in its own tongue, with a letter of its own for the keyboard.
  EXPECT_EQ(items[0]->text(), "&Deutsch");
  EXPECT_EQ(items[1]->text(), "&English");

  items[0]->trigger();
  EXPECT_EQ(panel->OptionBtn->text(), "Einstellungen");
  EXPECT_EQ(panel->StringTable->Values("SERVICE_STOPPED"), "Der Dienst wurde beendet");
  EXPECT_TRUE(items[0]->isChecked());
  EXPECT_FALSE(items[1]->isChecked());
  EXPECT_EQ(storedUserString("Language"), "00000407");
  EXPECT_TRUE(panel->Language->FileName().endsWith("/Language/00000407.ini"));

  // A stored language without a file: English, and English is stored.
  panel->Views->LanguageMenu().SetLanguage("00000411", -1);
  EXPECT_EQ(panel->OptionBtn->text(), "Settings");
  EXPECT_EQ(storedUserString("Language"), "00000409");
  // Names that would lead out of the folder are no language.
  panel->Views->LanguageMenu().SetLanguage("../Language/00000407", -1);
  EXPECT_EQ(storedUserString("Language"), "00000409");
  // Tags outside the menu do nothing.
  QAction stray;
  stray.setData(3);
  panel->Views->LanguageMenu().LanguageItemClick(&stray);
  stray.setData(0);
  panel->Views->LanguageMenu().LanguageItemClick(&stray);
  EXPECT_EQ(storedUserString("Language"), "00000409");
}

TEST_F(PanelViews, SkinMenuColoursDisplaysAndLabels) {
  ASSERT_EQ(panel->Views->SkinMenu().Names, QStringList({"Daylight", "Graphite"}));
  ASSERT_EQ(panel->SkinItems->actions().size(), 2);
  EXPECT_FALSE(panel->SkinNoneItem->isVisible());

  // One label unlit before the change stays unlit in the new skin's dim colour.
  panel->Display->SetLabelState(panel->DiffMaxLabel, false);
  panel->SkinItems->actions()[1]->trigger();  // Graphite: amber on black
  EXPECT_EQ(storedUserString("Skin"), "Graphite");
  EXPECT_TRUE(panel->SkinItems->actions()[1]->isChecked());
  const QColor amber(0xff, 0xb0, 0x2e);
  EXPECT_EQ(panel->LocalPanel->SkinTextColor(), amber);
  // Unlit is the amber faded towards the black (how far: UnlitLabelsAndToolIcons...).
  const QColor graphiteDim = panel->Display->DimColour;
  EXPECT_NE(graphiteDim, amber);
  EXPECT_LT(graphiteDim.lightness(), amber.lightness());
  for (TADigitalDisplay* d : panel->findChildren<TADigitalDisplay*>())
    EXPECT_EQ(d->DigitColor(), amber) << d->objectName().toStdString();
  EXPECT_EQ(TKelvanePanelDisplay::LabelColour(panel->DiffMaxLabel), graphiteDim);
  EXPECT_EQ(TKelvanePanelDisplay::LabelColour(panel->DiffMinLabel), amber);
  EXPECT_EQ(panel->DiffMaxLabel->palette().color(QPalette::WindowText), graphiteDim);

  // Dark text on a light display: lighter for unlit labels.
  panel->Views->SkinMenu().SetSkin("Daylight", -1);
  EXPECT_NE(panel->Display->DimColour, graphiteDim);
  EXPECT_GT(panel->Display->DimColour.lightness(), QColor(0x1f, 0x2a, 0x12).lightness());
  EXPECT_EQ(TKelvanePanelDisplay::LabelColour(panel->DiffMaxLabel), panel->Display->DimColour);
  EXPECT_EQ(TKelvanePanelDisplay::LabelColour(panel->DiffMinLabel), QColor(0x1f, 0x2a, 0x12));
  EXPECT_EQ(storedUserString("Skin"), "Daylight");

  // A name not in the menu changes nothing.
  panel->Views->SkinMenu().SetSkin("Missing", -1);
  EXPECT_EQ(storedUserString("Skin"), "Daylight");
  EXPECT_EQ(panel->LocalPanel->SkinTextColor(), QColor(0x1f, 0x2a, 0x12));
  panel->Views->SkinMenu().SetSkin("../Skins/Graphite", -1);
  EXPECT_EQ(storedUserString("Skin"), "Daylight");
}

// ---- what the skins draw

// WCAG's relative luminance and contrast ratio of two colours.
double luminance(QColor c) {
  auto channel = [](double v) {
    v /= 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}
double contrast(QColor a, QColor b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The skins as the View menu offers them: the built-in one and every skin file.
std::vector<std::pair<QString, QAction*>> everySkin(TKelvanePanel& panel) {
  std::vector<std::pair<QString, QAction*>> skins{{"built-in", panel.SkinDefaultItem}};
  for (QAction* a : panel.SkinItems->actions()) skins.emplace_back(a->text(), a);
  return skins;
}

// How far the glyphs of an unlit label stand out from the panel behind them, as drawn: the
// panel is drawn with the label and without it, and each pixel the label changed is set
// against what was there before. The strongest such pixel is the glyphs' own colour.
double drawnContrast(QWidget* label) {
  QWidget* panel = label->parentWidget();
  const QRect r = label->geometry();
  const QImage with = panel->grab(r).toImage().convertToFormat(QImage::Format_RGB32);
  label->hide();
  const QImage without = panel->grab(r).toImage().convertToFormat(QImage::Format_RGB32);
  label->show();
  double best = 1.0;
  for (int y = 0; y < with.height(); ++y)
    for (int x = 0; x < with.width(); ++x)
      best = std::max(best, contrast(QColor(with.pixel(x, y)), QColor(without.pixel(x, y))));
  return best;
}

// Unlit status labels and the tool bar's icons stand out from their background at 3:1 or
// more in every skin, and unlit labels still stand back from lit ones.
TEST_F(PanelViews, UnlitLabelsAndToolIconsAreReadableInEverySkin) {
  panel->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
  for (const auto& [name, item] : everySkin(*panel)) {
    SCOPED_TRACE(name.toStdString());
    item->trigger();
    QCoreApplication::processEvents();
    for (QLabel* label : {panel->LocalDaylightLabel, panel->LocalSyncLabel,
                          panel->ServerActiveLabel, panel->ServerErrorLabel, panel->DiffSyncLabel,
                          panel->DiffApproxLabel, panel->DiffMinLabel, panel->DiffMaxLabel}) {
      panel->Display->SetLabelState(label, true);
      const double lit = drawnContrast(label);
      panel->Display->SetLabelState(label, false);
      const double unlit = drawnContrast(label);
      EXPECT_GE(unlit, 3.0) << label->objectName().toStdString() << " unlit";
      EXPECT_GT(lit, unlit * 1.5) << label->objectName().toStdString()
                                  << ": unlit does not stand back from lit";
    }
    // An icon is as readable as most of its drawn pixels: the middle of their contrasts
    // against the tool bar behind the button.
    for (QToolButton* b :
         {panel->UpdateBtn, panel->ServiceStartBtn, panel->ServiceStopBtn, panel->OptionBtn}) {
      b->setEnabled(true);  // as each is while it can be used
      const QRect r = b->geometry();
      const QImage with = panel->ToolBar->grab(r).toImage().convertToFormat(QImage::Format_RGB32);
      const QIcon icon = b->icon();
      QPixmap clear(b->iconSize());  // the same room, nothing drawn in it
      clear.fill(Qt::transparent);
      b->setIcon(QIcon(clear));
      const QImage without =
          panel->ToolBar->grab(r).toImage().convertToFormat(QImage::Format_RGB32);
      b->setIcon(icon);
      std::vector<double> ratios;
      for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
          if (with.pixel(x, y) != without.pixel(x, y))
            ratios.push_back(contrast(QColor(with.pixel(x, y)), QColor(without.pixel(x, y))));
      ASSERT_FALSE(ratios.empty()) << b->objectName().toStdString();
      std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
      EXPECT_GE(ratios[ratios.size() / 2], 3.0) << b->objectName().toStdString() << " icon";
    }
  }
}

// Every tool button keeps a gap between its icon and its caption, in every skin and
// language: the icon is drawn in a colour of its own, and the columns it covers are set
// against the first column of the caption's glyphs.
TEST_F(PanelViews, ToolButtonsKeepTheirIconApartFromTheCaption) {
  panel->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
  QPixmap marker(panel->OptionBtn->iconSize());
  marker.fill(QColor(255, 0, 255));
  const QIcon markerIcon(marker);
  for (const char* language : {"00000409", "00000407"}) {
    panel->Views->LanguageMenu().SetLanguage(language, -1);
    for (const auto& [name, item] : everySkin(*panel)) {
      item->trigger();
      QCoreApplication::processEvents();
      for (QToolButton* b :
           {panel->UpdateBtn, panel->ServiceStartBtn, panel->ServiceStopBtn, panel->OptionBtn}) {
        SCOPED_TRACE(name.toStdString() + " " + language + " " + b->objectName().toStdString());
        const QIcon icon = b->icon();
        const bool enabled = b->isEnabled();
        b->setEnabled(true);
        b->setIcon(markerIcon);
        const QImage image =
            panel->ToolBar->grab(b->geometry()).toImage().convertToFormat(QImage::Format_RGB32);
        b->setIcon(icon);
        b->setEnabled(enabled);
        const QColor ground(image.pixel(2, image.height() / 2));
        int iconLeft = image.width(), iconRight = -1, captionLeft = image.width(),
            captionRight = -1;
        for (int x = 0; x < image.width(); ++x)
          for (int y = 2; y < image.height() - 2; ++y) {
            const QColor c(image.pixel(x, y));
            if (c == QColor(255, 0, 255)) {
              iconLeft = std::min(iconLeft, x);
              iconRight = std::max(iconRight, x);
            } else if (x > iconRight && iconRight >= 0 && contrast(c, ground) > 1.5) {
              captionLeft = std::min(captionLeft, x);
              captionRight = std::max(captionRight, x);
            }
          }
        ASSERT_GE(iconRight, 0) << "no icon drawn";
        ASSERT_GT(captionRight, captionLeft) << "no caption drawn";
        EXPECT_GE(captionLeft - iconRight - 1, 4) << "icon and caption touch";
        EXPECT_GE(iconLeft, 2) << "icon at the button's edge";
        EXPECT_LE(captionRight, image.width() - 3) << "caption at the button's edge";
      }
    }
  }
}

TEST_F(PanelViews, HintsShowInTheStatusBar) {
  panel->ServiceControl->ServiceHandlerStatusChange();  // not installed on this stage
  const QString state = panel->StringTable->Values("SERVICE_NOT_INSTALLED");
  EXPECT_EQ(panel->StatusPanel1->text(), "  " + state);
  QStatusTipEvent tip(panel->UpdateBtn->statusTip());
  QCoreApplication::sendEvent(panel->UpdateBtn, &tip);
  EXPECT_EQ(panel->StatusPanel1->text(), "  Requests date and time from server");
  EXPECT_EQ(panel->StatusPanel1->toolTip(), "Requests date and time from server");
  // Menu items of a popup window reach it too.
  QStatusTipEvent menuTip(panel->ViewMenuPopup->statusTip());
  QCoreApplication::sendEvent(panel->ViewPopup, &menuTip);
  EXPECT_EQ(panel->StatusPanel1->text(), "  Shows or hides the main menu");
  QStatusTipEvent none{QString()};
  QCoreApplication::sendEvent(panel->UpdateBtn, &none);
  EXPECT_EQ(panel->StatusPanel1->text(), "  " + state);
}

TEST_F(PanelViews, AutostartEntriesFollowTheFlags) {
  auto runValue = [](const char* name) -> std::optional<std::string> {
    platform::Registry reg(platform::Hive::LocalMachine);
    if (!reg.openKeyReadOnly(RunKey) || !reg.valueExists(name)) return std::nullopt;
    return reg.readString(name);
  };
  const std::string panelEntry = platform::autostart::entryPath(RunPanelValue);
  const std::string trayEntry = platform::autostart::entryPath(RunTrayClockValue);
  EXPECT_EQ(panelEntry, stage.root() + "/xdg/autostart/KelvaneSync.desktop");

  // Without the Run key nothing is written.
  TAKelvaneSettings& s = panel->Settings;
  s.Flags.set(fAutoStart);
  s.Flags.set(fAutoStartTrayClock);
  EXPECT_TRUE(panel->ServiceControl->ApplySettings());
  EXPECT_FALSE(runValue(RunPanelValue).has_value());
  EXPECT_FALSE(platform::fileExists(panelEntry));

  {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(RunKey, true));
  }
  const std::string dir = platform::programDir();
  s.Flags.reset(fAutoStartTray);
  ASSERT_TRUE(panel->ServiceControl->ApplySettings());
  EXPECT_EQ(runValue(RunPanelValue), "\"" + dir + "/KelvaneCfg\"");
  EXPECT_EQ(runValue(RunTrayClockValue), "\"" + dir + "/KelvaneTray\"");
  std::string text = readAll(panelEntry);
  EXPECT_NE(text.find("\nExec=\"" + dir + "/KelvaneCfg\"\n"), std::string::npos) << text;
  EXPECT_NE(readAll(trayEntry).find("\nExec=\"" + dir + "/KelvaneTray\"\n"), std::string::npos);
  // The wizard writes the same entries under the same names.
  EXPECT_NE(readAll(trayEntry).find("\nName=Kelvane Tray Clock\n"), std::string::npos);
  EXPECT_NE(text.find("\nName=Kelvane\n"), std::string::npos) << text;

  s.Flags.set(fAutoStartTray);
  ASSERT_TRUE(panel->ServiceControl->ApplySettings());
  EXPECT_EQ(runValue(RunPanelValue), "\"" + dir + "/KelvaneCfg\" -tray");
  text = readAll(panelEntry);
  EXPECT_NE(text.find("\nExec=\"" + dir + "/KelvaneCfg\" \"-tray\"\n"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);

  s.Flags.reset(fAutoStart);
  s.Flags.reset(fAutoStartTrayClock);
  ASSERT_TRUE(panel->ServiceControl->ApplySettings());
  EXPECT_FALSE(runValue(RunPanelValue).has_value());
  EXPECT_FALSE(runValue(RunTrayClockValue).has_value());
  EXPECT_FALSE(platform::fileExists(panelEntry));
  EXPECT_FALSE(platform::fileExists(trayEntry));
  EXPECT_TRUE(messageBoxes(panel.get()).isEmpty());
}

// An entry the machine's hive refuses to give up is said, with the hive's own reason; the
// other entries are still taken care of.
TEST_F(PanelViews, AnAutostartEntryThatCannotBeRemovedIsSaid) {
  {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(RunKey, true));
  }
  TAKelvaneSettings& s = panel->Settings;
  s.Flags.set(fAutoStart);
  s.Flags.set(fAutoStartTrayClock);
  ASSERT_TRUE(panel->ServiceControl->ApplySettings());
  ASSERT_TRUE(messageBoxes(panel.get()).isEmpty());
  ASSERT_EQ(kvtest::RunOnMachineHive("CREATE TRIGGER kept BEFORE DELETE ON vals WHEN OLD.name = "
                                     "'KelvaneSync' BEGIN SELECT RAISE(ABORT, 'kept'); END;"),
            SQLITE_OK);
  s.Flags.reset(fAutoStart);
  s.Flags.reset(fAutoStartTrayClock);
  EXPECT_TRUE(panel->ServiceControl->ApplySettings());
  const auto boxes = messageBoxes(panel.get());
  ASSERT_EQ(boxes.size(), 1);
  const QString text = boxes[0]->text();
  EXPECT_TRUE(text.startsWith(panel->StringTable->Values("AUTOSTART_ERROR") + ' '))
      << text.toStdString();
  EXPECT_GT(text.size(), panel->StringTable->Values("AUTOSTART_ERROR").size() + 1)
      << text.toStdString();
  platform::Registry reg(platform::Hive::LocalMachine);
  ASSERT_TRUE(reg.openKeyReadOnly(RunKey));
  EXPECT_TRUE(reg.valueExists(RunPanelValue));
  EXPECT_FALSE(reg.valueExists(RunTrayClockValue));
}

// Settings the machine's hive refuses are said with the hive's reason, not a guessed lack of
// rights (a trigger stands for a hive that takes no new key).
TEST_F(PanelViews, SettingsThatCannotBeSavedSayTheHivesReason) {
  {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(RunKey, true));  // the hive is there
    reg.closeKey();
    if (reg.keyExists(SettingsKey)) {
      ASSERT_TRUE(reg.deleteKey(SettingsKey));
    }
  }
  ASSERT_EQ(
      kvtest::RunOnMachineHive(
          "CREATE TRIGGER refused BEFORE INSERT ON keys BEGIN SELECT RAISE(ABORT, 'no'); END;"),
      SQLITE_OK);
  EXPECT_FALSE(panel->ServiceControl->ApplySettings());
  const auto boxes = messageBoxes(panel.get());
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_EQ(boxes[0]->text(), panel->StringTable->Values("SAVE_ERROR") + " constraint failed");
}

TEST_F(PanelViews, TrayClockIsRefreshedOrClosed) {
  // A tray clock of this session, answering on its own thread.
  std::atomic<bool> stop{false};
  std::vector<uint32_t> received;
  std::mutex lock;
  std::atomic<bool> ready{false};
  std::thread tray([&] {
    winmsg::WindowEndpoint endpoint(
        TrayClockWindowClass,
        [&](const winmsg::Message& m) {
          std::lock_guard<std::mutex> g(lock);
          received.push_back(m.msg);
          return intptr_t(0);
        },
        winmsg::WindowEndpoint::Delivery::Manual);
    ready = true;
    while (!stop) endpoint.pump(std::chrono::milliseconds(20));
  });
  ASSERT_TRUE(waitFor([&] { return ready.load(); }));

  panel->Settings.Flags.set(fTrayEnabled);
  panel->ServiceControl->UpdateTrayClock();
  panel->Settings.Flags.reset(fTrayEnabled);
  panel->ServiceControl->UpdateTrayClock();
  stop = true;
  tray.join();
  {
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(received, (std::vector<uint32_t>{winmsg::WM_WININICHANGE, winmsg::WM_CLOSE}));
  }
  EXPECT_TRUE(started.empty()) << "a running tray clock is not started again";

  // No tray clock and none installed beside the panel: nothing to start, nothing sent.
  panel->Settings.Flags.set(fTrayEnabled);
  panel->ServiceControl->UpdateTrayClock();
  EXPECT_TRUE(started.empty());
}

}  // namespace

// Every way the panel starts a helper program says when it did not start: the Extras and
// tray items, and the tray clock the settings turn on. One that is gone since the menu was
// made is said the same way; a tray clock that is not installed has nothing to start.
TEST_F(PanelViews, AHelperProgramThatDoesNotStartIsSaid) {
  std::set<std::string> installed;
  panel->FindProgram = [&](const char* name) {
    return installed.count(name) ? QString::fromStdString(stage.dir() + "/" + name) : QString();
  };
  bool starts = false;
  panel->StartProgram = [&](const QString& program) {
    started.push_back(program);
    return starts;
  };
  const struct {
    const char* name;
    std::function<void()> start;
  } ways[] = {
      {"KVWorldClock", [&] { panel->ExtrasWorldClockItem->trigger(); }},
      {"KVWorldClock", [&] { panel->TrayWorldClockPopup->trigger(); }},
      {"KVSchedule", [&] { panel->ExtrasScheduleItem->trigger(); }},
      {"KVSchedule", [&] { panel->TraySchedulePopup->trigger(); }},
      {"KVClientMgr", [&] { panel->ExtrasClientItem->trigger(); }},
      {"KelvaneTray",
       [&] {
         panel->Settings.Flags.set(fTrayEnabled);
         panel->ServiceControl->UpdateTrayClock();
       }},
  };
  const QString failed = panel->StringTable->Values("PROGRAM_FAILED");
  ASSERT_TRUE(failed.contains("%s"));
  for (const auto& way : ways) {
    const QString path = QString::fromStdString(stage.dir() + "/" + way.name);
    const bool extra = std::string(way.name) != "KelvaneTray";
    for (const bool present : {true, false}) {
      for (const bool ok : {true, false}) {
        const std::string where = std::string(way.name) + (present ? " present" : " gone") +
                                  (ok ? ", starts" : ", does not start");
        if (present) installed.insert(way.name);
        panel->Views->Extras().Show();
        if (!present) installed.erase(way.name);
        starts = ok;
        started.clear();
        way.start();
        EXPECT_EQ(started, present ? std::vector<QString>{path} : std::vector<QString>{}) << where;
        // Said when it did not start; a tray clock not installed is nothing to start.
        const bool said = present ? !ok : extra;
        const auto boxes = messageBoxes(panel.get());
        ASSERT_EQ(boxes.size(), said ? 1 : 0) << where;
        if (said) {
          EXPECT_EQ(boxes[0]->text(), QString(failed).replace("%s", present ? path : way.name))
              << where;
          EXPECT_EQ(boxes[0]->icon(), QMessageBox::Critical) << where;
          delete boxes[0];
        }
      }
    }
  }
}

// The panel's own way to start a program answers false for one that cannot run.
TEST_F(PanelViews, StartingAProgramThatCannotRunAnswersFalse) {
  TKelvanePanel own;
  const std::string notProgram = stage.dir() + "/KVWorldClock";
  std::ofstream(notProgram) << "no program\n";
  ASSERT_EQ(chmod(notProgram.c_str(), 0644), 0);
  EXPECT_FALSE(own.StartProgram(QString::fromStdString(notProgram)));
  EXPECT_FALSE(own.StartProgram(QString::fromStdString(stage.dir() + "/nowhere")));
  EXPECT_TRUE(own.FindProgram("KVNoSuchProgram").isEmpty());
}
