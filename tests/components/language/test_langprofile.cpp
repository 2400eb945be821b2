// Language profiles: a form with one component of every kind written into binary and XML
// profiles and read back into a fresh form; the binary layout and its rewrite; hostile files;
// conversion both ways; language selection and the primary's hand-over; parameters and the
// registry; the edit mode with its dialog.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "components/language/ALanguage.h"
#include "components/language/ALanguageBinary.h"
#include "components/language/ALanguageForm.h"
#include "components/language/ALanguageXml.h"
#include "components/language/AStringTable.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"
#include "tests/harness/fuzz.h"
#include "tests/harness/harness.h"

namespace {

// A form as the programs build them: controls of every kind, a menu, a string table and a
// frame that owns a control of its own.
struct Form {
  // Owns the top-level form. Every control below is created with it as parent, so all of them are
  // destroyed with it when a Form goes out of scope.
  std::unique_ptr<QWidget> w;
  TALanguage* lang;
  QLabel* label;
  QPushButton* button;
  QLineEdit* edit;
  QComboBox* combo;
  QListWidget* list;
  QTreeWidget* view;
  TAStringTable* table;
  QMenu* menu;
  QAction* open;
  QAction* dash;
  // A plain widget flagged as owner of its children. Its label Inner is a child of the frame, not
  // of the form, so the tests can see whether a frame's own components are saved and restored.
  QWidget* frame;
  QLabel* inner;

