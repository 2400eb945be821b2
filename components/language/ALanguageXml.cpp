/*
 * Reads and writes the language profile in its XML form, and converts whole profile files between
 * the XML and the binary form. The language component's parser holds the document. Save rebuilds
 * it from the owner form while keeping the other forms of an existing profile, and LoadControls
 * and LoadSubControls apply one application's form element to the owned components by name. The
 * tree nests as language, then parameters and applications, then forms, then controls elements
 * that may hold controls of their own. ConvertFileToXml cuts each binary form record into entries
 * through the component's FormData and emitEntries, and ConvertFileToBinary turns each form
 * element back into such data with BuildFormData.
 */
#include "components/language/ALanguageXml.h"

#include <QFileInfo>
#include <QWidget>
#include <sstream>
#include <string_view>

#include "components/language/ALanguageBinary.h"
#include "components/language/ALanguagePrivate.h"
#include "components/language/detail/BinaryProfile.h"
#include "components/language/detail/FirstValues.h"
#include "components/system/AReplaceFile.h"
#include "platform/core/texttrim.h"
#include "platform/files/files.h"

using namespace alang;

namespace {

// The bytes are read as UTF-8 and compared without regard to case by Qt's rules, so "Form1" and
// "FORM1" match.
bool sameName(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

std::string attr(const TAXmlNode* n, const char* name) {
  return n->Attributes.Values(name);
}

// Each attribute is stored as one "key=value" string in the node's attribute list, the form in
// which attr looks it up by key.
TAXmlNode* addElement(TAXmlNodeList* list, const char* name,
                      std::initializer_list<std::pair<const char*, std::string>> attributes = {}) {
  TAXmlNode* n = list->AddNode(xntElement, name);
  for (const auto& [key, value] : attributes) n->Attributes.Add(std::string(key) + "=" + value);
  return n;
}

void addAttribute(TAXmlNode* n, const char* name, const std::string& value) {
  n->Attributes.Add(std::string(name) + "=" + value);
}

// The text goes into a text node under the new element rather than into an attribute, and
// childText reads it back from there.
void addTextElement(TAXmlNodeList* list, const char* name, const std::string& text) {
  addElement(list, name)->ChildNodes->AddNode(xntText, std::string())->Value = text;
}

// The text of the first child named name, when that child's first child is a text node.
std::string childText(const TAXmlNode* n, const char* name) {
  const TAXmlNode* child = TALanguageXml::GetXmlNode(n->ChildNodes, name, std::string());
  const TAXmlNode* first = child ? child->GetFirstChild() : nullptr;
  return first && first->Type == xntText ? first->Value : std::string();
}

// A hint "tip|long": no "|" makes the whole hint the long part.
void splitHint(const std::string& hint, std::string& tip, std::string& longHint) {
  // Example: "Open|Opens a file" gives tip "Open" and long "Opens a file", while "Save" gives no
  // tip and long "Save". Only the first bar splits, so any later bars stay in the long part.
  const std::size_t bar = hint.find('|');
  if (bar == std::string::npos) {
    tip.clear();
    longHint = hint;
  } else {
    tip = hint.substr(0, bar);
    longHint = hint.substr(bar + 1);
  }
}

// The language name of a profile file: its name without folder, up to its first ".".
std::string languageOfFile(const QString& fileName) {
  // Example: "/p/German.lng" gives "German" and "de.old.lng" gives "de"; a name without a dot is
  // kept whole.
  const QString name = QFileInfo(fileName).fileName();
  return toProfile(name.left(name.indexOf(u'.') < 0 ? name.size() : name.indexOf(u'.')));
}

// Builds the caption entry of the binary form data: name.class."caption"."hint" followed by a TAB.
// ConvertCtrls encodes TAB, CR and LF, so a TAB inside a text cannot end the entry. Example:
// OkBtn, QPushButton, "OK", "Go|Goes" give OkBtn.QPushButton."OK"."Go|Goes" and a TAB.
std::string captionEntryBytes(const std::string& name, const std::string& cls,
                              const std::string& caption, const std::string& hint) {
  return name + '.' + cls + ".\"" + TALanguageBinary::ConvertCtrls(caption, false) + "\".\"" +
         TALanguageBinary::ConvertCtrls(hint, false) + "\"\t";
}

// Only CR LF cuts; a lone CR or LF stays inside a line. A trailing CR LF leaves no empty last line
// and empty text gives no lines, but empty lines between two breaks are kept: "a\r\n\r\nb\r\n"
// gives "a", "", "b".
std::vector<std::string> cutAtCrLf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t p = text.find("\r\n", start);
    if (p == std::string::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, p - start));
    start = p + 2;
  }
  return lines;
}

