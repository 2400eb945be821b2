// The answer side of the DNS component: compressed names, the response header and its
// records, and the text of each record type. A datagram is whatever the network delivered:
// every read is checked against the message length, and a record's fixed fields against
// its own data length.
#include "components/lookup/ADnsResponse.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

namespace {

// Nesting of compression pointers followed for one name, and the longest text kept; real
// names need a handful of pointers and 255 bytes.
constexpr int kMaxPointerDepth = 32;
constexpr size_t kMaxNameText = 1024;

// Every pointer of a message may lead into one long run of labels, and each hop of a chain
// still points backwards: without a bound, a 64 KB answer walks gigabytes. The label bytes
// walked for one message are bounded to a multiple of its size, more than any real answer
// needs (each name walks at most 255 bytes of labels for a record of at least 12).
long NameBudget(int length) {
  return 64L * std::max(length, 0) + 65536;
}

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

// Reads inside one record's data: fixed fields must lie within the data, a name or string
// must start there.
struct RData {
  const uint8_t* m;
  int length;    // the message's
  int p;         // first byte of the data
  int end;       // end of the data, never past the message
  long* budget;  // the message's label bytes still to walk

  bool Has(int at, int size) const { return at >= p && at + size <= end; }
  uint32_t U8(int at) const { return m[at]; }
  uint32_t U16(int at) const { return (uint32_t{m[at]} << 8) | m[at + 1]; }
  uint32_t U32(int at) const { return (U16(at) << 16) | U16(at + 2); }
  // The name at at, and the bytes it occupies; false when at is outside the data.
  bool Name(int at, std::string& out, int* used = nullptr) const {
    out.clear();
    if (at < p || at >= end) return false;
    int n = ReadName(m, at, out, length, 0, *budget);
    if (used) *used = n;
    return true;
  }
  // A character-string, cut at the end of the data; next is the byte after it.
  std::string String(int at, int* next = nullptr) const {
    if (at < p || at >= end) {
      if (next) *next = at;
      return {};
    }
    const int len = m[at];
    const int avail = std::min(len, end - at - 1);
    if (next) *next = at + 1 + len;
    return std::string(reinterpret_cast<const char*>(m + at + 1), static_cast<size_t>(avail));
  }
  std::string Address(int at) const {
    char s[16];
    std::snprintf(s, sizeof s, "%u.%u.%u.%u", U8(at), U8(at + 1), U8(at + 2), U8(at + 3));
    return s;
  }
};

const char* ProtocolName(uint32_t number) {
  switch (number) {
    case 0:
      return "IP";
    case 1:
      return "ICMP";
    case 3:
      return "GGP";
    case 6:
      return "TCP";
    case 8:
      return "EGP";
    case 12:
      return "PUP";
    case 17:
      return "UDP";
    case 20:
      return "HMP";
    case 22:
      return "XNS-IDP";
    case 27:
      return "RDP";
    case 66:
      return "RVD";
    default:
      return "";
  }
}

std::string Dec(uint64_t v) {
  return std::to_string(v);
}

// LOC sizes and precisions: mantissa (high nibble) times ten to the exponent (low nibble),
// in centimetres. Kept in 64 bits: 9 x 10^9 does not fit 32.
uint64_t LocSize(uint32_t b) {
  uint64_t v = b >> 4;
  for (uint32_t e = b & 0x0F; e > 0; --e) v *= 10;
  return v;
}

std::string LocDegrees(uint32_t raw) {
  const double deg =
      static_cast<double>(static_cast<int64_t>(raw) - (int64_t{1} << 31)) / 3600000.0;
  char s[48];
  std::snprintf(s, sizeof s, "%.5f", deg);
  return s;
}

std::string RecordText(TADnsQueryType type, const RData& d) {
  static const std::string CRLF = "\r\n";
  const int p = d.p;
  std::string a, b;
  int used = 0;
  switch (type) {
    case dqtAddress:
      return d.Has(p, 4) ? d.Address(p) : std::string();
    case dqtNameServer:
    case dqtMailDestination:
    case dqtMailForwarder:
    case dqtCanonical:
    case dqtMailbox:
    case dqtMailgroup:
    case dqtMailRename:
    case dqtPointer:
      d.Name(p, a);
      return a;
    case dtqStartOfAuthority: {
      int used2 = 0;
      if (!d.Name(p, a, &used) || !d.Name(p + used, b, &used2)) return {};
      const int q = p + used + used2;
      if (!d.Has(q, 20)) return {};
      std::string s = a + CRLF + b;
      for (int i = 0; i < 5; ++i) s += CRLF + Dec(d.U32(q + 4 * i));
      return s;
    }
    case dqtWellKnownService: {
      if (!d.Has(p, 5)) return {};
      std::string s = d.Address(p) + CRLF + ProtocolName(d.U8(p + 4)) + CRLF;
      bool any = false;
      for (int i = 0; p + 5 + i < d.end; ++i) {
        const uint32_t bits = d.U8(p + 5 + i);
        for (int bit = 0; bit < 8; ++bit) {
          if (!(bits & (1u << bit))) continue;
          if (any) s += ", ";
          s += Dec(static_cast<uint64_t>(8 * i + (7 - bit)));
          any = true;
        }
      }
      return s;
    }
    case dqtHostInfo: {
      int next = p;
      a = d.String(p, &next);
      b = d.String(next);
      return a + CRLF + b + CRLF;
    }
    case dqtMailboxInfo:
      if (!d.Name(p, a, &used)) return {};
      d.Name(p + used, b);
      return a + CRLF + b;
    case dqtMailExchange:
    case dqtRoute:
      if (!d.Has(p, 2) || !d.Name(p + 2, a)) return {};
      return a + CRLF + Dec(d.U16(p));
    case dqtText:
    case dqtX25:
    case dqtIsdn:
      return d.String(p);
    case dqtPersons:
      if (!d.Name(p, a, &used)) return {};
      d.Name(p + used, b);
      return a + CRLF + b;
    case dqtGeoPos: {
      int n1 = p, n2 = p;
      std::string lon = d.String(p, &n1);
      std::string lat = d.String(n1, &n2);
      std::string alt = d.String(n2);
      return lon + CRLF + lat + CRLF + alt;
    }
    case dqtLocation: {
      if (!d.Has(p, 16)) return {};
      const int64_t alt = static_cast<int64_t>(static_cast<int32_t>(d.U32(p + 12))) / 100 - 100000;
      return Dec(d.U8(p)) + CRLF + LocDegrees(d.U32(p + 4)) + CRLF + LocDegrees(d.U32(p + 8)) +
             CRLF + std::to_string(alt) + CRLF + Dec(LocSize(d.U8(p + 1))) + CRLF +
             Dec(LocSize(d.U8(p + 2))) + CRLF + Dec(LocSize(d.U8(p + 3)));
    }
    case dqtIpV6: {
      if (!d.Has(p, 16)) return {};
      std::string s;
      for (int i = 0; i < 8; ++i) {
        char g[8];
        std::snprintf(g, sizeof g, "%.4X", d.U16(p + 2 * i));
        if (i) s += ':';
        s += g;
      }
      return s;
    }
    case dqtAtm: {
      if (!d.Has(p, 1)) return {};
      const uint32_t format = d.U8(p);
      if (format == 1) {
        const int n = std::min(d.end - (p + 1), 16);
        return "E164\r\n" + std::string(reinterpret_cast<const char*>(d.m + p + 1),
                                        static_cast<size_t>(std::max(n, 0)));
      }
      if (format == 2) {
        if (!d.Has(p + 1, 20)) return {};
        std::string s = "NSAP\r\n";
        for (int i = 0; i < 20; ++i) {
          char h[4];
          std::snprintf(h, sizeof h, "%02X", d.U8(p + 1 + i));
          s += h;
        }
        return s;
      }
      return {};
    }
    case dqtAndrewFileSystem: {
      if (!d.Has(p, 2)) return {};
      const uint32_t sub = d.U16(p);
      std::string s = sub == 1 ? "AFS" : sub == 2 ? "DCE" : Dec(sub);
      d.Name(p + 2, a);
      return s + CRLF + a;
    }
    default: {
      std::string s;
      for (int i = 0; i < 32 && p + i < d.end; ++i) {
        char h[4];
        std::snprintf(h, sizeof h, "%02X ", d.U8(p + i));
        s += h;
      }
      return s;
    }
  }
}

uint32_t Read16(const uint8_t* m, int at, int length) {
  return at >= 0 && at + 2 <= length ? (uint32_t{m[at]} << 8) | m[at + 1] : 0;
}

}  // namespace

