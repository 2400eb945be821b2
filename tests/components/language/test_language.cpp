// Language files: a small form with one control of every kind is translated from a file,
// written into one, and read back; the primary component switches the other forms; the
// display name and the user's language come from the registry or the platform's own table.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWidget>
#include <cstdlib>
#include <memory>

#include "components/language/ASimpleLanguage.h"
#include "components/language/AStringTable.h"
#include "platform/files/files.h"
#include "platform/files/inifile.h"
#include "platform/registry/registry.h"
#include "tests/harness/harness.h"

namespace {

// Content of the password edit box. The tests check that a file's PasswordEdit value never
// replaces it, and that Save never writes it out.
const char kSecret[] = "s3cret-Passw0rd";

// A form as a window of the programs is built: controls nested in panels and tabs, menus,
// a string table and a component that owns controls of its own.
struct Fixture {
  // Owns the whole widget tree. Every pointer below is a Qt child of it, directly or through the
  // group, tab page, menu bar, menu or frame, so it is freed with the form.
  std::unique_ptr<QWidget> form;
  // Made a child of the form, so the file it loads is applied to this form's controls under the
  // section named after the form.
  TASimpleLanguage* language;
  QLabel* label;
  QPushButton* button;
  QCheckBox* check;
  QGroupBox* group;
  QRadioButton* radio;
  QLineEdit* edit;
  QSpinBox* spin;
  QComboBox* combo;
  QListWidget* list;
  QTreeWidget* view;
  QTabWidget* tabs;
  QWidget* page;
  // Holds NAME=value lines. A file section for it replaces its lines, unlike the items of lists.
  TAStringTable* table;
  QMenu* menu;
  QAction* item;
  // An action whose caption is "-"; Save must never write it.
  QAction* dash;
  // Carries the kvOwner property, so its label is read from and written to the section
  // FixtureForm.Frame, not FixtureForm.
  QWidget* frame;
  QLabel* frameLabel;

  // suffix is appended to every translatable text so two fixtures can be told apart in a round
  // trip. name is the form's object name, which is the section the file uses for it.
  explicit Fixture(const QString& suffix = QString(), const QString& name = "FixtureForm") {
    form = std::make_unique<QWidget>();
    form->setObjectName(name);
    form->setWindowTitle("Form caption" + suffix);
    language = new TASimpleLanguage(form.get());
    language->setObjectName("Language");
    // The object name is the key a control's text is stored under. The lambda returns the pointer
    // with its own type, so creating and naming fit one line.
    auto named = [](auto* w, const char* n) {
      w->setObjectName(n);
      return w;
    };
    label = named(new QLabel("Label text" + suffix, form.get()), "NameLabel");
    button = named(new QPushButton("&OK" + suffix, form.get()), "OkBtn");
    button->setToolTip("Closes the form" + suffix);
    group = named(new QGroupBox("Group caption" + suffix, form.get()), "OptionsGroup");
    check = named(new QCheckBox("Check caption" + suffix, group), "EnableCheck");
    radio = named(new QRadioButton("Radio caption" + suffix, group), "ModeRadio");
    edit = named(new QLineEdit(kSecret, group), "PasswordEdit");
    edit->setToolTip("Your password" + suffix);
    spin = named(new QSpinBox(group), "PortSpin");
    // PortSpin=99 in a file must leave this value at 25.
    spin->setValue(25);
    combo = named(new QComboBox(form.get()), "ModeCombo");
    combo->addItems({"first" + suffix, "second" + suffix, "third" + suffix});
    // Index 2 is checked to survive the replacement of the items.
    combo->setCurrentIndex(2);
    list = named(new QListWidget(form.get()), "HostList");
    list->addItems({"one" + suffix, "two" + suffix, "three" + suffix});
    view = named(new QTreeWidget(form.get()), "ResultView");
    view->setHeaderLabels({"Host" + suffix, "Protocol" + suffix, "Status" + suffix});
    tabs = named(new QTabWidget(form.get()), "Pages");
    // Made without a parent; addTab reparents the page to the tab widget. Its name keys the tab's
    // caption, so GeneralTab=Allgemein changes tabText(0).
    page = named(new QWidget(), "GeneralTab");
    tabs->addTab(page, "General" + suffix);
    named(new QLabel("On page" + suffix, page), "PageLabel");
    table = named(new TAStringTable(form.get()), "StringTable");
    // The ';' in UNITS checks that a value with a separator is written and read back whole.
    table->SetStrings({"MSG_ONE=One" + suffix, "MSG_TWO=Two" + suffix, "UNITS=a;b" + suffix});
    auto* bar = named(new QMenuBar(form.get()), "MenuBar");
    menu = named(bar->addMenu("&File" + suffix), "FileMenu");
    menu->menuAction()->setStatusTip("File commands" + suffix);
    item = named(menu->addAction("E&xit" + suffix), "ExitItem");
    item->setStatusTip("Ends the program" + suffix);
    dash = named(menu->addAction("-"), "DashItem");
    // A real separator, unnamed, unlike the "-" action above.
    menu->addSeparator();
    frame = named(new QWidget(form.get()), "Frame");
    // This property is what puts the frame's controls under a section of their own.
    frame->setProperty("kvOwner", true);
    frameLabel = named(new QLabel("Inner" + suffix, frame), "InnerLabel");
  }