// One entry of the form data: "name.class.first.second<TAB>", where the class and the values
// may be quoted, and a list's data entry reads "name.class.data.<items>".
struct TFormEntry {
  std::string name, cls, first, second;
  bool missing = false;  // the data ended inside the entry
  bool values = true;    // the entry has values after its class
  bool data = false;     // a list's data entry
};

// Cuts one value off the front of d, up to the character that ends it or the entry's tab.
std::string takeValue(std::string_view& d, char until, bool& missing) {
  // The ending character is sought first, and the TAB only when the data holds none. With neither,
  // the rest of the data becomes the value and missing marks the entry as cut short.
  std::size_t e = d.find(until);
  if (e == std::string::npos) e = d.find('\t');
  if (e == std::string::npos) {
    missing = true;
    std::string v(d);
    d = {};
    return v;
  }
  std::string v(d.substr(0, e));
  // The ending character is consumed along with the value, so d starts right after a closing quote
  // or dot.
  d.remove_prefix(e + 1);
  return v;
}

// The values after the class: a list's data, or a caption and a hint.
void takeValues(std::string_view& d, TFormEntry& e) {
  // The caller passes a non-empty d, so d[0] is readable. A dot still here follows a quoted class,
  // whose closing quote takeFormEntry consumed: "TButton"."OK" leaves ."OK".
  if (d[0] == '.') d.remove_prefix(1);
  char delim = '.';
  if (!d.empty() && d[0] == '"') {
    d.remove_prefix(1);
    delim = '"';
  }
  // Only an unquoted segment can be the data marker, because the text through the delimiter must
  // read "data." in any case, as in the "Data." that BuildFormData writes. A quoted caption never
  // matches, since it ends in a quote.
  const std::size_t end = d.find(delim);
  if (end != std::string::npos &&
      QString::fromStdString(std::string(d.substr(0, end + 1))).toLower() == "data.") {
    e.data = true;
    d.remove_prefix(end + 1);
    if (!d.empty() && d[0] == '"') d.remove_prefix(1);
    // The items are quoted and run to the closing quote, so their CR LF breaks stay in first for
    // cutAtCrLf to cut.
    e.first = takeValue(d, '"', e.missing);
    return;
  }
  e.first = takeValue(d, delim, e.missing);
  // A string table entry has only one value, and an entry whose data ended after the first value
  // has no hint.
  if (d.empty() || e.cls == "TAStringTable") return;
  // At most two separating dots are skipped before the hint, which again may be quoted.
  for (int i = 0; i < 2 && !d.empty() && d[0] == '.'; ++i) d.remove_prefix(1);
  char until = '.';
  if (!d.empty() && d[0] == '"') {
    d.remove_prefix(1);
    until = '"';
  }
  e.second = takeValue(d, until, e.missing);
}

// Cuts the next entry off the front of d (up to its values; the caller skips to the tab).
// False when no entry is left.
bool takeFormEntry(std::string_view& d, TFormEntry& e) {
  // With no dot left there is no entry: any bytes after the last TAB are dropped and the walk
  // ends.
  const std::size_t dot = d.find('.');
  if (dot == std::string::npos) return false;
  // The entry is reset so that no field of the previous entry carries over into this one.
  e = TFormEntry();
  e.name = std::string(d.substr(0, dot));
  d.remove_prefix(dot + 1);
  // The class: quoted, or up to the next ".".
  char classEnd = '.';
  if (!d.empty() && d[0] == '"') {
    d.remove_prefix(1);
    classEnd = '"';
  }
  const std::size_t p = d.find(classEnd), tab = d.find('\t');
  // When no class end is found, or a TAB comes first, the entry is a name and a class without
  // values, and the class runs to the TAB or to the end. With no class end at all, missing makes
  // the caller stop after this entry.
  if (p == std::string::npos || (tab != std::string::npos && tab < p)) {
    e.cls = std::string(d.substr(0, tab));
    e.values = false;
    e.missing = p == std::string::npos;
  } else {
    e.cls = std::string(d.substr(0, p));
    d.remove_prefix(p + 1);
  }
  // Values are read only when the class ended properly and something follows it, so "Edit1.TEdit."
  // at the end of the data keeps first and second empty.
  if (e.values && !d.empty()) takeValues(d, e);
  return true;
}

