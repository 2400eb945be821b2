#pragma once
// The data of an XML document: the name=value string list that holds lines and attributes,
// the element tree's nodes and the declarations of a document type's internal subset, each
// kind kept in a list that owns its nodes.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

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

// A list that owns its nodes: removing a node or clearing the list frees them. The element
// and the declaration lists differ only in how they make a node.
template <typename Node>
class TAOwningNodeList {
 public:
  TAOwningNodeList() = default;
  virtual ~TAOwningNodeList() { freeAll(); }
  TAOwningNodeList(const TAOwningNodeList&) = delete;
  TAOwningNodeList& operator=(const TAOwningNodeList&) = delete;

  int Count() const { return int(items_.size()); }
  // Frees the node at a valid Index and removes it.
  void DeleteNode(int Index) {
    if (Index < 0 || Index >= Count()) return;
    Node* node = items_[std::size_t(Index)];
    items_.erase(items_.begin() + Index);
    delete node;
  }
  void MoveNode(int CurIndex, int NewIndex) {
    if (CurIndex < 0 || CurIndex >= Count() || NewIndex < 0 || NewIndex >= Count()) return;
    Node* node = items_[std::size_t(CurIndex)];
    items_.erase(items_.begin() + CurIndex);
    items_.insert(items_.begin() + NewIndex, node);
  }
  virtual void Clear() { freeAll(); }
  Node* GetNode(int Index) const {
    return Index >= 0 && Index < Count() ? items_[std::size_t(Index)] : nullptr;
  }
  Node* Nodes(int Index) const { return GetNode(Index); }

 protected:
  // Index below 0 or not below Count appends.
  Node* insert(int Index, Node* node) {
    if (Index < 0 || Index >= Count())
      items_.push_back(node);
    else
      items_.insert(items_.begin() + Index, node);
    return node;
  }
  // Replaces the entry at a valid Index without freeing the node it held.
  bool replace(int Index, Node* node) {
    if (Index < 0 || Index >= Count()) return false;
    items_[std::size_t(Index)] = node;
    return true;
  }
  int indexOf(const Node* node) const {
    const auto it = std::find(items_.begin(), items_.end(), node);
    return it == items_.end() ? -1 : int(it - items_.begin());
  }

 private:
  void freeAll() {
    // The list is emptied before the nodes go, so a node's destructor never sees itself.
    std::vector<Node*> items;
    items.swap(items_);
    for (Node* n : items) delete n;
  }
  std::vector<Node*> items_;
};

class TAXmlNode;

// The nodes of one level; the list owns them.
class TAXmlNodeList : public TAOwningNodeList<TAXmlNode> {
 public:
  explicit TAXmlNodeList(TAXmlNode* Parent) : ParentNode(Parent) {}

  TAXmlNode* ParentNode;

  TAXmlNode* AddNode(TAXmlNodeType Type, const std::string& Name,
                     const TAXmlStrings* Attributes = nullptr);
  // Index below 0 or not below Count appends.
  TAXmlNode* InsertNode(int Index, TAXmlNodeType Type, const std::string& Name,
                        const TAXmlStrings* Attributes = nullptr);
  using TAOwningNodeList::DeleteNode;
  void DeleteNode(TAXmlNode* Node) { DeleteNode(IndexOf(Node)); }
  // Replaces the entry at a valid Index without freeing the node it held: the caller takes
  // that node over (and frees it). The new node becomes the list's.
  void SetNode(int Index, TAXmlNode* Node);
  TAXmlNode* GetFirstNode() const { return GetNode(0); }
  TAXmlNode* GetLastNode() const { return GetNode(Count() - 1); }
  TAXmlNode* GetNextNode(TAXmlNode* Node) const;
  TAXmlNode* GetPrevNode(TAXmlNode* Node) const;
  int IndexOf(const TAXmlNode* Node) const { return indexOf(Node); }
};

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
  TAXmlNodeList* const ChildNodes;  // the node's own list, held in the node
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

 private:
  // In the node rather than a block of its own: a document of many small elements makes
  // and frees one block less for each.
  TAXmlNodeList children_;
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

// The declarations of the internal subset; the list owns them.
class TADtdNodeList : public TAOwningNodeList<TADtdNode> {
 public:
  TADtdNode* AddNode(TADtdNodeType Type, const std::string& Name, const std::string& Value) {
    return InsertNode(-1, Type, Name, Value);
  }
  TADtdNode* InsertNode(int Index, TADtdNodeType Type, const std::string& Name,
                        const std::string& Value);
  // As for TAXmlNodeList.
  void SetNode(int Index, TADtdNode* Node) { replace(Index, Node); }
};