  // The tag goes into every default text, so a test can tell a text loaded from a profile from the
  // one the form was built with. For example, Form("MainForm", "en") starts with the label text
  // "Label en".
  explicit Form(const QString& name, const QString& tag = "en") : w(new QWidget) {
    w->setObjectName(name);
    w->setWindowTitle("Form " + tag);
    label = make<QLabel>("Label1");
    label->setText("Label " + tag);
    button = make<QPushButton>("Button1");
    button->setText("Button " + tag);
    edit = make<QLineEdit>("Edit1");
    combo = make<QComboBox>("Combo1");
    combo->addItems({"a", "b", "c"});
    // The last of three items is selected, so the binary test can check that this index survives a
    // load that brings other items.
    combo->setCurrentIndex(2);
    list = make<QListWidget>("List1");
    list->addItems({"l1", "l2"});
    view = make<QTreeWidget>("View1");
    view->setHeaderLabels({"c1", "c2", "c3"});
    // The string table is created directly with the form as its parent, not through make, and gets
    // its name by hand.
    table = new TAStringTable(w.get());
    table->setObjectName("Strings");
    table->SetStrings({"MSG=" + tag});
    menu = new QMenu(w.get());
    menu->setObjectName("FileMenu");
    menu->setTitle("File " + tag);
    open = menu->addAction("Open " + tag);
    open->setObjectName("OpenItem");
    // The separator is named so the tests can check that the binary profile leaves it out, while
    // the XML profile writes it with caption "-".
    dash = menu->addSeparator();
    dash->setObjectName("Dash1");
    frame = make<QWidget>("Frame1");
    // Marks Frame1 as owning its own components. The XML test expects a controls element nested in
    // Frame1's element because of it.
    frame->setProperty("kvOwner", true);
    inner = new QLabel("Inner " + tag, frame);
    inner->setObjectName("Inner");
    lang = new TALanguage(w.get());
    lang->setObjectName("Language1");
  }
  template <typename T>
  T* make(const char* name) {
    // Parents the new control to the form, so the form deletes it; the returned pointer is only
    // borrowed.
    auto* c = new T(w.get());
    c->setObjectName(name);
    return c;
  }
  // The settings come first, then Loaded(), then SetLanguage, which reads this form's record from
  // the profile. Save later writes XML or binary according to xml.
  void profile(const QString& root, const QString& language, bool xml = false) {
    lang->AppName = "App";
    lang->XmlMode = xml;
    lang->DefaultLanguage = language;
    lang->SetProfilePath(root);
    lang->SetLocalePath("Language");
    lang->Loaded();
    lang->SetLanguage(language);
  }
};

// The component finds profiles in the locale folder "Language" below the profile path. That folder
// must exist before a save, so files land at root/Language/<name>.lng.
QString profileRoot(const kvtest::Stage& stage) {
  const QString root = QString::fromStdString(stage.dir()) + "/profiles";
  QDir().mkpath(root + "/Language");
  return root;
}

// Returns the whole file as raw bytes, for checks at fixed offsets.
std::string readAll(const QString& file) {
  std::string data;
  platform::readFile(file.toStdString(), data);
  return data;
}

// memcpy reads the four bytes at any offset, odd ones included, in the host's byte order.
int32_t int32At(const std::string& d, std::size_t at) {
  int32_t v;
  std::memcpy(&v, d.data() + at, 4);
  return v;
}

// Fields are fixed-width and padded with NUL. strnlen stops at the first NUL or at the width, so a
// field filled to its width still yields exactly width bytes.
std::string fieldAt(const std::string& d, std::size_t at, std::size_t width) {
  return std::string(d.data() + at, strnlen(d.data() + at, width));
}

// Application and form names of a binary profile's records, in file order.
std::vector<std::string> recordForms(const std::string& d) {
  std::vector<std::string> out;
  // Records begin after the 24-byte header and the parameter text, whose length is the int32 at
  // offset 20. A parameter text of 51 bytes puts the first record at offset 75.
  std::size_t pos = 24 + std::size_t(int32At(d, 20));
  // A tail shorter than one 512-byte record header is not read as a record.
  while (pos + 512 <= d.size()) {
    out.push_back(fieldAt(d, pos, 50) + "/" + fieldAt(d, pos + 50, 50));
    // Steps over the header plus the data length stored at offset 508 of the header. The
    // application name sits at offset 0 and the form name at 50.
    pos += 512 + std::size_t(int32At(d, pos + 508));
  }
  return out;
}

// Sets every kind of text a profile carries, with cases that need care: a line feed in the label,
// a '|' splitting a hint into short and long parts, a backslash before n in the button, a tab in
// the edit, an empty list item, quotes in a table line and a bare parameter without '='.
void fillTranslation(Form& f) {
  f.w->setWindowTitle("Hauptfenster");
  f.w->setToolTip("Fenster-Hinweis");
  f.label->setText("Zeile eins\nZeile zwei");
  f.label->setToolTip("Kurz|Lang und ausführlich");
  f.button->setText("C:\\neu");
  f.edit->setText("Tab\tr");
  f.combo->clear();
  f.combo->addItems({"x", "y", "z"});
  f.combo->setCurrentIndex(1);
  f.list->clear();
  f.list->addItems({"eins", "", "drei"});
  f.view->setHeaderLabels({"Name", "Wert"});
  // Adds a row so the tree has content. The XML test clears the rows again to show that column
  // captions without rows are not kept.
  new QTreeWidgetItem(f.view, QStringList{"row"});
  // The lines are given out of order, B before A. The profile holds them sorted, A first.
  f.table->SetStrings({"B=Beta \"quoted\"", "A=Alpha"});
  f.menu->setTitle("Datei");
  f.open->setText("Öffnen");
  f.open->setStatusTip("Öffnet eine Datei");
  f.inner->setText("Innen");
  f.lang->SetParameters({"AddressFormat=Name;Street;Zip City;Country", "Short"});
}

TEST(LanguageProfile, BinaryProfileKeepsEveryKindOfText) {
  kvtest::Stage stage;
  const QString root = profileRoot(stage);
  {
    Form a("MainForm", "de");
    // XmlMode stays false, so Save writes the binary layout that the checks below take apart.
    a.profile(root, "Deutsch");
    fillTranslation(a);
    EXPECT_TRUE(a.lang->Save());
  }
  const QString file = root + "/Language/Deutsch.lng";
  const std::string d = readAll(file);
  ASSERT_GE(d.size(), 24u + 512u);
  // The first eight bytes are the fixed start the writer puts at the head of every binary profile.
  EXPECT_EQ(d.substr(0, 8), std::string("\0\0\0\0\0\0\0\x40", 8));
  EXPECT_EQ(fieldAt(d, 8, 12), "Deutsch");
  // Each parameter line ends in CRLF, the last one too. That is 42+2 bytes plus 5+2, so 51 bytes,
  // and the first record starts at 24+51 = 75.
  const std::string params = "AddressFormat=Name;Street;Zip City;Country\r\nShort\r\n";
  ASSERT_EQ(int32At(d, 20), int32_t(params.size()));
  EXPECT_EQ(d.substr(24, params.size()), params);
  const std::size_t rec = 24 + params.size();
  // Record header fields, by offset and width: application at 0 (50 bytes), form at 50 (50), class
  // at 100 (50), caption at 150 (100) and hint at 250 (258). The int32 data length follows at 508.
  EXPECT_EQ(fieldAt(d, rec, 50), "App");
  EXPECT_EQ(fieldAt(d, rec + 50, 50), "MainForm");
  EXPECT_EQ(fieldAt(d, rec + 100, 50), "QWidget");
  EXPECT_EQ(fieldAt(d, rec + 150, 100), "Hauptfenster");
  EXPECT_EQ(fieldAt(d, rec + 250, 258), "Fenster-Hinweis");
  // With a single record, the form data runs from the end of its header to the end of the file.
  const std::string data = d.substr(rec + 512);
  EXPECT_EQ(int32At(d, rec + 508), int32_t(data.size()));
  // An entry reads name.class."caption"."hint" and ends in a tab. The line feed is stored escaped
  // as backslash-n.
  EXPECT_NE(data.find("Label1.QLabel.\"Zeile eins\\nZeile zwei\".\"Kurz|Lang und ausführlich\"\t"),
            std::string::npos);
  // A list's items go under the key Data, each one followed by CRLF. The empty item becomes an
  // empty line.
  EXPECT_NE(data.find("List1.QListWidget.Data.\"eins\r\n\r\ndrei\r\n\"\t"), std::string::npos);
  // The quotes in the table line were turned into spaces, and the lines are sorted.
  EXPECT_NE(data.find("Strings.TAStringTable.\"A=Alpha\r\nB=Beta  quoted \r\n\"\t"),
            std::string::npos);
  EXPECT_EQ(data.find("Dash1"), std::string::npos) << "a separator without hint has no entry";
  // The frame's inner label is written as a flat entry under its own name.
  EXPECT_NE(data.find("Inner.QLabel."), std::string::npos);

  // A fresh form with English defaults: the load must replace each text that was saved.
  Form b("MainForm", "en");
  b.profile(root, "Deutsch");
  EXPECT_EQ(b.lang->Language(), "Deutsch");
  EXPECT_EQ(b.w->windowTitle(), "Hauptfenster");
  EXPECT_EQ(b.w->toolTip(), "Fenster-Hinweis");
  EXPECT_EQ(b.label->text(), "Zeile eins\nZeile zwei");
  EXPECT_EQ(b.label->toolTip(), "Kurz|Lang und ausführlich");
  EXPECT_EQ(b.button->text(), "C:\neu") << "backslash-n in a caption reads back as a line feed";
  EXPECT_EQ(b.edit->text(), "Tab\tr");
  EXPECT_EQ(b.combo->count(), 3);
  EXPECT_EQ(b.combo->itemText(0), "x");
  EXPECT_EQ(b.combo->currentIndex(), 2) << "a combo box keeps its selected index";
  EXPECT_EQ(b.list->count(), 3);
  EXPECT_EQ(b.list->item(1)->text(), "");
  EXPECT_EQ(b.view->headerItem()->text(0), "Name");
  EXPECT_EQ(b.view->headerItem()->text(1), "Wert");
  EXPECT_EQ(b.view->headerItem()->text(2), "c3") << "columns beyond the lines keep theirs";
  // The quotes that became spaces in the file stay spaces after the load.
  EXPECT_EQ(b.table->Data(), (QStringList{"A=Alpha", "B=Beta  quoted "}));
  EXPECT_EQ(b.menu->title(), "Datei");
  EXPECT_EQ(b.open->text(), "Öffnen");
  EXPECT_EQ(b.open->statusTip(), "Öffnet eine Datei");
  EXPECT_EQ(b.inner->text(), "Innen");
  EXPECT_EQ(b.lang->Parameters(),
            (QStringList{"AddressFormat=Name;Street;Zip City;Country", "Short"}));
}

TEST(LanguageProfile, ValuesAfterAKey) {
  struct {
    const char* text;
    const char* first;
    const char* second;
  } cases[] = {
      {"\"Cap\".\"Hint\"\tX.Y.\"z\"", "Cap", "Hint"},
      {"\"\".\"\"\t", "", ""},
      {"\"\".\"Only hint\"\t", "", "Only hint"},
      {"\"Cap\".\"\"\t", "Cap", ""},
      {"plain.rest\tmore", "plain", "rest"},
      {"\"unterminated", "unterminated", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // Both outputs start as "?", so every case proves that both are overwritten, even when the
    // value is empty.
    std::string first = "?", second = "?";
    EXPECT_TRUE(TALanguageBinary::StripArguments(c.text, &first, &second));
    EXPECT_EQ(first, c.first) << c.text;
    EXPECT_EQ(second, c.second) << c.text;
  }
  struct {
    const char* plain;
    const char* escaped;
  } escapes[] = {{"a\r\nb", "a\\r\\nb"}, {"\tr", "\\tr"}, {"C:\\x", "C:\\x"}, {"end\\", "end\\"}};
  for (const auto& e : escapes) {
    EXPECT_EQ(TALanguageBinary::ConvertCtrls(e.plain, false), e.escaped);
    EXPECT_EQ(TALanguageBinary::ConvertCtrls(e.escaped, true), e.plain);
  }
  EXPECT_EQ(TALanguageBinary::ConvertCtrls("\\\\n", true), "\\\n") << "each pair decodes once";
  // A tab and each quote become a space, so a value cannot end its field early: a, tab, "b" gives
  // "a  b ".
  EXPECT_EQ(TALanguageBinary::RemoveDelimiter("a\t\"b\""), "a  b ");
}

TEST(LanguageProfile, BinaryRewriteKeepsOtherFormsAndSurvivesDamage) {
  kvtest::Stage stage;
  const QString root = profileRoot(stage);
  const QString file = root + "/Language/Deutsch.lng";
  // B is saved twice. Its first record is dropped and a new one appended, which puts B after C.
  for (const char* name : {"A", "B", "C", "B"}) {
    Form f(name, name);
    f.profile(root, "Deutsch");
    EXPECT_TRUE(f.lang->Save());
  }
  std::string d = readAll(file);
  EXPECT_EQ(recordForms(d), (std::vector<std::string>{"App/A", "App/C", "App/B"}));
  EXPECT_FALSE(QFile::exists(root + "/Language/Deutsch.$$$"));

  // A damaged tail: a record that claims more data than the file holds, then garbage. The
  // readers take what is there, and a save keeps every whole record.
  std::string damaged = d;
  // A hand-made record header with application "App", form "D" and the largest int32 as data
  // length, followed by only six bytes of data.
  std::string rec(512, '\0');
  std::memcpy(rec.data(), "App", 3);
  std::memcpy(rec.data() + 50, "D", 1);
  const int32_t huge = 0x7fffffff;
  std::memcpy(rec.data() + 508, &huge, 4);
  damaged += rec + "D-data";
  ASSERT_TRUE(platform::writeFileAtomic(file.toStdString(), damaged));
  {
    // The damaged tail must not stop C's record, which lies before it, from loading.
    Form f("C", "x");
    f.profile(root, "Deutsch");
    EXPECT_EQ(f.label->text(), "Label C");
    EXPECT_TRUE(f.lang->Save());
  }
  // The saved form's record moves to the end, and D's record, cut short, is still carried over.
  EXPECT_EQ(recordForms(readAll(file)),
            (std::vector<std::string>{"App/A", "App/B", "App/D", "App/C"}));

  // A negative length and a header that claims a parameter text larger than the file.
  for (int32_t length : {-1, 0x7ffffff0}) {
    // The eight start bytes, then "Deutsch" plus five NULs to fill the 12-byte language field. The
    // resize to 24 leaves room for the length at offset 20.
    std::string bad = std::string("\0\0\0\0\0\0\0\x40", 8) + "Deutsch" + std::string(5, '\0');
    bad.resize(24);
    std::memcpy(bad.data() + 20, &length, 4);
    // Filler in place of parameter text and records.
    bad += std::string(700, 'x');
    ASSERT_TRUE(platform::writeFileAtomic(file.toStdString(), bad));
    Form f("A", "x");
    f.profile(root, "Deutsch");
    // Nothing was loaded from the bad file, so the label keeps the text the form was built with.
    EXPECT_EQ(f.label->text(), "Label x");
    EXPECT_TRUE(f.lang->Save());
    // A form built with tag y reads "Label x", which shows that the save replaced the bad file
    // with a readable one holding A's record.
    Form g("A", "y");
    g.profile(root, "Deutsch");
    EXPECT_EQ(g.label->text(), "Label x");
  }
}

TEST(LanguageProfile, ASaveThatCannotReplaceTheProfileSaysSoAndKeepsIt) {
  kvtest::Stage stage;
  const QString root = profileRoot(stage);
  const QString file = root + "/Language/Deutsch.lng";
  {
    Form f("A", "A");
    f.profile(root, "Deutsch");
    EXPECT_TRUE(f.lang->Save());
  }
  const std::string before = readAll(file);
  // The temporary file's name is taken by a folder, so the rewrite cannot happen.
  ASSERT_TRUE(QDir().mkdir(root + "/Language/Deutsch.$$$"));
  Form f("B", "B");
  f.profile(root, "Deutsch");
  EXPECT_FALSE(f.lang->Save());
  // The failed save leaves the old profile byte for byte as it was.
  EXPECT_EQ(readAll(file), before);
}

TEST(LanguageProfile, XmlProfileStructureAndReadBack) {
  kvtest::Stage stage;
  const QString root = profileRoot(stage);
  const QString file = root + "/Language/Deutsch.lng";
  {
    Form a("MainForm", "de");
    a.profile(root, "Deutsch", true);
    fillTranslation(a);
    // Leading spaces and a trailing line feed, to show how the XML writer trims a caption.
    a.label->setText("  Zeile eins\nZeile zwei\n");
    a.button->setToolTip("Nur kurz|");
    a.edit->setToolTip("|Nur lang");
    a.view->clear();  // no rows: the column captions are not kept
    a.view->setToolTip("Ansicht");
    EXPECT_TRUE(a.lang->Save());
    EXPECT_TRUE(a.lang->Save());  // saved twice: still one form element and one parameters element
  }
  // IsXmlProfile decides the format from the file's content, whatever its extension.
  ASSERT_TRUE(IsXmlProfile(file));
  TAXmlParser x;
  ASSERT_TRUE(x.LoadFromFile(file.toStdString()));
  EXPECT_EQ(x.Encoding, etUtf8);
  TAXmlNode* lang = x.FindNodeByPath("language");
  ASSERT_NE(lang, nullptr);
  EXPECT_EQ(lang->Attributes.Values("codepage"), "Deutsch");
  // Exactly one application element and one parameters element, even after two saves.
  ASSERT_EQ(lang->ChildNodes->Count(), 2);
  TAXmlNode* app = x.FindNodeByPath("language/application");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->ChildNodes->Count(), 1);
  EXPECT_EQ(x.FindNodeByPath("language/parameters")->ChildNodes->Count(), 2);
  TAXmlNode* form = x.FindNodeByPath("language/application/form");
  // The form's attributes come in this order: name, caption, class.
  EXPECT_EQ(form->Attributes.Lines(),
            (std::vector<std::string>{"name=MainForm", "caption=Hauptfenster", "class=QWidget"}));
  TAXmlNode* controls = x.FindNodeByPath("language/application/form/controls");
  ASSERT_NE(controls, nullptr);
  auto control = [&](const char* name) {
    return TALanguageXml::GetXmlNode(controls->ChildNodes, "control", name);
  };
  ASSERT_NE(control("Label1"), nullptr);
  // The leading spaces and the trailing line feed were trimmed away.
  EXPECT_EQ(control("Label1")->Attributes.Values("caption"), "Zeile eins\nZeile zwei");
  // The hint is split at '|'. The short part becomes the tip attribute, and the long part the text
  // of a grandchild node.
  EXPECT_EQ(control("Label1")->Attributes.Values("tip"), "Kurz");
  EXPECT_EQ(control("Label1")->GetFirstChild()->GetFirstChild()->Value, "Lang und ausführlich");
  EXPECT_EQ(control("Button1")->Attributes.Values("tip"), "Nur kurz");
  // Nothing after the '|' means no child node for a long hint.
  EXPECT_EQ(control("Button1")->ChildNodes->Count(), 0);
  EXPECT_EQ(TALanguageXml::GetXmlNode(control("View1")->ChildNodes, "columns", ""), nullptr);
  // A frame's components are nested in the frame's own element, not listed among the form's
  // controls.
  EXPECT_NE(TALanguageXml::GetXmlNode(control("Frame1")->ChildNodes, "controls", ""), nullptr);
  EXPECT_EQ(control("Dash1")->Attributes.Values("caption"), "-");

  Form b("MainForm", "en");
  // This hint is set before the load so the test can see that a hint ending in '|' leaves it
  // alone.
  b.button->setToolTip("keeps this");
  b.profile(root, "Deutsch");
  EXPECT_EQ(b.w->windowTitle(), "Hauptfenster");
  EXPECT_EQ(b.w->toolTip(), "Fenster-Hinweis");
  EXPECT_EQ(b.label->text(), "Zeile eins\nZeile zwei");
  EXPECT_EQ(b.label->toolTip(), "Kurz|Lang und ausführlich");
  EXPECT_EQ(b.button->toolTip(), "keeps this") << "a hint ending in | leaves the hint alone";
  // A hint that starts with '|' comes back as its long part alone.
  EXPECT_EQ(b.edit->toolTip(), "Nur lang");
  EXPECT_EQ(b.list->count(), 2) << "an item with an empty value is not added";
  EXPECT_EQ(b.view->headerItem()->text(0), "c1");
  // XML keeps the quotes that the binary profile turns into spaces.
  EXPECT_EQ(b.table->Data(), (QStringList{"A=Alpha", "B=Beta \"quoted\""}));
  EXPECT_EQ(b.open->text(), "Öffnen");
  EXPECT_EQ(b.inner->text(), "Innen");
  EXPECT_EQ(b.lang->Parameters().size(), 2);
  // Two parameter lines came back, but the bare line "Short" reads back with no value.
  EXPECT_EQ(b.lang->GetParameterValue("short"), "");
}

TEST(LanguageProfile, XmlControlWithoutCaptionEmptiesText) {
  kvtest::Stage stage;
  const QString root = profileRoot(stage);
  // A hand-written file with element names in mixed case and lowercase names for the application,
  // form and control. These must still match "App", "MainForm" and "Label1".
  ASSERT_TRUE(platform::writeFileAtomic(
      (root + "/Language/X.lng").toStdString(),
      "<?XML version=\"1.0\"?>\r\n<Language codepage=\"X\"><APPLICATION name=\"app\">"
      "<form name=\"mainform\"><controls><control class=\"QLabel\" name=\"label1\"/>"
      "</controls></form></APPLICATION></Language>\r\n"));
  Form f("MainForm");
  f.profile(root, "X");
  EXPECT_EQ(f.label->text(), "");
  EXPECT_EQ(f.w->windowTitle(), "") << "a form element without caption empties the caption";
  // A control the profile does not list keeps its own text.
  EXPECT_EQ(f.button->text(), "Button en");
}

TEST(LanguageProfile, ConversionBothWays) {
  kvtest::Stage stage;
  const QString root = profileRoot(stage);
  const QString file = root + "/Language/Deutsch.lng";
  int n = 0;
  // Four forms, F0App, F1App, F2Other and F3App. AppName is set after profile() and before Save,
  // so each record is filed under the application name given here.
  for (const char* app : {"App", "App", "Other", "App"}) {
    Form f(QString("F%1").arg(n++) + app, "x");
    f.profile(root, "Deutsch");
    f.lang->AppName = app;
    fillTranslation(f);
    EXPECT_TRUE(f.lang->Save());
  }
  // The header names another language than the file: the file name wins.
  std::string d = readAll(file);
  // Seven letters and five NULs fill the 12-byte language field.
  std::memcpy(d.data() + 8, "Klingon\0\0\0\0", 12);
  ASSERT_TRUE(platform::writeFileAtomic(file.toStdString(), d));
  // The record order is kept so the round trip can be compared with it.
  const std::vector<std::string> forms = recordForms(d);

  // A component on no form, used only to convert files by profile name.
  TALanguage conv;
  conv.SetProfilePath(root);
  conv.SetLocalePath("Language");
  EXPECT_FALSE(conv.ConvertToBinary("Deutsch")) << "binary to binary";
  // The refused conversion leaves the file untouched.
  EXPECT_EQ(readAll(file), d);
  ASSERT_TRUE(conv.ConvertToXml("Deutsch"));
  EXPECT_FALSE(conv.ConvertFileToXml(file)) << "XML to XML";
  TAXmlParser x;
  ASSERT_TRUE(x.LoadFromFile(file.toStdString()));
  TAXmlNode* lang = x.FindNodeByPath("language");
  EXPECT_EQ(lang->Attributes.Values("codepage"), "Deutsch");
  std::vector<std::string> apps;
  // Collects the application elements in document order.
  for (int i = 0; i < lang->ChildNodes->Count(); ++i)
    if (lang->ChildNodes->GetNode(i)->Name == "application")
      apps.push_back(lang->ChildNodes->GetNode(i)->Attributes.Values("name"));
  // The records are A, A, Other, A in some order of forms; consecutive equal names share.
  std::vector<std::string> expected;
  // Drops a name equal to the one before it. For example, App, App, Other, App gives App, Other,
  // App.
  for (const std::string& f : forms) {
    const std::string a = f.substr(0, f.find('/'));
    if (expected.empty() || expected.back() != a) expected.push_back(a);
  }
  EXPECT_EQ(apps, expected);

  ASSERT_TRUE(conv.ConvertToBinary("Deutsch"));
  // Back in binary, the records come out in the same order as before.
  EXPECT_EQ(recordForms(readAll(file)), forms);
  // The converted profile loads into a form as the original did.
  const std::string first = forms[0].substr(forms[0].find('/') + 1);
  Form b(QString::fromStdString(first), "en");
  b.profile(root, "Deutsch");
  // The app name is set after profile(), so Reload reads the profile again under the right
  // application.
  b.lang->AppName = QString::fromStdString(forms[0].substr(0, forms[0].find('/')));
  b.lang->Reload();
  EXPECT_EQ(b.label->text(), "Zeile eins\nZeile zwei");
  EXPECT_EQ(b.label->toolTip(), "Kurz|Lang und ausführlich");
  EXPECT_EQ(b.combo->itemText(2), "z");
  EXPECT_EQ(b.list->count(), 2) << "empty items do not survive the XML form";
  EXPECT_EQ(b.view->headerItem()->text(1), "Wert");
  // The binary save turned the quotes into spaces, and the XML trip then lost the trailing space.
  EXPECT_EQ(b.table->Data(), (QStringList{"A=Alpha", "B=Beta  quoted"}));
  EXPECT_EQ(b.inner->text(), "Innen");
  EXPECT_EQ(b.lang->GetParameterValue("AddressFormat"), "Name;Street;Zip City;Country");

  // A profile saved as XML keeps a frame's components inside the frame's element; those are
  // not carried into a binary profile.
  {
    Form x("Framed", "de");
    x.profile(root, "Framed", true);
    fillTranslation(x);
    EXPECT_TRUE(x.lang->Save());
  }
  // Converting the framed XML profile to binary leaves out the frame's inner label. On load it
  // keeps "Inner en".
  ASSERT_TRUE(conv.ConvertToBinary("Framed"));
  Form y("Framed", "en");
  y.profile(root, "Framed");
  EXPECT_EQ(y.label->text(), "Zeile eins\nZeile zwei");
  EXPECT_EQ(y.inner->text(), "Inner en");
}

// A profile an older program wrote in a Windows code page: its record's texts reach the XML
// profile as UTF-8.
TEST(LanguageProfile, ALegacyCodePageCaptionConvertsToXmlAsUtf8) {
  kvtest::Stage stage;
  const QString root = profileRoot(stage);
  const QString file = root + "/Language/Alt.lng";
  // A header with zero parameter length, then one record with data length zero whose caption holds
  // five raw bytes, not UTF-8.
  std::string d("\0\0\0\0\0\0\0\x40", 8);
  d.resize(24);
  std::string rec(512, '\0');
  std::memcpy(rec.data(), "App", 3);
  std::memcpy(rec.data() + 50, "Main", 4);
  std::memcpy(rec.data() + 150,
              "Gr\xfc\xdf"
              "e",
              5);
  d += rec;
  ASSERT_TRUE(platform::writeFileAtomic(file.toStdString(), d));
  TALanguage conv;
  conv.SetProfilePath(root);
  conv.SetLocalePath("Language");
  ASSERT_TRUE(conv.ConvertToXml("Alt"));
  TAXmlParser x;
  ASSERT_TRUE(x.LoadFromFile(file.toStdString()));
  TAXmlNode* form = x.FindNodeByPath("language/application/form");
  ASSERT_NE(form, nullptr);
  // The raw caption bytes must reach the XML profile as the UTF-8 text that the assertion names.
  EXPECT_EQ(form->Attributes.Values("caption"), "Grüße");
}

TEST(LanguageProfile, LargeProfilesCostInProportion) {
  // A string table of 200,000 lines and 50,000 parameters saved as XML and loaded back:
  // each line's value was looked up by a walk of the whole list, and each loaded line was
  // inserted into the middle of the table.
  kvtest::Stage stage;
  const QString root = profileRoot(stage);
  QStringList strings, parameters;
  std::size_t bytes = 0;
  // The lines are added in descending order, so the loaded table must sort them, with S0 first.
  for (int i = 0; i < 200000; ++i) strings << QString("S%1=Text number %1").arg(199999 - i);
  for (int i = 0; i < 50000; ++i) parameters << QString("P%1=Value %1").arg(i);
  // The size estimate counts each line plus its CRLF. ExpectBoundedWork measures work against this
  // count.
  for (const QString& l : strings + parameters) bytes += std::size_t(l.size()) + 2;
  {
    Form a("MainForm", "de");
    a.profile(root, "Big", true);
    a.table->SetStrings(strings);
    a.lang->SetParameters(parameters);
    kvtest::ExpectBoundedWork("saving as XML", bytes, [&] { EXPECT_TRUE(a.lang->Save()); });
  }
  Form b("MainForm", "en");
  // The load goes through profile(), which reads the XML saved above.
  kvtest::ExpectBoundedWork("loading", bytes, [&] { b.profile(root, "Big"); });
  ASSERT_EQ(b.table->Count(), 200000);
  EXPECT_EQ(b.table->Data().first(), "S0=Text number 0");
  // The key is looked up without regard to case: "s199999" finds S199999.
  EXPECT_EQ(b.table->Values("s199999"), "Text number 199999");
  EXPECT_EQ(b.lang->GetParameterValue("P49999"), "Value 49999");

  // 30,000 labels and 20,000 lists of one form converted from binary to XML: each field was
  // cut off the front of the rest of the form's data, and each list's two entries looked
  // for their element among all the controls written before.
  std::string xml =
      "<?xml version=\"1.0\"?>\r\n<language codepage=\"Forms\">"
      "<application name=\"App\"><form name=\"Big\" class=\"QWidget\"><controls>";
  for (int i = 0; i < 30000; ++i)
    xml += "<control class=\"QLabel\" name=\"L" + std::to_string(i) + "\" caption=\"Label " +
           std::to_string(i) + "\"/>\r\n";
  for (int i = 0; i < 20000; ++i)
    xml += "<control class=\"QComboBox\" name=\"C" + std::to_string(i) +
           "\" tip=\"Tip\"><items><item value=\"a\"/><item value=\"b\"/></items></control>\r\n";
  xml += "</controls></form></application></language>\r\n";
  const QString file = root + "/Language/Forms.lng";
  ASSERT_TRUE(platform::writeFileAtomic(file.toStdString(), xml));
  TALanguage conv;
  conv.SetProfilePath(root);
  conv.SetLocalePath("Language");
  // First converted to binary. The conversion back to XML is then measured against the binary
  // file's size.
  ASSERT_TRUE(conv.ConvertToBinary("Forms"));
  const std::size_t binary = readAll(file).size();
  kvtest::ExpectBoundedWork("converting to XML", binary,
                            [&] { ASSERT_TRUE(conv.ConvertToXml("Forms")); });
  TAXmlParser x;
  ASSERT_TRUE(x.LoadFromFile(file.toStdString()));
  TAXmlNode* controls = x.FindNodeByPath("language/application/form/controls");
  ASSERT_NE(controls, nullptr);
  EXPECT_EQ(controls->ChildNodes->Count(), 50000) << "a list's entries meet in one element";
  // Found by name without regard to case.
  const TAXmlNode* combo = TALanguageXml::GetXmlNode(controls->ChildNodes, "control", "c19999");
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->Attributes.Values("tip"), "Tip");
  EXPECT_NE(TALanguageXml::GetXmlNode(combo->ChildNodes, "items", ""), nullptr);
}

