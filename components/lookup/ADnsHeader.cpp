#include "components/lookup/ADnsHeader.h"

#include <sys/random.h>

#include <algorithm>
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

// Reads the name at offset into out; returns the bytes it occupies there. A pointer is
// followed in the same walk, its labels appended where the walk is: each byte of a chain is
// looked at once, and the text is never copied from one hop to the next. A zero byte ends
// the name wherever it lies, inside a label too.
int ReadName(const uint8_t* m, int offset, std::string& out, int length, long& budget) {
  out.clear();
  if (offset < 0) return 1;
  bool first = true;
  int pos = offset;
  int from = offset;  // where the part being read starts: a pointer must lead before it
  int used = -1;      // the bytes of the name at offset, once its first pointer is met
  for (int depth = 0; pos < length && m[pos] != 0;) {
    const uint8_t b = m[pos];
    if (b < 0x40) {
      if (!first && out.size() < kMaxNameText) out.push_back('.');
      first = false;
      // The label's bytes up to the end of the message or a zero byte: as many as the text
      // has room for are kept.
      const auto* label = m + pos + 1;
      const size_t size = std::min<size_t>(b, static_cast<size_t>(length - pos - 1));
      const size_t room = kMaxNameText - std::min(out.size(), kMaxNameText);
      size_t take = 0;
      while (take < size && take < room && label[take] != 0) ++take;
      out.append(reinterpret_cast<const char*>(label), take);
      while (take < size && label[take] != 0) ++take;
      budget -= static_cast<long>(1 + take);
      pos += static_cast<int>(1 + take);
      continue;
    }
    // A pointer must lead before the labels it ends: the targets of one chain then fall
    // strictly, and a pointer to itself or a ring of pointers cannot loop. Once the
    // message's budget is spent, pointers are no longer followed.
    --budget;
    if (used < 0) used = pos - offset + 2;
    if (!first && out.size() < kMaxNameText) out.push_back('.');
    const int target = pos + 1 < length ? ((b & 0x3F) << 8) | m[pos + 1] : from;
    if (target >= from || depth >= kMaxPointerDepth || budget <= 0) break;
    ++depth;
    from = pos = target;
    first = true;
  }
  return used >= 0 ? used : pos - offset + 1;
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
  return ReadName(Message, Offset, Name, Length, Budget ? *Budget : own);
}
