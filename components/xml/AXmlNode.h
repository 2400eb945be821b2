#pragma once
// The data of an XML document: the name=value string list that holds lines and attributes,
// the element tree's nodes and the declarations of a document type's internal subset, each
// kind kept in a list that owns its nodes.
#include <string>

#include "components/xml/ADtdNodeList.h"
#include "components/xml/AXmlNodeList.h"
#include "components/xml/AXmlStrings.h"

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
