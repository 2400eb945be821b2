#pragma once
// The writer of a TAXmlParser document: turns its node tree, declaration and document type
// back into indented lines of its Xml, which the reader reads into the same tree. The
// document's BuildXml makes it.
#include <functional>

class TAXmlParser;
class TAXmlNodeList;

class TAXmlWriter {
 public:
  // Told the share of the work done, 0 to 100.
  using TProgress = std::function<void(int Percent)>;

  TAXmlWriter(TAXmlParser& Document, TProgress Progress);

  // Adds the lines of the document's tree to its Xml (which the caller has emptied).
  void Write();

 private:
  void BuildXmlPart(TAXmlNodeList* List, int Level);
  void progress(int percent);

  TAXmlParser& doc_;
  TProgress progress_;
};
