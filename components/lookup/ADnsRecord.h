#pragma once
// One resource record of a DNS answer, its data as text by type.
#include <cstdint>
#include <string>

#include "components/lookup/ADnsHeader.h"

class TADnsRecord : public TADnsHeader {
 public:
  TADnsRecord();
  ~TADnsRecord() override;

  std::string Name;  // the owner name
  std::string Data;  // the record data as text, by Type
  int32_t TTL = 0;
  TADnsQueryType Type = dqtAll;
  TADnsClassType Class = dctAny;

  // Reads the record at Offset; returns the bytes it occupies (owner name + 10 + RDLENGTH),
  // whatever its data reader used.
  // Budget as for DecodeName, shared by the record's names.
  int Decode(const uint8_t* Message, int Offset, int Length, long* Budget = nullptr);
};