// A string table's "id=value" lines as its strings element.
void emitStrings(TAXmlNode* control, const std::string& text) {
  // The strings element is added even when no line yields a pair.
  TAXmlNode* strings = addElement(control->ChildNodes, "strings");
  for (const std::string& raw : cutAtCrLf(text)) {
    // Lines are trimmed and blank ones skipped. A line without "=" serves as both id and value,
    // and a value that is empty after trimming drops the line. Example: "Hello" gives id and value
    // "Hello", "Close=Shut" gives "Close" and "Shut", and "Close=" gives nothing.
    const std::string line = platform::TrimBlanks(raw);
    if (line.empty()) continue;
    const std::size_t eq = line.find('=');
    const std::string id = eq == std::string::npos ? line : line.substr(0, eq);
    const std::string value =
        eq == std::string::npos ? line : platform::TrimBlanks(line.substr(eq + 1));
    if (!id.empty() && !value.empty())
      addElement(strings->ChildNodes, "string", {{"id", id}, {"value", value}});
  }
}

// A control's caption, tip and long hint, those that say something.
void emitTexts(TAXmlNode* control, const std::string& caption, const std::string& tip,
               const std::string& longHint) {
  if (!caption.empty()) addAttribute(control, "caption", caption);
  if (!tip.empty()) addAttribute(control, "tip", tip);
  if (!longHint.empty()) addTextElement(control->ChildNodes, "hint", longHint);
}

}  // namespace

// Returns the first node of List, in order, whose element name matches Name without regard to case
// and, when NameAttribute is not empty, whose name attribute matches it as well. An empty
// NameAttribute accepts any node of that name, and a null List gives null.
TAXmlNode* TALanguageXml::GetXmlNode(TAXmlNodeList* List, const std::string& Name,
                                     const std::string& NameAttribute) {
  if (!List) return nullptr;
  for (int i = 0; i < List->Count(); ++i) {
    TAXmlNode* n = List->GetNode(i);
    if (!sameName(n->Name, Name)) continue;
    if (!NameAttribute.empty() && !sameName(attr(n, "name"), NameAttribute)) continue;
    return n;
  }
  return nullptr;
}

// Appends to the component's current parameters rather than replacing them, which is why
// ConvertFileToBinary clears them first. Each item element adds one "name=value" line, and other
// children of parameters are skipped.
void TALanguageXml::ReadParameters() {
  TAXmlParser* xml = lang_.XmlParser();
  const TAXmlNode* lang = GetXmlNode(xml->XmlNodes, "language", std::string());
  const TAXmlNode* params =
      lang ? GetXmlNode(lang->ChildNodes, "parameters", std::string()) : nullptr;
  if (!params) return;
  QStringList parameters = lang_.Parameters();
  for (int i = 0; i < params->ChildNodes->Count(); ++i) {
    const TAXmlNode* item = params->ChildNodes->GetNode(i);
    if (sameName(item->Name, "item"))
      parameters << fromProfile(attr(item, "name") + "=" + attr(item, "value"));
  }
  lang_.SetParameters(parameters);
}

void TALanguageXml::LoadControls(QObject* Component) {
  TAXmlParser* xml = lang_.XmlParser();
  if (!Component) return;
  const TAXmlNode* lang = GetXmlNode(xml->XmlNodes, "language", std::string());
  if (!lang) return;
  // The form element is the first child, matched by its name attribute, of a child of language
  // whose name attribute equals AppName. When one such child lacks the form, later children with
  // the same name are still searched.
  const std::string app = toProfile(lang_.AppName), form = toProfile(Component->objectName());
  const TAXmlNode* formNode = nullptr;
  for (int i = 0; i < lang->ChildNodes->Count() && !formNode; ++i) {
    const TAXmlNode* a = lang->ChildNodes->GetNode(i);
    if (!sameName(attr(a, "name"), app)) continue;
    for (int k = 0; k < a->ChildNodes->Count() && !formNode; ++k)
      if (sameName(attr(a->ChildNodes->GetNode(k), "name"), form))
        formNode = a->ChildNodes->GetNode(k);
  }
  if (!formNode) return;
  // The form's caption is set from the attribute whatever its value, but the hint is set only when
  // the hint element holds text.
  TAControl(Component).SetText(fromProfile(attr(formNode, "caption")));
  const TAXmlNode* hint = GetXmlNode(formNode->ChildNodes, "hint", std::string());
  if (hint && hint->GetFirstChild() && hint->GetFirstChild()->Type == xntText)
    TAControl(Component).SetHint(fromProfile(hint->GetFirstChild()->Value));
  LoadSubControls(formNode->ChildNodes, Component);
}

