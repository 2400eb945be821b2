#include "components/language/ASimpleLanguage.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "components/language/AStringTable.h"
#include "components/language/detail/WidgetText.h"
#include "platform/core/paths.h"
#include "platform/files/files.h"
#include "platform/files/inifile.h"
#include "platform/registry/registry.h"

namespace {

// The profile functions read a value up to 2047 characters and the key names of a section up
// to 16 KB in all; a language file longer than that is cut the same way.
constexpr qsizetype kMaxValueChars = 2047;
// A key list counts each name plus one terminator, plus one closing terminator; readKeys stops at
// the first name that would go over this.
constexpr qsizetype kMaxKeyNameBytes = 16 * 1024;

const char* const kKeyboardLayoutsKey = "System\\CurrentControlSet\\Control\\Keyboard Layouts\\";
const char* const kRfc1766Key = "Software\\Classes\\Mime\\Database\\Rfc1766";
const char* const kInternationalKey = "Control Panel\\International";

// The language part of the platform's MIME database, for machines whose registry does not
// carry it: the low word of a locale id, "language tag;language name".
struct Rfc1766Entry {
  const char* lcid;
  const char* value;
};
// Looked up case-insensitively by rfc1766Value. localeIdFromEnvironment matches the tag before
// ';', and FindLanguageName takes the name after ';' or the tag's first two letters.
constexpr Rfc1766Entry kRfc1766[] = {
    {"0401", "ar-sa;Arabic (Saudi Arabia)"},
    {"0402", "bg;Bulgarian"},
    {"0403", "ca;Catalan"},
    {"0404", "zh-tw;Chinese (Taiwan)"},
    {"0405", "cs;Czech"},
    {"0406", "da;Danish"},
    {"0407", "de;German (Germany)"},
    {"0408", "el;Greek"},
    {"0409", "en-us;English (United States)"},
    {"040A", "es;Spanish (Traditional Sort)"},
    {"040B", "fi;Finnish"},
    {"040C", "fr;French (France)"},
    {"040D", "he;Hebrew"},
    {"040E", "hu;Hungarian"},
    {"040F", "is;Icelandic"},
    {"0410", "it;Italian (Italy)"},
    {"0411", "ja;Japanese"},
    {"0412", "ko;Korean"},
    {"0413", "nl;Dutch (Netherlands)"},
    {"0414", "no;Norwegian (Bokmal)"},
    {"0415", "pl;Polish"},
    {"0416", "pt-br;Portuguese (Brazil)"},
    {"0418", "ro;Romanian"},
    {"0419", "ru;Russian"},
    {"041A", "hr;Croatian"},
    {"041B", "sk;Slovak"},
    {"041D", "sv;Swedish"},
    {"041E", "th;Thai"},
    {"041F", "tr;Turkish"},
    {"0421", "id;Indonesian"},
    {"0422", "uk;Ukrainian"},
    {"0424", "sl;Slovenian"},
    {"0425", "et;Estonian"},
    {"0426", "lv;Latvian"},
    {"0427", "lt;Lithuanian"},
    {"042A", "vi;Vietnamese"},
    {"042D", "eu;Basque"},
    {"0436", "af;Afrikaans"},
    {"0804", "zh-cn;Chinese (PRC)"},
    {"0807", "de-ch;German (Switzerland)"},
    {"0809", "en-gb;English (United Kingdom)"},
    {"080A", "es-mx;Spanish (Mexico)"},
    {"080C", "fr-be;French (Belgium)"},
    {"0810", "it-ch;Italian (Switzerland)"},
    {"0813", "nl-be;Dutch (Belgium)"},
    {"0816", "pt;Portuguese (Portugal)"},
    {"0C07", "de-at;German (Austria)"},
    {"0C09", "en-au;English (Australia)"},
    {"0C0A", "es-es;Spanish (Spain)"},
    {"0C0C", "fr-ca;French (Canada)"},
    {"1009", "en-ca;English (Canada)"},
    {"100C", "fr-ch;French (Switzerland)"},
};

// The MIME database's value for the low word of a locale id: the registry's when it holds
// one, else the platform's own.
QString rfc1766Value(const QString& lcid) {
  // The registry wins only when the key opens and holds a value for this id; a key without that
  // value still falls through to the table below.
  platform::Registry reg(platform::Hive::LocalMachine);
  if (reg.openKeyReadOnly(kRfc1766Key) && reg.valueExists(lcid.toStdString())) {
    try {
      return QString::fromStdString(reg.readString(lcid.toStdString()));
    } catch (const std::exception&) {
      // A value that is no text names nothing; the caller finds no language, as documented.
      return QString();
    }
  }
  // Example: "040a" finds {"040A", "es;Spanish (Traditional Sort)"}, because the comparison
  // ignores case.
  for (const auto& e : kRfc1766)
    if (lcid.compare(QLatin1String(e.lcid), Qt::CaseInsensitive) == 0)
      return QString::fromLatin1(e.value);
  return QString();
}

// Empty when the key cannot be opened, the value is absent or it is not text, so each caller
// treats all three cases the same.
QString registryString(platform::Hive hive, const QString& key, const QString& name) {
  platform::Registry reg(hive);
  if (!reg.openKeyReadOnly(key.toStdString()) || !reg.valueExists(name.toStdString()))
    return QString();
  try {
    return QString::fromStdString(reg.readString(name.toStdString()));
  } catch (const std::exception&) {
    // A value that is no text is as good as none: the caller takes its default.
    return QString();
  }
}

// The locale id of the user's locale as the environment names it ("de_DE.UTF-8"), through the
// language tags of the MIME database: the full tag first, then the language alone.
QString localeIdFromEnvironment() {
  QString name;
  // LC_ALL takes precedence over LC_MESSAGES, which takes precedence over LANG; the first variable
  // that is set and non-empty wins.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      name = QString::fromLocal8Bit(v);
      break;
    }
  }
  // Drops the codeset and modifier and turns the result into a tag: "de_DE.UTF-8" gives "de-de",
  // and "sr_RS@latin" gives "sr-rs".
  name = name.section(u'.', 0, 0).section(u'@', 0, 0).replace(u'_', u'-').toLower();
  if (name.isEmpty() || name == u"c" || name == u"posix") return QString();
  const QString lang = name.section(u'-', 0, 0);
  const Rfc1766Entry* byLang = nullptr;
  // An exact tag returns at once. Otherwise the first entry whose tag, or the language part of its
  // tag, equals lang is kept. Example: "de-de" has no exact tag, the "de" entry 0407 matches
  // first, and the result is "00000407".
  for (const auto& e : kRfc1766) {
    const QString tag = QString::fromLatin1(e.value).section(u';', 0, 0);
    // The "0000" prefix gives an eight-character id; FindLanguageName uses only its last four
    // characters.
    if (tag == name) return QStringLiteral("0000") + QLatin1String(e.lcid);
    if (!byLang && (tag == lang || tag.section(u'-', 0, 0) == lang)) byLang = &e;
  }
  return byLang ? QStringLiteral("0000") + QLatin1String(byLang->lcid) : QString();
}