int TADnsHeader::DecodeName(const uint8_t* Message, int Offset, std::string& Name, int Length,
                            long* Budget) {
  long own = NameBudget(Length);
  return ReadName(Message, Offset, Name, Length, 0, Budget ? *Budget : own);
}

// ---------------------------------------------------------------------------------------
// TADnsRecord, TADnsRecordList

TADnsRecord::TADnsRecord() = default;
TADnsRecord::~TADnsRecord() = default;

int TADnsRecord::Decode(const uint8_t* Message, int Offset, int Length, long* Budget) {
  Data.clear();
  long own = NameBudget(Length);
  if (!Budget) Budget = &own;
  int p = Offset + DecodeName(Message, Offset, Name, Length, Budget);
  Type = CodeToType(static_cast<uint16_t>(Read16(Message, p, Length)));
  Class = CodeToClass(static_cast<uint16_t>(Read16(Message, p + 2, Length)));
  TTL =
      static_cast<int32_t>((Read16(Message, p + 4, Length) << 16) | Read16(Message, p + 6, Length));
  const int rdLength = static_cast<int>(Read16(Message, p + 8, Length));
  p += 10;
  const RData d{Message, Length, p, std::min(p + rdLength, Length), Budget};
  if (d.p < d.end) Data = RecordText(Type, d);
  return p + rdLength - Offset;
}

TADnsRecord* TADnsRecordList::Record(int Index) const {
  return Index >= 0 && Index < Count() ? items_[static_cast<size_t>(Index)] : nullptr;
}

void TADnsRecordList::SetRecord(int Index, TADnsRecord* Value) {
  if (Index >= 0 && Index < Count()) items_[static_cast<size_t>(Index)] = Value;
}

TADnsRecord* TADnsRecordList::AddRecord() {
  items_.push_back(new TADnsRecord);
  return items_.back();
}

void TADnsRecordList::FreeRecords() {
  for (TADnsRecord* r : items_) delete r;
  items_.clear();
}

// ---------------------------------------------------------------------------------------
// TADnsResponse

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
  while (pos < Length && remaining > 0) {
    pos += records_.AddRecord()->Decode(Message, pos, Length, &budget);
    --remaining;
  }
  return true;
}
