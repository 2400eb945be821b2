#pragma once
// The DNS message as it comes back (RFC 1035): the header every message carries with the
// name codec, the records with their data as text by type, and the response that holds the
// first question and every counted record. The decoders trust nothing in a datagram: every
// read stays inside the message, and compressed names cannot loop. Nothing is thrown: a
// message that does not decode answers false or -1.
#include <cstdint>
#include <string>

#include "components/lookup/ADnsHeader.h"
#include "components/lookup/ADnsRecordList.h"

class TADnsResponse : public TADnsHeader {
 public:
  TADnsResponse();
  ~TADnsResponse() override;

  std::string Name;
  TADnsQueryType Type = dqtAll;
  TADnsClassType Class = dctAny;
  TADnsRecordList& Records() { return records_; }
  const TADnsRecordList& Records() const { return records_; }

  // False (only Id changed) when the message's identifier is not ExpectedId; else decodes
  // the header, the first question and every counted record the message holds. The names
  // of one message share one budget of label bytes, a multiple of its length.
  bool Decode(uint16_t ExpectedId, const uint8_t* Message, int Length);

 private:
  TADnsRecordList records_;
};
