#include "components/xml/AXmlParser.h"

#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include "platform/files.h"

const char* const EncodingNames[13] = {
    "ISO-8859-1", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4", "ISO-8859-5",
    "ISO-8859-6", "ISO-8859-7", "ISO-8859-8", "ISO-8859-9", "ISO-8859-10",
    "US-ASCII",   "UTF-8",      "UTF-16",
};

namespace {

bool isBlankChar(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && isBlankChar(s[b])) ++b;
  while (e > b && isBlankChar(s[e - 1])) --e;
  return s.substr(b, e - b);
}

char upperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}
char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

std::string upper(std::string s) {
  for (char& c : s) c = upperAscii(c);
  return s;
}

std::string lower(std::string s) {
  for (char& c : s) c = lowerAscii(c);
  return s;
}

bool isAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 128; });
}

// Comparison without regard to case: ASCII directly, other letters through the locale-aware
// comparison of the class library's counterpart.
bool sameText(const std::string& a, const std::string& b) {
  if (isAscii(a) && isAscii(b)) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
  }
  return QString::fromUtf8(a).compare(QString::fromUtf8(b), Qt::CaseInsensitive) == 0;
}

// Does text hold sub at pos, ignoring case?
bool matchesAt(const std::string& text, std::size_t pos, const std::string& sub) {
  if (pos + sub.size() > text.size()) return false;
  if (isAscii(sub)) {
    for (std::size_t i = 0; i < sub.size(); ++i)
      if (lowerAscii(text[pos + i]) != lowerAscii(sub[i])) return false;
    return true;
  }
  return sameText(text.substr(pos, sub.size()), sub);
}

bool startsWithUpper(const std::string& text, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  return text.size() >= n && upper(text.substr(0, n)) == prefix;
}

bool startsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// White space runs become one blank, and the result is trimmed. Inside quotes (when asked)
// every character is kept as it is, so attribute values keep their blanks.
std::string collapse(const std::string& text, bool keepQuoted) {
  std::string out;
  out.reserve(text.size());
  bool inQuote = false, inSpace = false;
  for (char c : text) {
    if (keepQuoted && (c == '"' || inQuote)) {
      if (c == '"') inQuote = !inQuote;
      out += c;
      inSpace = false;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!inSpace) out += ' ';
      inSpace = true;
      continue;
    }
    inSpace = false;
    out += c;
  }
  return trim(out);
}

// Splits a head "name rest" at the first tab outside quotes, else the first blank.
void splitHead(const std::string& head, std::string& name, std::string& rest) {
  int p = TAXmlParser::UnquotedPos(head, "\t");
  if (p == 0) p = TAXmlParser::UnquotedPos(head, " ");
  if (p == 0) {
    name = head;
    rest.clear();
  } else {
    name = head.substr(0, std::size_t(p - 1));
    rest = head.substr(std::size_t(p));
  }
}

// The next position of one character in a text, at or after a moving start. The start only
// grows, so the searches of a whole walk cover the text once, however many times it asks.
class NextOf {
 public:
  NextOf(const std::string& text, char c) : text_(text), c_(c) {}
  std::size_t from(std::size_t start) {
    if (at_ == std::string::npos || at_ < start) {
      if (!exhausted_) at_ = text_.find(c_, start);
      exhausted_ = at_ == std::string::npos;
    }
    return at_;
  }

 private:
  const std::string& text_;
  char c_;
  std::size_t at_ = std::string::npos;
  bool exhausted_ = false;
};

// The attribute list after a name: values in double quotes or unquoted up to a blank or tab.
// It walks the text once with a pair of bounds instead of cutting copies from it, so a tag
// of many attributes takes time in proportion to its length.
template <typename F>
void readAttributes(const std::string& text, F&& add) {
  std::size_t b = 0, e = text.size();
  NextOf equals(text, '='), quote(text, '"'), blank(text, ' '), tab(text, '\t');
  auto trimRest = [&] {
    while (b < e && isBlankChar(text[b])) ++b;
    while (e > b && isBlankChar(text[e - 1])) --e;
  };
  auto within = [&](std::size_t p) { return p != std::string::npos && p < e; };
  while (b < e) {
    trimRest();
    std::size_t nameBegin = b, nameEnd, valueBegin = 0, valueEnd = 0;
    const std::size_t eq = equals.from(b);
    if (!within(eq)) {
      nameEnd = e;
      b = e;
    } else {
      nameEnd = eq;
      b = eq + 1;
      trimRest();
      while (b < e && text[b] == '"') ++b;
      trimRest();
      valueBegin = b;
      std::size_t end = quote.from(b);
      if (!within(end)) end = blank.from(b);
      if (!within(end)) end = tab.from(b);
      if (within(end)) {
        valueEnd = end;
        b = end + 1;
      } else {
        valueEnd = e;
        b = e;
      }
    }
    while (nameBegin < nameEnd && isBlankChar(text[nameBegin])) ++nameBegin;
    while (nameEnd > nameBegin && isBlankChar(text[nameEnd - 1])) --nameEnd;
    while (valueBegin < valueEnd && isBlankChar(text[valueBegin])) ++valueBegin;
    while (valueEnd > valueBegin && isBlankChar(text[valueEnd - 1])) --valueEnd;
    // A blank before the end of a tag leaves nothing to name; it is no attribute.
    if (nameBegin < nameEnd)
      add(text.substr(nameBegin, nameEnd - nameBegin),
          text.substr(valueBegin, valueEnd - valueBegin));
  }
}