// A top-level widget counts as a form, but a QMenu is left out even though Qt shows it as a
// window, because it belongs to the form that holds it.
bool isWindowOfItsOwn(QObject* o) {
  auto* w = qobject_cast<QWidget*>(o);
  return w && w->isWindow() && !qobject_cast<QMenu*>(w);
}

// The "kvOwner" property lets a widget that is not a window own components too, so its children
// get their own dotted section.
bool ownsComponents(QObject* o) {
  return isWindowOfItsOwn(o) || o->property("kvOwner").toBool();
}

// Qt names the inner parts of its widgets "qt_..."; they are not the form's components, but
// what the form put inside them (the pages of a tab widget) is.
bool isNamedComponent(QObject* o) {
  const QString& n = o->objectName();
  return !n.isEmpty() && !n.startsWith(QLatin1String("qt_"));
}

// Depth-first. A named object is listed, but when it is itself an owner its children are not
// collected here. Example: a "Panel1" with kvOwner is listed but its buttons are not; LoadControls
// later visits them under "Form1.Panel1". Unnamed and "qt_" objects are not listed, but the search
// goes on through their children.
void collectOwned(QObject* parent, QList<QObject*>& out) {
  for (QObject* c : parent->children()) {
    if (isWindowOfItsOwn(c)) continue;  // another form
    if (isNamedComponent(c)) {
      out.append(c);
      if (ownsComponents(c)) continue;  // what it owns is visited through it
    }
    collectOwned(c, out);
  }
}

