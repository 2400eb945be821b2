#include "components/controls/AVersionInfoLabel.h"

#include <QFileInfo>

#include "kelvane_version.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace {

// English (United States), Windows Latin-1: the language the programs' texts are written in.
constexpr uint16_t kLanguageId = 0x0409;
constexpr uint16_t kCodePage = 0x04E4;

// What each program says of itself.
struct ProgramDescription {
  const char* program;
  const char* description;
};
constexpr ProgramDescription kDescriptions[] = {
    {"KelvaneSync", "Kelvane Time Service"},
    {"KelvaneCfg", "Kelvane Configuration Panel"},
    {"KelvaneWiz", "Kelvane Setup Wizard"},
};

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

const char* const kKeyboardLayoutsKey =
    "System\\CurrentControlSet\\Control\\Keyboard Layouts\\0000";

// The version information compiled into the running program.
TAVersionInfo ownVersionInfo() {
  TAVersionInfo info;
  info.LanguageId = kLanguageId;
  info.CodePage = kCodePage;
  const QFileInfo self(QString::fromStdString(platform::programPath()));
  const QString program = self.completeBaseName();
  QString description = QStringLiteral("Kelvane");
  for (const ProgramDescription& d : kDescriptions)
    if (program.compare(QLatin1String(d.program), Qt::CaseInsensitive) == 0)
      description = QString::fromLatin1(d.description);
  info.Strings = {
      {QStringLiteral("CompanyName"), QStringLiteral("Kelvane")},
      {QStringLiteral("FileDescription"), description},
      {QStringLiteral("FileVersion"), QStringLiteral(KELVANE_VERSION)},
      {QStringLiteral("InternalName"), program},
      {QStringLiteral("LegalCopyright"), QStringLiteral("Copyright (C) Kelvane")},
      {QStringLiteral("OriginalFilename"), self.fileName()},
      {QStringLiteral("ProductName"), QStringLiteral("Kelvane")},
      {QStringLiteral("ProductVersion"), QStringLiteral(KELVANE_VERSION)},
  };
  return info;
}

}  // namespace

bool ReadVersionInfo(const QString& fileName, TAVersionInfo& info) {
  const QFileInfo file(fileName);
  if (!file.exists()) return false;
  const QString own =
      QFileInfo(QString::fromStdString(platform::programPath())).canonicalFilePath();
  // Only the programs of this build carry version information, and a program can read only
  // its own: other files have none.
  if (own.isEmpty() || file.canonicalFilePath() != own) return false;
  info = ownVersionInfo();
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
  if (type < vitCompany || type > vitLanguageCode) return;
  SetType(TAVersionInfoType(type));
}

QString TAVersionInfoLabel::GetLabelText() {
  if (fileName_.isEmpty()) fileName_ = QString::fromStdString(platform::programPath());
  TAVersionInfo info;
  if (!ReadVersionInfo(fileName_, info)) return QString();
  const QString code = QStringLiteral("%1").arg(info.LanguageId, 4, 16, QLatin1Char('0')).toUpper();
  if (type_ == vitLanguageCode) return code;
  if (type_ == vitLanguage) {
    // The name the system gives the language, where it has one.
    platform::Registry reg(platform::Hive::LocalMachine);
    if (!reg.openKeyReadOnly(kKeyboardLayoutsKey + code.toStdString())) return code;
    try {
      if (reg.valueExists("Layout Text"))
        return QString::fromStdString(reg.readString("Layout Text"));
    } catch (const std::exception&) {
    }
    return QString();
  }
  return info.Strings.value(QLatin1String(kFieldNames[type_]));
}
