#pragma once
// The question of a DNS query as the query message carries it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "components/lookup/ADnsHeader.h"

class TADnsQuestion : public TADnsHeader {
 public:
  TADnsQuestion();
  ~TADnsQuestion() override;

  std::string Name;
  TADnsQueryType Type = dqtAll;
  TADnsClassType Class = dctAny;
  bool Recursive() const { return RecDesired; }
  void SetRecursive(bool v) { RecDesired = v; }

  void Clear();
  // Bytes the query message needs.
  size_t EncodedLength() const;
  // Writes the query message; returns its length, or -1 when Size is too small.
  int Encode(uint8_t* Buffer, size_t Size) const;
};
