/*
 * Navigation within the element tree. A node finds its siblings through the list that owns it, by
 * its position there. It finds its children through the list it holds. That list's ParentNode is
 * the node itself.
 */
#include "components/xml/AXmlNode.h"

TAXmlNode::TAXmlNode(TAXmlNodeList* OwnerList, const std::string& Name,
                     const TAXmlStrings* Attributes)
    : Name(Name), OwnerList(OwnerList), ChildNodes(&children_), children_(this) {
  if (Attributes) this->Attributes.Assign(*Attributes);
}

TAXmlNode::~TAXmlNode() = default;

int TAXmlNode::GetIndex() const {
  // IndexOf scans the owner's list, so every sibling step costs time linear in the number of
  // siblings.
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
  // At the last node GetIndex()+1 equals Count, and GetNode gives nullptr.
  return OwnerList ? OwnerList->GetNode(GetIndex() + 1) : nullptr;
}

TAXmlNode* TAXmlNode::GetPrev() const {
  if (!OwnerList) return nullptr;
  const int i = GetIndex();
  return i > 0 ? OwnerList->GetNode(i - 1) : nullptr;
}
