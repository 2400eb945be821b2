// The panel by keyboard alone: every control of every window is reached with Tab, the
// settings dialog's page keys, Enter and Escape, and mnemonics that lead to one item only in
// each menu and each dialog, in English and in German.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QButtonGroup>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <tuple>

#include "components/language/ASimpleLanguage.h"
#include "components/language/AStringTable.h"
#include "components/system/AServiceHandler.h"
#include "panel/about/KVPanelAboutForm.h"
#include "panel/mainwindow/KelvanePanel.h"
#include "panel/serverlist/KVPanelEditHostForm.h"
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
    p.panel.Views->SkinMenu().SetSkin(QString::fromLatin1(skin), -1);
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
  p.panel.Views->Layout().Update();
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
  p.panel.Views->Layout().Update();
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
  // The stage lists no server: anycast, which needs none, so that OK closes the dialog.
  s.SourceTab->AnycastBtn->setChecked(true);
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
  // Schedule, time source, the two of synchronization, and more: choosing multicast, the
  // source's last option, leaves the connection's choices unused, as the service would.
  EXPECT_GE(groups, 4);
  found.removeDuplicates();
  EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

namespace {

// The message box the program shows now, if any.
QMessageBox* shownBox() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
  return nullptr;
}

// Shows a dialog modally, as the program's exec() does, and gives it the keyboard.
bool showModal(QDialog* dialog) {
  dialog->setWindowModality(Qt::ApplicationModal);
  return activate(dialog) && waitForKeyboard(dialog);
}

}  // namespace