// The head of an element token: its name, its attribute text and whether it is empty.
bool elementHead(std::string t, std::string& name, std::string& rest, bool& empty) {
  t = trim(t.substr(1));
  int end = TAXmlParser::UnquotedPos(t, "/>");
  empty = end > 0;
  if (!empty) end = TAXmlParser::UnquotedPos(t, ">");
  if (end == 0) return false;
  splitHead(t.substr(0, std::size_t(end - 1)), name, rest);
  return true;
}

// Lines end at CR LF, LF or CR, as the class library's string lists cut a text.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  const std::size_t n = text.size();
  while (start < n) {
    std::size_t p = start;
    while (p < n && text[p] != '\r' && text[p] != '\n') ++p;
    lines.push_back(text.substr(start, p - start));
    if (p < n && text[p] == '\r') ++p;
    if (p < n && text[p] == '\n') ++p;
    start = p;
  }
  return lines;
}

}  // namespace

// ---- TAXmlStrings

std::string TAXmlStrings::operator[](int Index) const {
  return Index >= 0 && Index < Count() ? lines_[std::size_t(Index)] : std::string();
}

std::string TAXmlStrings::Names(int Index) const {
  const std::string line = (*this)[Index];
  const std::size_t p = line.find('=');
  return p == std::string::npos ? std::string() : line.substr(0, p);
}

std::string TAXmlStrings::ValueFromIndex(int Index) const {
  const std::string line = (*this)[Index];
  const std::size_t p = line.find('=');
  return p == std::string::npos ? std::string() : line.substr(p + 1);
}

int TAXmlStrings::IndexOfName(const std::string& Name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& line = lines_[std::size_t(i)];
    const std::size_t p = line.find('=');
    if (p != std::string::npos && sameText(line.substr(0, p), Name)) return i;
  }
  return -1;
}

