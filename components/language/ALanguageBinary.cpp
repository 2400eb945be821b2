/*
 * Reads and writes the per-form data of a binary profile. The data is a text of TAB-terminated
 * entries: "name.class."caption"."hint"" for plain controls and menu items,
 * "name.class.Data."lines"" for list contents, and "name.class."lines"" for string tables. Saving
 * walks the form's owned components depth first, appends an entry for each one that has something
 * to keep, and writes the whole profile with this form's record last. Loading picks the form's
 * record by application and form name, then looks up each component's entry by its key in that
 * text. The component's FormData carries the text between these steps.
 */
#include "components/language/ALanguageBinary.h"

#include <QFileInfo>
#include <QWidget>
#include <cstring>

#include "components/language/ALanguagePrivate.h"
#include "components/language/detail/BinaryProfile.h"
#include "components/system/AReplaceFile.h"
#include "platform/files/files.h"

using namespace alang;

namespace {

std::string captionEntry(const std::string& name, const std::string& cls, const QString& caption,
                         const QString& hint) {
  // For the name "OK", the class "QPushButton", the caption "Go" and an empty hint, the entry is
  // OK.QPushButton."Go"."" followed by a TAB; TAB, CR and LF inside the texts are written as \t,
  // \r and \n.
  return name + '.' + cls + ".\"" + TALanguageBinary::ConvertCtrls(toProfile(caption), false) +
         "\".\"" + TALanguageBinary::ConvertCtrls(toProfile(hint), false) + "\"\t";
}

std::string linesEntry(const std::string& name, const std::string& cls, const char* tag,
                       const QString& lines) {
  // The lines keep their CR LF, but TAB and '"' become spaces, so that neither can end the entry
  // early.
  return name + '.' + cls + tag + '"' + TALanguageBinary::RemoveDelimiter(toProfile(lines)) +
         "\"\t";
}

}  // namespace

