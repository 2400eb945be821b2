/*
 * Reads a file's version note and shows one of its fields as the label's text. ReadVersionInfo
 * copies the note's language id, code page and named texts into a TAVersionInfo. GetLabelText
 * reads the file again on every call, and each setter that takes a new file or type sets the text
 * from it. The two language types show either the id itself or the name the registry keeps under
 * that id among the keyboard layouts.
 */
#include "components/controls/AVersionInfoLabel.h"

#include <optional>

#include "components/system/AFileInfoNote.h"
#include "platform/core/paths.h"
#include "platform/registry/registry.h"

namespace {

// The field names of the version texts, by label type (empty for the language types).
constexpr const char* kFieldNames[] = {
    "CompanyName",
    "InternalName",
    "FileDescription",
    "FileVersion",
    "LegalCopyright",
    "LegalTrademarks",
    "ProductName",
    "ProductVersion",
    "Comments",
    "",
    "",
};

// The four-digit language code is appended to this key, so id 0x0409 opens "...\\Keyboard
// Layouts\\00000409".
const char* const kKeyboardLayoutsKey =
    "System\\CurrentControlSet\\Control\\Keyboard Layouts\\0000";

}  // namespace

bool ReadVersionInfo(const QString& fileName, TAVersionInfo& info) {
  const std::optional<TAVersionNote> note = ReadVersionNote(fileName.toStdString());
  if (!note) return false;
  info = TAVersionInfo();
  info.LanguageId = note->LanguageId;
  info.CodePage = note->CodePage;
  for (const auto& [name, value] : note->Strings) {
    const QString key = QString::fromStdString(name);
    // The first text stored under a name wins, and any later text with the same name is dropped.
    if (!info.Strings.contains(key)) info.Strings.insert(key, QString::fromStdString(value));
  }
  return true;
}

TAVersionInfoLabel::TAVersionInfoLabel(QWidget* owner)
    : QLabel(owner), fileName_(QString::fromStdString(platform::programPath())) {
  setText(GetLabelText());
}

TAVersionInfoLabel::~TAVersionInfoLabel() = default;

void TAVersionInfoLabel::SetFileName(const QString& name) {
  if (name == fileName_) return;
  fileName_ = name;
  setText(GetLabelText());
}

void TAVersionInfoLabel::SetType(TAVersionInfoType type) {
  type_ = type;
  setText(GetLabelText());
}

void TAVersionInfoLabel::SetTypeIndex(int type) {
  // Indices outside vitCompany..vitLanguageCode are ignored, which keeps kFieldNames from being
  // indexed past its end.
  if (type < vitCompany || type > vitLanguageCode) return;
  SetType(TAVersionInfoType(type));
}

QString TAVersionInfoLabel::GetLabelText() {
  // An empty name falls back to the running program, and that path stays in fileName_.
  if (fileName_.isEmpty()) fileName_ = QString::fromStdString(platform::programPath());
  TAVersionInfo info;
  if (!ReadVersionInfo(fileName_, info)) return QString();
  // The id is padded to four upper-case hex digits, so 1033 gives "0409".
  const QString code = QStringLiteral("%1").arg(info.LanguageId, 4, 16, QLatin1Char('0')).toUpper();
  if (type_ == vitLanguageCode) return code;
  if (type_ == vitLanguage) {
    // The name the system gives the language, where it has one.
    platform::Registry reg(platform::Hive::LocalMachine);
    // Where no layout key exists for the code, the code itself is shown.
    if (!reg.openKeyReadOnly(kKeyboardLayoutsKey + code.toStdString())) return code;
    try {
      if (reg.valueExists("Layout Text"))
        return QString::fromStdString(reg.readString("Layout Text"));
    } catch (const std::exception&) {
      // A name stored as no text is no name; the label stays empty as for an unknown one.
    }
    return QString();
  }
  // Both language types have returned above, so the empty entries of kFieldNames are never looked
  // up here.
  return info.Strings.value(QLatin1String(kFieldNames[type_]));
}