std::string TAXmlStrings::Values(const std::string& Name) const {
  const int i = IndexOfName(Name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

std::string TAXmlStrings::Text() const {
  std::string out;
  for (const std::string& l : lines_) {
    out += l;
    out += "\r\n";
  }
  return out;
}

void TAXmlStrings::SetText(const std::string& Text) {
  lines_ = splitLines(Text);
}

// ---- TAXmlNode

TAXmlNode::TAXmlNode(TAXmlNodeList* OwnerList, const std::string& Name,
                     const TAXmlStrings* Attributes)
    : Name(Name), OwnerList(OwnerList), ChildNodes(new TAXmlNodeList(this)) {
  if (Attributes) this->Attributes.Assign(*Attributes);
}

TAXmlNode::~TAXmlNode() {
  delete ChildNodes;
}

int TAXmlNode::GetIndex() const {
  return OwnerList ? OwnerList->IndexOf(this) : -1;
}

TAXmlNode* TAXmlNode::GetParent() const {
  return OwnerList ? OwnerList->ParentNode : nullptr;
}

TAXmlNode* TAXmlNode::GetFirstChild() const {
  return ChildNodes->GetFirstNode();
}

TAXmlNode* TAXmlNode::GetLastChild() const {
  return ChildNodes->GetLastNode();
}

TAXmlNode* TAXmlNode::GetNextChild(TAXmlNode* Child) const {
  return Child ? ChildNodes->GetNode(Child->GetIndex() + 1) : nullptr;
}

TAXmlNode* TAXmlNode::GetPrevChild(TAXmlNode* Child) const {
  if (!Child) return nullptr;
  const int i = Child->GetIndex();
  return i > 0 ? ChildNodes->GetNode(i - 1) : nullptr;
}

TAXmlNode* TAXmlNode::GetNext() const {
  return OwnerList ? OwnerList->GetNode(GetIndex() + 1) : nullptr;
}

TAXmlNode* TAXmlNode::GetPrev() const {
  if (!OwnerList) return nullptr;
  const int i = GetIndex();
  return i > 0 ? OwnerList->GetNode(i - 1) : nullptr;
}

// ---- TAXmlNodeList

TAXmlNodeList::TAXmlNodeList(TAXmlNode* Parent) : ParentNode(Parent) {}

TAXmlNodeList::~TAXmlNodeList() {
  Clear();
}

TAXmlNode* TAXmlNodeList::AddNode(TAXmlNodeType Type, const std::string& Name,
                                  const TAXmlStrings* Attributes) {
  return InsertNode(-1, Type, Name, Attributes);
}

TAXmlNode* TAXmlNodeList::InsertNode(int Index, TAXmlNodeType Type, const std::string& Name,
                                     const TAXmlStrings* Attributes) {
  auto* node = new TAXmlNode(this, Name, Attributes);
  node->Type = Type;
  if (Index < 0 || Index >= Count())
    items_.push_back(node);
  else
    items_.insert(items_.begin() + Index, node);
  return node;
}

void TAXmlNodeList::DeleteNode(int Index) {
  if (Index < 0 || Index >= Count()) return;
  TAXmlNode* node = items_[std::size_t(Index)];
  items_.erase(items_.begin() + Index);
  delete node;
}

void TAXmlNodeList::DeleteNode(TAXmlNode* Node) {
  DeleteNode(IndexOf(Node));
}

void TAXmlNodeList::MoveNode(int CurIndex, int NewIndex) {
  if (CurIndex < 0 || CurIndex >= Count() || NewIndex < 0 || NewIndex >= Count()) return;
  TAXmlNode* node = items_[std::size_t(CurIndex)];
  items_.erase(items_.begin() + CurIndex);
  items_.insert(items_.begin() + NewIndex, node);
}

void TAXmlNodeList::Clear() {
  std::vector<TAXmlNode*> items;
  items.swap(items_);
  for (TAXmlNode* n : items) delete n;
}

TAXmlNode* TAXmlNodeList::GetNode(int Index) const {
  return Index >= 0 && Index < Count() ? items_[std::size_t(Index)] : nullptr;
}

void TAXmlNodeList::SetNode(int Index, TAXmlNode* Node) {
  if (Index < 0 || Index >= Count()) return;
  items_[std::size_t(Index)] = Node;
  if (Node) Node->OwnerList = this;
}

TAXmlNode* TAXmlNodeList::GetFirstNode() const {
  return GetNode(0);
}

TAXmlNode* TAXmlNodeList::GetLastNode() const {
  return GetNode(Count() - 1);
}

TAXmlNode* TAXmlNodeList::GetNextNode(TAXmlNode* Node) const {
  const int i = IndexOf(Node);
  return i < 0 ? nullptr : GetNode(i + 1);
}

TAXmlNode* TAXmlNodeList::GetPrevNode(TAXmlNode* Node) const {
  const int i = IndexOf(Node);
  return i <= 0 ? nullptr : GetNode(i - 1);
}

int TAXmlNodeList::IndexOf(const TAXmlNode* Node) const {
  const auto it = std::find(items_.begin(), items_.end(), Node);
  return it == items_.end() ? -1 : int(it - items_.begin());
}

// ---- TADtdNodeList

TADtdNodeList::~TADtdNodeList() {
  Clear();
}

TADtdNode* TADtdNodeList::AddNode(TADtdNodeType Type, const std::string& Name,
                                  const std::string& Value) {
  return InsertNode(-1, Type, Name, Value);
}

TADtdNode* TADtdNodeList::InsertNode(int Index, TADtdNodeType Type, const std::string& Name,
                                     const std::string& Value) {
  auto* node = new TADtdNode(Name, Value);
  node->Type = Type;
  if (Index < 0 || Index >= Count())
    items_.push_back(node);
  else
    items_.insert(items_.begin() + Index, node);
  return node;
}

void TADtdNodeList::DeleteNode(int Index) {
  if (Index < 0 || Index >= Count()) return;
  TADtdNode* node = items_[std::size_t(Index)];
  items_.erase(items_.begin() + Index);
  delete node;
}

void TADtdNodeList::MoveNode(int CurIndex, int NewIndex) {
  if (CurIndex < 0 || CurIndex >= Count() || NewIndex < 0 || NewIndex >= Count()) return;
  TADtdNode* node = items_[std::size_t(CurIndex)];
  items_.erase(items_.begin() + CurIndex);
  items_.insert(items_.begin() + NewIndex, node);
}

void TADtdNodeList::Clear() {
  std::vector<TADtdNode*> items;
  items.swap(items_);
  for (TADtdNode* n : items) delete n;
}

TADtdNode* TADtdNodeList::GetNode(int Index) const {
  return Index >= 0 && Index < Count() ? items_[std::size_t(Index)] : nullptr;
}

void TADtdNodeList::SetNode(int Index, TADtdNode* Node) {
  if (Index < 0 || Index >= Count()) return;
  items_[std::size_t(Index)] = Node;
}

// ---- TAXmlParser

TAXmlParser::TAXmlParser(QObject* Owner)
    : QObject(Owner), XmlNodes(new TAXmlNodeList(nullptr)), DtdNodes(new TADtdNodeList) {}

TAXmlParser::~TAXmlParser() {
  delete XmlNodes;
  delete DtdNodes;
}

void TAXmlParser::fire(const TNotifyEvent& e) {
  if (e) e(this);
}

void TAXmlParser::progress(int percent) {
  if (OnProgress) OnProgress(this, std::min(percent, 100));
}

TAXmlNodeList* TAXmlParser::listOf(TAXmlNode* Parent) const {
  return Parent ? Parent->ChildNodes : XmlNodes;
}

bool TAXmlParser::LoadFromFile(const std::string& FileName) {
  lastError_.clear();
  std::ifstream in(FileName, std::ios::binary);
  if (!in) {
    lastError_ = "Cannot open file \"" + FileName + "\". " + std::strerror(errno);
    return false;
  }
  return LoadFromStream(in);
}

bool TAXmlParser::LoadFromStream(std::istream& Stream) {
  lastError_.clear();
  std::string data;
  char buffer[65536];
  while (Stream) {
    Stream.read(buffer, sizeof buffer);
    data.append(buffer, std::size_t(Stream.gcount()));
    if (data.size() > kMaxXmlBytes) {
      lastError_ = "Document too large";
      return false;
    }
  }
  if (Stream.bad()) {
    lastError_ = "Stream read error";
    return false;
  }
  Xml.SetText(data);
  return ParseXml();
}

bool TAXmlParser::SaveToFile(const std::string& FileName) {
  lastError_.clear();
  if (!platform::writeFileAtomic(FileName, Xml.Text())) {
    lastError_ = "Cannot create file \"" + FileName + "\". " + std::strerror(errno);
    return false;
  }
  return true;
}

bool TAXmlParser::SaveToStream(std::ostream& Stream) {
  lastError_.clear();
  const std::string text = Xml.Text();
  Stream.write(text.data(), std::streamsize(text.size()));
  if (!Stream) {
    lastError_ = "Stream write error";
    return false;
  }
  return true;
}

bool TAXmlParser::ParseXml() {
  XmlNodes->Clear();
  lastError_.clear();
  fire(BeforeParse);
  progress(0);
  BuildParseData();
  // Every token but an end tag may become a node.
  std::size_t constructs = 0, bytes = 0;
  for (std::size_t i = 0, begin = 0; i < tokenEnds_.size(); begin = tokenEnds_[i++])
    constructs += tokenEnds_[i] - begin < 2 || tokenText_.compare(begin, 2, "</") != 0;
  for (const std::string& line : Xml.Lines()) bytes += line.size() + 2;
  constexpr std::size_t kNodeCost = sizeof(TAXmlNode) + sizeof(TAXmlNodeList) + 32;
  const bool fits = constructs <= (kXmlTreeFactor * bytes + kXmlTreeFloor) / kNodeCost;
  if (fits)
    ParseXmlData(nullptr, 0, std::string());
  else
    lastError_ = "Document too complex: " + std::to_string(constructs) + " constructs in " +
                 std::to_string(bytes) + " bytes";
  progress(100);
  fire(AfterParse);
  return fits;
}

std::string TAXmlParser::token(std::size_t index) const {
  const std::size_t begin = index == 0 ? 0 : tokenEnds_[index - 1];
  return tokenText_.substr(begin, tokenEnds_[index] - begin);
}

TAXmlStrings TAXmlParser::ParseData() const {
  TAXmlStrings out;
  for (std::size_t i = 0; i < tokenCount(); ++i) out.Add(token(i));
  return out;
}

int TAXmlParser::UnquotedPos(const std::string& Text, const std::string& Sub) {
  bool inQuote = false;
  for (std::size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] == '"') {
      inQuote = !inQuote;
      continue;
    }
    if (inQuote) continue;
    if (matchesAt(Text, i, Sub)) return int(i + 1);
  }
  return 0;
}

