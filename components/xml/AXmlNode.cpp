#include "components/xml/AXmlNode.h"

#include "components/xml/detail/XmlText.h"

using namespace xml_detail;

namespace {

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
    : Name(Name), OwnerList(OwnerList), ChildNodes(&children_), children_(this) {
  if (Attributes) this->Attributes.Assign(*Attributes);
}

TAXmlNode::~TAXmlNode() = default;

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

TAXmlNode* TAXmlNodeList::AddNode(TAXmlNodeType Type, const std::string& Name,
                                  const TAXmlStrings* Attributes) {
  return InsertNode(-1, Type, Name, Attributes);
}

TAXmlNode* TAXmlNodeList::InsertNode(int Index, TAXmlNodeType Type, const std::string& Name,
                                     const TAXmlStrings* Attributes) {
  auto* node = new TAXmlNode(this, Name, Attributes);
  node->Type = Type;
  return insert(Index, node);
}

void TAXmlNodeList::SetNode(int Index, TAXmlNode* Node) {
  if (replace(Index, Node) && Node) Node->OwnerList = this;
}

TAXmlNode* TAXmlNodeList::GetNextNode(TAXmlNode* Node) const {
  const int i = IndexOf(Node);
  return i < 0 ? nullptr : GetNode(i + 1);
}

TAXmlNode* TAXmlNodeList::GetPrevNode(TAXmlNode* Node) const {
  const int i = IndexOf(Node);
  return i <= 0 ? nullptr : GetNode(i - 1);
}

// ---- TADtdNodeList

TADtdNode* TADtdNodeList::InsertNode(int Index, TADtdNodeType Type, const std::string& Name,
                                     const std::string& Value) {
  auto* node = new TADtdNode(Name, Value);
  node->Type = Type;
  return insert(Index, node);
}
