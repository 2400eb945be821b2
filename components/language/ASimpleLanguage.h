#pragma once
// Translates the form it sits on from a language file: an INI file holding, per form, the
// caption, the text and hint of every named control and menu item, the items of combo and
// list boxes, the column captions of list views and the lines of string tables. It can also
// write the form's current texts into such a file, which is how a new language is started.
//
// Ownership follows the forms, not the widget nesting: everything below a form belongs to the
// form (one flat section per form) unless a component carries the dynamic property
// "kvOwner" = true, which makes it own what lies below it (section "<form>.<component>").
// A window inside a form (a dialog) is a form of its own and is never walked as part of it.
//
// A control outside any layout that carries the dynamic property "AutoSize" = true is resized
// to its new text.
//
// Language files are read as UTF-8, or as Windows-1252 where the bytes are not valid UTF-8.
// Edit boxes are translated in their hint only: their content is user data and is neither
// loaded from nor written to a language file.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "components/language/EIniFileException.h"

namespace platform {
class IniFile;
}

// How a component is translated.
enum TAControlType {
  ctNone = 0,         // nothing
  ctControl = 1,      // text and hint
  ctStringTable = 2,  // the table's lines
  ctMenuItem = 3,     // caption and hint
  ctComboBox = 4,     // text and hint, items, selection kept
  ctListBox = 5,      // text and hint, items
  ctListView = 6,     // text and hint, column captions
};

class TASimpleLanguage : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool Primary MEMBER Primary)
  Q_PROPERTY(QString FileName READ FileName WRITE SetFileName)

 public:
  using TNotifyEvent = std::function<void(QObject* sender)>;

  explicit TASimpleLanguage(QObject* owner = nullptr);
  ~TASimpleLanguage() override;

  bool Primary = false;
  const QString& FileName() const { return fileName_; }
  // Loads the file and fires OnLanguageChanged when value is not empty and differs (exactly)
  // from the current name; otherwise does nothing.
  void SetFileName(const QString& value);

  // Lines "<system locale id>=<locale id of an existing language file>".
  const QStringList& Aliases() const { return aliases_; }
  void SetAliases(const QStringList& lines) { aliases_ = lines; }

  TNotifyEvent BeforeTranslation;
  TNotifyEvent AfterTranslation;
  TNotifyEvent OnLanguageChanged;

  // Loads the current file again, without OnLanguageChanged.
  void Reload();
  // Applies FileName to the owner form and, when Primary, to the language components of all
  // other forms.
  void Load();
  // Writes the owner form's texts into FileName; throws EIniFileException when the file
  // cannot be written.
  void Save();

  void LoadControls(const QString& path, QObject* parent);
  void SaveControls(const QString& path, QObject* parent);
  void LoadControl(const QString& path, QObject* component);
  void SaveControl(const QString& path, QObject* component);
  void LoadStringTable(const QString& path, QObject* component);
  void SaveStringTable(const QString& path, QObject* component);
  void LoadMenuItem(const QString& path, QObject* component);
  void SaveMenuItem(const QString& path, QObject* component);
  void LoadComboBox(const QString& path, QObject* component);
  void SaveComboBox(const QString& path, QObject* component);
  void LoadListBox(const QString& path, QObject* component);
  void SaveListBox(const QString& path, QObject* component);
  void LoadListView(const QString& path, QObject* component);
  void SaveListView(const QString& path, QObject* component);

  // Hands FileName to every language component owned (directly or further down) by component.
  void UpdateFormLanguage(QObject* component);

  static TAControlType GetControlType(QObject* component);

  // Display name of the language of an eight-digit locale id ("00000407").
  QString FindLanguageName(const QString& id, bool shortName, bool plain) const;
  // The user's locale id, mapped through Aliases when useAliases.
  QString GetOSLanguage(bool useAliases) const;

  // The form this component translates: the nearest owner up its parents.
  QObject* OwnerForm() const;

  // The components a form (or a "kvOwner" component) owns, in the order they were created.
  static QList<QObject*> OwnedComponents(QObject* owner);

 private:
  QString readValue(const QString& section, const QString& key) const;
  QStringList readKeys(const QString& section) const;
  void writeValue(const QString& section, const QString& key, const QString& value);
  void fire(const TNotifyEvent& e);

  QString fileName_;
  QStringList aliases_;
  std::unique_ptr<platform::IniFile> ini_;  // open only while Load or Save runs
};

// Column captions of a list view, whichever kind of view it is (a tree or a table); the
// language components of both file formats read and write them alike.
int ListColumnCount(QObject* view);
QString ListColumnCaption(QObject* view, int column);
void SetListColumnCaption(QObject* view, int column, const QString& text);