// Every box the panel shows belongs to the window that asked for it and takes the keys there:
// from the main window, from the settings dialog and the server list (whose help asks
// through the main window while they are shown modally) and from the About box's links.
// Ten runs in a row, each closing every box with Return, Escape or Space in turn, the keys
// delivered as the window system delivers them; in English and German.
TEST(PanelKeyboard, EveryMessageBoxBelongsToTheWindowThatAskedAndAnswersTheKeys) {
  kvtest::Stage stage;
  stageHosts(stage);
  Program p(stage);
  p.panel.StartTimer->stop();
  // No web browser and no mail program: every link and every help fails.
  p.panel.OpenUrl = [](const QUrl&) { return false; };
  p.about.OpenUrl = [](const QUrl&) { return false; };
  // Wired as the program wires them.
  QObject::connect(&p.hosts, &TKVPanelHostForm::HelpRequested, &p.panel,
                   [&p] { p.panel.Views->Help().AppEventsShortCut(Qt::Key_F1, Qt::NoModifier); });
  p.settings.OnHelp = [&p](QObject*) {
    p.panel.Views->Help().AppEventsShortCut(Qt::Key_F1, Qt::NoModifier);
  };
  ASSERT_TRUE(activate(&p.panel));

  struct Asker {
    const char* what;
    QWidget* window;                // the window that asks
    QWidget* control;               // where the focus is when the key is pressed
    int key;                        // the key that asks
    std::function<QString()> text;  // what the box says
  };
  const Asker askers[] = {
      {"F1 in the main window", &p.panel, nullptr, Qt::Key_F1,
       [&p] { return p.panel.StringTable->Values("HELP_FAILED"); }},
      {"Help > Kelvane on the Web", &p.panel, nullptr, 0,
       [&p] { return p.panel.StringTable->Values("WEBSITE_FAILED"); }},
      {"the settings dialog's Help", &p.settings, p.settings.HelpBtn, Qt::Key_Space,
       [&p] { return p.panel.StringTable->Values("HELP_FAILED"); }},
      {"the server list's Help", &p.hosts, p.hosts.HelpBtn, Qt::Key_Space,
       [&p] { return p.panel.StringTable->Values("HELP_FAILED"); }},
      {"the About box's web link", &p.about, p.about.WebLink, Qt::Key_Space,
       [&p] { return p.about.StringTable->Values("WEBSITE_FAILED"); }},
      {"the About box's mail link", &p.about, p.about.MailLink, Qt::Key_Return,
       [&p] { return p.about.StringTable->Values("MAIL_FAILED"); }},
  };
  const int answers[] = {Qt::Key_Return, Qt::Key_Escape, Qt::Key_Space};
  QStringList found;
  for (const char* language : {"00000409", "00000407"}) {
    p.setLanguage(language);
    for (int run = 0; run < 10; ++run) {
      for (const Asker& a : askers) {
        const QString where = QStringLiteral("%1 run %2, %3: ").arg(language).arg(run).arg(a.what);
        auto* dialog = qobject_cast<QDialog*>(a.window);
        if (dialog) {
          ASSERT_TRUE(showModal(dialog)) << where.toStdString();
        } else {
          ASSERT_TRUE(activate(a.window) && waitForKeyboard(a.window)) << where.toStdString();
        }
        if (a.control) a.control->setFocus(Qt::TabFocusReason);
        if (a.key)
          ASSERT_TRUE(systemKey(a.key)) << where.toStdString();
        else
          p.panel.HelpWebsiteItem->trigger();
        QMessageBox* box = nullptr;
        paneltest::waitFor([&] { return (box = shownBox()) != nullptr; }, 3000);
        if (!box) {
          found << where + QStringLiteral("no box");
        } else {
          if (!box->parentWidget() || box->parentWidget()->window() != a.window)
            found << where + QStringLiteral("the box belongs to ") +
                         (box->parentWidget() ? box->parentWidget()->window()->objectName()
                                              : QStringLiteral("no window"));
          if (box->text().isEmpty() || box->text() != a.text())
            found << where + QStringLiteral("says \"") + box->text() + u'"';
          const int answer = answers[run % 3];
          if (!waitForKeyboard(box)) {
            found << where + QStringLiteral("the box never has the keyboard");
          } else {
            const QPointer<QMessageBox> guard(box);  // the box deletes itself on closing
            systemKey(answer);
            if (!paneltest::waitFor([&guard] { return !guard || !guard->isVisible(); }, 2000))
              found << where + QKeySequence(answer).toString() + QStringLiteral(" does nothing");
          }
          // What the user could still do: a click on OK.
          if (QMessageBox* left = shownBox()) left->button(QMessageBox::Ok)->click();
        }
        pump(20);
        if (dialog) {
          dialog->hide();
          dialog->setWindowModality(Qt::NonModal);
        }
      }
    }
  }
  EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

// The server list opens with the focus on a control that shows it, and every stop of a Tab
// round of it and of the Edit Host dialog shows the focus: each stop looks different focused
// and not (the About box's links: test_about). A stop without a mark is one where the user's Space
// does nothing that can be seen. In English and German.
TEST(PanelKeyboard, TheServerListShowsTheFocusAtEveryStop) {
  for (const char* language : {"00000409", "00000407"}) {
    kvtest::Stage stage;
    stageHosts(stage);
    Program p(stage);
    hidePanel(p);
    p.setLanguage(language);
    const struct {
      QDialog* dialog;
      bool opening;  // the focus it opens with shows too
    } dialogs[] = {{&p.hosts, true}, {&p.editHost, false}};
    for (const auto& d : dialogs) {
      const std::string where = language + (u' ' + d.dialog->objectName()).toStdString();
      ASSERT_TRUE(showModal(d.dialog)) << where;
      QWidget* first = QApplication::focusWidget();
      ASSERT_NE(first, nullptr) << where;
      ASSERT_EQ(first->window(), d.dialog) << where;
      // The stops of one round, each pictured while it has the focus (the first as the
      // dialog opened), then while the focus is on a stop outside it.
      QList<QWidget*> stops{first};
      QList<QImage> focused{picture(first)};
      const int round = int(tabStops(d.dialog).size()) + 2;
      for (int i = 0; i < round; ++i) {
        press(Qt::Key_Tab);
        QWidget* next = QApplication::focusWidget();
        ASSERT_NE(next, nullptr) << where;
        ASSERT_NE(next, stops.last())
            << where << ": Tab stays on " << next->objectName().toStdString();
        if (next == first) break;
        stops << next;
        focused << picture(next);
      }
      EXPECT_EQ(QApplication::focusWidget(), first) << where << ": Tab does not come round";
      if (!d.opening) {
        // The first stop pictured again, now that the keyboard has moved the focus.
        first->setFocus(Qt::TabFocusReason);
        focused[0] = picture(first);
      }
      QStringList found;
      for (int i = 0; i < stops.size(); ++i) {
        QWidget* stop = stops[i];
        for (QWidget* other : stops)
          if (other != stop && !stop->isAncestorOf(other) && !other->isAncestorOf(stop)) {
            other->setFocus(Qt::TabFocusReason);
            break;
          }
        if (differingPixels(focused[i], picture(stop)) < 20)
          found << (i == 0 ? QStringLiteral("as it opens: ") : QString()) + stop->objectName() +
                       u' ' + QString::fromLatin1(stop->metaObject()->className());
      }
      EXPECT_TRUE(found.isEmpty()) << where << ": stops without a mark:\n"
                                   << found.join(u'\n').toStdString();
      d.dialog->hide();
      d.dialog->setWindowModality(Qt::NonModal);
    }
  }
}

// With the menu and the tool bar hidden, the view menu is the way back to them: Shift+F10
// opens it as the Menu key does, wherever the focus is in the window (or with none).
TEST(PanelKeyboard, ShiftF10OpensTheViewMenuWithTheBarsHidden) {
  kvtest::Stage stage;
  Program p(stage);
  p.panel.StartTimer->stop();
  p.panel.Settings.Flags.reset(fViewMenu);
  p.panel.Settings.Flags.reset(fViewToolbar);
  p.panel.Views->UpdateView();
  p.panel.Views->Layout().Update();
  ASSERT_TRUE(p.panel.MainMenuBar->isHidden());
  ASSERT_TRUE(p.panel.ToolBar->isHidden());
  for (bool focused : {true, false}) {
    ASSERT_TRUE(activate(&p.panel) && waitForKeyboard(&p.panel));
    if (focused)
      p.panel.FocusFirstControl();
    else if (QApplication::focusWidget())
      QApplication::focusWidget()->clearFocus();
    ASSERT_TRUE(systemKey(Qt::Key_F10, Qt::ShiftModifier));
    EXPECT_TRUE(paneltest::waitFor([&p] { return p.panel.ViewPopup->isVisible(); }, 3000))
        << (focused ? "with" : "without") << " a control focused";
    // The menu brings the bar back.
    if (p.panel.ViewPopup->isVisible()) {
      p.panel.ViewPopup->setActiveAction(p.panel.ViewMenuItem);
      if (QGuiApplication::focusWindow() == p.panel.ViewPopup->windowHandle())
        systemKey(Qt::Key_Return);
      else
        QTest::keyClick(p.panel.ViewPopup, Qt::Key_Return);
      EXPECT_TRUE(paneltest::waitFor([&p] { return !p.panel.ViewPopup->isVisible(); }, 3000));
      EXPECT_FALSE(p.panel.MainMenuBar->isHidden());
      p.panel.ViewMenuItem->trigger();  // hidden again for the next round
      ASSERT_TRUE(p.panel.MainMenuBar->isHidden());
    }
  }
}

namespace {

// The name of the menu a step opens, closed again at once (its class where it has no name);
// empty when none opens. A menu run in a loop of its own is closed from inside that loop.
QString menuOpenedBy(const std::function<void()>& step) {
  QString opened;
  QTimer watch;
  watch.setInterval(5);
  QObject::connect(&watch, &QTimer::timeout, [&opened] {
    QWidget* menu = QApplication::activePopupWidget();
    if (!menu) return;
    if (opened.isEmpty())
      opened = menu->objectName().isEmpty() ? QString::fromLatin1(menu->metaObject()->className())
                                            : menu->objectName();
    menu->close();
  });
  watch.start();
  step();
  QElapsedTimer t;
  t.start();
  while ((opened.isEmpty() && t.elapsed() < 100) || QApplication::activePopupWidget()) {
    pump(5);
    if (t.elapsed() > 3000) break;
  }
  return opened;
}

// A right click in the middle of a control, as the window system reports it.
void rightClick(QWidget* control) {
  QWidget* target = control;
  if (auto* area = qobject_cast<QAbstractScrollArea*>(control)) target = area->viewport();
  const QPoint at = target->rect().center();
  QContextMenuEvent click(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
  QApplication::sendEvent(target, &click);
}

// Every control of a window as it shows now that opens a menu on a right click, and which
// of them the two keys do not open it from: "name: key: menu clicked / menu by key".
QStringList menuKeyFaults(QWidget* window, QSet<QString>& menus) {
  QStringList out;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (w->window() != window || !w->isVisible() || !w->isEnabled()) continue;
    if (!(w->focusPolicy() & Qt::TabFocus) || w->objectName().startsWith(QLatin1String("qt_")))
      continue;
    const QString clicked = menuOpenedBy([w] { rightClick(w); });
    if (clicked.isEmpty()) continue;
    menus << clicked;
    for (const auto& [key, modifiers, name] :
         {std::tuple{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier), "Shift+F10"},
          std::tuple{Qt::Key_Menu, Qt::KeyboardModifiers(Qt::NoModifier), "Menu"}}) {
      // The window has the keyboard back from the menu before the key.
      if (QGuiApplication::focusWindow() != window->windowHandle()) activate(window);
      w->setFocus(Qt::TabFocusReason);
      const QString keyed =
          menuOpenedBy([&, key = key, modifiers = modifiers] { systemKey(key, modifiers); });
      if (keyed != clicked)
        out << window->objectName() + u'.' + w->objectName() + u' ' +
                   QString::fromLatin1(w->metaObject()->className()) + QStringLiteral(": ") +
                   QLatin1String(name) + QStringLiteral(": ") + clicked + QStringLiteral(" / ") +
                   (keyed.isEmpty() ? QStringLiteral("none") : keyed);
    }
  }
  return out;
}

}  // namespace