TEST(LanguageProfile, LanguageSelectionAndPrimaryHandOver) {
  kvtest::Stage stage;
  const QString root = profileRoot(stage);
  for (const char* name : {"Deutsch", "English"}) {
    Form f("MainForm", name);
    f.profile(root, name);
    EXPECT_TRUE(f.lang->Save());
  }
  // A copy with an upper-case extension, to see how the profile list and the language lookup treat
  // it.
  QFile::copy(root + "/Language/Deutsch.lng", root + "/Language/Caps.LNG");

  // Both forms are built before main is configured. other only gets a default and takes the rest
  // from the primary later.
  Form main("MainForm", "x");
  main.lang->Primary = true;
  Form other("Options", "y");
  other.lang->DefaultLanguage = "English";
  other.lang->Loaded();
  int changed = 0, before = 0, after = 0;
  // Counts only the changes reported with main.lang as the sender.
  main.lang->OnLanguageChanged = [&](QObject* s) { changed += s == main.lang; };
  main.lang->BeforeTranslation = [&](QObject*) { ++before; };
  main.lang->AfterTranslation = [&](QObject*) { ++after; };
  main.lang->AppName = "App";
  main.lang->DefaultLanguage = "English";
  // The trailing backslashes are dropped. An empty path is then ignored, and the old one kept.
  main.lang->SetProfilePath(root + "\\\\");
  EXPECT_EQ(main.lang->ProfilePath(), root);
  main.lang->SetProfilePath("");
  EXPECT_EQ(main.lang->ProfilePath(), root);
  main.lang->SetLocalePath("Language");
  QStringList profiles = main.lang->Profiles();
  profiles.sort();
  // ".lng" is cut from the names, while "Caps.LNG" is listed whole.
  EXPECT_EQ(profiles, (QStringList{"Caps.LNG", "Deutsch", "English"}));

  main.lang->SetLanguage("Deutsch");
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(main.label->text(), "Label Deutsch");
  // The primary handed its settings to the other form, which loaded its own record.
  EXPECT_EQ(other.lang->Language(), "Deutsch");
  EXPECT_EQ(other.lang->ProfilePath(), root);
  EXPECT_EQ(other.lang->AppName, "App");

  main.lang->SetLanguage("");
  main.lang->SetLanguage("Caps");  // not a profile name: the default language
  EXPECT_EQ(main.lang->Language(), "English");
  EXPECT_EQ(main.label->text(), "Label English");
  EXPECT_EQ(changed, 2);
  main.lang->SetLanguage("Missing");  // the default again, which is current: nothing happens
  EXPECT_EQ(changed, 2);
  // Every BeforeTranslation call was matched by an AfterTranslation call.
  EXPECT_EQ(before, after);

  // A form set up later pulls the settings of the open forms while it is being read.
  Form late("Late", "z");
  // The form was never given a profile path or app name; it gets them, and the language, from the
  // open forms.
  late.lang->SetLanguage("stored");
  EXPECT_EQ(late.lang->Language(), "English");
  EXPECT_EQ(late.lang->AppName, "App");
  EXPECT_EQ(late.label->text(), "Label z") << "no record for this form in the profile";

  // A missing profile loads nothing and fires nothing, and the primary still hands over.
  main.lang->DefaultLanguage = "Gone";
  before = 0;
  main.lang->SetLanguage("Gone");
  EXPECT_EQ(before, 0);
  EXPECT_EQ(other.lang->Language(), "English") << "no profile of the other form: its default";

  // PrimaryLanguage: copies at once, and a destroyed primary is forgotten.
  auto* follower = new TALanguage;
  follower->SetPrimaryLanguage(main.lang);
  EXPECT_EQ(follower->AppName, "App");
  {
    auto temp = std::make_unique<TALanguage>();
    follower->SetPrimaryLanguage(temp.get());
  }
  // The destroyed primary is not left behind as a dangling pointer.
  EXPECT_EQ(follower->PrimaryLanguage(), nullptr);
  delete follower;
}