// Widgets whose text is what the user typed, not a caption.
bool holdsUserContent(QWidget* w) {
  if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
      qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w))
    return true;
  // A combo box's text is its selection or, when editable, typed content.
  return qobject_cast<QComboBox*>(w) != nullptr;
}

using langtext::tabOwner;
using langtext::textProperty;

// A tab page reads as its label on the owning QTabWidget. Otherwise the value is the property
// textProperty names for the widget, or empty when it names none, so the control is not saved.
QString controlText(QWidget* w) {
  if (holdsUserContent(w)) return QString();
  int index = -1;
  if (QTabWidget* tabs = tabOwner(w, index)) return tabs->tabText(index);
  const char* p = textProperty(w);
  return p ? w->property(p).toString() : QString();
}

// Makes the same choice as controlText, so a text that is saved loads back into the same place.
void setControlText(QWidget* w, const QString& text) {
  if (holdsUserContent(w)) return;
  int index = -1;
  if (QTabWidget* tabs = tabOwner(w, index)) {
    tabs->setTabText(index, text);
    return;
  }
  if (const char* p = textProperty(w)) {
    w->setProperty(p, text);
    // A control placed by hand that fits its text (a label of the class library's kind)
    // grows or shrinks with the translation.
    if (w->property("AutoSize").toBool()) w->adjustSize();
  }
}

// A QMenu's hint is read from its menuAction's status tip, the place setHintOf writes it.
QString hintOf(QObject* o) {
  if (auto* menu = qobject_cast<QMenu*>(o)) return menu->menuAction()->statusTip();
  if (auto* a = qobject_cast<QAction*>(o)) return a->statusTip();
  if (auto* w = qobject_cast<QWidget*>(o)) return w->toolTip();
  return QString();
}

// A hint shows as the tooltip and, while the pointer rests on the control, in the status bar.
void setHintOf(QObject* o, const QString& hint) {
  if (auto* menu = qobject_cast<QMenu*>(o)) {
    menu->menuAction()->setStatusTip(hint);
    menu->menuAction()->setToolTip(hint);
  } else if (auto* a = qobject_cast<QAction*>(o)) {
    a->setStatusTip(hint);
    a->setToolTip(hint);
  } else if (auto* w = qobject_cast<QWidget*>(o)) {
    w->setToolTip(hint);
    w->setStatusTip(hint);
  }
}

// A separator action gives an empty caption, so SaveMenuItem skips it.
QString menuCaption(QObject* o) {
  if (auto* menu = qobject_cast<QMenu*>(o)) return menu->title();
  if (auto* a = qobject_cast<QAction*>(o)) return a->isSeparator() ? QString() : a->text();
  return QString();
}

void setMenuCaption(QObject* o, const QString& caption) {
  if (auto* menu = qobject_cast<QMenu*>(o))
    menu->setTitle(caption);
  else if (auto* a = qobject_cast<QAction*>(o))
    a->setText(caption);
}