void TALanguageXml::LoadSubControls(TAXmlNodeList* List, QObject* Component) {
  const TAXmlNode* controls = GetXmlNode(List, "controls", std::string());
  if (!controls) return;
  // Components without a name, and the language component itself, have no entry to match.
  for (QObject* c : owned(Component)) {
    if (c->objectName().isEmpty() || c->objectName() == lang_.objectName()) continue;
    // Each component takes the first control element with its name. The class attribute is not
    // compared here; the kind comes from the live component.
    TAXmlNode* el = GetXmlNode(controls->ChildNodes, "control", toProfile(c->objectName()));
    if (!el) continue;
    const QString caption = fromProfile(attr(el, "caption"));
    // A hint is applied only when its long part is not empty, and a tip is put back in front with
    // a bar, so tip "Open" and long "Opens a file" give "Open|Opens a file".
    auto applyHint = [&] {
      const QString longHint = fromProfile(childText(el, "hint"));
      if (longHint.isEmpty()) return;
      const QString tip = fromProfile(attr(el, "tip"));
      const QString hint = tip.isEmpty() ? longHint : tip + u'|' + longHint;
      if (TALanguage::GetControlType(c) == kMenuItem)
        setMenuHint(c, hint);
      else
        TAControl(c).SetHint(hint);
    };
    // Items with an empty value, and children not named item, are left out of the list.
    auto listItems = [&] {
      QStringList list;
      if (const TAXmlNode* itemsNode = GetXmlNode(el->ChildNodes, "items", std::string()))
        for (int i = 0; i < itemsNode->ChildNodes->Count(); ++i) {
          const TAXmlNode* item = itemsNode->ChildNodes->GetNode(i);
          const std::string value = attr(item, "value");
          if (sameName(item->Name, "item") && !value.empty()) list << fromProfile(value);
        }
      return list;
    };
    switch (TALanguage::GetControlType(c)) {
      case kControl:
        TAControl(c).SetText(caption);
        applyHint();
        break;
      case kMenuItem:
        setMenuCaption(c, caption);
        applyHint();
        break;
      case kComboBox:
        // The items first, so a drop-down list can select the text among them.
        setItems(c, listItems());
        TAControl(c).SetText(caption);
        applyHint();
        break;
      // A list box takes items and a hint but no caption.
      case kListBox:
        setItems(c, listItems());
        applyHint();
        break;
      case kListView: {
        applyHint();
        // Column captions go by position among the column elements, up to the view's column count.
        // An empty caption leaves its column as it is but still takes its place. Example: captions
        // "Name", "", "Size" on a three-column view change columns 0 and 2.
        int column = 0;
        if (const TAXmlNode* cols = GetXmlNode(el->ChildNodes, "columns", std::string()))
          for (int i = 0; i < cols->ChildNodes->Count() && column < columnCount(c); ++i) {
            const TAXmlNode* col = cols->ChildNodes->GetNode(i);
            if (!sameName(col->Name, "column")) continue;
            const std::string text = attr(col, "caption");
            if (!text.empty()) setColumnCaption(c, column, fromProfile(text));
            ++column;
          }
        break;
      }
      case kStringTable: {
        // The table's lines are replaced as a whole by the id=value pairs found here, and pairs
        // missing an id or a value are dropped.
        QStringList lines;
        if (const TAXmlNode* strings = GetXmlNode(el->ChildNodes, "strings", std::string()))
          for (int i = 0; i < strings->ChildNodes->Count(); ++i) {
            const TAXmlNode* s = strings->ChildNodes->GetNode(i);
            const std::string id = attr(s, "id"), value = attr(s, "value");
            if (sameName(s->Name, "string") && !id.empty() && !value.empty())
              lines << fromProfile(id + "=" + value);
          }
        setTableLines(c, lines);
        break;
      }
      default:
        break;
    }
    // Components owned by this one are matched against this control element's own controls
    // element, the nesting that SaveControls writes; this runs for every kind.
    LoadSubControls(el->ChildNodes, c);
  }
}

