/*
 * A declaration of the internal subset: its kind, name, value and attribute list. SetAttributes
 * hands another list to Attributes.Assign.
 */
#pragma once
#include <cstdint>
#include <string>

#include "components/xml/AXmlStrings.h"

enum TADtdNodeType : uint8_t { dntElement = 0, dntEntity = 1, dntNotation = 2, dntAttList = 3 };

class TADtdNode {
 public:
  TADtdNode(const std::string& Name, const std::string& Value) : Name(Name), Value(Value) {}
  virtual ~TADtdNode() = default;
  std::string Name;
  std::string Value;
  /* Stays dntElement unless set; InsertNode sets it after constructing the node. */
  TADtdNodeType Type = dntElement;
  TAXmlStrings Attributes;
  void SetAttributes(const TAXmlStrings& List) { Attributes.Assign(List); }
};