void TAXmlParser::AddData(const std::string& Text) {
  std::string t = collapse(Text, false);
  if (t.empty()) return;
  tokenText_ += t;
  tokenEnds_.push_back(tokenText_.size());
}

void TAXmlParser::AddTag(const std::string& Text) {
  std::string t = collapse(Text, true);
  if (t.empty()) return;
  tokenText_ += t;
  tokenEnds_.push_back(tokenText_.size());
}

void TAXmlParser::BuildParseData() {
  tokenText_.clear();
  tokenEnds_.clear();
  enum class S {
    Outside,
    Tag,
    EndTag,
    Content,
    Doctype,
    InternalSubset,
    Comment,
    Instruction,
    CData
  };
  S state = S::Outside;
  bool inQuote = false;
  std::string token, text;
  const auto& lines = Xml.Lines();
  const std::size_t count = lines.size();
  for (std::size_t li = 0; li < count; ++li) {
    const std::string& line = lines[li];
    const std::size_t len = line.size();
    std::size_t i = 0;
    while (i < len) {
      const char c = line[i];
      const std::size_t rest = len - i;
      // A character that does not end its token.
      auto tail = [&] {
        if (c == '"') inQuote = !inQuote;
        if (inQuote && c == '>' && i == len - 1)
          inQuote = false;
        else
          token += c;
        ++i;
      };
      switch (state) {
        case S::Outside:
          if (c != '<') {
            ++i;
            break;
          }
          text.clear();
          if (rest > 9 && upper(line.substr(i, 10)) == "<!DOCTYPE ") {
            token = "<!DOCTYPE ";
            i += 10;
            state = S::Doctype;
          } else if (rest > 9 && upper(line.substr(i, 9)) == "<![CDATA[") {
            token = "<![CDATA[";
            i += 9;
            state = S::CData;
          } else if (rest > 2 && line.compare(i, 2, "<?") == 0) {
            token = "<?";
            i += 2;
            state = S::Instruction;
          } else if (rest > 3 && line.compare(i, 4, "<!--") == 0) {
            token = "<!--";
            i += 4;
            state = S::Comment;
          } else {
            token = "<";
            ++i;
            state = S::Tag;
          }
          break;
        case S::Tag:
          if (!inQuote && c == '>') {
            token += '>';
            AddTag(token);
            ++i;
            state = S::Content;
          } else if (!inQuote && rest > 1 && c == '/' && line[i + 1] == '>') {
            token += "/>";
            AddTag(token);
            i += 2;
            state = S::Outside;
          } else {
            tail();
          }
          break;
        case S::EndTag:
          token += c;
          ++i;
          if (c == '>') {
            AddTag(token);
            state = S::Content;
          } else if (c == '"') {
            inQuote = !inQuote;
          }
          break;
        case S::Content:
          if (c == '<' && rest > 1 && line[i + 1] == '/') {
            AddData(text);
            text.clear();
            token = "</";
            i += 2;
            state = S::EndTag;
          } else if (c == '<') {
            AddData(text);
            text.clear();
            token = "<";
            ++i;
            state = S::Tag;
          } else {
            text += c;
            ++i;
          }
          break;
        case S::Doctype:
          if (!inQuote && c == '>') {
            token += '>';
            AddTag(token);
            ++i;
            state = S::Outside;
          } else {
            if (c == '[') state = S::InternalSubset;
            tail();
          }
          break;
        case S::InternalSubset:
          if (!inQuote && c == ']') state = S::Doctype;
          tail();
          break;
        case S::Comment:
          if (!inQuote && rest > 1 && c == '-' && line[i + 1] == '>') {
            token += "->";
            AddTag(token);
            i += 2;
            state = S::Outside;
          } else {
            tail();
          }
          break;
        case S::Instruction:
          if (!inQuote && rest > 1 && c == '?' && line[i + 1] == '>') {
            token += "?>";
            AddTag(token);
            i += 2;
            state = S::Outside;
          } else {
            tail();
          }
          break;
        case S::CData:
          if (!inQuote && rest > 2 && line.compare(i, 3, "]]>") == 0) {
            token += "]]>";
            AddTag(token);
            i += 3;
            state = S::Outside;
          } else {
            tail();
          }
          break;
      }
    }
    progress(int(li * 50 / count));
  }
}