// Every live language component, in the order they were created: the forms they sit on,
// taken in that order, are the program's forms as a primary component hands its file on.
std::vector<TASimpleLanguage*>& liveComponents() {
  // The constructor appends to this list and the destructor removes from it, so it holds only live
  // components, in the order they were created.
  static std::vector<TASimpleLanguage*> list;
  return list;
}

}  // namespace

// Zero for any other type, so LoadListView and SaveListView then touch no column captions.
int ListColumnCount(QObject* o) {
  if (auto* tree = qobject_cast<QTreeWidget*>(o)) return tree->columnCount();
  if (auto* table = qobject_cast<QTableWidget*>(o)) return table->columnCount();
  return 0;
}

QString ListColumnCaption(QObject* o, int col) {
  if (auto* tree = qobject_cast<QTreeWidget*>(o)) return tree->headerItem()->text(col);
  if (auto* table = qobject_cast<QTableWidget*>(o)) {
    QTableWidgetItem* item = table->horizontalHeaderItem(col);
    return item ? item->text() : QString();
  }
  return QString();
}

// A table column without a header item gets a new one that carries the text.
void SetListColumnCaption(QObject* o, int col, const QString& text) {
  if (auto* tree = qobject_cast<QTreeWidget*>(o)) {
    tree->headerItem()->setText(col, text);
  } else if (auto* table = qobject_cast<QTableWidget*>(o)) {
    QTableWidgetItem* item = table->horizontalHeaderItem(col);
    if (item)
      item->setText(text);
    else
      table->setHorizontalHeaderItem(col, new QTableWidgetItem(text));
  }
}

TASimpleLanguage::TASimpleLanguage(QObject* owner) : QObject(owner) {
  liveComponents().push_back(this);
}

TASimpleLanguage::~TASimpleLanguage() {
  auto& list = liveComponents();
  std::erase(list, this);
}

// Climbs parents until it reaches an owner. When no ancestor owns components, the topmost ancestor
// is returned, and null only when there is no parent at all.
QObject* TASimpleLanguage::OwnerForm() const {
  QObject* o = parent();
  while (o && !ownsComponents(o) && o->parent()) o = o->parent();
  return o;
}

QList<QObject*> TASimpleLanguage::OwnedComponents(QObject* owner) {
  QList<QObject*> out;
  // Empty when owner is null or does not own components, so LoadControls and SaveControls then do
  // nothing.
  if (owner && ownsComponents(owner)) collectOwned(owner, out);
  return out;
}

// The order matters: combo boxes, lists, tables and menus are all widgets, so each is tested
// before the general ctControl case.
TAControlType TASimpleLanguage::GetControlType(QObject* component) {
  if (qobject_cast<QComboBox*>(component)) return ctComboBox;
  if (qobject_cast<QListWidget*>(component)) return ctListBox;
  if (qobject_cast<QTreeWidget*>(component) || qobject_cast<QTableWidget*>(component))
    return ctListView;
  if (qobject_cast<TAStringTable*>(component)) return ctStringTable;
  // A Qt menu is a widget, but it stands for a menu item with sub-items.
  if (qobject_cast<QMenu*>(component)) return ctMenuItem;
  if (qobject_cast<QWidget*>(component)) return ctControl;
  if (qobject_cast<QAction*>(component)) return ctMenuItem;
  return ctNone;
}

void TASimpleLanguage::SetFileName(const QString& value) {
  // An empty or unchanged name neither reloads nor fires OnLanguageChanged; Reload is the way to
  // read the same file again.
  if (value.isEmpty() || value == fileName_) return;
  fileName_ = value;
  Load();
  fire(OnLanguageChanged);
}

void TASimpleLanguage::Reload() {
  Load();
}

void TASimpleLanguage::fire(const TNotifyEvent& e) {
  if (e) e(this);
}