// The controls element is made on first use and removed at the end when it stayed empty, so
// components with nothing to translate leave no markup.
void TALanguageXml::SaveControls(TAXmlNodeList* List, QObject* Component) {
  TAXmlNode* controls = nullptr;
  auto controlsNode = [&] {
    if (!controls) controls = addElement(List, "controls");
    return controls;
  };
  for (QObject* c : owned(Component)) {
    if (c->objectName().isEmpty() || c->objectName() == lang_.objectName()) continue;
    const int kind = TALanguage::GetControlType(c);
    std::string caption, tip, longHint;
    // Texts are trimmed before they are judged empty, so a caption of blanks counts as none. Combo
    // boxes give a caption and a hint, list boxes and list views only a hint, menu items theirs
    // through the menu helpers, and string tables neither.
    if (kind == kControl || kind == kComboBox)
      caption = toProfile(platform::TrimBlanks(TAControl(c).Text()));
    if (kind == kMenuItem) caption = toProfile(platform::TrimBlanks(menuCaption(c)));
    if (kind == kControl || kind == kComboBox || kind == kListBox || kind == kListView)
      splitHint(toProfile(platform::TrimBlanks(TAControl(c).Hint())), tip, longHint);
    if (kind == kMenuItem) splitHint(toProfile(platform::TrimBlanks(menuHint(c))), tip, longHint);
    const bool texts = !caption.empty() || !tip.empty() || !longHint.empty();
    const QStringList list = (kind == kComboBox || kind == kListBox) ? items(c) : QStringList();
    const QStringList lines = kind == kStringTable ? tableLines(c) : QStringList();
    // Decides whether the component has anything of its own: texts for controls and menu items,
    // texts or items for combo and list boxes, texts or any row for list views, and any line for
    // string tables.
    bool write = false;
    switch (kind) {
      case kControl:
      case kMenuItem:
        write = texts;
        break;
      case kComboBox:
      case kListBox:
        write = texts || !list.isEmpty();
        break;
      case kListView:
        write = texts || rowCount(c) > 0;
        break;
      case kStringTable:
        write = !lines.isEmpty();
        break;
      default:
        break;
    }
    // A component that owns others gets an element even with nothing to write, so that its
    // components can nest under it. The element is removed again below when they wrote nothing
    // either.
    const bool ownsOthers = !owned(c).isEmpty();
    if (!write && !ownsOthers) continue;

    TAXmlNodeList* parent = controlsNode()->ChildNodes;
    TAXmlNode* el = addElement(parent, "control",
                               {{"class", classNameOf(c)}, {"name", toProfile(c->objectName())}});
    if (write) {
      // A list box's caption is never written, matching LoadSubControls, which applies none to it.
      if ((kind == kControl || kind == kMenuItem || kind == kComboBox) && !caption.empty())
        addAttribute(el, "caption", caption);
      if (!tip.empty()) addAttribute(el, "tip", tip);
      if (!longHint.empty()) addTextElement(el->ChildNodes, "hint", longHint);
      if (!list.isEmpty()) {
        TAXmlNode* itemsNode = addElement(el->ChildNodes, "items");
        for (const QString& item : list)
          addElement(itemsNode->ChildNodes, "item", {{"value", toProfile(item)}});
      }
      // Columns are written only when the view has rows, and then every column's caption is
      // written, empty ones included, so that positions still match on load.
      if (kind == kListView && rowCount(c) > 0) {
        TAXmlNode* cols = addElement(el->ChildNodes, "columns");
        for (int i = 0; i < columnCount(c); ++i)
          addElement(cols->ChildNodes, "column", {{"caption", toProfile(columnCaption(c, i))}});
      }
      if (kind == kStringTable) {
        TAXmlNode* strings = addElement(el->ChildNodes, "strings");
        // Each line's value is taken through FirstValues by the line's name. Ids and values are
        // trimmed, and pairs with an empty id or value are left out.
        const FirstValues valueOfName(lines);
        for (const QString& line : lines) {
          const QString name = nameOf(line);
          const std::string id = toProfile(platform::TrimBlanks(name));
          const std::string value = toProfile(platform::TrimBlanks(valueOfName(name)));
          if (!id.empty() && !value.empty())
            addElement(strings->ChildNodes, "string", {{"id", id}, {"value", value}});
        }
      }
    }
    if (ownsOthers) SaveControls(el->ChildNodes, c);
    // A holder whose components had nothing to write is not kept.
    if (!write && el->ChildNodes->Count() == 0) parent->DeleteNode(el);
  }
  if (controls && controls->ChildNodes->Count() == 0) List->DeleteNode(controls);
}

