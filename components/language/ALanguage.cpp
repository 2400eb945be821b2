/*
 * Implements the language component and the helpers that its binary and XML readers share: reading
 * and writing the captions, hints, items and lines of widgets, menus and actions, and splitting
 * text into lines and name=value pairs. Every live component is kept in a process-wide list, and
 * the open forms are found through it; after a load, a primary component pushes its settings to
 * the language components of those forms. Loading picks the XML or the binary reader from the
 * file's first bytes. Saving reads the old file first, so that the records of other forms can be
 * kept. An application-wide event filter carries the OnMessage handler.
 */
#include "components/language/ALanguage.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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

#include "components/language/ALanguageBinary.h"
#include "components/language/ALanguageEdit.h"
#include "components/language/ALanguagePrivate.h"
#include "components/language/ALanguageXml.h"
#include "components/language/ASimpleLanguage.h"
#include "components/language/AStringTable.h"
#include "components/language/detail/MessageHook.h"
#include "platform/files/files.h"

namespace alang {

// Bytes read from a profile pass through platform::toUtf8FromLegacy before decoding, while
// toProfile always writes UTF-8, so a profile that is loaded and saved again comes back as UTF-8.
QString fromProfile(const std::string& bytes) {
  return QString::fromStdString(platform::toUtf8FromLegacy(bytes));
}

std::string toProfile(const QString& text) {
  return text.toStdString();
}

QList<QObject*> owned(QObject* owner) {
  return TASimpleLanguage::OwnedComponents(owner);
}

std::string classNameOf(const QObject* o) {
  return o->metaObject()->className();
}

// The class name is compared exactly with both the Qt and the T-prefixed list class names. Any
// other non-empty name is a plain control and an empty name is none: "QTreeWidget" gives
// kListView, "QLabel" gives kControl.
int kindOfClassName(const std::string& className) {
  static const struct {
    const char* name;
    int kind;
  } kLists[] = {
      {"QComboBox", kComboBox}, {"TComboBox", kComboBox},        {"QListWidget", kListBox},
      {"TListBox", kListBox},   {"QTreeWidget", kListView},      {"QTableWidget", kListView},
      {"TListView", kListView}, {"TAStringTable", kStringTable},
  };
  for (const auto& k : kLists)
    if (className == k.name) return k.kind;
  return className.empty() ? kNone : kControl;
}

QString menuCaption(QObject* o) {
  if (auto* menu = qobject_cast<QMenu*>(o)) return menu->title();
  // A separator reads as "-", which SaveMenuItem skips, and setMenuCaption never changes a
  // separator's text.
  if (auto* a = qobject_cast<QAction*>(o))
    return a->isSeparator() ? QStringLiteral("-") : a->text();
  return QString();
}

void setMenuCaption(QObject* o, const QString& caption) {
  if (auto* menu = qobject_cast<QMenu*>(o)) {
    menu->setTitle(caption);
  } else if (auto* a = qobject_cast<QAction*>(o)) {
    if (!a->isSeparator()) a->setText(caption);
  }
}

QString menuHint(QObject* o) {
  if (auto* menu = qobject_cast<QMenu*>(o)) return menu->menuAction()->statusTip();
  if (auto* a = qobject_cast<QAction*>(o)) return a->statusTip();
  return QString();
}

// A menu item's hint shows in the status bar and as its tooltip.
void setMenuHint(QObject* o, const QString& hint) {
  QAction* a = qobject_cast<QAction*>(o);
  // A menu's hint is kept on its menuAction, the action that shows the menu inside its parent
  // menu.
  if (auto* menu = qobject_cast<QMenu*>(o)) a = menu->menuAction();
  if (a) {
    a->setStatusTip(hint);
    a->setToolTip(hint);
  }
}

QStringList items(QObject* o) {
  QStringList out;
  // Only combo boxes and list widgets have items here; any other object gives an empty list.
  if (auto* c = qobject_cast<QComboBox*>(o))
    for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
  if (auto* l = qobject_cast<QListWidget*>(o))
    for (int i = 0; i < l->count(); ++i) out << l->item(i)->text();
  return out;
}

void setItems(QObject* o, const QStringList& list) {
  if (auto* c = qobject_cast<QComboBox*>(o)) {
    // Clearing an editable combo box would lose its typed text, so the text is saved and set again
    // after the refill.
    const QString text = c->isEditable() ? c->currentText() : QString();
    c->clear();
    c->addItems(list);
    if (c->isEditable()) c->setEditText(text);
  } else if (auto* l = qobject_cast<QListWidget*>(o)) {
    l->clear();
    l->addItems(list);
  }
}

int itemIndex(QObject* o) {
  if (auto* c = qobject_cast<QComboBox*>(o)) return c->currentIndex();
  if (auto* l = qobject_cast<QListWidget*>(o)) return l->currentRow();
  return -1;
}

void setItemIndex(QObject* o, int index) {
  if (auto* c = qobject_cast<QComboBox*>(o)) {
    // An index not below the new item count is ignored; -1 passes the check and means no
    // selection.
    if (index < c->count()) c->setCurrentIndex(index);
  } else if (auto* l = qobject_cast<QListWidget*>(o)) {
    if (index < l->count()) l->setCurrentRow(index);
  }
}

QString comboText(QObject* o) {
  auto* c = qobject_cast<QComboBox*>(o);
  return c ? c->currentText() : QString();
}

// An editable combo box takes the text; a drop-down list selects the item of that text.
void setComboText(QObject* o, const QString& text) {
  auto* c = qobject_cast<QComboBox*>(o);
  if (!c) return;
  if (c->isEditable()) {
    c->setEditText(text);
  } else {
    const int i = c->findText(text);
    // A text that is not among the items leaves the selection as it was.
    if (i >= 0) c->setCurrentIndex(i);
  }
}

int rowCount(QObject* o) {
  // Only the top-level rows of a tree are counted.
  if (auto* tree = qobject_cast<QTreeWidget*>(o)) return tree->topLevelItemCount();
  if (auto* table = qobject_cast<QTableWidget*>(o)) return table->rowCount();
  return 0;
}

QStringList tableLines(QObject* o) {
  auto* t = qobject_cast<TAStringTable*>(o);
  return t ? t->Data() : QStringList();
}

void setTableLines(QObject* o, const QStringList& lines) {
  if (auto* t = qobject_cast<TAStringTable*>(o)) t->SetStrings(lines);
}

QString linesText(const QStringList& lines) {
  QString out;
  // Every line ends in CR LF, the last one too: {"a","b"} gives "a\r\nb\r\n", and an empty list
  // gives an empty string.
  for (const QString& l : lines) out += l + QStringLiteral("\r\n");
  return out;
}

QStringList textLines(const QString& text) {
  QStringList lines;
  qsizetype start = 0;
  const qsizetype n = text.size();
  // Splits at CR LF, a lone CR or a lone LF. A final line break adds no empty line, so
  // "a\r\nb\r\n" gives {"a","b"}, while "a\n\nb" keeps the empty middle line as {"a","","b"}.
  while (start < n) {
    qsizetype p = start;
    while (p < n && text[p] != u'\r' && text[p] != u'\n') ++p;
    lines << text.mid(start, p - start);
    if (p < n && text[p] == u'\r') ++p;
    if (p < n && text[p] == u'\n') ++p;
    start = p;
  }
  return lines;
}

QString nameOf(const QString& line) {
  const qsizetype eq = line.indexOf(u'=');
  return eq < 0 ? QString() : line.left(eq);
}

// The first line whose name matches wins, compared case-insensitively; a line without '=' never
// matches.
QString valueOf(const QStringList& lines, const QString& name) {
  for (const QString& l : lines) {
    const qsizetype eq = l.indexOf(u'=');
    if (eq >= 0 && QString::compare(l.left(eq), name, Qt::CaseInsensitive) == 0)
      return l.mid(eq + 1);
  }
  return QString();
}

std::vector<TALanguage*>& liveLanguages() {
  // Each component adds itself in its constructor and takes itself out in its destructor.
  static std::vector<TALanguage*> list;
  return list;
}

// Each live component's owner form is reduced to its top-level window and listed once, so two
// components on one window give one entry; a component without an owner form adds nothing.
QList<QObject*> openForms() {
  QList<QObject*> forms;
  for (TALanguage* l : liveLanguages()) {
    QObject* f = l->OwnerForm();
    if (auto* w = qobject_cast<QWidget*>(f)) f = w->window();
    if (f && !forms.contains(f)) forms << f;
  }
  return forms;
}

}  // namespace alang

