#pragma once
// One XML document held two ways: as its lines of text (Xml) and as a tree of nodes
// (XmlNodes), with the values of its XML declaration and of its document type declaration.
// The reader is small and forgiving, not a validating processor: it never reports a syntax
// error, treats text as bytes (the encoding is only a label), knows only the named entities of
// Acharset and the numeric references, and reads the internal DTD subset as a list of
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

#include "components/xml/Acharset.h"

// Deepest element nesting the reader builds; deeper start tags become siblings.
inline constexpr int kMaxXmlDepth = 256;
// Largest document LoadFromFile and LoadFromStream take.
inline constexpr std::size_t kMaxXmlBytes = 64u * 1024 * 1024;
// The tree of a document may take this many times the document's bytes, plus the floor,
// reckoned at a node's size for each construct; a document of more, small, constructs (60
// MB of "<a/>" would take gigabytes) is refused before any node is made.
inline constexpr std::size_t kXmlTreeFactor = 16;
inline constexpr std::size_t kXmlTreeFloor = 64u * 1024 * 1024;

// A list of text lines as the class library's string list keeps them: lines of "name=value"
// looked up by name without regard to case.
class TAXmlStrings {
 public:
  TAXmlStrings() = default;
  TAXmlStrings(std::initializer_list<std::string> lines) : lines_(lines) {}

  int Count() const { return int(lines_.size()); }
  // The line at Index; empty outside 0 .. Count - 1.
  std::string operator[](int Index) const;
  void Add(const std::string& Line) { lines_.push_back(Line); }
  void Clear() { lines_.clear(); }
  void Assign(const TAXmlStrings& Other) { lines_ = Other.lines_; }
  // The text before the first "=" of the line (empty without "=").
  std::string Names(int Index) const;
  // The text after the first "=" of the line.
  std::string ValueFromIndex(int Index) const;
  // The value of the first line whose name equals Name without regard to case; empty when
  // there is none.
  std::string Values(const std::string& Name) const;
  int IndexOfName(const std::string& Name) const;
  // The lines, each followed by CR LF.
  std::string Text() const;
  // Replaces the lines by those of Text, cut at CR LF, LF or CR.
  void SetText(const std::string& Text);
  const std::vector<std::string>& Lines() const { return lines_; }
  bool operator==(const TAXmlStrings& o) const { return lines_ == o.lines_; }

 private:
  std::vector<std::string> lines_;
};

enum TAXmlNodeType : uint8_t {
  xntPI = 0,
  xntElement = 1,
  xntText = 2,
  xntCData = 3,
  xntComment = 4
};
enum TADtdNodeType : uint8_t { dntElement = 0, dntEntity = 1, dntNotation = 2, dntAttList = 3 };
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

class TAXmlNode {
 public:
  TAXmlNode(TAXmlNodeList* OwnerList, const std::string& Name, const TAXmlStrings* Attributes);
  virtual ~TAXmlNode();
  TAXmlNode(const TAXmlNode&) = delete;
  TAXmlNode& operator=(const TAXmlNode&) = delete;

  std::string Name;
  std::string Value;
  TAXmlNodeType Type = xntPI;
  TAXmlNodeList* OwnerList;
  TAXmlNodeList* ChildNodes;
  TAXmlStrings Attributes;

  int GetIndex() const;
  TAXmlNode* GetParent() const;
  TAXmlNode* GetFirstChild() const;
  TAXmlNode* GetLastChild() const;
  TAXmlNode* GetNextChild(TAXmlNode* Child) const;
  TAXmlNode* GetPrevChild(TAXmlNode* Child) const;
  TAXmlNode* GetNext() const;
  TAXmlNode* GetPrev() const;
  void SetAttributes(const TAXmlStrings& List) { Attributes.Assign(List); }
};

// The nodes of one level; the list owns them.
class TAXmlNodeList {
 public:
  explicit TAXmlNodeList(TAXmlNode* Parent);
  virtual ~TAXmlNodeList();
  TAXmlNodeList(const TAXmlNodeList&) = delete;
  TAXmlNodeList& operator=(const TAXmlNodeList&) = delete;

  TAXmlNode* ParentNode;

