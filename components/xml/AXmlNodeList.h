#pragma once
// The node type is complete wherever AXmlNode.h is included, which is where lists are made.
#include <cstdint>
#include <string>

#include "components/xml/AOwningNodeList.h"
#include "components/xml/AXmlStrings.h"

enum TAXmlNodeType : uint8_t {
  xntPI = 0,
  xntElement = 1,
  xntText = 2,
  xntCData = 3,
  xntComment = 4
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