using namespace alang;

namespace {

bool ownsComponents(QObject* o) {
  auto* w = qobject_cast<QWidget*>(o);
  // A top-level widget that is not a popup menu owns components, and so does any object whose
  // "kvOwner" property is true.
  return (w && w->isWindow() && !qobject_cast<QMenu*>(w)) || o->property("kvOwner").toBool();
}

// There is at most one hook per process. It is created only on request, and only once an
// application exists; it then lives on the application's thread, as the application's child, and
// filters all of the application's events. The QPointer turns null when the hook is destroyed, so
// a later call can create it again.
MessageHook* messageHook(bool create) {
  static QPointer<MessageHook> hook;
  if (!hook && create && QCoreApplication::instance()) {
    hook = new MessageHook;
    hook->moveToThread(QCoreApplication::instance()->thread());
    hook->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(hook);
  }
  return hook;
}

}  // namespace

TMessageEvent ApplicationOnMessage() {
  MessageHook* hook = messageHook(false);
  return hook ? hook->handler : TMessageEvent();
}

void SetApplicationOnMessage(TMessageEvent handler) {
  // An empty handler never creates the hook; if the hook already exists, the empty handler is
  // stored in it.
  if (MessageHook* hook = messageHook(bool(handler))) hook->handler = std::move(handler);
}

