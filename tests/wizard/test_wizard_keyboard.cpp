// The wizard by keyboard alone: Tab reaches every control of every page and the buttons, the
// arrows choose among options and rows, Space ticks, Enter is the page's Next (on the last
// page Exit), Escape is Cancel; mnemonics lead to one control each on every page, in English
// and in German.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>
#include <tuple>

#include "components/language/ASimpleLanguage.h"
#include "tests/harness/gui_keys.h"
#include "tests/wizard/wizard_fixture.h"
#include "wizard/AWizard.h"

using namespace wiztest;
using guikeys::press;

namespace {

class WizardKeyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KELVANE_SCM_BACKEND", "builtin", 1);
    install_ = makeInstallDir(stage_, true);
    addDialupProfile(stage_, "MyProvider");
    ASSERT_TRUE(registerService("KelvaneSync"));
  }
  void TearDown() override { unsetenv("KELVANE_SCM_BACKEND"); }

  kvtest::Stage stage_;
  std::string install_;
};

QWidget* focused() {
  return QApplication::focusWidget();
}

// Tab round the window from where the focus is: what of the page and of the buttons it never
// reached, and whether it came round at all.
QStringList walkPage(TWizardForm& form) {
  QSet<QWidget*> reached;
  QStringList found;
  const QString where = QStringLiteral("page %1: ").arg(form.Wizard->currentIndex());
  if (!guikeys::walkTab(&form, reached)) found << where + "Tab does not come round";
  for (const QString& w : guikeys::unreached(&form, reached, form.Wizard->currentWidget()))
    found << where + w;
  for (const QString& w : guikeys::unreached(&form, reached, form.ButtonPanel)) found << where + w;
  // The page area is a stop of Tab exactly where the page scrolls: there the keys must reach
  // text below the window; a page shown whole would only hide the focus in it.
  const bool scrolls = form.PageScroll->verticalScrollBar()->isVisible() ||
                       form.PageScroll->horizontalScrollBar()->isVisible();
  const bool stop = guikeys::tabStops(&form).contains(form.PageScroll);
  if (stop && !scrolls) found << where + "the page area takes the focus, yet nothing scrolls";
  if (scrolls && !stop) found << where + "the page scrolls, yet Tab never reaches the page area";
  return found;
}

// Tab until the control has the focus; false when it never gets it.
bool tabTo(QWidget* control) {
  for (int i = 0; i < 60 && focused() != control; ++i) press(Qt::Key_Tab);
  return focused() == control;
}

}  // namespace

// A button's mnemonic pressed, as the language gives it.
void pressMnemonic(const QAbstractButton* button) {
  const QKeySequence keys = QKeySequence::mnemonic(button->text());
  ASSERT_FALSE(keys.isEmpty()) << button->objectName().toStdString();
  press(keys[0].key(), keys[0].keyboardModifiers());
  // The button shows itself pressed a moment before it acts, on its own timer: a busy
  // machine may hold that back past any fixed time.
  guikeys::pump(300);
  QElapsedTimer held;
  held.start();
  while (button->isDown() && held.elapsed() < 10000) guikeys::pump(20);
}

class WizardKeyboardWalk : public WizardKeyboard,
                           public ::testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(Languages, WizardKeyboardWalk, ::testing::Values("built-in", "00000407"),
                         [](const auto& info) {
                           return std::string(info.param == std::string("built-in") ? "English"
                                                                                    : "German");
                         });

