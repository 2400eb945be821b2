// The binary language profile: a 24-byte header, the parameter text, then one 512-byte record
// per application and form followed by its form data, in which every translated component has
// an entry ended by a TAB. Every length read from a file is checked against what the file
// holds: a record that runs past the end is taken as far as the file goes, and a truncated
// record header or a negative length ends the reading.
#include <QFileInfo>
#include <QWidget>
#include <cstring>

#include "components/language/ALanguage.h"
#include "components/language/ALanguagePrivate.h"
#include "components/system/AReplaceFile.h"
#include "platform/files.h"

using namespace alang;

namespace {

constexpr std::size_t kHeaderSize = 24;
constexpr std::size_t kRecordSize = 512;
// The format mark: the IEEE 754 double 2.0, little-endian.
constexpr char kFormatMark[8] = {0, 0, 0, 0, 0, 0, 0, 0x40};

struct Field {
  std::size_t offset, width;
};
constexpr Field kLanguageField{8, 12};
constexpr Field kAppField{0, 50}, kFormField{50, 50}, kClassField{100, 50}, kCaptionField{150, 100},
    kHintField{250, 258};
constexpr std::size_t kParamLengthAt = 20, kDataLengthAt = 508;

int32_t readInt32(const std::string& data, std::size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(data[at + std::size_t(i)]);
  return int32_t(v);
}

void putInt32(std::string& out, std::size_t at, int32_t value) {
  const auto v = uint32_t(value);
  for (int i = 0; i < 4; ++i) out[at + std::size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// A zero-terminated text of a fixed-width field.
std::string readField(const std::string& data, std::size_t base, Field f) {
  const char* p = data.data() + base + f.offset;
  return std::string(p, strnlen(p, f.width));
}

// At most width - 1 bytes, cut at a character boundary, so the field stays zero-terminated.
void putField(std::string& out, std::size_t base, Field f, const std::string& text) {
  std::size_t n = std::min(text.size(), f.width - 1);
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(&out[base + f.offset], text.data(), n);
}

struct Record {
  std::string header;  // the 512 bytes as read
  std::string data;    // the form data
  QString app() const { return fromProfile(readField(header, 0, kAppField)); }
  QString form() const { return fromProfile(readField(header, 0, kFormField)); }
};

// The parameter text after the header; pos moves past it.
std::string readParameters(const std::string& data, std::size_t& pos) {
  if (data.size() < kHeaderSize) {
    pos = data.size();
    return std::string();
  }
  pos = kHeaderSize;
  const int32_t length = readInt32(data, kParamLengthAt);
  if (length <= 0) return std::string();
  const std::size_t n = std::min<std::size_t>(std::size_t(length), data.size() - pos);
  const std::string text = data.substr(pos, n);
  pos += n;
  return text;
}

bool readRecord(const std::string& data, std::size_t& pos, Record& r) {
  if (pos >= data.size() || data.size() - pos < kRecordSize) return false;
  r.header = data.substr(pos, kRecordSize);
  const int32_t length = readInt32(r.header, kDataLengthAt);
  if (length < 0) return false;
  pos += kRecordSize;
  const std::size_t n = std::min<std::size_t>(std::size_t(length), data.size() - pos);
  r.data = data.substr(pos, n);
  pos += n;
  return true;
}

std::string captionEntry(const std::string& name, const std::string& cls, const QString& caption,
                         const QString& hint) {
  return name + '.' + cls + ".\"" + TALanguage::ConvertCtrls(toProfile(caption), false) + "\".\"" +
         TALanguage::ConvertCtrls(toProfile(hint), false) + "\"\t";
}

std::string linesEntry(const std::string& name, const std::string& cls, const char* tag,
                       const QString& lines) {
  return name + '.' + cls + tag + '"' + TALanguage::RemoveDelimiter(toProfile(lines)) + "\"\t";
}

}  // namespace

std::string TALanguage::ConvertCtrls(const std::string& Text, bool Decode) {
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

std::string TALanguage::RemoveDelimiter(const std::string& Text) {
  std::string out = Text;
  for (char& c : out)
    if (c == '\t' || c == '"') c = ' ';
  return out;
}

bool TALanguage::StripArguments(std::string R, std::string* First, std::string* Second) {
  auto upTo = [&R](std::initializer_list<char> delimiters) {
    for (char d : delimiters) {
      const std::size_t p = R.find(d);
      if (p != std::string::npos) return p;
    }
    return std::string::npos;
  };
  std::string first;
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
bool TALanguage::findEntry(const std::string& key, std::size_t& valuesAt) const {
  std::size_t p = FormData.find('\t' + key);
  if (p != std::string::npos) {
    valuesAt = p + 1 + key.size();
    return true;
  }
  p = FormData.find(key);
  if (p == std::string::npos) return false;
  valuesAt = p + key.size();
  return true;
}

// ---- writing

void TALanguage::SaveControls(QObject* Component) {
  for (QObject* c : owned(Component)) {
    if (c->objectName().isEmpty() || c->objectName() == objectName()) continue;
    switch (GetControlType(c)) {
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
    SaveControls(c);
  }
}

void TALanguage::SaveControl(const TAControl& Control) {
  const QString text = Control.Text(), hint = Control.Hint();
  if (text.isEmpty() && hint.isEmpty()) return;
  FormData += captionEntry(toProfile(Control.Control()->objectName()),
                           classNameOf(Control.Control()), text, hint);
}

void TALanguage::SaveMenuItem(QObject* Item) {
  const QString caption = menuCaption(Item), hint = menuHint(Item);
  if (hint.isEmpty() && (caption.isEmpty() || caption == QStringLiteral("-"))) return;
  FormData += captionEntry(toProfile(Item->objectName()), classNameOf(Item), caption, hint);
}

void TALanguage::SaveComboBox(QObject* Box) {
  SaveControl(TAControl(Box));
  const QString text = linesText(items(Box));
  if (!text.isEmpty())
    FormData += linesEntry(toProfile(Box->objectName()), classNameOf(Box), ".Data.", text);
}

void TALanguage::SaveListBox(QObject* Box) {
  SaveComboBox(Box);
}

void TALanguage::SaveListView(QObject* View) {
  SaveControl(TAControl(View));
  QStringList captions;
  for (int i = 0; i < columnCount(View); ++i) captions << columnCaption(View, i);
  const QString text = captions.join(QStringLiteral("\r\n"));
  if (!text.isEmpty())
    FormData += linesEntry(toProfile(View->objectName()), classNameOf(View), ".Data.", text);
}

void TALanguage::SaveStringTable(QObject* Table) {
  const QString text = linesText(tableLines(Table));
  if (!text.isEmpty())
    FormData += linesEntry(toProfile(Table->objectName()), classNameOf(Table), ".", text);
}

// ---- reading

void TALanguage::LoadControls(QObject* Component) {
  for (QObject* c : owned(Component)) {
    if (c->objectName().isEmpty() || c->objectName() == objectName()) continue;
    switch (GetControlType(c)) {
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

void TALanguage::LoadControl(const TAControl& Control) {
  QObject* c = Control.Control();
  const std::string key = toProfile(c->objectName()) + '.' + classNameOf(c) + '.';
  std::size_t at = 0;
  if (!findEntry(key, at)) return;
  // A control with a data entry keeps its text and hint (the key as it was found, then "Data").
  const bool withTab = at > key.size() && FormData[at - key.size() - 1] == '\t';
  if (FormData.find((withTab ? "\t" : "") + key + "Data") != std::string::npos) return;
  std::string first, second;
  StripArguments(FormData.substr(at), &first, &second);
  Control.SetText(fromProfile(ConvertCtrls(first, true)));
  Control.SetHint(fromProfile(ConvertCtrls(second, true)));
}

void TALanguage::LoadMenuItem(QObject* Item) {
  const std::string key = toProfile(Item->objectName()) + '.' + classNameOf(Item) + '.';
  std::size_t at = 0;
  if (!findEntry(key, at)) return;
  std::string first, second;
  StripArguments(FormData.substr(at), &first, &second);
  setMenuCaption(Item, fromProfile(ConvertCtrls(first, true)));
  setMenuHint(Item, fromProfile(ConvertCtrls(second, true)));
}

void TALanguage::LoadComboBox(QObject* Box) {
  const int index = itemIndex(Box);
  LoadControl(TAControl(Box));
  const std::string key = toProfile(Box->objectName()) + '.' + classNameOf(Box) + ".Data.";
  std::size_t at = 0;
  if (findEntry(key, at)) {
    std::string first;
    StripArguments(FormData.substr(at), &first, nullptr);
    setItems(Box, textLines(fromProfile(first)));
  }
  setItemIndex(Box, index);
}

void TALanguage::LoadListBox(QObject* Box) {
  LoadComboBox(Box);
}

void TALanguage::LoadListView(QObject* View) {
  LoadControl(TAControl(View));
  const std::string key = toProfile(View->objectName()) + '.' + classNameOf(View) + ".Data.";
  std::size_t at = 0;
  if (!findEntry(key, at)) return;
  std::string first;
  StripArguments(FormData.substr(at), &first, nullptr);
  const QStringList lines = fromProfile(first).split(QStringLiteral("\r\n"));
  for (int i = 0; i < lines.size() && i < columnCount(View); ++i)
    setColumnCaption(View, i, lines[i]);
}

void TALanguage::LoadStringTable(QObject* Table) {
  const std::string key = toProfile(Table->objectName()) + '.' + classNameOf(Table) + '.';
  std::size_t at = 0;
  if (!findEntry(key, at)) return;
  std::string first;
  StripArguments(FormData.substr(at), &first, nullptr);
  setTableLines(Table, textLines(fromProfile(first)));
}

// ---- the file

void TALanguage::loadBinary(const std::string& data, bool Apply) {
  std::size_t pos = 0;
  const std::string params = readParameters(data, pos);
  if (!params.empty()) parameters_ = textLines(fromProfile(params));
  if (!Apply) return;
  QObject* form = OwnerForm();
  if (!form) return;
  Record r;
  while (readRecord(data, pos, r)) {
    if (r.app() != AppName || r.form() != form->objectName()) continue;
    TAControl(form).SetText(fromProfile(readField(r.header, 0, kCaptionField)));
    TAControl(form).SetHint(fromProfile(readField(r.header, 0, kHintField)));
    FormData = r.data;
    LoadControls(form);
    break;
  }
}

bool TALanguage::saveBinary(const QString& fileName, bool existingBinary) {
  QObject* form = OwnerForm();
  if (!form) return false;
  const std::string params = toProfile(linesText(parameters_));
  std::string out(kHeaderSize, '\0');
  std::memcpy(out.data(), kFormatMark, sizeof kFormatMark);
  putField(out, 0, kLanguageField, toProfile(language_));
  putInt32(out, kParamLengthAt, int32_t(params.size()));
  out += params;

  FormData.clear();
  SaveControls(form);
  std::string record(kRecordSize, '\0');
  putField(record, 0, kAppField, toProfile(AppName));
  putField(record, 0, kFormField, toProfile(form->objectName()));
  putField(record, 0, kClassField, classNameOf(form));
  putField(record, 0, kCaptionField, toProfile(TAControl(form).Text()));
  putField(record, 0, kHintField, toProfile(TAControl(form).Hint()));
  putInt32(record, kDataLengthAt, int32_t(FormData.size()));

  std::string old;
  if (existingBinary && platform::readFile(fileName.toStdString(), old)) {
    std::size_t pos = 0;
    readParameters(old, pos);
    Record r;
    while (readRecord(old, pos, r)) {
      if (r.app() == AppName && r.form() == form->objectName()) continue;
      putInt32(r.header, kDataLengthAt, int32_t(r.data.size()));
      out += r.header;
      out += r.data;
    }
  }
  out += record;
  out += FormData;
  return acomp::ReplaceFileVia(fileName.toStdString(), out);
}