TEST(LanguageParameters, ValuesListsAndAddresses) {
  TALanguage l;
  // Mixed cases: a list with a trailing separator, one with an empty entry, a line without '=',
  // the same key twice in different case, and a value that holds a field name.
  l.SetParameters({"AddressFormat=Name;Street;Zip City;Country", "Trail=a;b;", "Gap=a;;b", "Bare",
                   "name=first", "NAME=second", "Upper=CompanyName"});
  EXPECT_EQ(l.GetParameterValue("addressformat"), "Name;Street;Zip City;Country");
  EXPECT_EQ(l.GetParameterValue("bare"), "Bare");
  // The first matching key wins, whatever its case.
  EXPECT_EQ(l.GetParameterValue("Name"), "first");
  EXPECT_EQ(l.GetParameterValue("none"), "");
  struct {
    const char* name;
    const char* sep;
    const char* out;
  } lists[] = {{"Trail", ",", "a,b"},
               {"Gap", ",", "a,;b"},
               {"Trail", ";", "a;b;"},
               {"none", ",", ""},
               {"Bare", "|", "Bare"}};
  // Results as listed: "a;b;" with "," gives "a,b", "a;;b" gives "a,;b", an unknown name gives "",
  // and a bare line gives itself.
  for (const auto& c : lists) EXPECT_EQ(l.GetParameterList(c.name, c.sep), c.out) << c.name;
  // Each format field becomes one line and "Zip City" joins zip and city with a space. The company
  // and the state are not used by this format, and there is no CRLF after the last line.
  EXPECT_EQ(l.FormatAddress("ACME", "Ann", "Main St 1", "8000", "Zurich", "CH", "ZH"),
            "Ann\r\nMain St 1\r\n8000 Zurich\r\nCH");
  l.SetParameters({"AddressFormat=Names;COMPANY"});
  // Field names match within words and without regard to case: "Names" gives Ann plus "s", and
  // COMPANY gives ACME.
  EXPECT_EQ(l.FormatAddress("ACME", "Ann", "", "", "", "", ""), "Anns\r\nACME");
  l.SetParameters({});
  EXPECT_EQ(l.FormatAddress("ACME", "Ann", "", "", "", "", ""), "");
}

