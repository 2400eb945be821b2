#pragma once
// The binary language profile as a form loads and saves its texts: the form's entries in the
// form data of its record, each ended by a TAB (the file's layout is that of
// detail/BinaryProfile.h). The entries are built in and read from the language component's
// FormData; the parameters and the language are the component's.
#include <QObject>
#include <QString>
#include <string>

#include "components/language/ALanguage.h"

class TALanguageBinary {
 public:
  explicit TALanguageBinary(TALanguage& Language) : lang_(Language) {}

  // Takes the parameters of the profile data and, with Apply, the texts of the owner form's
  // record.
  void Load(const std::string& Data, bool Apply);
  // Writes the owner form's record into the file, keeping the other forms of Existing (the
  // bytes of the binary profile it replaces; null when there is none); false (errno set) when
  // the file was not written.
  [[nodiscard]] bool Save(const QString& FileName, const std::string* Existing);

  void LoadControls(QObject* Component);
  void SaveControls(QObject* Component);
  void LoadControl(const TAControl& Control);
  void SaveControl(const TAControl& Control);
  void LoadMenuItem(QObject* Item);
  void SaveMenuItem(QObject* Item);
  void LoadComboBox(QObject* Box);
  void SaveComboBox(QObject* Box);
  void LoadListBox(QObject* Box);
  void SaveListBox(QObject* Box);
  void LoadListView(QObject* View);
  void SaveListView(QObject* View);
  void LoadStringTable(QObject* Table);
  void SaveStringTable(QObject* Table);

  // The values after an entry's key; always true.
  static bool StripArguments(std::string Text, std::string* First, std::string* Second);
  // TAB, CR and LF to and from backslash-t, -r, -n.
  static std::string ConvertCtrls(const std::string& Text, bool Decode);
  // TAB and the double quote become blanks.
  static std::string RemoveDelimiter(const std::string& Text);

 private:
  bool findEntry(const std::string& key, std::size_t& valuesAt) const;

  TALanguage& lang_;
};