// Converts the file's legacy encoding to UTF-8, then cuts the value to kMaxValueChars; the result
// is empty when no file is open.
QString TASimpleLanguage::readValue(const QString& section, const QString& key) const {
  if (!ini_) return QString();
  const std::string raw = ini_->readString(section.toStdString(), key.toStdString());
  QString v = QString::fromStdString(platform::toUtf8FromLegacy(raw));
  if (v.size() > kMaxValueChars) v.truncate(kMaxValueChars);
  return v;
}

QStringList TASimpleLanguage::readKeys(const QString& section) const {
  QStringList out;
  if (!ini_) return out;
  // Example: keys "Item0" and "Item1" count 1 + 6 + 6 = 13 bytes. Every key after the first one
  // that would pass the limit is dropped.
  qsizetype bytes = 1;  // the list's closing terminator
  for (const std::string& k : ini_->keys(section.toStdString())) {
    bytes += qsizetype(k.size()) + 1;
    if (bytes > kMaxKeyNameBytes) break;
    out.append(QString::fromStdString(platform::toUtf8FromLegacy(k)));
  }
  return out;
}

void TASimpleLanguage::writeValue(const QString& section, const QString& key,
                                  const QString& value) {
  if (ini_) ini_->writeString(section.toStdString(), key.toStdString(), value.toStdString());
}

// The owner form is found before the file opens. Its title changes only when "Caption" is
// non-empty, so a missing entry keeps the designed title.
void TASimpleLanguage::Load() {
  QObject* form = OwnerForm();
  ini_ = std::make_unique<platform::IniFile>(platform::toNativeSeparators(fileName_.toStdString()));
  fire(BeforeTranslation);
  if (form) {
    const QString formName = form->objectName();
    const QString caption = readValue(formName, QStringLiteral("Caption"));
    if (!caption.isEmpty())
      if (auto* w = qobject_cast<QWidget*>(form)) w->setWindowTitle(caption);
    LoadControls(formName, form);
  }
  fire(AfterTranslation);
  ini_.reset();

  // Only a Primary component passes its file on. A non-primary one, or one without a form, stops
  // after its own form.
  if (!Primary || !form) return;
  // The other forms, each once, in the order their language components were made. The list
  // is copied: loading a form may create or destroy components.
  const QString formName = form->objectName();
  std::vector<QObject*> forms;
  // A form is skipped when it is this form, when it has the same object name (and so reads the
  // same section), or when it is already listed.
  for (TASimpleLanguage* l : std::vector<TASimpleLanguage*>(liveComponents())) {
    QObject* f = l->OwnerForm();
    if (f && f != form && f->objectName() != formName &&
        std::find(forms.begin(), forms.end(), f) == forms.end())
      forms.push_back(f);
  }
  // UpdateFormLanguage ends in SetFileName, which ignores a component already on this file, so
  // such a form is not loaded twice.
  for (QObject* f : forms) UpdateFormLanguage(f);
}

void TASimpleLanguage::UpdateFormLanguage(QObject* component) {
  // Recurses into owners itself, because OwnedComponents stops at them and leaves their children
  // out.
  for (QObject* c : OwnedComponents(component)) {
    if (auto* lang = qobject_cast<TASimpleLanguage*>(c)) lang->SetFileName(fileName_);
    if (ownsComponents(c)) UpdateFormLanguage(c);
  }
}

void TASimpleLanguage::LoadControls(const QString& path, QObject* parent) {
  for (QObject* c : OwnedComponents(parent)) {
    // Skips every component named like this one, itself included, so the language component is
    // never translated.
    if (c->objectName() == objectName()) continue;
    switch (GetControlType(c)) {
      case ctControl:
        LoadControl(path, c);
        break;
      case ctStringTable:
        LoadStringTable(path, c);
        break;
      case ctMenuItem:
        LoadMenuItem(path, c);
        break;
      case ctComboBox:
        LoadComboBox(path, c);
        break;
      case ctListBox:
        LoadListBox(path, c);
        break;
      case ctListView:
        LoadListView(path, c);
        break;
      case ctNone:
        break;
    }
    // A nested owner's children use a dotted section: "Form1" becomes "Form1.Panel1".
    if (ownsComponents(c)) LoadControls(path + u'.' + c->objectName(), c);
  }
}