int TAXmlParser::ParseXmlData(TAXmlNode* Parent, int Index, const std::string& EndTag) {
  // The builder descends into elements on a stack of its own rather than the machine's, so
  // the depth of a document costs memory, not stack.
  struct Frame {
    TAXmlNode* parent;
    std::string endTag;
  };
  std::vector<Frame> frames{{Parent, EndTag}};
  const int count = int(tokenCount());
  auto advance = [&] {
    ++Index;
    progress(Index * 50 / std::max(count, 1) + 50);
  };
  for (;;) {
    const Frame& f = frames.back();
    int result = -1;  // >= 0: the current frame returns this index
    if (Index >= count) {
      result = Index;
    } else {
      const std::string t = token(std::size_t(Index));
      if (sameText(t, f.endTag)) {
        result = Index;
      } else if (startsWithUpper(t, "<!DOCTYPE ")) {
        SetDtd(t);
      } else if (startsWithUpper(t, "<![CDATA[")) {
        AddCDataNode(f.parent, t);
      } else if (startsWithUpper(t, "<?XML")) {
        SetPrologue(t);
      } else if (startsWith(t, "<!--")) {
        AddCommentNode(f.parent, t);
      } else if (startsWith(t, "<?")) {
        Index = AddPINode(f.parent, t, Index);
      } else if (startsWith(t, "</")) {
        result = Index + 1;  // an end tag other than the one expected ends this element
      } else if (t[0] == '<') {
        std::string name, rest;
        bool empty = false;
        if (elementHead(t, name, rest, empty)) {
          TAXmlNode* node = listOf(f.parent)->AddNode(xntElement, name);
          readAttributes(rest, [&](const std::string& n, const std::string& v) {
            node->Attributes.Add(n + "=" + DecodeEntities(v));
          });
          if (!empty && int(frames.size()) <= kMaxXmlDepth) {
            frames.push_back({node, "</" + name + ">"});
            ++Index;  // the children start after the start tag
            continue;
          }
        }
      } else {
        AddTextNode(f.parent, t);
      }
    }
    if (result >= 0) {
      if (frames.size() == 1) return result;
      frames.pop_back();
      Index = result;  // the element's end (or where its children stopped)
    }
    advance();
  }
}