bool TALanguageXml::Save(const QString& fileName, const std::string* existing) {
  QObject* form = lang_.OwnerForm();
  // Returns false without writing when the component has no owner form.
  if (!form) return false;
  TAXmlParser* xml = lang_.XmlParser();
  const QStringList& parameters = lang_.Parameters();
  xml->XmlNodes->Clear();
  TAXmlNode* lang = nullptr;
  TAXmlNode* app = nullptr;
  const std::string appName = toProfile(lang_.AppName), formName = toProfile(form->objectName());
  // The old profile is parsed only to keep its other applications and forms. Here language and
  // application are matched by exact element name, and only the application's name attribute
  // ignores case; the first child named after this form is deleted and written again.
  std::istringstream old(existing ? *existing : std::string());
  if (existing && xml->LoadFromStream(old)) {
    for (int i = 0; i < xml->XmlNodes->Count() && !lang; ++i) {
      TAXmlNode* n = xml->XmlNodes->GetNode(i);
      if (n->Type == xntElement && n->Name == "language") lang = n;
    }
    for (int i = 0; lang && i < lang->ChildNodes->Count() && !app; ++i) {
      TAXmlNode* n = lang->ChildNodes->GetNode(i);
      if (n->Name == "application" && sameName(attr(n, "name"), appName)) app = n;
    }
    for (int i = 0; app && i < app->ChildNodes->Count(); ++i)
      if (sameName(attr(app->ChildNodes->GetNode(i), "name"), formName)) {
        app->ChildNodes->DeleteNode(i);
        break;
      }
  }
  // A missing language element is created with the component's language as its codepage, while an
  // existing one keeps its own attributes.
  if (!lang)
    lang = addElement(xml->XmlNodes, "language", {{"codepage", toProfile(lang_.Language())}});
  // Every old parameters element is removed, walking backwards so that a deletion does not shift
  // an index not yet visited. A new one is written only when there are parameters.
  for (int i = lang->ChildNodes->Count() - 1; i >= 0; --i)
    if (sameName(lang->ChildNodes->GetNode(i)->Name, "parameters")) lang->ChildNodes->DeleteNode(i);
  if (!parameters.isEmpty()) {
    TAXmlNode* params = addElement(lang->ChildNodes, "parameters");
    const FirstValues valueOfName(parameters);
    for (const QString& line : parameters) {
      const QString name = nameOf(line);
      addElement(params->ChildNodes, "item",
                 {{"name", toProfile(name)}, {"value", toProfile(valueOfName(name))}});
    }
  }
  if (!app) app = addElement(lang->ChildNodes, "application", {{"name", appName}});
  // The form's element is appended, so saving form B of a profile holding A and B leaves A first
  // and the new B last; applications of other names stay untouched.
  TAXmlNode* formNode = addElement(app->ChildNodes, "form", {{"name", formName}});
  const QString caption = TAControl(form).Text(), hint = TAControl(form).Hint();
  if (!caption.isEmpty()) addAttribute(formNode, "caption", toProfile(caption));
  // The class is always written, while caption and hint are written only when not empty.
  addAttribute(formNode, "class", classNameOf(form));
  if (!hint.isEmpty()) addTextElement(formNode->ChildNodes, "hint", toProfile(hint));
  SaveControls(formNode->ChildNodes, form);
  // The texts are written as they are held: UTF-8.
  xml->Encoding = etUtf8;
  xml->BuildXml();
  return xml->SaveToFile(fileName.toStdString());
}

// ---- conversion

bool TALanguageXml::ConvertFileToXml(const QString& FileName) {
  TAXmlParser* xml = lang_.XmlParser();
  std::string data;
  // Returns false when the file cannot be read or is already an XML profile, and the file is then
  // left as it is.
  if (!platform::readFile(FileName.toStdString(), data) || IsXmlProfile(FileName)) return false;
  const TBinaryProfile profile = TBinaryProfile::Read(data);
  // The parameters are cleared first, so a profile without a parameter block leaves none from an
  // earlier load. The block is cut into lines by the class library's rules: CR LF, LF or CR.
  lang_.SetParameters(QStringList());
  if (!profile.Parameters.empty()) lang_.SetParameters(textLines(fromProfile(profile.Parameters)));
  const QStringList& parameters = lang_.Parameters();
  xml->XmlNodes->Clear();
  // The codepage comes from the file name, not from the language stored in the profile, so
  // "German.lng" gives codepage "German".
  TAXmlNode* lang = addElement(xml->XmlNodes, "language", {{"codepage", languageOfFile(FileName)}});
  if (!parameters.isEmpty()) {
    TAXmlNode* params = addElement(lang->ChildNodes, "parameters");
    const FirstValues valueOfName(parameters);
    for (const QString& line : parameters) {
      const QString name = nameOf(line);
      addElement(params->ChildNodes, "item",
                 {{"name", toProfile(name)}, {"value", toProfile(valueOfName(name))}});
    }
  }
  TAXmlNode* app = nullptr;
  std::string previous;
  for (const TProfileForm& f : profile.Forms) {
    // emitEntries reads the data from the component's FormData, so each form's data is put there
    // before its controls are emitted. The component keeps the last form's data afterwards.
    lang_.FormData = f.Data;
    // Consecutive forms of one application share one application element, and a name that returns
    // after another starts a new one. Example: forms of X, X, Y, X give elements X, Y, X.
    if (!app || !sameName(f.App, previous)) {
      app = addElement(lang->ChildNodes, "application", {{"name", f.App}});
      previous = f.App;
    }
    TAXmlNode* form = addElement(app->ChildNodes, "form", {{"name", f.Form}});
    if (!f.Caption.empty()) addAttribute(form, "caption", f.Caption);
    if (!f.Class.empty()) addAttribute(form, "class", f.Class);
    if (!f.Hint.empty()) addTextElement(form->ChildNodes, "hint", f.Hint);
    // Every form gets a controls element, even when its data yields no control.
    emitEntries(addElement(form->ChildNodes, "controls"));
  }
  xml->Encoding = etUtf8;
  xml->BuildXml();
  // The XML overwrites the binary file it was read from, under the same name.
  return xml->SaveToFile(FileName.toStdString());
}