void TASimpleLanguage::SaveControls(const QString& path, QObject* parent) {
  for (QObject* c : OwnedComponents(parent)) {
    if (c->objectName() == objectName()) continue;
    switch (GetControlType(c)) {
      case ctControl:
        SaveControl(path, c);
        break;
      case ctStringTable:
        SaveStringTable(path, c);
        break;
      case ctMenuItem:
        SaveMenuItem(path, c);
        break;
      case ctComboBox:
        SaveComboBox(path, c);
        break;
      case ctListBox:
        SaveListBox(path, c);
        break;
      case ctListView:
        SaveListView(path, c);
        break;
      case ctNone:
        break;
    }
    if (ownsComponents(c)) SaveControls(path + u'.' + c->objectName(), c);
  }
}

// An empty or missing value keeps the designed text; the hint is read under name plus ".Hint" in
// the same section.
void TASimpleLanguage::LoadControl(const QString& path, QObject* component) {
  auto* w = qobject_cast<QWidget*>(component);
  if (!ini_ || !w) return;
  const QString name = component->objectName();
  const QString text = readValue(path, name);
  if (!text.isEmpty()) setControlText(w, text);
  const QString hint = readValue(path, name + QLatin1String(".Hint"));
  if (!hint.isEmpty()) setHintOf(w, hint);
}

void TASimpleLanguage::SaveControl(const QString& path, QObject* component) {
  auto* w = qobject_cast<QWidget*>(component);
  if (!ini_ || !w) return;
  const QString name = component->objectName();
  const QString text = controlText(w);
  if (!text.isEmpty()) writeValue(path, name, text);
  const QString hint = hintOf(w);
  if (!hint.isEmpty()) writeValue(path, name + QLatin1String(".Hint"), hint);
}

void TASimpleLanguage::LoadMenuItem(const QString& path, QObject* component) {
  if (!ini_) return;
  const QString name = component->objectName();
  const QString caption = readValue(path, name);
  if (!caption.isEmpty()) setMenuCaption(component, caption);
  const QString hint = readValue(path, name + QLatin1String(".Hint"));
  if (!hint.isEmpty()) setHintOf(component, hint);
}

void TASimpleLanguage::SaveMenuItem(const QString& path, QObject* component) {
  if (!ini_) return;
  const QString name = component->objectName();
  const QString caption = menuCaption(component);
  // A "-" caption marks a separator and is not written.
  if (!caption.isEmpty() && caption != QLatin1String("-")) writeValue(path, name, caption);
  const QString hint = hintOf(component);
  if (!hint.isEmpty()) writeValue(path, name + QLatin1String(".Hint"), hint);
}

void TASimpleLanguage::LoadStringTable(const QString& path, QObject* component) {
  auto* table = qobject_cast<TAStringTable*>(component);
  if (!ini_ || !table) return;
  // Example: "Form1.Table1.Strings", with one key per entry. If the section is missing or empty
  // the table is left alone; otherwise it is cleared and refilled as key=value lines, and empty
  // values are dropped.
  const QString section = path + u'.' + component->objectName() + QLatin1String(".Strings");
  const QStringList keys = readKeys(section);
  if (keys.isEmpty()) return;
  table->Clear();
  for (const QString& key : keys) {
    const QString value = readValue(section, key);
    if (!value.isEmpty()) table->Add(key + u'=' + value);
  }
}