int TAXmlParser::AddElementNode(TAXmlNode* Parent, const std::string& Token, int Index) {
  std::string name, rest;
  bool empty = false;
  if (!elementHead(Token, name, rest, empty)) return Index;
  TAXmlNode* node = listOf(Parent)->AddNode(xntElement, name);
  readAttributes(rest, [&](const std::string& n, const std::string& v) {
    node->Attributes.Add(n + "=" + DecodeEntities(v));
  });
  if (!empty) Index = ParseXmlData(node, Index + 1, "</" + name + ">");
  return Index;
}

int TAXmlParser::AddPINode(TAXmlNode* Parent, const std::string& Token, int Index) {
  const std::string t = trim(Token.substr(std::min<std::size_t>(2, Token.size())));
  const int end = UnquotedPos(t, "?>");
  if (end == 0) return Index;
  std::string target, rest;
  splitHead(t.substr(0, std::size_t(end - 1)), target, rest);
  TAXmlNode* node = listOf(Parent)->AddNode(xntPI, target);
  readAttributes(rest, [&](const std::string& n, const std::string& v) {
    node->Attributes.Add(n + "=" + DecodeEntities(v));
  });
  return Index;
}

void TAXmlParser::AddTextNode(TAXmlNode* Parent, const std::string& Token) {
  listOf(Parent)->AddNode(xntText, std::string())->Value = DecodeEntities(trim(Token));
}

void TAXmlParser::AddCDataNode(TAXmlNode* Parent, const std::string& Token) {
  const std::string t = trim(Token.substr(std::min<std::size_t>(9, Token.size())));
  const int end = UnquotedPos(t, "]]");
  if (end == 0) return;
  listOf(Parent)->AddNode(xntCData, std::string())->Value = trim(t.substr(0, std::size_t(end - 1)));
}

void TAXmlParser::AddCommentNode(TAXmlNode* Parent, const std::string& Token) {
  const std::string t = trim(Token.substr(std::min<std::size_t>(4, Token.size())));
  const int end = UnquotedPos(t, "-->");
  if (end == 0) return;
  listOf(Parent)->AddNode(xntComment, std::string())->Value =
      DecodeEntities(trim(t.substr(0, std::size_t(end - 1))));
}

void TAXmlParser::SetPrologue(const std::string& Token) {
  const std::string t = trim(Token.substr(std::min<std::size_t>(2, Token.size())));
  const int end = UnquotedPos(t, "?>");
  if (end == 0) return;
  const std::string head = t.substr(0, std::size_t(end - 1));
  std::string target, rest;
  // The target is found and compared in lower case; the attributes keep their case.
  splitHead(lower(head), target, rest);
  if (target != "xml") return;
  rest = head.substr(head.size() - rest.size());
  Attributes.Clear();
  readAttributes(rest, [&](const std::string& name, const std::string& value) {
    if (sameText(name, "encoding")) {
      const std::string wanted = upper(value);
      for (int e = 0; e < 13; ++e)
        if (wanted == EncodingNames[e]) {
          Encoding = TAEncodingType(e);
          break;
        }
    } else if (sameText(name, "version")) {
      Version = value;
    } else {
      Attributes.Add(name + "=" + value);
    }
  });
}