TEST(LanguageParameters, LocaleAndRegistry) {
  kvtest::Stage stage;
  const QString root = profileRoot(stage);
  {
    Form f("MainForm", "de");
    // The profile is named like a locale id, so the id read from the registry can name it
    // directly.
    f.profile(root, "00000407");
    EXPECT_TRUE(f.lang->Save());
  }
  // The locale variables are fixed so the first lookup does not depend on the machine; it yields
  // the default, English.
  setenv("LANG", "C", 1);
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  Form f("MainForm", "en");
  f.lang->Primary = true;
  f.lang->DefaultLanguage = "English";
  // An alias maps the locale id to the name Deutsch.
  f.lang->SetAliases({"00000407=Deutsch"});
  EXPECT_EQ(f.lang->GetOSLanguage(true), "English");
  {
    platform::Registry reg(platform::Hive::CurrentUser);
    ASSERT_TRUE(reg.openKey("Control Panel\\International", true));
    // Sets the locale id the later lookups read.
    reg.writeString("Locale", "00000407");
  }
  EXPECT_EQ(f.lang->GetOSLanguage(false), "00000407");
  EXPECT_EQ(f.lang->GetOSLanguage(true), "Deutsch");
  // Lookups of the id: the long name is "German" and the short one "DE". An unknown id comes back
  // whole, or as "00" in the short form.
  EXPECT_EQ(f.lang->FindLanguageName("00000407", false, true), "German");
  EXPECT_EQ(f.lang->FindLanguageName("00000407", true, false), "DE");
  EXPECT_EQ(f.lang->FindLanguageName("0000zz99", false, false), "0000zz99");
  EXPECT_EQ(f.lang->FindLanguageName("0000zz99", true, false), "00");

  f.lang->AppName = "App";
  f.lang->SetProfilePath(root);
  f.lang->SetLocalePath("Language");
  EXPECT_FALSE(f.lang->LoadFromRegistry("Software\\Missing", platform::Hive::CurrentUser));
  // The missing key fails the load, yet the language still becomes the locale id's profile, since
  // a profile of that name exists.
  EXPECT_EQ(f.lang->Language(), "00000407") << "the locale id names an existing profile";
  EXPECT_EQ(f.label->text(), "Label de");

  EXPECT_TRUE(f.lang->SaveToRegistry(""));  // no key found yet: the root key itself
  {
    platform::Registry reg(platform::Hive::CurrentUser);
    ASSERT_TRUE(reg.openKeyReadOnly(""));
    EXPECT_EQ(reg.readString("Language"), "00000407");
    ASSERT_TRUE(reg.openKey("Software\\KelvaneTest", true));
    reg.writeString("Language", "English");
  }
  // A found key is remembered in RegistryKey, and later saves with an empty key write there.
  EXPECT_TRUE(f.lang->LoadFromRegistry("Software\\KelvaneTest", platform::Hive::CurrentUser));
  EXPECT_EQ(f.lang->RegistryKey, "Software\\KelvaneTest");
  EXPECT_EQ(f.lang->Language(), "English");
  f.lang->SetLanguage("00000407");
  EXPECT_TRUE(f.lang->SaveToRegistry(""));
  platform::Registry reg(platform::Hive::CurrentUser);
  ASSERT_TRUE(reg.openKeyReadOnly("Software\\KelvaneTest"));
  EXPECT_EQ(reg.readString("Language"), "00000407");
  // A key the registry will not make (a control character in its name) stores nothing, and
  // says so.
  EXPECT_FALSE(f.lang->SaveToRegistry("Software\\Kelvane\x01Test"));
  EXPECT_FALSE(reg.openKeyReadOnly("Software\\Kelvane\x01Test"));
}