void TASimpleLanguage::SaveStringTable(const QString& path, QObject* component) {
  auto* table = qobject_cast<TAStringTable*>(component);
  if (!ini_ || !table) return;
  const QString section = path + u'.' + component->objectName() + QLatin1String(".Strings");
  // Lines without '=' are not written; the key is everything before the first '='.
  for (const QString& line : table->Data()) {
    const qsizetype eq = line.indexOf(u'=');
    if (eq >= 0) writeValue(section, line.left(eq), line.mid(eq + 1));
  }
}

void TASimpleLanguage::LoadComboBox(const QString& path, QObject* component) {
  auto* combo = qobject_cast<QComboBox*>(component);
  if (!ini_ || !combo) return;
  LoadControl(path, component);
  // The selection is kept before the items are replaced. It is restored only while it stays in
  // range: index 3 with two items left becomes -1, meaning no selection.
  const int selected = combo->currentIndex();
  const QString section = path + u'.' + component->objectName() + QLatin1String(".Items");
  const QStringList keys = readKeys(section);
  if (!keys.isEmpty()) {
    combo->clear();
    // Items follow the key order in the file; the key names themselves are ignored.
    for (const QString& key : keys) {
      const QString value = readValue(section, key);
      if (!value.isEmpty()) combo->addItem(value);
    }
  }
  combo->setCurrentIndex(selected < combo->count() ? selected : -1);
}

void TASimpleLanguage::SaveComboBox(const QString& path, QObject* component) {
  auto* combo = qobject_cast<QComboBox*>(component);
  if (!ini_ || !combo) return;
  SaveControl(path, component);
  const QString section = path + u'.' + component->objectName() + QLatin1String(".Items");
  // The section is erased first, so items removed since the last save do not stay in the file.
  ini_->eraseSection(section.toStdString());
  for (int i = 0; i < combo->count(); ++i)
    writeValue(section, QStringLiteral("Item%1").arg(i), combo->itemText(i));
}

void TASimpleLanguage::LoadListBox(const QString& path, QObject* component) {
  auto* list = qobject_cast<QListWidget*>(component);
  if (!ini_ || !list) return;
  LoadControl(path, component);
  const QString section = path + u'.' + component->objectName() + QLatin1String(".Items");
  const QStringList keys = readKeys(section);
  if (keys.isEmpty()) return;
  list->clear();
  for (const QString& key : keys) {
    const QString value = readValue(section, key);
    if (!value.isEmpty()) list->addItem(value);
  }
}

void TASimpleLanguage::SaveListBox(const QString& path, QObject* component) {
  auto* list = qobject_cast<QListWidget*>(component);
  if (!ini_ || !list) return;
  SaveControl(path, component);
  const QString section = path + u'.' + component->objectName() + QLatin1String(".Items");
  ini_->eraseSection(section.toStdString());
  for (int i = 0; i < list->count(); ++i)
    writeValue(section, QStringLiteral("Item%1").arg(i), list->item(i)->text());
}

void TASimpleLanguage::LoadListView(const QString& path, QObject* component) {
  if (!ini_) return;
  LoadControl(path, component);
  const QString section = path + u'.' + component->objectName() + QLatin1String(".Columns");
  const QStringList keys = readKeys(section);
  const int columns = ListColumnCount(component);
  // Captions are matched to columns by key position, not key name; keys past the last column are
  // ignored.
  for (int i = 0; i < keys.size() && i < columns; ++i) {
    const QString value = readValue(section, keys[i]);
    if (!value.isEmpty()) SetListColumnCaption(component, i, value);
  }
}

void TASimpleLanguage::SaveListView(const QString& path, QObject* component) {
  if (!ini_) return;
  SaveControl(path, component);
  const QString section = path + u'.' + component->objectName() + QLatin1String(".Columns");
  ini_->eraseSection(section.toStdString());
  const int columns = ListColumnCount(component);
  for (int i = 0; i < columns; ++i)
    writeValue(section, QStringLiteral("Column%1").arg(i), ListColumnCaption(component, i));
}

