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

// The protocol numbers a WKS record may name, and their names.
struct ProtocolEntry {
  uint32_t number;
  const char* name;
};
constexpr ProtocolEntry kProtocols[] = {
    {0, "IP"},   {1, "ICMP"}, {3, "GGP"},      {6, "TCP"},  {8, "EGP"},  {12, "PUP"},
    {17, "UDP"}, {20, "HMP"}, {22, "XNS-IDP"}, {27, "RDP"}, {66, "RVD"},
};

const char* ProtocolName(uint32_t number) {
  for (const ProtocolEntry& e : kProtocols)
    if (e.number == number) return e.name;
  return "";
}

const std::string CRLF = "\r\n";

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

// The text of each record type, from the record's data d (its first byte at d.p). A record
// too short for its fixed fields reads as empty.

std::string AddressText(const RData& d) {
  return d.Has(d.p, 4) ? d.Address(d.p) : std::string();
}

std::string NameText(const RData& d) {
  std::string a;
  d.Name(d.p, a);
  return a;
}

std::string AuthorityText(const RData& d) {
  std::string a, b;
  int used = 0, used2 = 0;
  if (!d.Name(d.p, a, &used) || !d.Name(d.p + used, b, &used2)) return {};
  const int q = d.p + used + used2;
  if (!d.Has(q, 20)) return {};
  std::string s = a + CRLF + b;
  for (int i = 0; i < 5; ++i) s += CRLF + Dec(d.U32(q + 4 * i));
  return s;
}

// The address, the protocol and the ports of the bit map, each bit a port.
std::string ServiceText(const RData& d) {
  const int p = d.p;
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

std::string HostInfoText(const RData& d) {
  int next = d.p;
  const std::string a = d.String(d.p, &next);
  const std::string b = d.String(next);
  return a + CRLF + b + CRLF;
}

// Two names, the second read only where the first is (MINFO, RP).
std::string TwoNamesText(const RData& d) {
  std::string a, b;
  int used = 0;
  if (!d.Name(d.p, a, &used)) return {};
  d.Name(d.p + used, b);
  return a + CRLF + b;
}

// A preference and a name (MX, RT).
std::string PreferenceText(const RData& d) {
  std::string a;
  if (!d.Has(d.p, 2) || !d.Name(d.p + 2, a)) return {};
  return a + CRLF + Dec(d.U16(d.p));
}

std::string StringText(const RData& d) {
  return d.String(d.p);
}

std::string GeoPosText(const RData& d) {
  int n1 = d.p, n2 = d.p;
  const std::string lon = d.String(d.p, &n1);
  const std::string lat = d.String(n1, &n2);
  const std::string alt = d.String(n2);
  return lon + CRLF + lat + CRLF + alt;
}

std::string LocationText(const RData& d) {
  const int p = d.p;
  if (!d.Has(p, 16)) return {};
  const int64_t alt = static_cast<int64_t>(static_cast<int32_t>(d.U32(p + 12))) / 100 - 100000;
  return Dec(d.U8(p)) + CRLF + LocDegrees(d.U32(p + 4)) + CRLF + LocDegrees(d.U32(p + 8)) + CRLF +
         std::to_string(alt) + CRLF + Dec(LocSize(d.U8(p + 1))) + CRLF + Dec(LocSize(d.U8(p + 2))) +
         CRLF + Dec(LocSize(d.U8(p + 3)));
}

std::string IpV6Text(const RData& d) {
  if (!d.Has(d.p, 16)) return {};
  std::string s;
  for (int i = 0; i < 8; ++i) {
    char g[8];
    std::snprintf(g, sizeof g, "%.4X", d.U16(d.p + 2 * i));
    if (i) s += ':';
    s += g;
  }
  return s;
}

// An E.164 number as its digits, an NSAP address in hexadecimal; another format is empty.
std::string AtmText(const RData& d) {
  const int p = d.p;
  if (!d.Has(p, 1)) return {};
  const uint32_t format = d.U8(p);
  if (format == 1) {
    const int n = std::min(d.end - (p + 1), 16);
    return "E164\r\n" + std::string(reinterpret_cast<const char*>(d.m + p + 1),
                                    static_cast<size_t>(std::max(n, 0)));
  }
  if (format != 2 || !d.Has(p + 1, 20)) return {};
  std::string s = "NSAP\r\n";
  for (int i = 0; i < 20; ++i) {
    char h[4];
    std::snprintf(h, sizeof h, "%02X", d.U8(p + 1 + i));
    s += h;
  }
  return s;
}

std::string AndrewFileSystemText(const RData& d) {
  if (!d.Has(d.p, 2)) return {};
  const uint32_t sub = d.U16(d.p);
  std::string a;
  d.Name(d.p + 2, a);
  return (sub == 1 ? "AFS" : sub == 2 ? "DCE" : Dec(sub)) + CRLF + a;
}

// A type without a text of its own: its first 32 bytes in hexadecimal.
std::string HexText(const RData& d) {
  std::string s;
  for (int i = 0; i < 32 && d.p + i < d.end; ++i) {
    char h[4];
    std::snprintf(h, sizeof h, "%02X ", d.U8(d.p + i));
    s += h;
  }
  return s;
}

struct RecordFormat {
  TADnsQueryType type;
  std::string (*text)(const RData&);
};
constexpr RecordFormat kRecordFormats[] = {
    {dqtAddress, AddressText},
    {dqtNameServer, NameText},
    {dqtMailDestination, NameText},
    {dqtMailForwarder, NameText},
    {dqtCanonical, NameText},
    {dqtMailbox, NameText},
    {dqtMailgroup, NameText},
    {dqtMailRename, NameText},
    {dqtPointer, NameText},
    {dtqStartOfAuthority, AuthorityText},
    {dqtWellKnownService, ServiceText},
    {dqtHostInfo, HostInfoText},
    {dqtMailboxInfo, TwoNamesText},
    {dqtPersons, TwoNamesText},
    {dqtMailExchange, PreferenceText},
    {dqtRoute, PreferenceText},
    {dqtText, StringText},
    {dqtX25, StringText},
    {dqtIsdn, StringText},
    {dqtGeoPos, GeoPosText},
    {dqtLocation, LocationText},
    {dqtIpV6, IpV6Text},
    {dqtAtm, AtmText},
    {dqtAndrewFileSystem, AndrewFileSystemText},
};

std::string RecordText(TADnsQueryType type, const RData& d) {
  for (const RecordFormat& f : kRecordFormats)
    if (f.type == type) return f.text(d);
  return HexText(d);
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
