// The panel by keyboard alone: every control of every window is reached with Tab, the
// settings dialog's page keys, Enter and Escape, and mnemonics that lead to one item only in
// each menu and each dialog, in English and in German.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <filesystem>

#include "components/language/ASimpleLanguage.h"
#include "components/language/AStringTable.h"
#include "components/system/AServiceHandler.h"
#include "panel/about/KVPanelAboutForm.h"
#include "panel/mainwindow/KelvanePanel.h"
#include "panel/serverlist/EditHost.h"
#include "panel/serverlist/KVPanelHostForm.h"
#include "panel/settingsform/KVPanelSettingsForm.h"
#include "panel/skinpack/SkinPack.h"
#include "tests/harness/gui_keys.h"
#include "tests/harness/harness.h"
#include "tests/panel/panel_fixture.h"
#include "tests/panel/panel_program.h"

namespace {

using namespace guikeys;
using Program = paneltest::PanelProgram;

void stageHosts(const kvtest::Stage& stage) {
  std::filesystem::create_directories(stage.dir() + "/config");
  std::filesystem::copy_file(kvtest::sourceDir() + "/data/config/hosts.dat",
                             stage.dir() + "/config/hosts.dat");
}

// Hides the main window so a dialog is driven alone. Its start is called off too: it would
// show the window half a second after it was made and take the focus.
void hidePanel(Program& p) {
  p.panel.StartTimer->stop();
  p.panel.hide();
}

}  // namespace

namespace {

// Pixels in which two pictures of a control differ; every pixel where their sizes differ.
int differingPixels(const QImage& a, const QImage& b) {
  const QImage x = a.convertToFormat(QImage::Format_ARGB32);
  const QImage y = b.convertToFormat(QImage::Format_ARGB32);
  if (x.size() != y.size()) return std::max(x.width() * x.height(), y.width() * y.height());
  int n = 0;
  for (int row = 0; row < x.height(); ++row)
    for (int col = 0; col < x.width(); ++col) n += x.pixel(col, row) != y.pixel(col, row);
  return n;
}

QImage picture(QWidget* w) {
  return w->grab().toImage();
}

// The main window by Tab, in each language and each skin that draws the buttons its own way.
class PanelFocus : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {};

INSTANTIATE_TEST_SUITE_P(LanguagesAndSkins, PanelFocus,
                         ::testing::Combine(::testing::Values("00000409", "00000407"),
                                            ::testing::Values("", "Daylight", "Graphite")),
                         [](const auto& info) {
                           const std::string language =
                               std::get<0>(info.param) == std::string("00000407") ? "German"
                                                                                  : "English";
                           const std::string skin = std::get<1>(info.param);
                           return language + (skin.empty() ? std::string("BuiltInSkin") : skin);
                         });

}  // namespace