// Takes lang_.FormData apart entry by entry and appends a control element for each entry with
// something to say. A list's caption entry and data entry meet in one control element.
void TALanguageXml::emitEntries(TAXmlNode* controls) {
  // The data is walked with a moving start: cutting each field off the front of a copy
  // made converting a megabyte of form data take seconds.
  std::string_view d = lang_.FormData;
  TAXmlNodeList* list = controls->ChildNodes;
  // The control elements written so far by name (case-folded), the first of each name, as
  // GetXmlNode finds them; an empty name finds the first control of all.
  QHash<QString, TAXmlNode*> byName;
  TAXmlNode* firstControl = nullptr;
  // Every control element is made through here, so byName and firstControl stay in step with the
  // list.
  auto addControl = [&](const std::string& name, const std::string& cls) {
    TAXmlNode* el = addElement(list, "control", {{"class", cls}, {"name", name}});
    const QString key = QString::fromStdString(name).toCaseFolded();
    if (!byName.contains(key)) byName.insert(key, el);
    if (!firstControl) firstControl = el;
    return el;
  };
  // A list's second entry joins the element of its first only when both name and class match; the
  // same name with another class gets an element of its own.
  auto controlFor = [&](const std::string& name, const std::string& cls) {
    TAXmlNode* el =
        name.empty() ? firstControl : byName.value(QString::fromStdString(name).toCaseFolded());
    if (!el || el->Attributes.Values("class") != cls) el = addControl(name, cls);
    return el;
  };
  TFormEntry e;
  // Each pass handles one entry and then skips past its TAB. The view points into lang_.FormData,
  // which must not change while the walk runs.
  while (takeFormEntry(d, e)) {
    const int kind = kindOfClassName(e.cls);
    const bool isList = kind == kComboBox || kind == kListBox || kind == kListView;
    // A string table always gets a new element, and emitStrings adds its strings element even when
    // no pair results.
    if (e.cls == "TAStringTable") {
      emitStrings(addControl(e.name, e.cls), e.first);
    } else if (isList && e.data) {
      TAXmlNode* el = controlFor(e.name, e.cls);
      const bool columns = kind == kListView;
      TAXmlNode* group = addElement(el->ChildNodes, columns ? "columns" : "items");
      // Each CR LF line becomes one item or column, including empty lines that sit between two
      // breaks.
      for (const std::string& line : cutAtCrLf(e.first))
        addElement(group->ChildNodes, columns ? "column" : "item",
                   {{columns ? "caption" : "value", line}});
    } else if ((isList && e.values) || (!isList && !e.cls.empty() && !e.data)) {
      // A list's caption shows only on a combo box; other lists keep their tips alone.
      std::string caption = TALanguageBinary::ConvertCtrls(e.first, true);
      if (isList && kind != kComboBox) caption.clear();
      std::string tip, longHint;
      // Example: "Go|Goes" gives tip "Go" and long "Goes".
      splitHint(TALanguageBinary::ConvertCtrls(e.second, true), tip, longHint);
      if (!caption.empty() || !tip.empty() || !longHint.empty())
        emitTexts(isList ? controlFor(e.name, e.cls) : addControl(e.name, e.cls), caption, tip,
                  longHint);
    }
    // The entry's TAB is searched from where its values ended; with no TAB the data is used up. An
    // entry cut short stops the walk.
    const std::size_t next = d.find('\t');
    d.remove_prefix(next == std::string::npos ? d.size() : next + 1);
    if (d.empty() || e.missing) break;
  }
}

