// The records of a DNS answer and the text of each record type. A datagram is whatever the network
// delivered: every read is checked against the message length, and a record's fixed fields against
// its own data length.
#include "components/lookup/ADnsRecord.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "components/lookup/detail/DnsWire.h"
#include "components/lookup/detail/RData.h"

using dnswire::NameBudget;
using dnswire::RData;
using dnswire::Read16;

namespace {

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

}  // namespace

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