// The window opens with the focus on Settings, where a blind Space only opens a dialog, and
// every control Tab reaches shows the focus with a frame of its own: each of six Tab presses
// changes what the window shows, and each control looks different focused and not.
TEST_P(PanelFocus, TheFocusIsInSightFromTheStart) {
  const auto [language, skin] = GetParam();
  kvtest::Stage stage;
  Program p(stage);
  int opened = 0;
  QObject::connect(&p.panel, &TKelvanePanel::SettingsDialogRequested, &p.panel,
                   [&opened](int) { ++opened; });
  p.setLanguage(language);
  if (*skin) {
    p.panel.Views->SetSkin(QString::fromLatin1(skin), -1);
    ASSERT_TRUE(p.panel.SkinData->FileName().endsWith(QLatin1String(skin) + ".qss"));
  }
  for (TAKelvaneFlag part :
       {fViewMenu, fViewToolbar, fViewStatusbar, fViewLocalTime, fViewServerTime, fViewTimeDiff})
    p.panel.Settings.Flags.set(part);
  // The clocks stand still, so that only the keys change the window; the service runs, so
  // that Update and Stop are stops of Tab too.
  p.panel.LocalTimer->stop();
  p.panel.ServerTimer->stop();
  p.panel.StatePollTimer->stop();
  ASSERT_TRUE(paneltest::waitFor([] { return TKelvanePanelServiceControl::ServiceCallsOut() == 0; },
                                 30000));
  p.panel.ServiceControl->ShowServiceState(ssRunning);
  p.panel.Views->UpdateView();
  p.panel.Views->UpdateLayout();
  ASSERT_TRUE(p.panel.UpdateBtn->isEnabled());
  ASSERT_TRUE(p.panel.ServiceStopBtn->isEnabled());
  ASSERT_TRUE(p.panel.OptionBtn->isEnabled());

  // The start shows the window.
  p.panel.StartTimerTimer();
  ASSERT_TRUE(activate(&p.panel));
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  ASSERT_EQ(QApplication::focusWidget()->objectName(), p.panel.OptionBtn->objectName());

  const QList<QWidget*> stops = tabStops(&p.panel);
  ASSERT_EQ(stops.size(), 6);
  QMap<QWidget*, QImage> plain, focused;
  for (QWidget* w : stops)
    if (w != QApplication::focusWidget()) plain[w] = picture(w);
  focused[p.panel.OptionBtn] = picture(p.panel.OptionBtn);
  for (int i = 1; i <= 6; ++i) {
    QWidget* was = QApplication::focusWidget();
    const QImage before = picture(&p.panel);
    press(Qt::Key_Tab);
    QWidget* now = QApplication::focusWidget();
    ASSERT_NE(now, nullptr);
    EXPECT_NE(now, was);
    EXPECT_GT(differingPixels(before, picture(&p.panel)), 0)
        << "Tab " << i << " changed nothing on the screen";
    if (!plain.contains(was)) plain[was] = picture(was);
    focused[now] = picture(now);
  }
  EXPECT_EQ(focused.size(), stops.size()) << "six Tabs did not go round";
  for (QWidget* w : stops) {
    ASSERT_TRUE(plain.contains(w) && focused.contains(w)) << w->objectName().toStdString();
    // The mark on even the smallest button, a 12-pixel hide button, changes more pixels.
    EXPECT_GE(differingPixels(plain[w], focused[w]), 20)
        << w->objectName().toStdString() << " shows no focus";
  }
  // Round again to Settings, where Space acts on what the frame shows.
  ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(p.panel.OptionBtn));
  press(Qt::Key_Space);
  EXPECT_EQ(opened, 1);
  EXPECT_FALSE(p.panel.ServiceControl->ServiceCommandWaiting());
}