void TAXmlParser::SetDtd(const std::string& Token) {
  const std::string t = trim(Token.substr(std::min<std::size_t>(9, Token.size())));
  std::size_t end = t.find('[');
  if (end == std::string::npos) end = t.find('\t');
  if (end == std::string::npos) end = t.find(' ');
  if (end == std::string::npos) end = t.find('>');
  if (end == std::string::npos) return;
  DtdName = t.substr(0, end);
  std::string rest = trim(t.substr(end + 1));
  DtdFileName.clear();
  DtdNodes->Clear();
  if (lower(rest.substr(0, 7)) == "system ") {
    std::string file = trim(rest.substr(6));
    if (!file.empty() && file.back() == '>') file.pop_back();
    file = trim(file);
    if (!file.empty() && file.front() == '"') file.erase(0, 1);
    if (!file.empty() && file.back() == '"') file.pop_back();
    DtdFileName = file;
    return;
  }
  std::size_t close = rest.find("]>");
  if (close == std::string::npos) close = rest.find(']');
  if (close != std::string::npos) rest.erase(close);
  static const struct {
    const char* keyword;
    TADtdNodeType type;
  } kKeywords[] = {{"<!ELEMENT ", dntElement},
                   {"<!ENTITY ", dntEntity},
                   {"<!NOTATION ", dntNotation},
                   {"<!ATTLIST ", dntAttList}};
  while (!rest.empty()) {
    rest = trim(rest);
    const auto* kind = std::find_if(std::begin(kKeywords), std::end(kKeywords), [&](const auto& k) {
      return startsWithUpper(rest, k.keyword);
    });
    if (kind == std::end(kKeywords)) break;
    rest = trim(rest.substr(std::strlen(kind->keyword)));
    std::string decl;
    const std::size_t gt = rest.find('>');
    if (gt == std::string::npos) {
      decl = rest;
      rest.clear();
    } else {
      decl = rest.substr(0, gt);
      rest = rest.substr(gt + 1);
    }
    decl = trim(decl);
    std::size_t sep = decl.find(' ');
    if (sep == std::string::npos) sep = decl.find('\t');
    const std::string name = sep == std::string::npos ? decl : decl.substr(0, sep);
    const std::string value = sep == std::string::npos ? std::string() : decl.substr(sep + 1);
    DtdNodes->AddNode(kind->type, trim(name), trim(value));
  }
}

TAXmlNode* TAXmlParser::FindNodeByPath(const std::string& Path, TAXmlNodeList* List) const {
  if (!List) List = XmlNodes;
  std::string path = Path;
  path.erase(0, path.find_first_not_of("/\\"));
  if (path.find_first_not_of("/\\") == std::string::npos) return nullptr;
  std::size_t sep = path.find('/');
  if (sep == std::string::npos) sep = path.find('\\');
  const std::string segment = path.substr(0, sep);
  const std::string rest = sep == std::string::npos ? std::string() : path.substr(sep + 1);
  for (int i = 0; i < List->Count(); ++i) {
    TAXmlNode* node = List->GetNode(i);
    if (!sameText(node->Name, segment)) continue;
    if (rest.empty()) return node;
    if (TAXmlNode* found = FindNodeByPath(rest, node->ChildNodes)) return found;
  }
  return nullptr;
}

// ---- the writer

namespace {

// A name as the lookups without regard to case see it: ASCII folded directly, other
// letters through the class library's counterpart.
std::string foldedName(const std::string& name) {
  if (isAscii(name)) return lower(name);
  return QString::fromUtf8(name).toCaseFolded().toUtf8().toStdString();
}

// Lists up to this many lines look their values up one by one; longer ones through an index.
constexpr int kIndexedAttributes = 16;

// Each line's name with the value of the first line of that name: a list that holds a name
// twice writes the first value twice.
std::string attributeText(const TAXmlStrings& list) {
  std::string out;
  const int n = list.Count();
  if (n <= kIndexedAttributes) {
    for (int i = 0; i < n; ++i) {
      const std::string name = list.Names(i);
      out += ' ' + name + "=\"" + EncodeValue(list.Values(name)) + '"';
    }
    return out;
  }
  const auto& lines = list.Lines();
  std::vector<std::string> names(lines.size()), folded(lines.size());
  std::unordered_map<std::string_view, std::size_t> first;  // folded name -> its first line
  first.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t eq = lines[i].find('=');
    if (eq == std::string::npos) continue;
    names[i] = lines[i].substr(0, eq);
    folded[i] = foldedName(names[i]);
    first.emplace(folded[i], i);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A line without "=" has an empty name, which gives the value of a line "=value".
    const auto it = first.find(folded[i]);
    std::string value;
    if (it != first.end()) {
      const std::string& source = lines[it->second];
      value = source.substr(source.find('=') + 1);
    }
    out += ' ';
    out += names[i];
    out += "=\"";
    out += EncodeValue(value);
    out += '"';
  }
  return out;
}

