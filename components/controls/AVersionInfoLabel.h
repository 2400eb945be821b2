#pragma once
// A label that shows one field of a program file's version information. The programs of
// this system carry theirs in a note the build writes into the file (the build's version,
// product and maker texts); a label asks for the running program's own unless it is given
// another file, and a file without version information shows nothing.
#include <QLabel>
#include <QMap>
#include <QString>
#include <cstdint>

// Which field the label shows.
enum TAVersionInfoType : uint8_t {
  vitCompany,
  vitInternalName,
  vitDescription,
  vitFileVersion,
  vitCopyright,
  vitTrademarks,
  vitProductName,
  vitProductVersion,
  vitComments,
  vitLanguage,      // name of the information's language
  vitLanguageCode,  // its id as four hexadecimal digits ("0409")
};

// The version information of a file: the language id and code page of its first
// translation and its named texts ("CompanyName", "FileVersion", ...).
struct TAVersionInfo {
  uint16_t LanguageId = 0;
  uint16_t CodePage = 0;
  QMap<QString, QString> Strings;
};

// The version information of a file; false when the file has none.
bool ReadVersionInfo(const QString& fileName, TAVersionInfo& info);

class TAVersionInfoLabel : public QLabel {
  Q_OBJECT
  Q_PROPERTY(QString FileName READ FileName WRITE SetFileName)
  Q_PROPERTY(QString Value READ Value)
  Q_PROPERTY(int Type READ TypeIndex WRITE SetTypeIndex)

 public:
  explicit TAVersionInfoLabel(QWidget* owner = nullptr);
  ~TAVersionInfoLabel() override;

  const QString& FileName() const { return fileName_; }
  // Takes a different name and shows its field.
  void SetFileName(const QString& name);
  TAVersionInfoType Type() const { return type_; }
  // Takes the type and shows its field, also when it is unchanged.
  void SetType(TAVersionInfoType type);
  // The text shown.
  QString Value() { return GetLabelText(); }

  // The field's text, read anew: empty when the file, its version information or the field
  // is missing.
  QString GetLabelText();

 private:
  int TypeIndex() const { return type_; }
  void SetTypeIndex(int type);

  QString fileName_;
  TAVersionInfoType type_ = vitCompany;
};