// ---- TALanguage

TALanguage::TALanguage(QObject* owner)
    : QObject(owner), xml_(new TAXmlParser(this)), edit_(std::make_unique<TALanguageEdit>(*this)) {
  // The parser's progress reaches OnProgress with this component, not the parser, as the sender.
  xml_->OnProgress = [this](QObject* sender, int index) { OnXmlProgress(sender, index); };
  liveLanguages().push_back(this);
}

TALanguage::~TALanguage() {
  edit_.reset();
  std::erase(liveLanguages(), this);
}

void TALanguage::fire(const TNotifyEvent& e) {
  if (e) e(this);
}

void TALanguage::OnXmlProgress(QObject*, int Index) {
  if (OnProgress) OnProgress(this, Index);
}

QObject* TALanguage::OwnerForm() const {
  QObject* o = parent();
  while (o && !ownsComponents(o) && o->parent()) o = o->parent();
  return o;
}

QString TALanguage::ProfileFileName() const {
  return QString::fromStdString(platform::toNativeSeparators(
      (profilePath_ + u'\\' + localePath_ + u'\\' + language_ + QStringLiteral(".lng"))
          .toStdString()));
}

namespace {

bool IsXmlText(const QByteArray& head) {
  // Only five bytes are tested, lower-cased, so "<?XML" counts as XML too.
  return head.left(5).toLower() == "<?xml";
}

}  // namespace

bool IsXmlProfile(const QString& fileName) {
  QFile f(fileName);
  // A file that cannot be opened is treated as binary.
  if (!f.open(QIODevice::ReadOnly)) return false;
  return IsXmlText(f.read(14));
}

int TALanguage::GetControlType(QObject* component) {
  return int(TASimpleLanguage::GetControlType(component));
}

void TALanguage::copySettingsFrom(const TALanguage* other) {
  localePath_ = other->localePath_;
  profilePath_ = other->profilePath_;
  language_ = other->language_;
  AppName = other->AppName;
  XmlMode = other->XmlMode;
  parameters_ = other->parameters_;
}

void TALanguage::SetProfilePath(const QString& value) {
  // An empty path is ignored. Trailing slashes and backslashes are cut, but one character always
  // remains: "/data/lang//" becomes "/data/lang", and "/" stays "/". The comparison with the
  // current value happens before the cut, so setting "/x/" when "/x" is stored still reloads the
  // profile list and applies the profile.
  if (value == profilePath_ || value.isEmpty()) return;
  QString path = value;
  while (path.size() > 1 && (path.endsWith(u'\\') || path.endsWith(u'/'))) path.chop(1);
  profilePath_ = path;
  LoadProfiles();
  Load(true);
}

void TALanguage::SetLocalePath(const QString& value) {
  if (value == localePath_) return;
  localePath_ = value;
  LoadProfiles();
  Load(true);
}