// Every page in the order a LAN and unicast user meets them, by keys alone: each control
// reached by Tab, the options chosen by the arrows, fields typed into, Enter going on; in the
// built-in English texts and in German.
TEST_P(WizardKeyboardWalk, EveryPageAndControlByKeyboardAlone) {
  if (std::string(GetParam()) != "built-in") {
    writeFile(install_ + "/Language/" + GetParam() + ".ini",
              readFile(kvtest::sourceDir() + "/data/Language/" + GetParam() + ".ini"));
    storeSettings([&](TAKelvaneSettings& s) { s.SetLanguage(GetParam()); });
  }
  auto form = startWizard(install_);
  if (std::string(GetParam()) == "00000407") {
    ASSERT_EQ(form->NextBtn->text(), QStringLiteral("&Weiter >"));
  }
  int asked = 0;
  form->AskCancel = [&](const QString&, const QString&) { return ++asked, false; };
  ASSERT_TRUE(guikeys::activate(form.get()));
  QStringList found;

  // Welcome: Next and Cancel, Enter goes on.
  ASSERT_EQ(form->Wizard->currentIndex(), TWizardForm::WelcomePage);
  found << walkPage(*form);
  press(Qt::Key_Return);
  ASSERT_EQ(form->Wizard->currentIndex(), TWizardForm::NetworkPage);

  // Network: the dial-up option by Down opens its fields, which Tab then reaches.
  ASSERT_TRUE(tabTo(form->NetworkTab->LanBtn));
  press(Qt::Key_Down);
  EXPECT_TRUE(form->NetworkTab->DialupBtn->isChecked());
  EXPECT_EQ(focused(), form->NetworkTab->DialupBtn);
  found << walkPage(*form);
  ASSERT_TRUE(tabTo(form->NetworkTab->LoginEdit));
  QTest::keyClicks(focused(), QStringLiteral("me"));
  EXPECT_EQ(form->NetworkTab->LoginEdit->text(), QStringLiteral("me"));
  ASSERT_TRUE(tabTo(form->NetworkTab->DialupBtn));
  press(Qt::Key_Up);
  EXPECT_TRUE(form->NetworkTab->LanBtn->isChecked());
  EXPECT_FALSE(form->NetworkTab->LoginEdit->isEnabled());
  press(Qt::Key_Enter);
  ASSERT_EQ(form->Wizard->currentIndex(), TWizardForm::SourcePage);

  // Enter on a button that has the focus presses that button, not Next.
  ASSERT_TRUE(tabTo(form->BackBtn));
  press(Qt::Key_Return);
  ASSERT_EQ(form->Wizard->currentIndex(), TWizardForm::NetworkPage);
  ASSERT_TRUE(tabTo(form->NextBtn));
  press(Qt::Key_Return);
  ASSERT_EQ(form->Wizard->currentIndex(), TWizardForm::SourcePage);

  // Source: the arrows go through the three ways and back.
  found << walkPage(*form);
  ASSERT_TRUE(tabTo(form->SourceTab->UnicastBtn));
  press(Qt::Key_Down);
  EXPECT_TRUE(form->SourceTab->AnycastBtn->isChecked());
  press(Qt::Key_Down);
  EXPECT_TRUE(form->SourceTab->MulticastBtn->isChecked());
  press(Qt::Key_Up);
  press(Qt::Key_Up);
  EXPECT_TRUE(form->SourceTab->UnicastBtn->isChecked());
  press(Qt::Key_Return);
  ASSERT_EQ(form->Wizard->currentIndex(), TWizardForm::HostPage);

  // Time server: a row chosen by the arrows; the entry option by Down, a name typed, a
  // protocol chosen by the arrows; then back to the list.
  ASSERT_TRUE(tabTo(form->HostTab->HostList));
  press(Qt::Key_Down);
  press(Qt::Key_Down);
  ASSERT_EQ(form->HostTab->HostList->selectedItems().size(), 1);
  QTreeWidgetItem* row = form->HostTab->HostList->selectedItems().first();
  EXPECT_TRUE(form->NextBtn->isEnabled());
  ASSERT_TRUE(tabTo(form->HostTab->SelectHostBtn));
  press(Qt::Key_Down);
  EXPECT_TRUE(form->HostTab->EnterHostBtn->isChecked());
  found << walkPage(*form);
  ASSERT_TRUE(tabTo(form->HostTab->HostNameEdit));
  QTest::keyClicks(focused(), QStringLiteral("clock.example"));
  ASSERT_TRUE(tabTo(form->HostTab->ProtocolCombo));
  press(Qt::Key_Down);
  EXPECT_EQ(form->HostTab->ProtocolCombo->currentIndex(), 1);
  EXPECT_EQ(form->ChosenHostLine(), QStringLiteral("clock.example=1"));
  ASSERT_TRUE(tabTo(form->HostTab->EnterHostBtn));
  press(Qt::Key_Up);
  EXPECT_TRUE(form->HostTab->SelectHostBtn->isChecked());
  EXPECT_EQ(form->ChosenHostLine(),
            row->text(0) + QStringLiteral("=") + QString::number(THostListView::ItemProtocol(row)));
  found << walkPage(*form);
  // Enter from inside the list goes on.
  ASSERT_TRUE(tabTo(form->HostTab->HostList));
  press(Qt::Key_Return);
  ASSERT_EQ(form->Wizard->currentIndex(), TWizardForm::TrayPage);

  // Tray clock: Tab enters the options at the one chosen, Yes, and never stops at No; Space
  // keeps the choice, Up chooses No and Down Yes again.
  found << walkPage(*form);
  ASSERT_TRUE(form->TrayTab->TrayBtn->isChecked());
  for (int i = 0; i < 12; ++i) {
    press(i % 2 ? Qt::Key_Tab : Qt::Key_Backtab, i % 2 ? Qt::NoModifier : Qt::ShiftModifier);
    EXPECT_NE(focused(), form->TrayTab->NoTrayBtn) << "Tab stopped at the option not chosen";
  }
  ASSERT_TRUE(tabTo(form->TrayTab->TrayBtn));
  press(Qt::Key_Space);
  EXPECT_TRUE(form->TrayTab->TrayBtn->isChecked());
  press(Qt::Key_Up);
  EXPECT_TRUE(form->TrayTab->NoTrayBtn->isChecked());
  press(Qt::Key_Down);
  EXPECT_TRUE(form->TrayTab->TrayBtn->isChecked());
  press(Qt::Key_Return);
  ASSERT_EQ(form->Wizard->currentIndex(), TWizardForm::ServerPage);

  // Server mode: Yes by Down opens the box, Space ticks it, Tab reaches it.
  ASSERT_TRUE(tabTo(form->ServerTab->NoServerBtn));
  press(Qt::Key_Down);
  EXPECT_TRUE(form->ServerTab->InstallServerBtn->isChecked());
  found << walkPage(*form);
  ASSERT_TRUE(tabTo(form->ServerTab->SendMulticastBtn));
  press(Qt::Key_Space);
  EXPECT_TRUE(form->ServerTab->SendMulticastBtn->isChecked());

  // Escape asks before the wizard is cut short; No keeps it.
  press(Qt::Key_Escape);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(form->isVisible());

  // Back and Next by their mnemonics, the finish by Enter.
  pressMnemonic(form->BackBtn);
  EXPECT_EQ(form->Wizard->currentIndex(), TWizardForm::TrayPage);
  pressMnemonic(form->NextBtn);
  ASSERT_EQ(form->Wizard->currentIndex(), TWizardForm::ServerPage);
  press(Qt::Key_Return);
  ASSERT_EQ(form->Wizard->currentIndex(), TWizardForm::FinalPage);
  EXPECT_TRUE(form->Completed);
  const TAKelvaneSettings stored = storedSettings();
  EXPECT_TRUE(stored.Flags.test(fServerMode));
  EXPECT_TRUE(stored.Flags.test(fServerMulticast));
  EXPECT_EQ(stored.HostList.back(), form->ChosenHostLine().toStdString());

  // The last page: Exit reached, and Enter is Exit.
  found << walkPage(*form);
  press(Qt::Key_Return);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(asked, 1) << "the last page closes without a question";
  EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

// An edit's menu (cut, copy, paste) opens by Shift+F10 and by the Menu key as by a right
// click, and Escape closes it with the focus back in the edit.
TEST_F(WizardKeyboard, AnEditsMenuOpensByShiftF10AndTheMenuKey) {
  auto form = startWizard(install_);
  form->AskCancel = [](const QString&, const QString&) { return true; };
  ASSERT_TRUE(guikeys::activate(form.get()));
  // The server's name, typed in.
  form->Wizard->setCurrentIndex(TWizardForm::HostPage);
  form->HostTab->EnterHostBtn->setChecked(true);
  form->EnableControls();
  guikeys::pump();
  QLineEdit* edit = form->HostTab->HostNameEdit;
  ASSERT_TRUE(edit->isEnabled());
  for (const auto& [key, modifiers, name] :
       {std::tuple{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier), "Shift+F10"},
        std::tuple{Qt::Key_Menu, Qt::KeyboardModifiers(Qt::NoModifier), "Menu"}}) {
    SCOPED_TRACE(name);
    edit->setFocus(Qt::TabFocusReason);
    guikeys::pump();
    ASSERT_EQ(focused(), edit);
    press(key, modifiers);
    guikeys::pump(100);
    QWidget* menu = QApplication::activePopupWidget();
    ASSERT_NE(menu, nullptr) << "no menu opened";
    QTest::keyClick(menu, Qt::Key_Escape);
    guikeys::pump(100);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(focused(), edit);
  }
}