  // Gathers every text the component may translate, in a fixed order, so whole fixtures can be
  // compared. The edit's content and the spin box value are left out, since they must never
  // change.
  QStringList texts() const {
    QStringList t = {form->windowTitle(),
                     label->text(),
                     button->text(),
                     button->toolTip(),
                     group->title(),
                     check->text(),
                     radio->text(),
                     edit->toolTip(),
                     tabs->tabText(0),
                     menu->title(),
                     item->text(),
                     item->statusTip(),
                     menu->menuAction()->statusTip(),
                     frameLabel->text()};
    for (int i = 0; i < combo->count(); ++i) t << combo->itemText(i);
    for (int i = 0; i < list->count(); ++i) t << list->item(i)->text();
    for (int i = 0; i < view->columnCount(); ++i) t << view->headerItem()->text(i);
    // The table's lines come in its own sorted order.
    t << table->Data();
    return t;
  }
};

class LanguageFiles : public ::testing::Test {
 protected:
  kvtest::Stage stage;
  QString file(const char* name) const { return QString::fromStdString(stage.dir()) + "/" + name; }
  // ASSERT_TRUE in a void helper returns only from the helper, so the test itself goes on after a
  // failed open.
  void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // EXPECT_TRUE, because ASSERT cannot be used in a function that returns a value. A failed open
  // yields an empty array.
  QByteArray read(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
  }
};

TEST_F(LanguageFiles, LoadTranslatesEveryKindOfControl) {
  const QString path = file("00000407.ini");
  write(path,
        "[FixtureForm]\n"
        "Caption=Formular\n"
        "NameLabel=Name:\n"
        "OkBtn=&Schliessen\n"
        "OkBtn.Hint=Schliesst das Formular\n"
        "OptionsGroup=Optionen\n"
        "EnableCheck=\n"                // empty: stays
        "PasswordEdit=from-the-file\n"  // content of an edit box: never taken
        "PasswordEdit.Hint=Ihr Passwort\n"
        "PortSpin=99\n"
        "GeneralTab=Allgemein\n"
        "PageLabel=Auf der Seite\n"
        "FileMenu=&Datei\n"
        "ExitItem=&Beenden\n"
        "ExitItem.Hint=Beendet das Programm\n"
        "Frame=not a caption\n"
        "[FixtureForm.ModeCombo.Items]\n"
        "Item0=erstens\nItem1=zweitens\nItem2=drittens\nItem3=viertens\n"
        "[FixtureForm.HostList.Items]\n"
        "a=eins\nb=\nc=drei\n"
        "[FixtureForm.ResultView.Columns]\n"
        "Column0=Rechner\nColumn1=Protokoll\n"
        "[FixtureForm.StringTable.Strings]\n"
        "MSG_ONE=Eins\nMSG_NEW=Neu\n"
        "[FixtureForm.Frame]\n"
        "InnerLabel=Innen\n");
  Fixture f;
  int before = 0, after = 0, changed = 0;
  // The three handlers check the order: BeforeTranslation first, with the component as sender;
  // then AfterTranslation; then OnLanguageChanged, once exactly one AfterTranslation has run.
  f.language->BeforeTranslation = [&](QObject* s) {
    EXPECT_EQ(s, f.language);
    EXPECT_EQ(after, 0);
    ++before;
  };
  f.language->AfterTranslation = [&](QObject*) { ++after; };
  f.language->OnLanguageChanged = [&](QObject*) {
    EXPECT_EQ(after, 1);
    ++changed;
  };
  // A new file name loads the file at once and fires each event once.
  f.language->SetFileName(path);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(changed, 1);

  EXPECT_EQ(f.form->windowTitle(), "Formular");
  EXPECT_EQ(f.label->text(), "Name:");
  EXPECT_EQ(f.button->text(), "&Schliessen");
  EXPECT_EQ(f.button->toolTip(), "Schliesst das Formular");
  EXPECT_EQ(f.group->title(), "Optionen");
  EXPECT_EQ(f.check->text(), "Check caption");  // empty value leaves the text
  EXPECT_EQ(f.radio->text(), "Radio caption");  // no key leaves the text
  // A key for an edit box exists in the file, yet its content stays.
  EXPECT_EQ(f.edit->text(), kSecret);
  EXPECT_EQ(f.edit->toolTip(), "Ihr Passwort");
  // The file says PortSpin=99; the value stays 25.
  EXPECT_EQ(f.spin->value(), 25);
  EXPECT_EQ(f.tabs->tabText(0), "Allgemein");
  EXPECT_EQ(f.menu->title(), "&Datei");
  EXPECT_EQ(f.item->text(), "&Beenden");
  EXPECT_EQ(f.item->statusTip(), "Beendet das Programm");
  EXPECT_EQ(f.frameLabel->text(), "Innen");  // owned by the frame: its own section
  // Items replaced; the third stays selected.
  ASSERT_EQ(f.combo->count(), 4);
  // Item0 to Item3 give four items for the former three. The selected index stays 2.
  EXPECT_EQ(f.combo->itemText(0), "erstens");
  EXPECT_EQ(f.combo->currentIndex(), 2);
  // An empty item is left out and the next one moves up.
  ASSERT_EQ(f.list->count(), 2);
  // The keys a, b and c are not ItemN, yet are taken in file order. The value of b is empty, so
  // "drei" is the second item.
  EXPECT_EQ(f.list->item(1)->text(), "drei");
  // Two column keys for three columns: the third keeps its caption.
  EXPECT_EQ(f.view->headerItem()->text(0), "Rechner");
  EXPECT_EQ(f.view->headerItem()->text(1), "Protokoll");
  EXPECT_EQ(f.view->headerItem()->text(2), "Status");
  // A table section replaces the whole table.
  EXPECT_EQ(f.table->Data(), (QStringList{"MSG_NEW=Neu", "MSG_ONE=Eins"}));
}

TEST_F(LanguageFiles, LabelsPlacedByHandFitTheirTranslation) {
  const QString path = file("long.ini");
  write(path, "[FixtureForm]\nNameLabel=A much longer translated caption\nOkBtn=Also longer\n");
  Fixture f;
  // Only a label with this property is resized to its size hint after translation. The button
  // below has no such property and keeps 40 by 20.
  f.label->setProperty("AutoSize", true);
  f.label->adjustSize();
  f.button->resize(40, 20);
  const int before = f.label->width();
  f.language->SetFileName(path);
  EXPECT_GT(f.label->width(), before);
  EXPECT_EQ(f.label->size(), f.label->sizeHint());
  EXPECT_EQ(f.button->size(), QSize(40, 20));  // not marked: keeps its size
}

TEST_F(LanguageFiles, ListsAndTablesStayWithoutTheirSections) {
  const QString path = file("empty.ini");
  write(path,
        "[FixtureForm.StringTable.Strings]\n"
        "[FixtureForm.HostList.Items]\n"
        "[FixtureForm.ModeCombo.Items]\n");
  Fixture f;
  // Sections with no keys must leave every text as it was, checked over all of them at once.
  const QStringList before = f.texts();
  f.language->SetFileName(path);
  EXPECT_EQ(f.texts(), before);

  // A table section whose values are all empty leaves the table empty.
  const QString blank = file("blank.ini");
  write(blank, "[FixtureForm.StringTable.Strings]\nMSG_ONE=\nMSG_TWO=\n");
  f.language->SetFileName(blank);
  // Unlike an empty section, keys with empty values clear the table: both lines are dropped and
  // none is added.
  EXPECT_EQ(f.table->Count(), 0);
}

TEST_F(LanguageFiles, FileNameChangesOnlyOnANewNonEmptyName) {
  const QString path = file("a.ini");
  write(path, "[FixtureForm]\nNameLabel=A\n");
  Fixture f;
  int loads = 0, changes = 0;
  f.language->BeforeTranslation = [&](QObject*) { ++loads; };
  f.language->OnLanguageChanged = [&](QObject*) { ++changes; };
  f.language->SetFileName(path);
  f.label->setText("changed");
  // The same name and then an empty name do nothing, so the label keeps the text set by hand.
  f.language->SetFileName(path);       // same name again
  f.language->SetFileName(QString());  // empty
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(f.label->text(), "changed");
  // Reads the current file again. BeforeTranslation fires, OnLanguageChanged does not.
  f.language->Reload();  // loads, without announcing a change
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(f.label->text(), "A");

  // A file that does not exist translates nothing, but the events still fire.
  f.language->SetFileName(file("missing.ini"));
  // A new, missing file counts as a change: both events fire, and the label keeps "A".
  EXPECT_EQ(loads, 3);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(f.label->text(), "A");
}

TEST_F(LanguageFiles, SaveWritesEveryKindButNeverEditContent) {
  const QString path = file("saved.ini");
  Fixture f;
  // The file does not exist yet, so nothing loads. It is written afterwards to show which sections
  // Save replaces and which it merges into.
  f.language->SetFileName(path);  // nothing there yet: nothing loaded
  // Keys of the string table that the table no longer has stay in the file; the form's own
  // section and the item sections are rewritten.
  write(path,
        "[FixtureForm]\nOldKey=old\n"
        "[FixtureForm.HostList.Items]\nItem7=stale\n"
        "[FixtureForm.StringTable.Strings]\nMSG_GONE=kept\n");
  // Save replaces the form's section and the item sections, so OldKey and stale go, while MSG_GONE
  // stays in the table section.
  f.language->Save();
  const QByteArray text = read(path);
  EXPECT_FALSE(text.contains(kSecret)) << text.constData();
  EXPECT_FALSE(text.contains("OldKey"));
  EXPECT_FALSE(text.contains("stale"));
  EXPECT_TRUE(text.contains("MSG_GONE=kept"));
  EXPECT_FALSE(text.contains("DashItem"));  // a "-" caption is never written
  EXPECT_FALSE(text.contains("PortSpin=")) << "spin box content";
  EXPECT_FALSE(text.contains("ModeCombo=")) << "combo box selection";

  // The file is read back through the platform's ini reader, key by key.
  platform::IniFile ini(path.toStdString());
  struct Expect {
    const char* section;
    const char* key;
    const char* value;
  };
  // Hints take a ".Hint" suffix on the control's key. Combo and list items are keyed ItemN, tree
  // columns ColumnN, and table lines by their own names.
  const Expect expected[] = {
      {"FixtureForm", "Caption", "Form caption"},
      {"FixtureForm", "NameLabel", "Label text"},
      {"FixtureForm", "OkBtn", "&OK"},
      {"FixtureForm", "OkBtn.Hint", "Closes the form"},
      {"FixtureForm", "OptionsGroup", "Group caption"},
      {"FixtureForm", "EnableCheck", "Check caption"},
      {"FixtureForm", "PasswordEdit.Hint", "Your password"},
      {"FixtureForm", "GeneralTab", "General"},
      {"FixtureForm", "PageLabel", "On page"},
      {"FixtureForm", "FileMenu", "&File"},
      {"FixtureForm", "FileMenu.Hint", "File commands"},
      {"FixtureForm", "ExitItem", "E&xit"},
      {"FixtureForm", "ExitItem.Hint", "Ends the program"},
      {"FixtureForm.Frame", "InnerLabel", "Inner"},
      {"FixtureForm.ModeCombo.Items", "Item2", "third"},
      {"FixtureForm.HostList.Items", "Item0", "one"},
      {"FixtureForm.ResultView.Columns", "Column1", "Protocol"},
      {"FixtureForm.StringTable.Strings", "UNITS", "a;b"},
  };
  for (const Expect& e : expected)
    EXPECT_EQ(ini.readString(e.section, e.key), e.value) << e.section << " " << e.key;
  // Only the edit box's hint is written, never a key for its content. The component itself gets no
  // entry.
  EXPECT_FALSE(ini.valueExists("FixtureForm", "PasswordEdit"));
  EXPECT_FALSE(ini.valueExists("FixtureForm", "Language"));
}

TEST_F(LanguageFiles, SavedTextsLoadBackTheSame) {
  const QString path = file("roundtrip.ini");
  // The suffix has non-ASCII letters, so the round trip also covers the encoding.
  Fixture source(QStringLiteral(" (übersetzt)"));
  source.language->SetFileName(path);
  source.language->Save();

  Fixture target;
  // Guards against a comparison that would pass without loading anything.
  ASSERT_NE(target.texts(), source.texts());
  target.language->SetFileName(path);
  EXPECT_EQ(target.texts(), source.texts());
  // The saved file has no key for the edit's content, so it keeps its own.
  EXPECT_EQ(target.edit->text(), kSecret);
}

TEST_F(LanguageFiles, LegacyCodePageFilesStillRead) {
  const QString path = file("legacy.ini");
  // One value is not valid UTF-8, the other is. Both must come out as the texts checked below, so
  // the encoding cannot be fixed once for the whole file.
  write(path,
        "[FixtureForm]\nOkBtn=Schlie\xdf"
        "en\nNameLabel=Gr\xc3\xb6\xc3\x9f"
        "e\n");
  Fixture f;
  f.language->SetFileName(path);
  EXPECT_EQ(f.button->text(), QString::fromUtf8("Schließen"));
  EXPECT_EQ(f.label->text(), QString::fromUtf8("Größe"));
}

TEST_F(LanguageFiles, SaveThatCannotWriteThrows) {
  Fixture f;
  const QString path = file("no-such-folder/x.ini");
  // The folder does not exist, so nothing loads. Save then throws EIniFileException, whose message
  // gives the path and the system's error text.
  f.language->SetFileName(path);
  try {
    f.language->Save();
    // Reached only if Save returns without throwing.
    FAIL() << "no exception";
  } catch (const EIniFileException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Unable to write to " + path.toStdString() + ": No such file or directory");
  }
}

TEST_F(LanguageFiles, PrimaryComponentSwitchesTheOtherForms) {
  const QString path = file("switch.ini");
  write(path,
        "[MainForm]\nNameLabel=Main\nDialogLabel=wrong\n"
        "[FixtureForm]\nNameLabel=Other\n");
  Fixture main(QString(), "MainForm");
  // With Primary set, loading a file also hands the file name to the language components of the
  // other forms.
  main.language->Primary = true;
  Fixture other;
  // A dialog made as a child of the main form is a form of its own.
  auto* dialog = new QWidget(main.form.get(), Qt::Dialog);
  dialog->setObjectName("FixtureForm");
  auto* dialogLanguage = new TASimpleLanguage(dialog);
  dialogLanguage->setObjectName("Language");
  auto* dialogLabel = new QLabel("dialog", dialog);
  dialogLabel->setObjectName("DialogLabel");
  // A second form named MainForm, which must be passed over.
  Fixture sameName(QString(), "MainForm");

  int otherChanged = 0;
  other.language->OnLanguageChanged = [&](QObject*) { ++otherChanged; };
  main.language->SetFileName(path);
  EXPECT_EQ(main.label->text(), "Main");
  EXPECT_EQ(other.label->text(), "Other");
  EXPECT_EQ(other.language->FileName(), path);
  EXPECT_EQ(otherChanged, 1);
  // The dialog took the file for its own section; the main form's walk left it alone.
  EXPECT_EQ(dialogLanguage->FileName(), path);
  // The MainForm section says DialogLabel=wrong, and the FixtureForm section has no DialogLabel
  // key, so the text stays.
  EXPECT_EQ(dialogLabel->text(), "dialog");
  // A form with the main form's name is left out.
  EXPECT_TRUE(sameName.language->FileName().isEmpty());
  EXPECT_EQ(sameName.label->text(), "Label text");
}

TEST(LanguageKinds, ControlTypes) {
  Fixture f;
  // A menu and its actions are both ctMenuItem. The edit box and the label are plain ctControl,
  // and the language component is ctNone.
  EXPECT_EQ(TASimpleLanguage::GetControlType(f.combo), ctComboBox);
  EXPECT_EQ(TASimpleLanguage::GetControlType(f.list), ctListBox);
  EXPECT_EQ(TASimpleLanguage::GetControlType(f.view), ctListView);
  EXPECT_EQ(TASimpleLanguage::GetControlType(f.table), ctStringTable);
  EXPECT_EQ(TASimpleLanguage::GetControlType(f.menu), ctMenuItem);
  EXPECT_EQ(TASimpleLanguage::GetControlType(f.item), ctMenuItem);
  EXPECT_EQ(TASimpleLanguage::GetControlType(f.label), ctControl);
  EXPECT_EQ(TASimpleLanguage::GetControlType(f.edit), ctControl);
  EXPECT_EQ(TASimpleLanguage::GetControlType(f.language), ctNone);
}

class LanguageNames : public ::testing::Test {
 protected:
  kvtest::Stage stage;
  // Writes one string value under a key of the given hive. openKey is called with true as its
  // second argument. A failure stops only this helper.
  void set(platform::Hive hive, const std::string& key, const std::string& name,
           const std::string& value) {
    platform::Registry reg(hive);
    ASSERT_TRUE(reg.openKey(key, true)) << key;
    reg.writeString(name, value);
  }
};

TEST_F(LanguageNames, FindLanguageName) {
  const std::string layouts = "System\\CurrentControlSet\\Control\\Keyboard Layouts\\";
  const std::string rfc = "Software\\Classes\\Mime\\Database\\Rfc1766";
  set(platform::Hive::LocalMachine, layouts + "00000407", "Layout Text", "German");
  set(platform::Hive::LocalMachine, layouts + "00000409", "Layout Text", "US");
  set(platform::Hive::LocalMachine, layouts + "00000C0C", "Layout Text", "Canadian French");
  set(platform::Hive::LocalMachine, layouts + "00001234", "Layout Text", "Xy");
  set(platform::Hive::LocalMachine, rfc, "1234", "xy;Examplish (Some Region)");
  set(platform::Hive::LocalMachine, layouts + "00004321", "Layout Text", "Low Examplish (Var)");
  set(platform::Hive::LocalMachine, layouts + "00005678", "Layout Text", "Wordy");
  struct Case {
    const char* id;
    bool shortName, plain;
    const char* expected;
  };
  // "Low Examplish (Var)" shortens to LE, and "Wordy" to WO; short names are upper case.
  const Case cases[] = {
      {"00000407", false, true, "German"},
      {"00000407", true, true, "DE"},
      // A layout text under 4 characters: the name comes from the MIME database.
      {"00000409", false, false, "English (United States)"},
      {"00000409", false, true, "English"},
      {"00000409", true, true, "EN"},
      {"00001234", false, true, "Examplish"},
      {"00001234", true, false, "XY"},
      {"00000C0C", false, true, "Canadian French"},
      // Without a database entry: the initials of the first words, or two letters of one.
      {"00004321", true, false, "LE"},
      {"00005678", true, true, "WO"},
      // Nothing known at all: the id stands for its name.
      {"0000ABCD", false, true, "0000ABCD"},
      // Not in the registry at all: the platform's own table.
      {"00000413", false, true, "Dutch"},
  };
  // One component without a form serves every case. All cases read the registry values written
  // above.
  TASimpleLanguage lang;
  for (const Case& c : cases)
    EXPECT_EQ(lang.FindLanguageName(c.id, c.shortName, c.plain).toStdString(), c.expected)
        << c.id << " short=" << c.shortName << " plain=" << c.plain;
}

TEST_F(LanguageNames, GetOSLanguageMapsThroughAliases) {
  TASimpleLanguage lang;
  // Each alias maps a locale id to the one on its right. GetOSLanguage(true) applies the aliases,
  // false gives the id as stored, and an id without an alias comes back unchanged.
  lang.SetAliases({"00000807=00000407", "00000C07=00000407"});
  set(platform::Hive::CurrentUser, "Control Panel\\International", "Locale", "00000807");
  EXPECT_EQ(lang.GetOSLanguage(true), "00000407");
  EXPECT_EQ(lang.GetOSLanguage(false), "00000807");
  set(platform::Hive::CurrentUser, "Control Panel\\International", "Locale", "0000040C");
  EXPECT_EQ(lang.GetOSLanguage(true), "0000040C");
}

TEST_F(LanguageNames, GetOSLanguageFallsBackToTheEnvironment) {
  const char* saved = std::getenv("LC_ALL");
  // Copied, because a later setenv may invalidate the pointer that getenv returned.
  const std::string keep = saved ? saved : "";
  TASimpleLanguage lang;
  struct Case {
    const char* locale;
    const char* expected;
  };
  for (const Case& c :
       {Case{"de_DE.UTF-8", "00000407"}, Case{"de_CH.UTF-8", "00000807"}, Case{"en_US", "00000409"},
        Case{"pt_BR.UTF-8", "00000416"}, Case{"C", ""}, Case{"xx_YY", ""}}) {
    setenv("LC_ALL", c.locale, 1);
    // No Locale is written in this test, and each result follows LC_ALL. "C" and an unknown locale
    // give an empty id.
    EXPECT_EQ(lang.GetOSLanguage(false).toStdString(), c.expected) << c.locale;
  }
  if (saved)
    setenv("LC_ALL", keep.c_str(), 1);
  else
    unsetenv("LC_ALL");
}

}  // namespace