void TALanguage::SetLanguage(const QString& value) {
  QObject* form = OwnerForm();
  const QString formName = form ? form->objectName() : QString();
  // Until Loaded is called, a component that is not primary first takes its settings from a
  // language component on another open form. If that gives it a language, it loads that language
  // and returns, and value is not used.
  if (!Primary && !loaded_) {
    // A form that is still being set up takes its settings from the forms already open.
    for (QObject* f : openForms())
      if (f != form && f->objectName() != formName) UpdateFormLanguage(f, true);
    if (!language_.isEmpty()) {
      Load(true);
      fire(OnLanguageChanged);
      return;
    }
  }
  if (value == language_ || value.isEmpty()) return;
  LoadProfiles();
  // A name with no profile file falls back to DefaultLanguage. With profiles {"English","German"},
  // value "French" and DefaultLanguage "English", the result is English, and nothing reloads if
  // English is already current.
  QString next = profiles_.contains(value) ? value : QString();
  if (next.isEmpty()) next = DefaultLanguage;
  if (next == language_) return;
  language_ = next;
  Load(true);
  fire(OnLanguageChanged);
}

void TALanguage::SetPrimaryLanguage(TALanguage* value) {
  primary_ = value;
  // The settings are copied once, when the primary is assigned; a null primary keeps the current
  // settings.
  if (value) copySettingsFrom(value);
}

void TALanguage::SetEditMode(bool value) {
  if (value == editMode_) return;
  editMode_ = value;
  // EnableHook runs again on every change of mode, and again in Loaded.
  edit_->EnableHook();
}

void TALanguage::Loaded() {
  loaded_ = true;
  edit_->EnableHook();
}

bool TALanguage::HookInstalled() const {
  return edit_->HookInstalled();
}

void TALanguage::LoadProfiles() {
  // The list is rebuilt from the files in the locale folder whose names end in ".lng" in any case;
  // files whose names begin with a dot are skipped. If either path is empty, the list stays empty.
  profiles_.clear();
  if (profilePath_.isEmpty() || localePath_.isEmpty()) return;
  const QString folder = QString::fromStdString(
      platform::toNativeSeparators((profilePath_ + u'\\' + localePath_).toStdString()));
  const QDir dir(folder);
  for (const QFileInfo& fi :
       dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted)) {
    const QString name = fi.fileName();
    if (name.startsWith(u'.') || !name.endsWith(QStringLiteral(".lng"), Qt::CaseInsensitive))
      continue;
    // indexOf is case-sensitive, so "German.lng" gives "German", while "German.LNG" passes the
    // filter above and is listed whole as "German.LNG".
    const qsizetype cut = name.indexOf(QStringLiteral(".lng"));
    profiles_ << (cut >= 0 ? name.left(cut) : name);
  }
}

void TALanguage::Reload() {
  Load(true);
}

// Skips its own window and every form that has the same object name, then hands its settings to
// each language component of the remaining open forms.
void TALanguage::pushToOtherForms() {
  QObject* form = OwnerForm();
  const QString formName = form ? form->objectName() : QString();
  QObject* window = form;
  if (auto* w = qobject_cast<QWidget*>(form)) window = w->window();
  for (QObject* f : openForms())
    if (f != window && f->objectName() != formName) UpdateFormLanguage(f, false);
}

void TALanguage::Load(bool Apply) {
  // The parameters are cleared first, so a load that stops at the path check, or that reads no
  // file, leaves the component with no parameters.
  parameters_.clear();
  if (language_.isEmpty() || profilePath_.isEmpty()) return;
  const QString file = ProfileFileName();
  if (IsXmlProfile(file)) {
    TALanguage* primary = PrimaryLanguage();
    if (primary && primary != this) {
      // The primary has the document already: no file is read again.
      TALanguageXml(*primary).LoadControls(OwnerForm());
    } else {
      fire(BeforeTranslation);
      // BeforeTranslation and AfterTranslation fire around the XML read even when it fails; in the
      // binary branch they fire only once the file has been read.
      if (xml_->LoadFromFile(file.toStdString())) {
        TALanguageXml xml(*this);
        xml.ReadParameters();
        if (Apply) xml.LoadControls(OwnerForm());
      }
      fire(AfterTranslation);
    }
  } else {
    std::string data;
    if (platform::readFile(file.toStdString(), data)) {
      fire(BeforeTranslation);
      TALanguageBinary(*this).Load(data, Apply);
      fire(AfterTranslation);
    }
  }
  // A primary hands its settings on after every load that gets past the path check, even one that
  // found no file.
  if (Primary) pushToOtherForms();
}