// Only this form's main section is erased and rewritten, and the other forms' sections in the file
// stay. When the file cannot be saved, an EIniFileException with the system error text is thrown.
void TASimpleLanguage::Save() {
  QObject* form = OwnerForm();
  const std::string path = platform::toNativeSeparators(fileName_.toStdString());
  ini_ = std::make_unique<platform::IniFile>(path);
  if (form) {
    const QString formName = form->objectName();
    ini_->eraseSection(formName.toStdString());
    auto* w = qobject_cast<QWidget*>(form);
    if (w && !w->windowTitle().isEmpty())
      writeValue(formName, QStringLiteral("Caption"), w->windowTitle());
    SaveControls(formName, form);
  }
  const bool ok = ini_->save();
  // errno is taken right after save, before the reset below can change it.
  const int error = errno;
  ini_.reset();
  if (!ok)
    throw EIniFileException("Unable to write to " + path + ": " + platform::systemErrorText(error));
}

QString TASimpleLanguage::FindLanguageName(const QString& id, bool shortName, bool plain) const {
  // The keyboard layout's "Layout Text" is looked up by the full id. A result shorter than four
  // characters falls back to the MIME database's name after ';'.
  QString name =
      registryString(platform::Hive::LocalMachine, QLatin1String(kKeyboardLayoutsKey) + id,
                     QStringLiteral("Layout Text"));
  const QString lcid = id.right(4);
  if (name.size() < 4) {
    const QString v = rfc1766Value(lcid);
    if (!v.isEmpty()) {
      const qsizetype semi = v.indexOf(u';');
      name = semi >= 0 ? v.mid(semi + 1) : v;
    }
  }
  // A plain name loses its bracketed part: "German (Germany)" becomes "German".
  if (plain) {
    const qsizetype bracket = name.indexOf(u'(');
    if (bracket >= 0) name.truncate(bracket);
    name = name.trimmed();
  }
  if (name.isEmpty()) name = id;
  if (!shortName) return name;

  // Example: lcid "0409" gives "en-us", which is cut to "en" and returned as "EN".
  QString code = rfc1766Value(lcid);
  if (!code.isEmpty()) {
    const qsizetype semi = code.indexOf(u';');
    if (semi >= 0) code.truncate(semi);
    code.truncate(2);
  }
  // With no MIME entry, the code is built from the initials of the words before a '('. Example:
  // "Basque Country" gives "BC". One word gives one letter, so the name's first two letters are
  // used instead: "Esperanto" gives "ES".
  if (code.isEmpty()) {
    // The initials of the name's words, up to a bracketed part.
    const QString words = name.trimmed();
    qsizetype i = 0;
    while (i < words.size()) {
      if (words[i] == u'(') break;
      code += words[i];
      const qsizetype blank = words.indexOf(u' ', i);
      if (blank < 0) break;
      i = blank + 1;
      while (i < words.size() && words[i] == u' ') ++i;
    }
    if (code.size() < 2) code = name;
    code.truncate(2);
  }
  return code.toUpper();
}

QString TASimpleLanguage::GetOSLanguage(bool useAliases) const {
  // The user's "Locale" registry value is read first, and the environment is used only when it is
  // empty.
  QString id = registryString(platform::Hive::CurrentUser, QLatin1String(kInternationalKey),
                              QStringLiteral("Locale"));
  // Without the platform's own value, the locale the environment names stands in for it.
  if (id.isEmpty()) id = localeIdFromEnvironment();
  // Each alias line is "id=replacement"; the first line whose left part matches the id, ignoring
  // case, supplies the result. Without a match the id itself is returned.
  if (useAliases) {
    for (const QString& line : aliases_) {
      const qsizetype eq = line.indexOf(u'=');
      if (eq >= 0 && QString::compare(line.left(eq), id, Qt::CaseInsensitive) == 0)
        return line.mid(eq + 1);
    }
  }
  return id;
}