// Every control that opens a menu on a right click opens the same one by Shift+F10 and by
// the Menu key, the keys delivered as the window system delivers them: in the main window,
// on every page of the settings dialog, in both lists of the server list, in the Edit Host
// dialog and the About box. In the main window the view menu opens with no control focused
// as well.
TEST(PanelKeyboard, EveryContextMenuOpensByShiftF10AndTheMenuKey) {
  kvtest::Stage stage;
  stageHosts(stage);
  Program p(stage);
  p.panel.StartTimer->stop();
  for (TAKelvaneFlag part :
       {fViewMenu, fViewToolbar, fViewStatusbar, fViewLocalTime, fViewServerTime, fViewTimeDiff})
    p.panel.Settings.Flags.set(part);
  p.panel.ServiceControl->ShowServiceState(ssRunning);
  p.panel.Views->UpdateView();
  p.panel.Views->Layout().Update();
  QStringList found;
  QSet<QString> menus;

  ASSERT_TRUE(activate(&p.panel) && waitForKeyboard(&p.panel));
  found << menuKeyFaults(&p.panel, menus);
  for (const auto key : {Qt::Key_F10, Qt::Key_Menu}) {
    const auto modifiers = key == Qt::Key_F10 ? Qt::ShiftModifier : Qt::NoModifier;
    if (QGuiApplication::focusWindow() != p.panel.windowHandle()) activate(&p.panel);
    if (QApplication::focusWidget()) QApplication::focusWidget()->clearFocus();
    EXPECT_EQ(menuOpenedBy([&] { systemKey(key, modifiers); }), "ViewPopup")
        << "no control focused, key " << key;
  }
  EXPECT_TRUE(menus.contains("ViewPopup"));
  hidePanel(p);

  ASSERT_TRUE(showModal(&p.settings));
  for (int page = 0; page < p.settings.PageControl->count(); ++page) {
    p.settings.PageControl->setCurrentIndex(page);
    pump();
    found << menuKeyFaults(&p.settings, menus);
  }
  p.settings.hide();
  p.settings.setWindowModality(Qt::NonModal);

  ASSERT_TRUE(showModal(&p.hosts));
  ASSERT_GT(p.hosts.HostList->topLevelItemCount(), 0);
  for (int page = 0; page < 2; ++page) {
    p.hosts.PageControl->setCurrentIndex(page);
    pump();
    found << menuKeyFaults(&p.hosts, menus);
  }
  p.hosts.hide();
  p.hosts.setWindowModality(Qt::NonModal);
  EXPECT_TRUE(menus.contains("HostPopup"));
  EXPECT_TRUE(menus.contains("TestPopup"));

  for (QDialog* dialog : std::initializer_list<QDialog*>{&p.editHost, &p.about}) {
    ASSERT_TRUE(showModal(dialog));
    found << menuKeyFaults(dialog, menus);
    dialog->hide();
    dialog->setWindowModality(Qt::NonModal);
  }
  EXPECT_TRUE(menus.contains("qt_edit_menu")) << "the edits' own menus";
  EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}