bool TALanguage::Save() {
  if (language_.isEmpty() || profilePath_.isEmpty()) return false;
  const QString file = ProfileFileName();
  // The file being replaced is read whole first, once: the other forms' records in it stay,
  // and a file that cannot be read is never replaced by this form's record alone.
  const bool exists = QFileInfo(file).isFile();
  std::string old;
  if (exists && !platform::readFile(file.toStdString(), old)) return false;
  // The old text is passed to the writer only when it is in the format being written. XML written
  // over a binary file, or binary written over an XML file, gets no old records to keep.
  const bool isXml = exists && IsXmlText(QByteArray::fromStdString(old.substr(0, 5)));
  if (XmlMode) return TALanguageXml(*this).Save(file, isXml ? &old : nullptr);
  return TALanguageBinary(*this).Save(file, exists && !isXml ? &old : nullptr);
}

// ---- conversion

bool TALanguage::ConvertToXml(const QString& LanguageName) {
  const std::string path =
      (profilePath_ + u'\\' + localePath_ + u'\\' + LanguageName + QStringLiteral(".lng"))
          .toStdString();
  return ConvertFileToXml(QString::fromStdString(platform::toNativeSeparators(path)));
}

bool TALanguage::ConvertToBinary(const QString& LanguageName) {
  const std::string path =
      (profilePath_ + u'\\' + localePath_ + u'\\' + LanguageName + QStringLiteral(".lng"))
          .toStdString();
  return ConvertFileToBinary(QString::fromStdString(platform::toNativeSeparators(path)));
}

bool TALanguage::ConvertFileToXml(const QString& FileName) {
  return TALanguageXml(*this).ConvertFileToXml(FileName);
}

bool TALanguage::ConvertFileToBinary(const QString& FileName) {
  // Both directions of the conversion go through the XML handler, which reads one format and
  // writes the other.
  return TALanguageXml(*this).ConvertFileToBinary(FileName);
}

// Walks Root's named components depth first. With FromPrimary, the first language component that
// is the primary, or any language component when there is no primary, gives this component its
// settings, and that level of the walk ends. Without FromPrimary, every language component found
// takes this component's settings through its setters.
void TALanguage::UpdateFormLanguage(QObject* Root, bool FromPrimary) {
  if (!Root) return;
  for (QObject* c : owned(Root)) {
    if (c->objectName().isEmpty() || c == this) continue;
    if (auto* other = qobject_cast<TALanguage*>(c)) {
      if (FromPrimary) {
        if (!PrimaryLanguage() || other == PrimaryLanguage()) {
          copySettingsFrom(other);
          return;
        }
      } else {
        // The paths are set before the language, so the language is looked up in the new folder;
        // each setter that changes a value reloads the profile.
        other->SetLocalePath(localePath_);
        other->SetProfilePath(profilePath_);
        other->SetLanguage(language_);
        other->AppName = AppName;
        other->XmlMode = XmlMode;
        other->parameters_ = parameters_;
      }
    }
    UpdateFormLanguage(c, FromPrimary);
  }
}

// ---- parameters, locale and registry

QString TALanguage::GetParameterValue(const QString& Name) const {
  // Names are compared case-insensitively and the first match wins. A line without '=' is matched
  // whole and returned whole, so the line "Currency" answers "Currency".
  const QString wanted = Name.toLower();
  for (const QString& line : parameters_) {
    const qsizetype eq = line.indexOf(u'=');
    const QString name = eq < 0 ? line : line.left(eq);
    if (name.toLower() == wanted) return eq < 0 ? line : line.mid(eq + 1);
  }
  return QString();
}

