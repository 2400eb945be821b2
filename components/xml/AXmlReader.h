#pragma once
// The reader of a TAXmlParser document: cuts the lines of its Xml into tokens and builds its
// node tree (and its declaration's and document type's values) from them. One reader reads
// one document once; the document's ParseXml makes it.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class TAXmlParser;
class TAXmlNode;
class TAXmlNodeList;

class TAXmlReader {
 public:
  // Told the share of the work done, 0 to 100.
  using TProgress = std::function<void(int Percent)>;

  TAXmlReader(TAXmlParser& Document, TProgress Progress);

  // Reads the document's Xml into its XmlNodes (which the caller has emptied); false, with
  // Error, when the tree would take more than the document's size allows.
  bool Read();
  const std::string& Error() const { return error_; }

  // Position (from 1) of Sub in Text outside double quotes, ignoring case; 0 when none.
  static int UnquotedPos(const std::string& Text, const std::string& Sub);

 private:
  void BuildParseData();
  void AddData(const std::string& Text);
  void AddTag(const std::string& Text);
  int ParseXmlData(TAXmlNode* Parent, int Index, const std::string& EndTag);
  int AddPINode(TAXmlNode* Parent, const std::string& Token, int Index);
  void AddTextNode(TAXmlNode* Parent, const std::string& Token);
  void AddCDataNode(TAXmlNode* Parent, const std::string& Token);
  void AddCommentNode(TAXmlNode* Parent, const std::string& Token);
  void SetPrologue(const std::string& Token);
  void SetDtd(const std::string& Token);

  TAXmlNodeList* listOf(TAXmlNode* Parent) const;
  void progress(int percent);
  std::string token(std::size_t index) const;
  std::size_t tokenCount() const { return tokenEnds_.size(); }

  TAXmlParser& doc_;
  TProgress progress_;
  std::string error_;
  // The tokens end to end in one text, with where each ends: a document of millions of
  // small tags costs a few bytes a token, not a string each.
  std::string tokenText_;
  std::vector<std::size_t> tokenEnds_;
};