  int Count() const { return int(items_.size()); }
  TAXmlNode* AddNode(TAXmlNodeType Type, const std::string& Name,
                     const TAXmlStrings* Attributes = nullptr);
  // Index below 0 or not below Count appends.
  TAXmlNode* InsertNode(int Index, TAXmlNodeType Type, const std::string& Name,
                        const TAXmlStrings* Attributes = nullptr);
  void DeleteNode(int Index);
  void DeleteNode(TAXmlNode* Node);
  void MoveNode(int CurIndex, int NewIndex);
  virtual void Clear();
  TAXmlNode* GetNode(int Index) const;
  TAXmlNode* Nodes(int Index) const { return GetNode(Index); }
  // Replaces the entry at a valid Index without freeing the node it held: the caller takes
  // that node over (and frees it). The new node becomes the list's.
  void SetNode(int Index, TAXmlNode* Node);
  TAXmlNode* GetFirstNode() const;
  TAXmlNode* GetLastNode() const;
  TAXmlNode* GetNextNode(TAXmlNode* Node) const;
  TAXmlNode* GetPrevNode(TAXmlNode* Node) const;
  int IndexOf(const TAXmlNode* Node) const;

 private:
  std::vector<TAXmlNode*> items_;
};

class TADtdNode {
 public:
  TADtdNode(const std::string& Name, const std::string& Value) : Name(Name), Value(Value) {}
  virtual ~TADtdNode() = default;
  std::string Name;
  std::string Value;
  TADtdNodeType Type = dntElement;
  TAXmlStrings Attributes;
  void SetAttributes(const TAXmlStrings& List) { Attributes.Assign(List); }
};

class TADtdNodeList {
 public:
  TADtdNodeList() = default;
  virtual ~TADtdNodeList();
  TADtdNodeList(const TADtdNodeList&) = delete;
  TADtdNodeList& operator=(const TADtdNodeList&) = delete;

  int Count() const { return int(items_.size()); }
  TADtdNode* AddNode(TADtdNodeType Type, const std::string& Name, const std::string& Value);
  TADtdNode* InsertNode(int Index, TADtdNodeType Type, const std::string& Name,
                        const std::string& Value);
  void DeleteNode(int Index);
  void MoveNode(int CurIndex, int NewIndex);
  virtual void Clear();
  TADtdNode* GetNode(int Index) const;
  TADtdNode* Nodes(int Index) const { return GetNode(Index); }
  void SetNode(int Index, TADtdNode* Node);

 private:
  std::vector<TADtdNode*> items_;
};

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
  bool SaveToFile(const std::string& FileName);
  bool SaveToStream(std::ostream& Stream);

  bool ParseXml();
  TAXmlNode* FindNodeByPath(const std::string& Path, TAXmlNodeList* List = nullptr) const;
  // Position (from 1) of Sub in Text outside double quotes, ignoring case; 0 when none.
  static int UnquotedPos(const std::string& Text, const std::string& Sub);

  // The reader's steps.
  void BuildParseData();
  void AddData(const std::string& Text);
  void AddTag(const std::string& Text);
  int ParseXmlData(TAXmlNode* Parent, int Index, const std::string& EndTag);
  int AddElementNode(TAXmlNode* Parent, const std::string& Token, int Index);
  int AddPINode(TAXmlNode* Parent, const std::string& Token, int Index);
  void AddTextNode(TAXmlNode* Parent, const std::string& Token);
  void AddCDataNode(TAXmlNode* Parent, const std::string& Token);
  void AddCommentNode(TAXmlNode* Parent, const std::string& Token);
  void SetPrologue(const std::string& Token);
  void SetDtd(const std::string& Token);
  // The tokens of the last read, one line each.
  TAXmlStrings ParseData() const;

  // The writer.
  void BuildXml();
  void BuildXmlPart(TAXmlNodeList* List, int Level);
  std::string GetEncodingText() const;

 private:
  TAXmlNodeList* listOf(TAXmlNode* Parent) const;
  void progress(int percent);
  void fire(const TNotifyEvent& e);

  std::string token(std::size_t index) const;
  std::size_t tokenCount() const { return tokenEnds_.size(); }

  std::string lastError_;
  // The tokens end to end in one text, with where each ends: a document of millions of
  // small tags costs a few bytes a token, not a string each.
  std::string tokenText_;
  std::vector<std::size_t> tokenEnds_;
  int depth_ = 0;
};
