// The wizard's shipped language files: the English one leaves every text as built in, the
// German one translates them, and both address every text the window has.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <filesystem>
#include <set>

#include "components/language/ASimpleLanguage.h"
#include "components/language/AStringTable.h"
#include "platform/files/inifile.h"
#include "platform/registry/registry.h"
#include "tests/wizard/wizard_fixture.h"
#include "wizard/AWizard.h"

using namespace wiztest;

namespace {

// Each section named here must come out non-empty in the file the window writes for itself, and
// each shipped file must hold exactly its keys, each with a non-empty value.
const char* const kWizardSections[] = {
    "WizardForm",
    "WizardForm.StringTable.Strings",
    "WizardForm.HostList.Columns",
    "WizardForm.ProtocolCombo.Items",
};

// The path points into the source tree's data, not into the install directory, so the test reads
// the files as shipped.
std::string shippedFile(const char* id) {
  return kvtest::sourceDir() + "/data/Language/" + id + ".ini";
}

// Every text the window shows or reads, by where it is; compared exactly, blanks included.
QMap<QString, QString> windowTexts(const TWizardForm& form) {
  // Labels and buttons without an object name are left out, since they would have no stable key to
  // compare by.
  QMap<QString, QString> texts;
  texts[QStringLiteral("caption")] = form.windowTitle();
  for (const QLabel* l : form.findChildren<QLabel*>())
    if (!l->objectName().isEmpty()) texts[l->objectName()] = l->text();
  for (const QAbstractButton* b : form.findChildren<QAbstractButton*>())
    if (!b->objectName().isEmpty()) texts[b->objectName()] = b->text();
  for (int i = 0; i < form.Wizard->count(); ++i)
    texts[QStringLiteral("tab%1").arg(i)] = form.Wizard->tabText(i);
  for (int i = 0; i < form.HostTab->ProtocolCombo->count(); ++i)
    texts[QStringLiteral("protocol%1").arg(i)] = form.HostTab->ProtocolCombo->itemText(i);
  for (int i = 0; i < form.HostTab->HostList->columnCount(); ++i)
    texts[QStringLiteral("column%1").arg(i)] = form.HostTab->HostList->headerItem()->text(i);
  // Each whole string-table line, text included, becomes a key with an empty value, so any changed
  // text shows up as a key that is missing, and any added entry changes the map's size.
  for (const QString& line : form.StringTable->Data()) texts[QStringLiteral("table:") + line] = {};
  return texts;
}

// A set makes the comparison ignore key order and duplicates.
std::set<std::string> keysOf(const std::string& file, const std::string& section) {
  const platform::IniFile ini(file);
  const std::vector<std::string> keys = ini.keys(section);
  return {keys.begin(), keys.end()};
}

class WizardLanguageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KELVANE_SCM_BACKEND", "builtin", 1);
    install_ = makeInstallDir(stage_, true);
  }

  // A wizard started with the shipped file of that language as its only language file.
  std::unique_ptr<TWizardForm> startIn(const char* id) {
    // The Language directory is created if it is absent, and the copy overwrites, so calling this
    // twice with the same id within one test still succeeds.
    std::filesystem::create_directories(install_ + "/Language");
    std::filesystem::copy_file(shippedFile(id), install_ + "/Language/" + id + ".ini",
                               std::filesystem::copy_options::overwrite_existing);
    // The choice is written under UserKey before the start, so the wizard finds it as it starts.
    platform::Registry user(platform::Hive::CurrentUser);
    EXPECT_TRUE(user.openKey(UserKey, true));
    user.writeString("Language", id);
    return startWizard(install_);
  }

  kvtest::Stage stage_;
  std::string install_;
};

TEST_F(WizardLanguageFiles, EnglishFileKeepsEveryBuiltInText) {
  // This wizard is started before any language file is copied in, so it shows the texts as built
  // in.
  const auto builtIn = windowTexts(*startWizard(install_));
  auto english = startIn("00000409");
  ASSERT_EQ(english->Language->FileName().toStdString(), install_ + "/Language/00000409.ini");
  const auto loaded = windowTexts(*english);
  // An absent key reads as "<missing>", so the failure names the text the file dropped instead of
  // comparing against an empty string.
  for (auto it = builtIn.begin(); it != builtIn.end(); ++it)
    EXPECT_EQ(loaded.value(it.key(), QStringLiteral("<missing>")).toStdString(),
              it.value().toStdString())
        << it.key().toStdString();
  EXPECT_EQ(loaded.size(), builtIn.size()) << "the file adds string-table keys of its own";
}

