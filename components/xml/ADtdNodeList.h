#pragma once
#include <string>

#include "components/xml/ADtdNode.h"
#include "components/xml/AOwningNodeList.h"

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
