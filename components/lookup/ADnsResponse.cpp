/*
 * Decodes one answer datagram: the length and identifier are checked first, then the header's
 * flags and counts, the first question, and as many records as the three record counts name while
 * bytes remain, each record advancing the position by the bytes it occupies.
 */
#include "components/lookup/ADnsResponse.h"

#include "components/lookup/detail/DnsWire.h"

using dnswire::NameBudget;
using dnswire::Read16;

TADnsResponse::TADnsResponse() = default;
TADnsResponse::~TADnsResponse() {
  records_.FreeRecords();
}

bool TADnsResponse::Decode(uint16_t ExpectedId, const uint8_t* Message, int Length) {
  // A datagram shorter than a header cannot be the answer.
  if (!Message || Length < 12) return false;
  Id = static_cast<uint16_t>(Read16(Message, 0, Length));
  if (Id != ExpectedId) return false;
  const uint32_t flags = Read16(Message, 2, Length);
  Answer = flags & 0x8000;
  // The four opcode bits: only opcode 1 reads as an inverse answer, any other opcode as false.
  Inverse = ((flags >> 11) & 0x0F) == 1;
  AuthAnswer = flags & 0x0400;
  Truncation = flags & 0x0200;
  RecDesired = flags & 0x0100;
  RecAvail = flags & 0x0080;
  ResponseCode = static_cast<TADnsResponseCode>(flags & 0x0F);
  NumQuestions = static_cast<uint16_t>(Read16(Message, 4, Length));
  NumAnswers = static_cast<uint16_t>(Read16(Message, 6, Length));
  NumRecords = static_cast<uint16_t>(Read16(Message, 8, Length));
  NumAdditionals = static_cast<uint16_t>(Read16(Message, 10, Length));
  long budget = NameBudget(Length);  // shared by every name of the message
  int pos = 12 + DecodeName(Message, 12, Name, Length, &budget);
  Type = CodeToType(static_cast<uint16_t>(Read16(Message, pos, Length)));
  Class = CodeToClass(static_cast<uint16_t>(Read16(Message, pos + 2, Length)));
  pos += 4;
  records_.FreeRecords();
  int remaining = NumAnswers + NumRecords + NumAdditionals;
  // A record that claims more bytes than the message holds still moves pos past Length, so the
  // loop ends there even when the counts promise more records.
  while (pos < Length && remaining > 0) {
    pos += records_.AddRecord()->Decode(Message, pos, Length, &budget);
    --remaining;
  }
  return true;
}