TEST_F(WizardLanguageFiles, FilesAddressEveryTextOfTheWindow) {
  // What the window would write as a new language file names every text it has.
  auto form = startWizard(install_);
  // The file is created empty first; Save then fills it with every text the window has.
  const std::string written = stage_.dir() + "/written.ini";
  writeFile(written, "");
  form->Language->SetFileName(QString::fromStdString(written));
  form->Language->Save();

  for (const char* section : kWizardSections) {
    SCOPED_TRACE(section);
    const auto expected = keysOf(written, section);
    // An empty set here would make the equality below pass with nothing checked.
    ASSERT_FALSE(expected.empty());
    for (const char* id : {"00000409", "00000407"}) {
      SCOPED_TRACE(id);
      // Equality means a shipped file may neither lack a key nor add one of its own.
      EXPECT_EQ(keysOf(shippedFile(id), section), expected);
      const platform::IniFile ini(shippedFile(id));
      for (const std::string& key : expected)
        EXPECT_FALSE(ini.readString(section, key).empty()) << key << " would keep its English text";
    }
  }
  // The dial-up profiles are the machine's: no file may replace them.
  for (const char* id : {"00000409", "00000407"})
    EXPECT_FALSE(platform::IniFile(shippedFile(id)).sectionExists("WizardForm.ProfileCombo.Items"));
}

TEST_F(WizardLanguageFiles, GermanFileTranslatesCaptionsAndStringTable) {
  // This built-in wizard stays alive so that its string table can be read in the loop below.
  const auto builtIn = startWizard(install_);
  auto form = startIn("00000407");
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Kelvane-Einrichtungsassistent"));
  EXPECT_EQ(form->NextBtn->text(), QStringLiteral("&Weiter >"));
  EXPECT_EQ(form->BackBtn->text(), QStringLiteral("< &Zurück"));
  EXPECT_EQ(form->CancelBtn->text(), QStringLiteral("Abbrechen"));
  EXPECT_EQ(form->FinalTab->Title->text(), QStringLiteral("Abgeschlossen"));
  EXPECT_EQ(form->SourceTab->UnicastBtn->text(),
            QStringLiteral("Anfrage an einen bestimmten Zeitserver senden (Unicast)"));
  EXPECT_EQ(form->HostTab->HostNameLabel->text(), QStringLiteral("Server/Adresse:"));
  auto* networkTitle = form->findChild<QLabel*>(QStringLiteral("NetworkTitle"));
  ASSERT_TRUE(networkTitle);
  EXPECT_EQ(networkTitle->text(), QStringLiteral("Netzwerkverbindung"));
  // The protocol is the item's index, so a translation must keep both the count and the order of
  // the items.
  EXPECT_EQ(form->HostTab->ProtocolCombo->count(), 6) << "the item index is the protocol";
  EXPECT_EQ(form->HostTab->ProtocolCombo->itemText(3),
            QStringLiteral("Daytime-Protokoll TCP (RFC867)"));
  EXPECT_EQ(form->HostTab->HostList->headerItem()->text(1), QStringLiteral("Beschreibung"));

  const TAStringTable& table = *form->StringTable;
  EXPECT_EQ(table.Values(QStringLiteral("CANCEL_WIZARD")),
            QStringLiteral("Möchten Sie den Assistenten wirklich abbrechen, ohne die "
                           "Konfiguration abzuschließen?"));
  EXPECT_EQ(table.Values(QStringLiteral("FINISH_FAILED_CAPTION")),
            QStringLiteral("Nicht abgeschlossen"));
  // ERROR_START is filled with two arguments, so the German text must place both the service name
  // and the reason.
  EXPECT_EQ(FormatText(table.Values(QStringLiteral("ERROR_START")),
                       {QStringLiteral("KelvaneSync"), QStringLiteral("Zugriff verweigert")}),
            QStringLiteral("Der Dienst KelvaneSync konnte nicht gestartet werden: "
                           "Zugriff verweigert"));
  // Every built-in text is translated and takes the same arguments.
  for (const QString& line : builtIn->StringTable->Data()) {
    // The key ends at the first '=', and the text is everything after it, so a text holding '='
    // stays whole: "A=b=c" gives key "A" and text "b=c".
    const QString key = line.section(u'=', 0, 0);
    const QString english = line.section(u'=', 1);
    const QString german = table.Values(key);
    SCOPED_TRACE(key.toStdString());
    EXPECT_FALSE(german.isEmpty());
    // The two checks catch different slips: "%s: %s" has two of each, while a translation that
    // wrote "%d" in place of one "%s" keeps the '%' count but loses one "%s".
    EXPECT_EQ(german.count(QStringLiteral("%s")), english.count(QStringLiteral("%s")));
    EXPECT_EQ(german.count(u'%'), english.count(u'%'));
  }
}

}  // namespace