// Indentation grows with the level up to this many columns and stays there: the reader
// ignores it, and a deeply nested document would otherwise be written as mostly blanks,
// larger than the reader takes back.
constexpr int kMaxIndentColumns = 64;

std::string indentation(int indent, int level) {
  const long long columns = std::clamp<long long>(1LL * indent * level, 0, kMaxIndentColumns);
  return std::string(std::size_t(columns), ' ');
}

}  // namespace

std::string TAXmlParser::GetEncodingText() const {
  return Encoding <= etUtf16 ? EncodingNames[Encoding] : std::string();
}

void TAXmlParser::BuildXml() {
  Xml.Clear();
  fire(BeforeBuild);
  Xml.Add("<?xml version=\"" + Version + "\" encoding=\"" + GetEncodingText() + '"' +
          attributeText(Attributes) + "?>");
  if (!DtdName.empty()) {
    std::string head = "<!DOCTYPE " + trim(DtdName);
    if (DtdNodes->Count() == 0) {
      if (!DtdFileName.empty()) head += " SYSTEM \"" + trim(DtdFileName) + '"';
      Xml.Add(head + ">");
    } else {
      Xml.Add(head + " [");
      static const char* const kKeywords[] = {"<!ELEMENT ", "<!ENTITY ", "<!NOTATION ",
                                              "<!ATTLIST "};
      for (int i = 0; i < DtdNodes->Count(); ++i) {
        const TADtdNode* d = DtdNodes->GetNode(i);
        const char* keyword = d->Type <= dntAttList ? kKeywords[d->Type] : "";
        Xml.Add(std::string(std::size_t(std::max(Indent, 0)), ' ') + keyword + d->Name + ' ' +
                d->Value + '>');
      }
      Xml.Add("]>");
    }
  }
  progress(10);
  BuildXmlPart(XmlNodes, 0);
  progress(100);
  fire(AfterBuild);
}

void TAXmlParser::BuildXmlPart(TAXmlNodeList* List, int Level) {
  if (!List) return;
  // The levels below are walked on a stack of our own, so a tree of any depth is written
  // without exhausting the machine's stack.
  struct Frame {
    TAXmlNodeList* list;
    int next;
    int level;
    std::string closing;  // the end tag written after the list's nodes
    int progress;         // reported once the list is written (a top-level node's children)
  };
  std::vector<Frame> frames{{List, 0, Level, std::string(), -1}};
  while (!frames.empty()) {
    Frame& f = frames.back();
    const int n = f.list->Count();
    if (f.next >= n) {
      if (!f.closing.empty()) Xml.Add(f.closing);
      const int done = f.progress;
      frames.pop_back();
      if (done >= 0) progress(done);
      continue;
    }
    const int k = f.next++;
    const int level = f.level;
    const bool top = level == Level && frames.size() == 1;
    const TAXmlNode* node = f.list->GetNode(k);
    if (!node) continue;
    const std::string pad = indentation(Indent, level);
    const std::string a = attributeText(node->Attributes);
    std::string line, closing;
    switch (node->Type) {
      case xntPI:
        line = pad + "<?" + node->Name + a + "?>";
        break;
      case xntElement:
        if (node->ChildNodes->Count() == 0) {
          line = pad + "<" + node->Name + a + "/>";
        } else {
          line = pad + "<" + node->Name + a + ">";
          closing = pad + "</" + node->Name + ">";
        }
        break;
      case xntText:
        line = pad + EncodeValue(node->Value);
        break;
      case xntCData:
        line = pad + "<![CDATA[" + node->Value + "]]>";
        break;
      case xntComment:
        line = pad + "<!-- " + EncodeValue(node->Value) + " -->";
        break;
      default:
        break;
    }
    const TAXmlNode* only = node->ChildNodes->Count() == 1 ? node->ChildNodes->GetNode(0) : nullptr;
    const bool oneLine = node->Type == xntElement && only && only->ChildNodes->Count() == 0 &&
                         (only->Type == xntText || only->Type == xntCData);
    if (oneLine) {
      if (only->Type == xntText)
        Xml.Add(line + EncodeValue(only->Value) + "</" + node->Name + ">");
      else
        Xml.Add(line + "<![CDATA[" + only->Value + "]]></" + node->Name + ">");
    } else {
      Xml.Add(line);
    }
    const int done = top && Level == 0 ? (k + 1) * 100 / n : -1;
    if (!oneLine && node->ChildNodes->Count() > 0) {
      frames.push_back({node->ChildNodes, 0, level + 1, closing, done});
      continue;
    }
    if (done >= 0) progress(done);
  }
}