// Presses Shift+Ctrl and clicks the widget the way the application delivers it.
void shiftCtrlClick(QWidget* target, QPoint at = QPoint(2, 2)) {
  // The key message comes first. Without it, the click that follows is an ordinary click.
  QKeyEvent key(QEvent::KeyPress, Qt::Key_Control, Qt::ShiftModifier | Qt::ControlModifier);
  QApplication::sendEvent(target, &key);
  const QPoint global = target->mapToGlobal(at);
  // Only the press is sent. The edit mode takes it and opens the dialog inside this call.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(global), Qt::LeftButton,
                    Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier);
  QApplication::sendEvent(target, &press);
}

// Answers the next edit dialog: the caption and hint typed, then the button pressed.
void answerDialog(const QString& caption, const QString& hint, const char* button,
                  QString* shownName = nullptr, QString* shownCaption = nullptr) {
  // Queued before the click. The timer fires from the modal dialog's own event loop, while the
  // click's sendEvent is still running.
  QTimer::singleShot(0, [=] {
    auto* dlg = qobject_cast<TALanguageForm*>(QApplication::activeModalWidget());
    ASSERT_NE(dlg, nullptr);
    if (shownName) *shownName = dlg->NameLabel->text();
    if (shownCaption) *shownCaption = dlg->CaptionMemo->toPlainText();
    // A null string leaves the field as the dialog filled it; an empty one would clear it.
    if (!caption.isNull()) dlg->CaptionMemo->setPlainText(caption);
    if (!hint.isNull()) dlg->HintMemo->setPlainText(hint);
    // The button is found by its object name: OBtn, CancelBtn or SaveBtn.
    dlg->findChild<QPushButton*>(button)->click();
  });
}