// A window made as small as it goes still shows the control that has the focus: the page
// scrolls to it; and a page without controls below the window scrolls by the keys.
TEST_F(WizardKeyboard, TheFocusedControlScrollsIntoViewInASmallWindow) {
  auto form = startWizard(install_);
  form->AskCancel = [](const QString&, const QString&) { return true; };
  ASSERT_TRUE(guikeys::activate(form.get()));
  form->resize(form->minimumSize());
  guikeys::pump();
  ASSERT_EQ(form->Wizard->currentIndex(), TWizardForm::WelcomePage);
  ASSERT_TRUE(tabTo(form->PageScroll)) << "the page area is no stop of Tab";
  QScrollBar* bar = form->PageScroll->verticalScrollBar();
  ASSERT_TRUE(bar->isVisible());
  press(Qt::Key_PageDown);
  EXPECT_GT(bar->value(), 0);
  for (int i = 0; i < 10; ++i) press(Qt::Key_PageDown);
  EXPECT_EQ(bar->value(), bar->maximum());
  press(Qt::Key_PageUp);
  EXPECT_LT(bar->value(), bar->maximum());

  const int pages[] = {TWizardForm::NetworkPage, TWizardForm::HostPage, TWizardForm::ServerPage};
  for (int p : pages) {
    form->Wizard->setCurrentIndex(p);
    form->EnableControls();
    guikeys::pump();
    QWidget* page = form->Wizard->currentWidget();
    for (int i = 0; i < 40; ++i) {
      press(Qt::Key_Tab);
      QWidget* f = focused();
      ASSERT_NE(f, nullptr);
      if (!page->isAncestorOf(f)) continue;
      const QRect at(f->mapTo(form->PageScroll->viewport(), QPoint(0, 0)), f->size());
      EXPECT_TRUE(form->PageScroll->viewport()->rect().intersects(at))
          << p << ' ' << f->objectName().toStdString();
    }
  }
  form->close();
}