TEST(PanelKeyboard, MnemonicsAreUniqueInEveryMenuAndDialog) {
  kvtest::Stage stage;
  Program p(stage);
  QStringList found;
  for (const char* id : {"00000409", "00000407"}) {
    p.setLanguage(id);
    const QString lang = QString::fromLatin1(id);
    QList<QMenu*> menus = p.panel.findChildren<QMenu*>();
    menus += p.hosts.findChildren<QMenu*>();
    menus += p.settings.findChildren<QMenu*>();
    ASSERT_GE(menus.size(), 8);
    for (const QMenu* m : menus) {
      const QString where = lang + u' ' + m->objectName();
      found << clashes(where, menuTexts(m));
      // Every command of a menu has its letter; only the lists of languages and skins,
      // which are names, and the menus of times and entries do without.
      static const QSet<QString> lists = {"LanguageMenu", "SkinMenu", "TimePopup"};
      if (lists.contains(m->objectName()) || m->objectName().isEmpty()) continue;
      for (const QString& t : menuTexts(m))
        if (mnemonic(t).isEmpty()) found << where + QStringLiteral(": no mnemonic: ") + t;
    }
    QStringList bar;
    for (const QAction* a : p.panel.MainMenuBar->actions()) bar << a->text();
    found << clashes(lang + QStringLiteral(" MainMenuBar"), bar);
    for (QWidget* dialog :
         std::initializer_list<QWidget*>{&p.panel, &p.settings, &p.hosts, &p.editHost, &p.about})
      found << clashes(lang + u' ' + dialog->objectName(), dialogTexts(dialog));
  }
  EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

TEST(PanelKeyboard, TabReachesEveryControlOfEveryWindow) {
  kvtest::Stage stage;
  stageHosts(stage);
  Program p(stage);
  QStringList found;

  // The main window with every part shown and the service running.
  p.panel.Settings.Flags.set(fViewMenu);
  p.panel.Settings.Flags.set(fViewToolbar);
  p.panel.Settings.Flags.set(fViewStatusbar);
  p.panel.Settings.Flags.set(fViewLocalTime);
  p.panel.Settings.Flags.set(fViewServerTime);
  p.panel.Settings.Flags.set(fViewTimeDiff);
  p.panel.Views->UpdateView();
  p.panel.Views->UpdateLayout();
  ASSERT_TRUE(activate(&p.panel));
  {
    QSet<QWidget*> reached;
    if (!walkTab(&p.panel, reached)) found << "main window: Tab does not come round";
    found << unreached(&p.panel, reached);
  }
  // The dialogs alone: the main window's timers do not take the focus back meanwhile.
  hidePanel(p);

  // The settings dialog: every page, chosen by Ctrl+Tab from the page bar.
  ASSERT_TRUE(activate(&p.settings));
  ASSERT_EQ(QApplication::focusWidget(), p.settings.ButtonsBar);
  for (int page = 0; page < p.settings.PageControl->count(); ++page) {
    EXPECT_EQ(p.settings.PageControl->currentIndex(), page);
    QSet<QWidget*> reached;
    if (!walkTab(&p.settings, reached))
      found << QStringLiteral("settings page %1: Tab does not come round").arg(page);
    found << unreached(&p.settings, reached);
    press(Qt::Key_Tab, Qt::ControlModifier);
  }
  press(Qt::Key_Escape);
  EXPECT_FALSE(p.settings.isVisible());

  // The server list on both pages; Ctrl+Tab goes to the tests.
  ASSERT_TRUE(activate(&p.hosts));
  for (int page = 0; page < 2; ++page) {
    EXPECT_EQ(p.hosts.PageControl->currentIndex(), page);
    QSet<QWidget*> reached;
    if (!walkTab(&p.hosts, reached))
      found << QStringLiteral("server list page %1: Tab does not come round").arg(page);
    found << unreached(&p.hosts, reached);
    press(Qt::Key_Tab, Qt::ControlModifier);
  }
  p.hosts.hide();

  for (QWidget* dialog : std::initializer_list<QWidget*>{&p.editHost, &p.about}) {
    ASSERT_TRUE(activate(dialog));
    QSet<QWidget*> reached;
    if (!walkTab(dialog, reached)) found << dialog->objectName() + ": Tab does not come round";
    found << unreached(dialog, reached);
    dialog->hide();
  }
  EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

// Tab leaves the page bar for the page and goes on to the buttons; the page keys go round
// the pages from wherever the focus is; Enter is OK and Escape is Cancel.
TEST(PanelKeyboard, SettingsDialogKeys) {
  kvtest::Stage stage;
  Program p(stage);
  TKVPanelSettingsForm& s = p.settings;
  hidePanel(p);
  ASSERT_TRUE(activate(&s));
  ASSERT_EQ(QApplication::focusWidget(), s.ButtonsBar);

  press(Qt::Key_Tab);
  QWidget* f = QApplication::focusWidget();
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(s.PageControl->currentWidget()->isAncestorOf(f)) << f->objectName().toStdString();
  bool ok = false, cancel = false, bar = false;
  for (int i = 0; i < 200 && !bar; ++i) {
    press(Qt::Key_Tab);
    f = QApplication::focusWidget();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->isVisible()) << f->objectName().toStdString();
    ok |= f == static_cast<QWidget*>(s.OkBtn);
    cancel |= f == static_cast<QWidget*>(s.CancelBtn);
    bar = f == static_cast<QWidget*>(s.ButtonsBar);
  }
  EXPECT_TRUE(ok && cancel && bar);
  // Down on the page bar still chooses the next page.
  press(Qt::Key_Down);
  EXPECT_EQ(s.PageControl->currentIndex(), 1);
  press(Qt::Key_Up);
  EXPECT_EQ(s.PageControl->currentIndex(), 0);

  const struct {
    int key;
    Qt::KeyboardModifiers modifiers;
    int page;
  } steps[] = {
      {Qt::Key_Tab, Qt::ControlModifier, 1},
      {Qt::Key_PageDown, Qt::ControlModifier, 2},
      {Qt::Key_PageUp, Qt::ControlModifier, 1},
      {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 0},
      {Qt::Key_PageUp, Qt::ControlModifier, 8},  // round the ends
      {Qt::Key_Tab, Qt::ControlModifier, 0},
  };
  for (bool inPage : {false, true}) {
    if (inPage) press(Qt::Key_Tab);
    for (const auto& step : steps) {
      press(step.key, step.modifiers);
      EXPECT_EQ(s.PageControl->currentIndex(), step.page) << step.key << " in page " << inPage;
      EXPECT_EQ(s.ButtonsBar->currentIndex().row(), step.page);
      f = QApplication::focusWidget();
      ASSERT_NE(f, nullptr);
      // The focus stays where it was: on the page bar, or in the page now shown.
      if (inPage)
        EXPECT_TRUE(s.PageControl->currentWidget()->isAncestorOf(f))
            << f->objectName().toStdString() << " page " << step.page;
      else
        EXPECT_EQ(f, s.ButtonsBar);
    }
  }

  // Enter from the page bar and from an edit field is OK; Escape is Cancel.
  const struct {
    const char* where;
    int key;
    QDialog::DialogCode result;
  } closes[] = {{"bar", Qt::Key_Return, QDialog::Accepted},
                {"bar", Qt::Key_Escape, QDialog::Rejected},
                {"edit", Qt::Key_Enter, QDialog::Accepted},
                {"edit", Qt::Key_Escape, QDialog::Rejected}};
  for (const auto& c : closes) {
    s.setResult(-1);
    ASSERT_TRUE(activate(&s));
    if (qstrcmp(c.where, "edit") == 0) {
      // The first page with an edit field that takes input, reached by the page keys.
      QLineEdit* edit = nullptr;
      for (int page = 0; page < s.PageControl->count() && !edit; ++page) {
        for (QLineEdit* e : s.PageControl->currentWidget()->findChildren<QLineEdit*>())
          if (!edit && e->isVisible() && e->isEnabled() && !e->isReadOnly() &&
              !e->objectName().startsWith(QLatin1String("qt_")))
            edit = e;
        if (!edit) press(Qt::Key_PageDown, Qt::ControlModifier);
      }
      ASSERT_NE(edit, nullptr);
      for (int i = 0; i < 100 && QApplication::focusWidget() != edit; ++i) {
        press(Qt::Key_Tab);
        ASSERT_TRUE(QApplication::focusWidget() != s.ButtonsBar);
      }
      ASSERT_EQ(QApplication::focusWidget(), edit);
    }
    press(c.key);
    EXPECT_FALSE(s.isVisible()) << c.where << ' ' << c.key;
    EXPECT_EQ(s.result(), c.result) << c.where << ' ' << c.key;
    s.hide();
  }
}

// Tab enters every group of options of the settings dialog at the option chosen: standing on
// another one, Space would change the user's choice without a word.
TEST(PanelKeyboard, TabEntersEveryGroupOfOptionsAtTheChosenOne) {
  kvtest::Stage stage;
  Program p(stage);
  TKVPanelSettingsForm& s = p.settings;
  hidePanel(p);
  ASSERT_TRUE(activate(&s));
  QStringList found;
  int groups = 0;
  for (int page = 0; page < s.PageControl->count(); ++page) {
    ASSERT_EQ(s.PageControl->currentIndex(), page);
    QWidget* shown = s.PageControl->currentWidget();
    // The last option of every group that can be used now is chosen, so the one Tab would
    // reach first is not.
    QSet<QButtonGroup*> seen;
    for (QRadioButton* b : shown->findChildren<QRadioButton*>()) {
      QButtonGroup* g = b->group();
      if (!g || seen.contains(g) || !b->isVisibleTo(&s) || !b->isEnabled()) continue;
      seen.insert(g);
      ++groups;
      g->buttons().last()->setChecked(true);
    }
    for (bool backwards : {false, true}) {
      shown->setFocus(Qt::OtherFocusReason);
      const int round = int(tabStops(&s).size()) + 2;
      for (int i = 0; i < round; ++i) {
        press(backwards ? Qt::Key_Backtab : Qt::Key_Tab,
              backwards ? Qt::ShiftModifier : Qt::NoModifier);
        auto* option = qobject_cast<QRadioButton*>(QApplication::focusWidget());
        if (option && !option->isChecked() && option->group() && option->group()->checkedButton())
          found << QStringLiteral("page %1: %2 %3")
                       .arg(page)
                       .arg(backwards ? QStringLiteral("Shift+Tab to") : QStringLiteral("Tab to"))
                       .arg(option->objectName());
      }
    }
    s.ButtonsBar->setFocus(Qt::OtherFocusReason);
    press(Qt::Key_Tab, Qt::ControlModifier);
  }
  EXPECT_GE(groups, 5);
  found.removeDuplicates();
  EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}