TEST(LanguageEditMode, HookAndDialog) {
  kvtest::Stage stage;
  const QString root = profileRoot(stage);
  static int formerCalls = 0;
  // The former application message handler. Its calls are counted to see when the hook replaces
  // it.
  SetApplicationOnMessage([](QObject*, QEvent*, bool&) { ++formerCalls; });

  Form f("MainForm", "en");
  f.profile(root, "English");
  f.w->resize(800, 600);
  f.w->show();
  f.lang->SetEditMode(true);
  EXPECT_FALSE(f.lang->HookInstalled()) << "only the primary runs the edit mode";
  f.lang->Primary = true;
  EXPECT_FALSE(f.lang->HookInstalled());
  // A primary installs the hook only once Loaded() runs.
  f.lang->Loaded();
  EXPECT_TRUE(f.lang->HookInstalled());
  formerCalls = 0;
  QApplication::processEvents();
  // While the hook is in, it takes the messages the former handler got.
  EXPECT_EQ(formerCalls, 0) << "the former handler is not called while the hook is in";

  // A click with Shift and Ctrl held but before any key message is an ordinary click.
  int clicks = 0;
  QObject::connect(f.button, &QPushButton::pressed, [&] { ++clicks; });
  QMouseEvent plain(QEvent::MouseButtonPress, QPointF(2, 2), f.button->mapToGlobal(QPointF(2, 2)),
                    Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier);
  QApplication::sendEvent(f.button, &plain);
  EXPECT_EQ(clicks, 1);
  // Releases the button so its pressed state does not carry into the next click.
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2),
                      f.button->mapToGlobal(QPointF(2, 2)), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(f.button, &release);

  // OK applies the texts; an unchanged one-line caption stays as it was.
  QString shownName, shownCaption;
  answerDialog("Knopf", "Hinweis", "OBtn", &shownName, &shownCaption);
  shiftCtrlClick(f.button);
  // The click opened the dialog instead of pressing the button.
  EXPECT_EQ(clicks, 1) << "the click did not reach the control";
  EXPECT_EQ(shownName, "Button1");
  EXPECT_EQ(shownCaption, "Button en");
  EXPECT_EQ(f.button->text(), "Knopf");
  EXPECT_EQ(f.button->toolTip(), "Hinweis");
  // Null answers keep the shown caption, and OK then leaves it as it was.
  answerDialog(QString(), QString(), "OBtn");
  shiftCtrlClick(f.label);
  EXPECT_EQ(f.label->text(), "Label en");

  // Cancel changes nothing; a click on the form's own area edits the form.
  answerDialog("Nope", "Nope", "CancelBtn", &shownName);
  // The bottom-right corner holds no control, so the click lands on the form itself.
  shiftCtrlClick(f.w.get(), QPoint(f.w->width() - 2, f.w->height() - 2));
  EXPECT_EQ(shownName, "MainForm");
  EXPECT_EQ(f.w->windowTitle(), "Form en");

  // Save Profile writes the profile and does not apply the dialog's texts.
  answerDialog("Unapplied", "", "SaveBtn");
  shiftCtrlClick(f.label);
  EXPECT_EQ(f.label->text(), "Label en");
  // The save writes the profile for the current language.
  EXPECT_TRUE(QFile::exists(root + "/Language/English.lng"));

  // A control on another open form is edited through that form's component.
  Form other("Options", "o");
  other.w->show();
  // The other form is not primary, but its own component applies the edit.
  other.lang->AppName = "App";
  answerDialog("Andere", "", "OBtn", &shownName);
  shiftCtrlClick(other.label);
  EXPECT_EQ(shownName, "Label1");
  EXPECT_EQ(other.label->text(), "Andere");

  // Off again: the former handler is back.
  f.lang->SetEditMode(false);
  EXPECT_FALSE(f.lang->HookInstalled());
  formerCalls = 0;
  QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
  QApplication::sendEvent(f.button, &key);
  EXPECT_GT(formerCalls, 0);
  f.lang->SetEditMode(true);
  EXPECT_TRUE(f.lang->HookInstalled());
  f.lang->SetEditMode(false);
  // Resets the application handler to an empty one, so later tests see no handler from here.
  SetApplicationOnMessage(TMessageEvent());
}