// Encoding leaves a backslash as it is. Decoding turns a backslash followed by t, r or n into TAB,
// CR or LF, and leaves every other backslash alone.
std::string TALanguageBinary::ConvertCtrls(const std::string& Text, bool Decode) {
  std::string out;
  out.reserve(Text.size());
  for (std::size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (!Decode) {
      if (c == '\t')
        out += "\\t";
      else if (c == '\r')
        out += "\\r";
      else if (c == '\n')
        out += "\\n";
      else
        out += c;
      continue;
    }
    if (c == '\\' && i + 1 < Text.size()) {
      const char n = Text[i + 1];
      if (n == 't' || n == 'r' || n == 'n') {
        out += n == 't' ? '\t' : n == 'r' ? '\r' : '\n';
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::string TALanguageBinary::RemoveDelimiter(const std::string& Text) {
  std::string out = Text;
  for (char& c : out)
    if (c == '\t' || c == '"') c = ' ';
  return out;
}

bool TALanguageBinary::StripArguments(std::string R, std::string* First, std::string* Second) {
  // upTo returns the position of the first delimiter in its list that occurs anywhere, not the
  // nearest one: with {'"','.','\t'}, a quote further on wins over an earlier '.'.
  auto upTo = [&R](std::initializer_list<char> delimiters) {
    for (char d : delimiters) {
      const std::size_t p = R.find(d);
      if (p != std::string::npos) return p;
    }
    return std::string::npos;
  };
  std::string first;
  // For `"Go"."Hint"` followed by TAB, the first field is Go and the rest becomes `."Hint"`. For
  // `""."Hint"`, the first field stays empty and the rest keeps `"."Hint"`, which the steps below
  // strip down to `"Hint"`.
  if (!R.empty() && R[0] == '"') {
    R.erase(0, 1);
    if (R.empty() || R[0] != '"') {
      const std::size_t p = upTo({'"', '.', '\t'});
      if (p == std::string::npos) {
        first = R;
        R.clear();
      } else {
        first = R.substr(0, p);
        R.erase(0, p + 1);
      }
    }
  } else {
    const std::size_t p = upTo({'.', '\t'});
    first = R.substr(0, p);
    R.erase(0, p == std::string::npos ? R.size() : p);
  }
  if (First) *First = first;
  if (!Second) return true;
  // The closing quote and the '.' between the fields are dropped, so the second field starts at
  // its own quote or text.
  if (!R.empty() && R[0] == '"') R.erase(0, 1);
  if (!R.empty() && R[0] == '.') R.erase(0, 1);
  std::string second;
  if (!R.empty() && R[0] == '"') {
    R.erase(0, 1);
    if (R.empty() || R[0] != '"') second = R.substr(0, upTo({'"', '\t'}));
  } else {
    second = R.substr(0, upTo({'\t'}));
  }
  *Second = second;
  return true;
}

// The key of an entry: first with its leading TAB, else without it (the first entry of the
// text has none). valuesAt is where its values begin.
bool TALanguageBinary::findEntry(const std::string& key, std::size_t& valuesAt) const {
  std::size_t p = lang_.FormData.find('\t' + key);
  if (p != std::string::npos) {
    // The values begin past the TAB and the key.
    valuesAt = p + 1 + key.size();
    return true;
  }
  p = lang_.FormData.find(key);
  if (p == std::string::npos) return false;
  valuesAt = p + key.size();
  return true;
}

// ---- writing

void TALanguageBinary::SaveControls(QObject* Component) {
  for (QObject* c : owned(Component)) {
    // Unnamed objects, and any object with this component's name, are skipped together with
    // everything below them.
    if (c->objectName().isEmpty() || c->objectName() == lang_.objectName()) continue;
    switch (TALanguage::GetControlType(c)) {
      case kControl:
        SaveControl(TAControl(c));
        break;
      case kMenuItem:
        SaveMenuItem(c);
        break;
      case kComboBox:
        SaveComboBox(c);
        break;
      case kListBox:
        SaveListBox(c);
        break;
      case kListView:
        SaveListView(c);
        break;
      case kStringTable:
        SaveStringTable(c);
        break;
      default:
        break;
    }
    // A named object's own components follow its entry, depth first.
    SaveControls(c);
  }
}

void TALanguageBinary::SaveControl(const TAControl& Control) {
  const QString text = Control.Text(), hint = Control.Hint();
  // A control with neither text nor hint gets no entry, so a load leaves it as it is.
  if (text.isEmpty() && hint.isEmpty()) return;
  lang_.FormData += captionEntry(toProfile(Control.Control()->objectName()),
                                 classNameOf(Control.Control()), text, hint);
}

void TALanguageBinary::SaveMenuItem(QObject* Item) {
  const QString caption = menuCaption(Item), hint = menuHint(Item);
  // Separators, and items with neither caption nor hint, are left out.
  if (hint.isEmpty() && (caption.isEmpty() || caption == QStringLiteral("-"))) return;
  lang_.FormData += captionEntry(toProfile(Item->objectName()), classNameOf(Item), caption, hint);
}

void TALanguageBinary::SaveComboBox(QObject* Box) {
  SaveControl(TAControl(Box));
  // The items go into a separate ".Data." entry after the control's own entry, each item ending in
  // CR LF.
  const QString text = linesText(items(Box));
  if (!text.isEmpty())
    lang_.FormData += linesEntry(toProfile(Box->objectName()), classNameOf(Box), ".Data.", text);
}

void TALanguageBinary::SaveListBox(QObject* Box) {
  SaveComboBox(Box);
}

void TALanguageBinary::SaveListView(QObject* View) {
  SaveControl(TAControl(View));
  QStringList captions;
  for (int i = 0; i < columnCount(View); ++i) captions << columnCaption(View, i);
  // The column captions are joined without a final CR LF.
  const QString text = captions.join(QStringLiteral("\r\n"));
  if (!text.isEmpty())
    lang_.FormData += linesEntry(toProfile(View->objectName()), classNameOf(View), ".Data.", text);
}

void TALanguageBinary::SaveStringTable(QObject* Table) {
  // A string table has no caption entry; its lines follow the key directly, which is why its tag
  // is "." alone.
  const QString text = linesText(tableLines(Table));
  if (!text.isEmpty())
    lang_.FormData += linesEntry(toProfile(Table->objectName()), classNameOf(Table), ".", text);
}

// ---- reading

void TALanguageBinary::LoadControls(QObject* Component) {
  for (QObject* c : owned(Component)) {
    if (c->objectName().isEmpty() || c->objectName() == lang_.objectName()) continue;
    switch (TALanguage::GetControlType(c)) {
      case kControl:
        LoadControl(TAControl(c));
        break;
      case kMenuItem:
        LoadMenuItem(c);
        break;
      case kComboBox:
        LoadComboBox(c);
        break;
      case kListBox:
        LoadListBox(c);
        break;
      case kListView:
        LoadListView(c);
        break;
      case kStringTable:
        LoadStringTable(c);
        break;
      default:
        break;
    }
    LoadControls(c);
  }
}

void TALanguageBinary::LoadControl(const TAControl& Control) {
  QObject* c = Control.Control();
  const std::string key = toProfile(c->objectName()) + '.' + classNameOf(c) + '.';
  std::size_t at = 0;
  if (!findEntry(key, at)) return;
  // A control with a data entry keeps its text and hint (the key as it was found, then "Data").
  const bool withTab = at > key.size() && lang_.FormData[at - key.size() - 1] == '\t';
  if (lang_.FormData.find((withTab ? "\t" : "") + key + "Data") != std::string::npos) return;
  std::string first, second;
  // StripArguments works on a copy of the rest of the text and reads only up to this entry's end.
  StripArguments(lang_.FormData.substr(at), &first, &second);
  Control.SetText(fromProfile(ConvertCtrls(first, true)));
  Control.SetHint(fromProfile(ConvertCtrls(second, true)));
}

void TALanguageBinary::LoadMenuItem(QObject* Item) {
  const std::string key = toProfile(Item->objectName()) + '.' + classNameOf(Item) + '.';
  std::size_t at = 0;
  if (!findEntry(key, at)) return;
  std::string first, second;
  StripArguments(lang_.FormData.substr(at), &first, &second);
  setMenuCaption(Item, fromProfile(ConvertCtrls(first, true)));
  setMenuHint(Item, fromProfile(ConvertCtrls(second, true)));
}

void TALanguageBinary::LoadComboBox(QObject* Box) {
  // The selection is read before the items are replaced and put back afterwards, so a refilled
  // list keeps its position if it still has that many items.
  const int index = itemIndex(Box);
  LoadControl(TAControl(Box));
  const std::string key = toProfile(Box->objectName()) + '.' + classNameOf(Box) + ".Data.";
  std::size_t at = 0;
  if (findEntry(key, at)) {
    std::string first;
    StripArguments(lang_.FormData.substr(at), &first, nullptr);
    // Item lines are stored with real CR LF, so they are not passed through ConvertCtrls.
    setItems(Box, textLines(fromProfile(first)));
  }
  setItemIndex(Box, index);
}

void TALanguageBinary::LoadListBox(QObject* Box) {
  LoadComboBox(Box);
}

void TALanguageBinary::LoadListView(QObject* View) {
  LoadControl(TAControl(View));
  const std::string key = toProfile(View->objectName()) + '.' + classNameOf(View) + ".Data.";
  std::size_t at = 0;
  if (!findEntry(key, at)) return;
  std::string first;
  StripArguments(lang_.FormData.substr(at), &first, nullptr);
  // The lines are split at CR LF only. Lines beyond the column count are dropped, and columns with
  // no line keep their captions.
  const QStringList lines = fromProfile(first).split(QStringLiteral("\r\n"));
  for (int i = 0; i < lines.size() && i < columnCount(View); ++i)
    setColumnCaption(View, i, lines[i]);
}

void TALanguageBinary::LoadStringTable(QObject* Table) {
  const std::string key = toProfile(Table->objectName()) + '.' + classNameOf(Table) + '.';
  std::size_t at = 0;
  if (!findEntry(key, at)) return;
  std::string first;
  StripArguments(lang_.FormData.substr(at), &first, nullptr);
  setTableLines(Table, textLines(fromProfile(first)));
}

// ---- the file

void TALanguageBinary::Load(const std::string& data, bool Apply) {
  const TBinaryProfile profile = TBinaryProfile::Read(data);
  // The parameters are replaced only when the file has some; otherwise they stay as Load left
  // them.
  if (!profile.Parameters.empty()) lang_.SetParameters(textLines(fromProfile(profile.Parameters)));
  if (!Apply) return;
  QObject* form = lang_.OwnerForm();
  if (!form) return;
  for (const TProfileForm& f : profile.Forms) {
    // Only the first record whose application and form name both match is applied; its text stays
    // in FormData after the load.
    if (fromProfile(f.App) != lang_.AppName || fromProfile(f.Form) != form->objectName()) continue;
    TAControl(form).SetText(fromProfile(f.Caption));
    TAControl(form).SetHint(fromProfile(f.Hint));
    lang_.FormData = f.Data;
    LoadControls(form);
    break;
  }
}

bool TALanguageBinary::Save(const QString& fileName, const std::string* existing) {
  QObject* form = lang_.OwnerForm();
  // Without an owner form there is nothing to save. Otherwise the profile is rebuilt and replaced
  // whole, and ReplaceFileVia's result is returned.
  if (!form) return false;
  TBinaryProfile profile;
  profile.Language = toProfile(lang_.Language());
  profile.Parameters = toProfile(linesText(lang_.Parameters()));

  // The other forms of the file stay, in their order; this form's record goes last.
  if (existing) {
    // Old records of this same application and form are dropped, so the form appears once, as the
    // new record.
    for (TProfileForm& f : TBinaryProfile::Read(*existing).Forms)
      if (fromProfile(f.App) != lang_.AppName || fromProfile(f.Form) != form->objectName())
        profile.Forms.push_back(std::move(f));
  }
  // FormData is cleared so that the walk's entries alone make up the new record.
  lang_.FormData.clear();
  SaveControls(form);
  // The form's own caption and hint go into the record's fields, not into FormData.
  profile.Forms.push_back({toProfile(lang_.AppName), toProfile(form->objectName()),
                           classNameOf(form), toProfile(TAControl(form).Text()),
                           toProfile(TAControl(form).Hint()), lang_.FormData});
  return acomp::ReplaceFileVia(fileName.toStdString(), profile.Write());
}
