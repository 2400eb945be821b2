#pragma once
// Translates the form that owns it from a language profile: one file per language,
// <ProfilePath>/<LocalePath>/<Language>.lng, holding named parameters and, per application and
// form, the form's caption and hint and the texts of its named components (captions and hints,
// items of list and combo boxes, column captions of list views, lines of string tables). A
// profile is binary (a header, the parameter text and one record per form) or XML (read and
// written through TAXmlParser); loading tells them apart by the first bytes, saving follows
// XmlMode, and a profile converts in place between the two.
//
// One component of a program is the primary one: after a load it hands its settings to the
// language components of the other forms, and only it runs the edit mode, in which Shift+Ctrl
// and a click open a dialog to change a control's caption and hint and save the profile.
//
// Components are the form's named objects as TASimpleLanguage::OwnedComponents gives them;
// a component's class name is its Qt class name. Profiles are read as UTF-8, or as
// Windows-1252 where the bytes are not valid UTF-8, and written as UTF-8. A profile is always
// replaced whole: through "<name>.$$$" in its folder and an atomic rename.
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

#include "components/language/AControl.h"
#include "components/xml/AXmlParser.h"
#include "platform/registry/registry.h"

class QEvent;
class TALanguageEdit;

// The application's message handler, as the class library's Application.OnMessage: one slot,
// called with every event the application delivers, before its receiver sees it. Setting
// Handled keeps the event from its receiver.
using TMessageEvent = std::function<void(QObject* Receiver, QEvent* Msg, bool& Handled)>;
TMessageEvent ApplicationOnMessage();
void SetApplicationOnMessage(TMessageEvent handler);

class TALanguage : public QObject {
  Q_OBJECT

 public:
  using TNotifyEvent = std::function<void(QObject* Sender)>;
  using TProgressEvent = std::function<void(QObject* Sender, int Index)>;

  explicit TALanguage(QObject* owner = nullptr);
  ~TALanguage() override;

  bool Primary = false;
  bool XmlMode = false;
  QString DefaultLanguage;
  QString AppName;

  bool EditMode() const { return editMode_; }
  void SetEditMode(bool value);
  const QString& ProfilePath() const { return profilePath_; }
  void SetProfilePath(const QString& value);
  const QString& LocalePath() const { return localePath_; }
  void SetLocalePath(const QString& value);
  const QString& Language() const { return language_; }
  void SetLanguage(const QString& value);
  // None once the component it named is gone.
  TALanguage* PrimaryLanguage() const { return primary_.data(); }
  void SetPrimaryLanguage(TALanguage* value);
  const QStringList& Aliases() const { return aliases_; }
  void SetAliases(const QStringList& lines) { aliases_ = lines; }
  const QStringList& Profiles() const { return profiles_; }
  void SetProfiles(const QStringList& lines) { profiles_ = lines; }
  const QStringList& Parameters() const { return parameters_; }
  void SetParameters(const QStringList& lines) { parameters_ = lines; }

  TNotifyEvent BeforeTranslation;
  TNotifyEvent AfterTranslation;
  TNotifyEvent OnLanguageChanged;
  TProgressEvent OnProgress;

  // The binary form data of the owner form: filled by a binary load and save, scratch text of
  // the conversion to XML.
  std::string FormData;
  // Where LoadFromRegistry found the language.
  QString RegistryKey;
  platform::Hive RegistryRoot = platform::Hive::CurrentUser;

  // The form this component translates, and the profile file of the current language.
  QObject* OwnerForm() const;
  QString ProfileFileName() const;
  // The document of the current XML profile (kept after a load for the other forms).
  TAXmlParser* XmlParser() const { return xml_; }

  // After the program has set the stored properties: marks the component loaded and installs
  // or removes the edit-mode hook.
  void Loaded();
  void LoadProfiles();
  void Load(bool Apply);
  void Reload();
  // True when the profile file was written; a profile that cannot be written stays as it was.
  [[nodiscard]] bool Save();
  void UpdateFormLanguage(QObject* Root, bool FromPrimary);
  static int GetControlType(QObject* component);

  // Conversion of a profile file in place, between the binary and the XML format.
  bool ConvertToXml(const QString& LanguageName);
  bool ConvertToBinary(const QString& LanguageName);
  bool ConvertFileToXml(const QString& FileName);
  bool ConvertFileToBinary(const QString& FileName);

  // Parameters, locale and registry.
  QString GetParameterValue(const QString& Name) const;
  QString GetParameterList(const QString& Name, const QString& Separator) const;
  QString FormatAddress(const QString& Company, const QString& Name, const QString& Street,
                        const QString& Zip, const QString& City, const QString& Country,
                        const QString& State) const;
  QString GetOSLanguage(bool UseAliases) const;
  QString FindLanguageName(const QString& Identifier, bool Abbreviation,
                           bool WithoutBrackets) const;
  bool LoadFromRegistry(const QString& Key, platform::Hive Root);
  // Whether the language was written: false where the key cannot be opened for writing or
  // the write is refused, the stored choice then as it was.
  [[nodiscard]] bool SaveToRegistry(const QString& Key);

  void OnXmlProgress(QObject* Sender, int Index);

  bool IsLoaded() const { return loaded_; }
  bool HookInstalled() const;

 private:
  void copySettingsFrom(const TALanguage* other);
  void fire(const TNotifyEvent& e);
  void pushToOtherForms();

  bool editMode_ = false;
  QString profilePath_, localePath_, language_;
  QPointer<TALanguage> primary_;
  QStringList aliases_, profiles_, parameters_;
  TAXmlParser* xml_;
  bool loaded_ = false;
  // The edit mode's hook on the application's messages.
  std::unique_ptr<TALanguageEdit> edit_;
};

// A profile file is XML when its first bytes (up to 14) begin with "<?xml", in any case.
bool IsXmlProfile(const QString& fileName);
