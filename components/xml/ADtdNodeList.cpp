/*
 * Creates a declaration node, sets its kind and inserts it; the list then owns it.
 */
#include "components/xml/ADtdNodeList.h"

TADtdNode* TADtdNodeList::InsertNode(int Index, TADtdNodeType Type, const std::string& Name,
                                     const std::string& Value) {
  auto* node = new TADtdNode(Name, Value);
  node->Type = Type;
  return insert(Index, node);
}
