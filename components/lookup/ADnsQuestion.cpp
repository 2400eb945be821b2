#include "components/lookup/ADnsQuestion.h"

#include <cstring>

#include "platform/core/dottedaddress.h"

namespace {

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// The dotted IPv4 address of an inverse query's record data, read by the rule every family
// reads one by (a socket asked for "127.1" reaches 127.0.0.1).
bool InverseAddress(const std::string& text, uint8_t out[4]) {
  const auto a = platform::ParseDottedAddress(text);
  if (!a) return false;
  std::memcpy(out, &a->s_addr, 4);
  return true;
}

}  // namespace

TADnsQuestion::TADnsQuestion() {
  Clear();
}
TADnsQuestion::~TADnsQuestion() = default;

void TADnsQuestion::Clear() {
  TADnsHeader::Clear();
  NumQuestions = 1;
  Name.clear();
  Type = dqtAll;
  Class = dctAny;
}

// An inverse query (RFC 1035 section 6.4) carries one complete resource record instead of
// a question: the root as owner, TTL 0, and as data the address asked about (for an A
// record and a dotted address) or else the name.
size_t TADnsQuestion::EncodedLength() const {
  size_t n = 12 + Name.size() + 1 + 1 + 4;
  if (Inverse) {
    uint8_t a[4];
    n = 12 + 1 + 4 + 6 + ((Type == dqtAddress && InverseAddress(Name, a)) ? 4 : Name.size() + 2);
  }
  return n;
}

int TADnsQuestion::Encode(uint8_t* Buffer, size_t Size) const {
  const size_t need = EncodedLength();
  if (Size < need) return -1;
  std::memset(Buffer, 0, need);
  Put16(Buffer, Id);
  uint16_t flags = 0;
  if (RecDesired) flags |= 0x0100;
  if (Inverse) flags |= 0x0800;
  Put16(Buffer + 2, flags);
  Put16(Buffer + 4, Inverse ? 0 : 1);
  Put16(Buffer + 6, Inverse ? 1 : 0);
  size_t p = 12;
  if (!Inverse) {
    p += static_cast<size_t>(EncodeName(Name, Buffer + p, Size - p));
    Buffer[p++] = 0;
    Put16(Buffer + p, TypeToCode(Type));
    Put16(Buffer + p + 2, ClassToCode(Class));
    return static_cast<int>(p + 4);
  }
  Buffer[p++] = 0;  // the root as owner
  Put16(Buffer + p, TypeToCode(Type));
  Put16(Buffer + p + 2, ClassToCode(Class));
  p += 4 + 4;  // TTL 0
  uint8_t a[4];
  if (Type == dqtAddress && InverseAddress(Name, a)) {
    Put16(Buffer + p, 4);
    std::memcpy(Buffer + p + 2, a, 4);
    return static_cast<int>(p + 6);
  }
  Put16(Buffer + p, static_cast<uint16_t>(Name.size() + 2));
  p += 2;
  p += static_cast<size_t>(EncodeName(Name, Buffer + p, Size - p));
  Buffer[p++] = 0;
  return static_cast<int>(p);
}