// On every page, in English and in German, no mnemonic leads to two controls.
TEST_F(WizardKeyboard, MnemonicsAreUniqueOnEveryPage) {
  for (const char* id : {"00000409", "00000407"})
    writeFile(install_ + "/Language/" + id + ".ini",
              readFile(kvtest::sourceDir() + "/data/Language/" + id + ".ini"));
  QStringList found;
  for (const char* id : {"00000409", "00000407"}) {
    storeSettings([&](TAKelvaneSettings& s) { s.SetLanguage(id); });
    auto form = startWizard(install_);
    ASSERT_EQ(form->Language->FileName().toStdString(), install_ + "/Language/" + id + ".ini");
    const QStringList buttons = guikeys::dialogTexts(form.get(), form->ButtonPanel);
    for (int p = 0; p < form->Wizard->count(); ++p)
      found << guikeys::clashes(
          QStringLiteral("%1 page %2").arg(QLatin1String(id)).arg(p),
          guikeys::dialogTexts(form.get(), form->Wizard->widget(p)) + buttons);
  }
  EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

// Where the pages scroll (at 150 % on a laptop's screen, or in a window made small) the page
// area is a stop of Tab and may hold the focus when a page changes: walking by Enter or by
// Alt+N, the last page still gives Exit the focus and Enter exits; in English and German.
TEST_P(WizardKeyboardWalk, EnterExitsTheLastPageWhereThePagesScroll) {
  if (std::string(GetParam()) != "built-in") {
    writeFile(install_ + "/Language/" + GetParam() + ".ini",
              readFile(kvtest::sourceDir() + "/data/Language/" + GetParam() + ".ini"));
    storeSettings([&](TAKelvaneSettings& s) { s.SetLanguage(GetParam()); });
  }
  for (const bool byMnemonic : {false, true}) {
    SCOPED_TRACE(byMnemonic ? "Alt+N" : "Enter");
    auto form = startWizard(install_);
    int asked = 0;
    form->AskCancel = [&](const QString&, const QString&) { return ++asked, true; };
    ASSERT_TRUE(guikeys::activate(form.get()));
    form->resize(form->minimumSize());
    guikeys::pump();
    for (int i = 0; i < 8 && form->Wizard->currentIndex() != TWizardForm::FinalPage; ++i) {
      if (form->Wizard->currentIndex() == TWizardForm::HostPage)
        form->HostTab->HostList->setCurrentItem(form->HostTab->HostList->topLevelItem(0));
      ASSERT_TRUE(tabTo(form->PageScroll)) << "page " << form->Wizard->currentIndex();
      if (byMnemonic)
        pressMnemonic(form->NextBtn);
      else
        press(Qt::Key_Return);
    }
    ASSERT_EQ(form->Wizard->currentIndex(), TWizardForm::FinalPage);
    EXPECT_TRUE(form->Completed);
    EXPECT_EQ(focused(), form->ExitBtn);
    EXPECT_TRUE(form->ExitBtn->isDefault());
    // Enter is Exit even where the focus is put back into the page area.
    form->PageScroll->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    EXPECT_FALSE(form->isVisible()) << "Enter did not exit";
    EXPECT_EQ(asked, 0);
  }
}