bool TALanguageXml::ConvertFileToBinary(const QString& FileName) {
  TAXmlParser* xml = lang_.XmlParser();
  // Returns false unless the file is an XML profile that loads and holds a language element, and
  // on false the file is not replaced.
  if (!IsXmlProfile(FileName)) return false;
  if (!xml->LoadFromFile(FileName.toStdString())) return false;
  // The parameters are cleared and then read from the XML, because ReadParameters appends to what
  // the component holds.
  lang_.SetParameters(QStringList());
  const TAXmlNode* lang = GetXmlNode(xml->XmlNodes, "language", std::string());
  if (lang) ReadParameters();
  if (!lang) return false;
  TBinaryProfile profile;
  // As in ConvertFileToXml, the language comes from the file name.
  profile.Language = languageOfFile(FileName);
  profile.Parameters = toProfile(linesText(lang_.Parameters()));
  // Every element child of each application element becomes one form record in document order,
  // whatever that child's element name. Its form data is built from its controls element.
  for (int i = 0; i < lang->ChildNodes->Count(); ++i) {
    const TAXmlNode* app = lang->ChildNodes->GetNode(i);
    if (!sameName(app->Name, "application")) continue;
    for (int k = 0; k < app->ChildNodes->Count(); ++k) {
      const TAXmlNode* form = app->ChildNodes->GetNode(k);
      if (form->Type != xntElement) continue;
      profile.Forms.push_back({attr(app, "name"), attr(form, "name"), attr(form, "class"),
                               attr(form, "caption"), childText(form, "hint"),
                               BuildFormData(form->ChildNodes, std::string())});
    }
  }
  // The profile's bytes replace the file through acomp::ReplaceFileVia, and its result is
  // returned.
  return acomp::ReplaceFileVia(FileName.toStdString(), profile.Write());
}

// Appends to Initial one binary entry, ended by a TAB, for each child of the controls element.
// Without a controls element, Initial comes back unchanged.
std::string TALanguageXml::BuildFormData(TAXmlNodeList* List, const std::string& Initial) {
  const TAXmlNode* controls = GetXmlNode(List, "controls", std::string());
  if (!controls) return Initial;
  std::string out = Initial;
  for (int i = 0; i < controls->ChildNodes->Count(); ++i) {
    const TAXmlNode* c = controls->ChildNodes->GetNode(i);
    const std::string name = attr(c, "name"), cls = attr(c, "class"), tip = attr(c, "tip");
    const std::string longHint = childText(c, "hint");
    // The hint is put back together as tip|long, or as the long part alone when there is no tip,
    // the form splitHint takes apart.
    const std::string hint = tip.empty() ? longHint : tip + "|" + longHint;
    const std::string caption = attr(c, "caption");
    const int kind = kindOfClassName(cls);
    // Joins the chosen attribute of each member child of the group, each followed by CR LF, and
    // skips empty values. Example: items "Red", "", "Blue" give "Red\r\nBlue\r\n".
    auto valuesOf = [&](const char* group, const char* member, const char* attribute) {
      std::string text;
      if (const TAXmlNode* g = GetXmlNode(c->ChildNodes, group, std::string()))
        for (int k = 0; k < g->ChildNodes->Count(); ++k) {
          const TAXmlNode* m = g->ChildNodes->GetNode(k);
          const std::string v = attr(m, attribute);
          if (sameName(m->Name, member) && !v.empty()) text += v + "\r\n";
        }
      return text;
    };
    // A string table entry reads name.class."id=value lines" followed by a TAB. It is written only
    // when some string has a value; a string with an empty id still counts.
    if (cls == "TAStringTable") {
      std::string text;
      if (const TAXmlNode* g = GetXmlNode(c->ChildNodes, "strings", std::string()))
        for (int k = 0; k < g->ChildNodes->Count(); ++k) {
          const TAXmlNode* s = g->ChildNodes->GetNode(k);
          if (sameName(s->Name, "string") && !attr(s, "value").empty())
            text += attr(s, "id") + "=" + attr(s, "value") + "\r\n";
        }
      // RemoveDelimiter turns TAB and quote into blanks so the quoted block cannot end early,
      // while its CR LF breaks stay in place as the separators that emitStrings cuts at.
      if (!text.empty())
        out += name + '.' + cls + ".\"" + TALanguageBinary::RemoveDelimiter(text) + "\"\t";
    } else if (kind == kComboBox || kind == kListBox || kind == kListView) {
      // A list always gets its caption entry, even with empty texts, and then a Data entry when it
      // has items or columns. Example: a list box L of class C with items "A" and "B" adds
      // L.C."".""<TAB> and L.C.Data."A\r\nB\r\n"<TAB>.
      out += captionEntryBytes(name, cls, caption, hint);
      const std::string text = kind == kListView ? valuesOf("columns", "column", "caption")
                                                 : valuesOf("items", "item", "value");
      if (!text.empty())
        out += name + '.' + cls + ".Data.\"" + TALanguageBinary::RemoveDelimiter(text) + "\"\t";
    } else if (!cls.empty()) {
      out += captionEntryBytes(name, cls, caption, hint);
    }
  }
  return out;
}