// Rejoins a ';'-separated value with Separator: "a;b;c" with ", " gives "a, b, c", and "a;" gives
// "a". When semi is 0, the rest is appended as it stands, so ";a;b" comes back unchanged.
QString TALanguage::GetParameterList(const QString& Name, const QString& Separator) const {
  QString value = GetParameterValue(Name);
  if (value.isEmpty() || Separator == QStringLiteral(";")) return value;
  QString result;
  while (!value.isEmpty()) {
    if (!result.isEmpty()) result += Separator;
    const qsizetype semi = value.indexOf(u';');
    if (semi <= 0) {
      result += value;
      break;
    }
    result += value.left(semi);
    value = value.mid(semi + 1);
  }
  return result;
}

QString TALanguage::FormatAddress(const QString& Company, const QString& Name,
                                  const QString& Street, const QString& Zip, const QString& City,
                                  const QString& Country, const QString& State) const {
  // The AddressFormat lines become CR LF-separated lines. Each position is then tested against the
  // placeholder words in the array's order, case-insensitively, and a matched word is replaced by
  // its argument. With the layout "Name;Zip City" and the arguments X, 10 and Y, the result is
  // "X\r\n10 Y".
  const QString layout = GetParameterList(QStringLiteral("AddressFormat"), QStringLiteral("\r\n"));
  if (layout.isEmpty()) return QString();
  const std::pair<QString, const QString*> placeholders[] = {
      {QStringLiteral("Company"), &Company}, {QStringLiteral("Name"), &Name},
      {QStringLiteral("Street"), &Street},   {QStringLiteral("Zip"), &Zip},
      {QStringLiteral("City"), &City},       {QStringLiteral("Country"), &Country},
      {QStringLiteral("State"), &State},
  };
  QString out;
  qsizetype i = 0;
  while (i < layout.size()) {
    bool matched = false;
    for (const auto& [word, value] : placeholders) {
      if (layout.mid(i, word.size()).compare(word, Qt::CaseInsensitive) == 0) {
        out += *value;
        i += word.size();
        matched = true;
        break;
      }
    }
    if (!matched) out += layout[i++];
  }
  return out;
}

QString TALanguage::GetOSLanguage(bool UseAliases) const {
  // DefaultLanguage is used only when the system gives no locale name.
  QString result = DefaultLanguage;
  // The user's locale: the registry's value, or the locale the environment names.
  const QString id = TASimpleLanguage().GetOSLanguage(false);
  if (!id.isEmpty()) result = id;
  if (UseAliases) {
    // Each alias is a line of the form "from=to". The left side is compared case-insensitively
    // with the result, and the first match returns its right side: "xx=German" turns "xx" into
    // "German".
    for (const QString& line : aliases_) {
      const qsizetype eq = line.indexOf(u'=');
      if (eq >= 0 && QString::compare(line.left(eq), result, Qt::CaseInsensitive) == 0)
        return line.mid(eq + 1);
    }
  }
  return result;
}

QString TALanguage::FindLanguageName(const QString& Identifier, bool Abbreviation,
                                     bool WithoutBrackets) const {
  return TASimpleLanguage().FindLanguageName(Identifier, Abbreviation, WithoutBrackets);
}

bool TALanguage::LoadFromRegistry(const QString& Key, platform::Hive Root) {
  platform::Registry reg(Root);
  // Both outcomes call SetLanguage, so the component loads either way. Only a successful string
  // read records Key and Root for SaveToRegistry.
  if (reg.openKeyReadOnly(Key.toStdString()) && reg.valueExists("Language")) {
    QString value;
    bool read = true;
    try {
      value = QString::fromStdString(reg.readString("Language"));
    } catch (const std::exception&) {
      // No language stored as text: the system's language is set below and the load
      // answers false, which is how it reports this.
      read = false;
    }
    if (read) {
      SetLanguage(value);
      RegistryKey = Key;
      RegistryRoot = Root;
      return true;
    }
  }
  SetLanguage(GetOSLanguage(false));
  return false;
}

bool TALanguage::SaveToRegistry(const QString& Key) {
  platform::Registry reg(RegistryRoot);
  // An empty Key falls back to the key that LoadFromRegistry recorded. The hive is always
  // RegistryRoot, which is CurrentUser until a load succeeds.
  const QString key = Key.isEmpty() ? RegistryKey : Key;
  if (!reg.openKey(key.toStdString(), true)) return false;
  try {
    reg.writeString("Language", language_.toStdString());
    return true;
  } catch (const std::exception&) {
    // A refused write leaves the stored choice as it was; the caller learns it from false.
    return false;
  }
}