// A save from the dialog that cannot be written is told to the translator on the form, with
// the file it meant to write; nothing else would show that the work was not kept.
TEST(LanguageEditMode, ASaveThatFailsTellsTheTranslator) {
  kvtest::Stage stage;
  const QString root = profileRoot(stage);
  // The profile folder's name is taken by a file, so no profile can be written below it.
  ASSERT_TRUE(QDir(root + "/Language").removeRecursively());
  {
    QFile blocker(root + "/Language");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  Form f("MainForm", "en");
  f.profile(root, "English");
  f.lang->Primary = true;
  f.lang->SetEditMode(true);
  f.lang->Loaded();
  ASSERT_TRUE(f.lang->HookInstalled());
  f.w->show();

  // The box opens after the dialog has closed: look for it until it is there.
  QString shown;
  QWidget* owner = nullptr;
  // Polls every 5 ms, because the message box opens only after the dialog has closed.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    shown = box->text();
    owner = box->parentWidget();
    poll.stop();
    // Accepting the box ends its modal loop, so the click that started the save can return.
    box->accept();
  });
  poll.start(5);
  answerDialog(QString(), QString(), "SaveBtn");
  shiftCtrlClick(f.label);
  poll.stop();
  // The message names the profile file that could not be written, and the box is owned by the
  // form.
  EXPECT_TRUE(shown.contains(f.lang->ProfileFileName())) << shown.toStdString();
  EXPECT_EQ(owner, f.w.get());
  f.lang->SetEditMode(false);
  SetApplicationOnMessage(TMessageEvent());
}

}  // namespace
