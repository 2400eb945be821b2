#pragma once
// One XML document held two ways: as its lines of text (Xml) and as a tree of nodes
// (XmlNodes), with the values of its XML declaration and of its document type declaration.
// The reader is small and forgiving, not a validating processor: it never reports a syntax
// error, treats text as bytes (the encoding is only a label), knows only the named entities of
// ACharEntities and the numeric references, and reads the internal DTD subset as a list of
// declarations without acting on them, so a document can never make it fetch anything or
// expand text. Line breaks inside values are written as references, so they survive the
// line-oriented reading. A document whose tree would take more than kXmlTreeFactor times
// its size is refused (ParseXml false, LastError). Nesting deeper than
// kMaxXmlDepth is read flat, so a hostile document cannot exhaust the stack. The writer turns
// the tree back into indented lines that the reader reads into the same tree.
#include <QObject>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "components/xml/ACharEntities.h"
#include "components/xml/AXmlNode.h"

// Deepest element nesting the reader builds; deeper start tags become siblings.
inline constexpr int kMaxXmlDepth = 256;
// Largest document LoadFromFile and LoadFromStream take.
inline constexpr std::size_t kMaxXmlBytes = 64u * 1024 * 1024;
// The tree of a document may take this many times the document's bytes, plus the floor,
// reckoned at a node's size for each construct; a document of more, small, constructs (60
// MB of "<a/>" would take gigabytes) is refused before any node is made.
inline constexpr std::size_t kXmlTreeFactor = 16;
inline constexpr std::size_t kXmlTreeFloor = 64u * 1024 * 1024;

enum TAEncodingType : uint8_t {
  etIso88591 = 0,
  etIso88592,
  etIso88593,
  etIso88594,
  etIso88595,
  etIso88596,
  etIso88597,
  etIso88598,
  etIso88599,
  etIso885910,
  etUsAscii,
  etUtf8,
  etUtf16,
};
// The encoding names of the declaration, indexed by TAEncodingType.
extern const char* const EncodingNames[13];

class TAXmlNodeList;

class TAXmlParser : public QObject {
  Q_OBJECT

 public:
  using TNotifyEvent = std::function<void(QObject* Sender)>;
  using TProgressEvent = std::function<void(QObject* Sender, int Percent)>;

  explicit TAXmlParser(QObject* Owner = nullptr);
  ~TAXmlParser() override;

  std::string Version = "1.0";
  std::string DtdName;
  std::string DtdFileName;
  TAXmlStrings Xml;
  TAXmlStrings Attributes;
  TAEncodingType Encoding = etIso88591;
  int Indent = 3;
  const std::string& LastError() const { return lastError_; }
  void SetXml(const TAXmlStrings& Lines) { Xml.Assign(Lines); }

  TNotifyEvent BeforeParse, AfterParse, BeforeBuild, AfterBuild;
  TProgressEvent OnProgress;

  TAXmlNodeList* XmlNodes;
  TADtdNodeList* DtdNodes;

  // Fill Xml from the file or stream, one line per text line, and read it; false (with
  // LastError) when it cannot be read.
  bool LoadFromFile(const std::string& FileName);
  bool LoadFromStream(std::istream& Stream);
  // Store the lines of Xml, each followed by CR LF; BuildXml is the caller's step. A file is
  // replaced whole or not at all.
  [[nodiscard]] bool SaveToFile(const std::string& FileName);
  [[nodiscard]] bool SaveToStream(std::ostream& Stream);

  // Reads the lines of Xml into XmlNodes (TAXmlReader); false, with LastError, when the
  // document is refused.
  bool ParseXml();
  TAXmlNode* FindNodeByPath(const std::string& Path, TAXmlNodeList* List = nullptr) const;

  // Replaces Xml with the lines of the tree (TAXmlWriter).
  void BuildXml();
  std::string GetEncodingText() const;

 private:
  void progress(int percent);
  void fire(const TNotifyEvent& e);

  std::string lastError_;
};
