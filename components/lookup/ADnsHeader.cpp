#include "components/lookup/ADnsHeader.h"

#include <sys/random.h>

#include <array>
#include <random>

#include "components/lookup/detail/DnsWire.h"

namespace {

constexpr std::array<uint16_t, 26> kTypeCodes = {
    255, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19, 21, 27, 29, 20, 28, 34, 18};

// An identifier nobody off the path can guess: a forged answer has to match it.
uint16_t RandomId() {
  uint16_t id = 0;
  if (getrandom(&id, sizeof id, 0) == static_cast<ssize_t>(sizeof id)) return id;
  static thread_local std::mt19937 fallback{std::random_device{}()};
  return static_cast<uint16_t>(fallback());
}

// Nesting of compression pointers followed for one name, and the longest text kept; real
// names need a handful of pointers and 255 bytes.
constexpr int kMaxPointerDepth = 32;
constexpr size_t kMaxNameText = 1024;

int ReadName(const uint8_t* m, int offset, std::string& out, int length, int depth, long& budget) {
  out.clear();
  if (offset < 0) return 1;
  bool first = true;
  int left = 0;
  int pos = offset;
  while (pos < length && m[pos] != 0) {
    const uint8_t b = m[pos];
    --budget;
    if (left > 0) {
      if (out.size() < kMaxNameText) out.push_back(static_cast<char>(b));
      --left;
    } else if (b >= 0x40) {
      // A pointer must lead before the labels it ends: the targets of one chain then fall
      // strictly, and a pointer to itself or a ring of pointers cannot loop. Once the
      // message's budget is spent, pointers are no longer followed.
      std::string rest;
      if (pos + 1 < length) {
        const int target = ((b & 0x3F) << 8) | m[pos + 1];
        if (target < offset && depth < kMaxPointerDepth && budget > 0)
          ReadName(m, target, rest, length, depth + 1, budget);
      }
      if (!first) out.push_back('.');
      out += rest;
      if (out.size() > kMaxNameText) out.resize(kMaxNameText);
      return pos - offset + 2;
    } else {
      left = b;
      if (!first && out.size() < kMaxNameText) out.push_back('.');
      first = false;
    }
    ++pos;
  }
  return pos - offset + 1;
}

}  // namespace

TADnsHeader::TADnsHeader() {
  Clear();
}
TADnsHeader::~TADnsHeader() = default;

void TADnsHeader::Clear() {
  Id = RandomId();
  NumQuestions = NumAnswers = NumRecords = NumAdditionals = 0;
  Inverse = Answer = AuthAnswer = Truncation = RecDesired = RecAvail = false;
  ResponseCode = drcNoError;
}

uint16_t TADnsHeader::TypeToCode(TADnsQueryType Type) {
  return Type < kTypeCodes.size() ? kTypeCodes[Type] : 255;
}

TADnsQueryType TADnsHeader::CodeToType(uint16_t Code) {
  for (size_t i = 0; i < kTypeCodes.size(); ++i)
    if (kTypeCodes[i] == Code) return static_cast<TADnsQueryType>(i);
  return dqtAll;
}

uint16_t TADnsHeader::ClassToCode(TADnsClassType Class) {
  switch (Class) {
    case dctInternet:
      return 1;
    case dctCsNet:
      return 2;
    default:
      return 255;
  }
}

TADnsClassType TADnsHeader::CodeToClass(uint16_t Code) {
  if (Code == 1) return dctInternet;
  if (Code == 2) return dctCsNet;
  return dctAny;
}

int TADnsHeader::EncodeName(const std::string& Name, uint8_t* Buffer, size_t Size) {
  if (Size < Name.size() + 1) return -1;
  size_t lengthAt = 0, out = 1;
  unsigned count = 0;
  for (char ch : Name) {
    if (ch == '.' || ch == '\0') {
      Buffer[lengthAt] = static_cast<uint8_t>(count);
      lengthAt = out++;
      count = 0;
    } else {
      Buffer[out++] = static_cast<uint8_t>(ch);
      ++count;
    }
  }
  Buffer[lengthAt] = static_cast<uint8_t>(count);
  return static_cast<int>(out);
}

int TADnsHeader::DecodeName(const uint8_t* Message, int Offset, std::string& Name, int Length,
                            long* Budget) {
  long own = dnswire::NameBudget(Length);
  return ReadName(Message, Offset, Name, Length, 0, Budget ? *Budget : own);
}
