// Every page of the wizard as a user reads it, in English and in German: no caption, button or
// header is cut, none is in the other language, and the title is the language file's own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTreeWidget>
#include <filesystem>

#include "tests/harness/gui_texts.h"
#include "tests/harness/harness.h"
#include "tests/wizard/wizard_fixture.h"
#include "wizard/AWizard.h"
#include "wizard/WizardForm.h"

TEST(WizardTexts, EveryPageFitsAndSpeaksTheChosenLanguage) {
  kvtest::Stage stage;
  // Selects the built-in service control for the whole test; it is unset at the end so later tests
  // start without it.
  setenv("KELVANE_SCM_BACKEND", "builtin", 1);
  // The shipped host file gives the host page its list, and the tray program is written by
  // default.
  const std::string install = wiztest::makeInstallDir(stage, true);
  // Both shipped language files are copied in, so the wizard can load either one.
  for (const char* id : {"00000409", "00000407"})
    wiztest::writeFile(install + "/Language/" + id + ".ini",
                       wiztest::readFile(kvtest::sourceDir() + "/data/Language/" + id + ".ini"));
  const QString dir = QString::fromStdString(install) + QStringLiteral("/Language/");
  // These two sets let foreignTexts tell a text of the chosen language from one of the other.
  const QSet<QString> english = guitexts::languageTexts(dir + "00000409.ini");
  const QSet<QString> german = guitexts::languageTexts(dir + "00000407.ini");
  const struct {
    const char* id;
    const QSet<QString>* chosen;
    const QSet<QString>* other;
    const char* title;
  } languages[] = {{"00000409", &english, &german, "Kelvane Setup Wizard"},
                   {"00000407", &german, &english, "Kelvane-Einrichtungsassistent"}};
  QStringList found;
  for (const auto& l : languages) {
    // Stored before each start, so every wizard opens in that language.
    wiztest::storeSettings([&](TAKelvaneSettings& s) { s.SetLanguage(l.id); });
    auto form = wiztest::startWizard(install);
    // Confirms any cancel question, so closing the window needs no user.
    form->AskCancel = [](const QString&, const QString&) { return true; };
    form->show();
    wiztest::pump(100);
    // The title is the text of the language file alone, nothing added.
    EXPECT_EQ(form->windowTitle(), QString::fromUtf8(l.title)) << l.id;
    // setCurrentIndex bypasses OnNextPage and the history, so all seven pages are checked, even
    // ones a run would skip.
    for (int page = 0; page < 7; ++page) {
      form->Wizard->setCurrentIndex(page);
      // With more than two hosts, the third is selected so the page shows its state with a host
      // chosen.
      if (page == TWizardForm::HostPage && form->HostTab->HostList->topLevelItemCount() > 2)
        form->HostTab->HostList->topLevelItem(2)->setSelected(true);
      form->EnableControls();
      wiztest::pump(50);
      // For example, "00000407 page 3".
      const QString where = QStringLiteral("%1 page %2").arg(QLatin1String(l.id)).arg(page);
      // Findings are collected rather than failed one by one, so one report lists them all.
      for (const QString& c : guitexts::cutTexts(form.get())) found << where + ": cut: " + c;
      for (const QString& t : guitexts::foreignTexts(form.get(), *l.chosen, *l.other))
        found << where + ": other language: \"" + t + '"';
    }
    form->close();

    // The tray page of an installation without the tray clock's program says so.
    std::filesystem::rename(install + "/KelvaneTray", install + "/KelvaneTray.away");
    auto bare = wiztest::startWizard(install);
    bare->AskCancel = [](const QString&, const QString&) { return true; };
    bare->show();
    bare->Wizard->setCurrentWidget(bare->TrayTab);
    bare->EnableControls();
    wiztest::pump(50);
    EXPECT_TRUE(bare->TrayTab->TrayMissingLabel->isVisible()) << l.id;
    const QString where = QStringLiteral("%1 tray page without the program").arg(l.id);
    for (const QString& c : guitexts::cutTexts(bare.get())) found << where + ": cut: " + c;
    for (const QString& t : guitexts::foreignTexts(bare.get(), *l.chosen, *l.other))
      found << where + ": other language: \"" + t + '"';
    bare->close();
    std::filesystem::rename(install + "/KelvaneTray.away", install + "/KelvaneTray");
  }
  unsetenv("KELVANE_SCM_BACKEND");
  EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}
