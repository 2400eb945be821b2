#pragma once
// The XML language profile and the conversion of a profile file between the two formats.
// Document: language(codepage) > parameters > item(name, value); language > application(name)
// > form(name, caption, class) > hint, controls > control(class, name, caption, tip) > hint,
// strings > string(id, value), items > item(value), columns > column(caption), controls ...
// The document is the language component's XmlParser; the parameters are the component's.
#include <QObject>
#include <QString>
#include <string>

#include "components/language/ALanguage.h"
#include "components/xml/AXmlParser.h"

class TALanguageXml {
 public:
  explicit TALanguageXml(TALanguage& Language) : lang_(Language) {}

  // Adds the parameters of the loaded document to the component's.
  void ReadParameters();
  // The texts of Component's form record in the loaded document.
  void LoadControls(QObject* Component);
  void LoadSubControls(TAXmlNodeList* List, QObject* Component);
  void SaveControls(TAXmlNodeList* List, QObject* Component);
  // Writes the owner form's element into the file, keeping the other forms of Existing (the
  // bytes of the XML profile it replaces; null when there is none); false when the file was
  // not written.
  [[nodiscard]] bool Save(const QString& FileName, const std::string* Existing);

  // A binary profile file rewritten as XML, and back; false when the file is not of the
  // format it converts from or cannot be written.
  bool ConvertFileToXml(const QString& FileName);
  bool ConvertFileToBinary(const QString& FileName);
  // The binary form data of the control elements below List, after Initial.
  std::string BuildFormData(TAXmlNodeList* List, const std::string& Initial);

  // The first node of List named Name (and with the name attribute NameAttribute, when that
  // is not empty), without regard to case.
  static TAXmlNode* GetXmlNode(TAXmlNodeList* List, const std::string& Name,
                               const std::string& NameAttribute);

 private:
  void emitEntries(TAXmlNode* controls);

  TALanguage& lang_;
};
