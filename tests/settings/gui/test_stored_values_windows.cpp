// Every stored value in every form (tests/harness/stored_values.h) through the two windows
// that show and save the settings. The settings dialog opens on what the load gave, and an
// untouched OK, on the first opening and the second, leaves every stored value as it was; so
// does the wizard's finish, its pages walked as they stand. Every note the load gives reads in
// the language of the window: the German file's words and quotes, or the English text itself.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <set>

#include "components/language/AStringTable.h"
#include "platform/files/inifile.h"
#include "tests/harness/stored_values.h"
#include "tests/panel/settingsform/settings_form_fixture.h"
#include "tests/wizard/wizard_fixture.h"
#include "wizard/AWizard.h"
#include "wizard/WizardForm.h"

namespace {

using kvtest::StoredForm;
using kvtest::StoredRow;
using settingsformtest::pump;

// What a save may write of a row: a missing value, with what it read as.
std::map<std::string, std::string> withoutMissing(std::map<std::string, std::string> state,
                                                  const std::map<std::string, std::string>& before,
                                                  const StoredRow& row) {
  const std::string name = kvtest::StoredName(*row.value);
  if (row.form == StoredForm::Missing && before.count(name) == 0) state.erase(name);
  return state;
}

// The stage of a row: the sound configuration with the row's value in its form.
void storeRow(const kvtest::Stage& stage, const StoredRow& row) {
  kvtest::StoreSoundSettings(stage.dir(), stage.dir() + "/Log");
  kvtest::StoreRow(row, stage.dir());
}

// The string table of a window's section of a language file.
std::unique_ptr<TAStringTable> languageTable(const char* id, const char* section) {
  const platform::IniFile ini(kvtest::sourceDir() + "/data/Language/" + id + ".ini");
  QStringList lines;
  for (const std::string& line : ini.sectionValues(section)) lines << QString::fromStdString(line);
  auto table = std::make_unique<TAStringTable>();
  table->SetStrings(lines);
  return table;
}

}  // namespace

TEST(StoredValuesWindows, AnUntouchedOkOfTheSettingsDialogKeepsEveryValueInEveryForm) {
  for (const StoredRow& row : kvtest::StoredRows(kvtest::SettingsValues())) {
    SCOPED_TRACE(row.Name());
    settingsformtest::Fixture fx;
    storeRow(fx.stage, row);
    const auto before = kvtest::StoredState();
    fx.settings.Load();
    for (int opening = 1; opening <= 2; ++opening) {
      TKVPanelSettingsForm& f = fx.show();
      QString said;
      auto box = settingsformtest::answerBox(&f, QMessageBox::Ok, &said);
      f.OkBtn->click();
      pump();
      EXPECT_FALSE(box->seen()) << opening << ": " << said.toStdString();
      EXPECT_FALSE(f.isVisible()) << opening;
      EXPECT_EQ(
          kvtest::StoredDifferences(before, withoutMissing(kvtest::StoredState(), before, row)), "")
          << opening;
    }
  }
}

TEST(StoredValuesWindows, AFinishOfTheWizardKeepsEveryValueInEveryForm) {
  setenv("KELVANE_SCM_BACKEND", "builtin", 1);
  for (const StoredRow& row : kvtest::StoredRows(kvtest::SettingsValues())) {
    SCOPED_TRACE(row.Name());
    kvtest::Stage stage;
    storeRow(stage, row);
    ASSERT_TRUE(wiztest::registerService("KelvaneSync"));
    const auto before = kvtest::StoredState();
    auto form = wiztest::startWizard(wiztest::makeInstallDir(stage, true, false));
    form->FormActivate();
    for (int i = 0; i < 8 && form->Wizard->currentIndex() != TWizardForm::FinalPage; ++i) {
      ASSERT_TRUE(form->NextBtn->isEnabled()) << "page " << form->Wizard->currentIndex();
      form->NextBtn->click();
    }
    ASSERT_EQ(form->Wizard->currentIndex(), TWizardForm::FinalPage);
    EXPECT_TRUE(form->Failures.isEmpty()) << form->Failures.join('\n').toStdString();
    form->Terminated = true;
    auto after = withoutMissing(kvtest::StoredState(), before, row);
    // Every finish has the panel start in the tray at logon, and says so where it was set
    // otherwise: those two bits of Options are the finish's own.
    const std::string options = "HKLM\\" + std::string(SettingsKey) + "\\Options";
    if (before.count(options) && after.count(options)) {
      const auto word = [](const std::string& stored) {
        return std::stoul(stored.substr(2, 2), nullptr, 16) |
               std::stoul(stored.substr(4, 2), nullptr, 16) << 8 |
               std::stoul(stored.substr(6, 2), nullptr, 16) << 16 |
               std::stoul(stored.substr(8, 2), nullptr, 16) << 24;
      };
      if (before.at(options).size() == 10 && after.at(options).size() == 10 &&
          (word(before.at(options)) | 0x2001) == word(after.at(options)))
        after[options] = before.at(options);
    }
    EXPECT_EQ(kvtest::StoredDifferences(before, after), "");
  }
}

// Each note a load gives, in the panel's and the wizard's string tables of both shipped
// languages: German words and „…“ quotes round the value's name with the German file (no
// English template left in it), the note's own English with the English file.
TEST(StoredValuesWindows, EveryNoteReadsInTheLanguageOfTheWindow) {
  const char* const sections[] = {"KelvanePanel.StringTable.Strings",
                                  "WizardForm.StringTable.Strings"};
  kvtest::Stage stage;
  int notes = 0;
  for (const StoredRow& row : kvtest::StoredRows(kvtest::SettingsValues())) {
    if (row.Usable()) continue;
    SCOPED_TRACE(row.Name());
    platform::Registry(platform::Hive::LocalMachine).deleteKey(SettingsKey);
    platform::Registry(platform::Hive::CurrentUser).deleteKey(UserKey);
    storeRow(stage, row);
    TAKelvaneSettings s;
    s.Load();
    ASSERT_EQ(s.Notes.size(), 1u);
    ++notes;
    for (const char* section : sections) {
      const auto german = languageTable("00000407", section);
      const auto english = languageTable("00000409", section);
      const QString de = LocalTextOf(german.get(), s.Notes[0]);
      EXPECT_EQ(LocalTextOf(english.get(), s.Notes[0]).toStdString(), s.Notes[0].text) << section;
      EXPECT_TRUE(de.startsWith(QStringLiteral("„") + QString::fromLatin1(row.value->name) +
                                QStringLiteral("“ in ")))
          << section << ": " << de.toStdString();
      for (const char* english :
           {"default", "stored as", "reads as", "password", "holds no", "-byte"})
        EXPECT_FALSE(de.contains(QLatin1String(english))) << section << ": " << de.toStdString();
    }
  }
  EXPECT_GT(notes, 100);
}
