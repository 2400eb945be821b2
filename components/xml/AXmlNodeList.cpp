/*
 * Creates, places and finds the nodes of one tree level. Each node made or set here records this
 * list as OwnerList, which is how it later finds its index and parent.
 */
#include "components/xml/AXmlNodeList.h"

#include "components/xml/AXmlNode.h"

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
  // A failed replace, or a null Node, leaves OwnerList untouched.
  if (replace(Index, Node) && Node) Node->OwnerList = this;
}

TAXmlNode* TAXmlNodeList::GetNextNode(TAXmlNode* Node) const {
  const int i = IndexOf(Node);
  return i < 0 ? nullptr : GetNode(i + 1);
}

TAXmlNode* TAXmlNodeList::GetPrevNode(TAXmlNode* Node) const {
  const int i = IndexOf(Node);
  // An i of 0 (the first node) or -1 (absent) both give nullptr.
  return i <= 0 ? nullptr : GetNode(i - 1);
}
