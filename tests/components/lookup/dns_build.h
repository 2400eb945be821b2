#pragma once
// Builds DNS messages byte by byte for the decoder tests and the crafted server.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace dnstest {

struct Msg {
  std::vector<uint8_t> b;

  Msg& u8(unsigned v) {
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Msg& u16(unsigned v) { return u8(v >> 8).u8(v & 0xFF); }
  Msg& u32(uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
  Msg& bytes(std::initializer_list<unsigned> l) {
    for (unsigned v : l) u8(v);
    return *this;
  }
  Msg& raw(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // Labels of a dotted name, ended by the root unless pointer >= 0 follows instead.
  Msg& name(const std::string& dotted, int pointer = -1) {
    size_t start = 0;
    while (start < dotted.size()) {
      size_t dot = dotted.find('.', start);
      if (dot == std::string::npos) dot = dotted.size();
      u8(static_cast<unsigned>(dot - start)).raw(dotted.substr(start, dot - start));
      start = dot + 1;
    }
    if (pointer >= 0) return u16(0xC000 | static_cast<unsigned>(pointer));
    return u8(0);
  }
  Msg& header(unsigned id, unsigned flags, unsigned qd, unsigned an, unsigned ns, unsigned ar) {
    return u16(id).u16(flags).u16(qd).u16(an).u16(ns).u16(ar);
  }
  // A record header after its owner name: type, class IN, TTL, and RDLENGTH.
  Msg& rr(unsigned type, uint32_t ttl, unsigned rdlength) {
    return u16(type).u16(1).u32(ttl).u16(rdlength);
  }
  int size() const { return static_cast<int>(b.size()); }
};

// An answer of about `size` bytes whose records carry their names in full (A records).
inline Msg PlainAnswer(unsigned id, size_t size) {
  Msg m;
  const size_t record = 18 + 10 + 4;  // "www.example.test" in labels, the fields, an address
  const size_t count = size > 40 ? (size - 30) / record : 0;
  m.header(id, 0x8180, 1, static_cast<unsigned>(std::min<size_t>(count, 0xFFFF)), 0, 0);
  m.name("example.test").u16(1).u16(1);
  for (size_t i = 0; i < count; ++i) m.name("www.example.test").rr(1, 60, 4).u32(0xC0000201);
  return m;
}

// An answer of about `size` bytes whose question is one long run of one-letter labels, and
// whose records (CNAMEs) point into that run for their owner and their data: every pointer
// points backwards, yet each name walks the whole run.
inline Msg LabelRunAnswer(unsigned id, size_t size) {
  Msg m;
  const size_t run = size / 2 / 2, record = 2 + 10 + 2;
  const size_t count = size / 2 / record;
  m.header(id, 0x8180, 1, static_cast<unsigned>(std::min<size_t>(count, 0xFFFF)), 0, 0);
  for (size_t i = 0; i < run; ++i) m.u8(1).u8('a');
  m.u8(0).u16(5).u16(1);
  for (size_t i = 0; i < count; ++i) m.u16(0xC00C).rr(5, 60, 2).u16(0xC00C);
  return m;
}

// An answer of about `size` bytes whose names are chains of compression pointers: each
// record's data is a label of 63 bytes and a pointer to the name of the record before it,
// and its owner a pointer to that name too, so that every name is a chain of pointers as
// deep as the decoder follows, each hop leading to another 64 bytes of labels.
inline Msg PointerChainAnswer(unsigned id, size_t size) {
  Msg m;
  const size_t record = 2 + 10 + 1 + 63 + 2;
  const size_t count = size > 40 ? (size - 17) / record : 0;
  m.header(id, 0x8180, 1, static_cast<unsigned>(std::min<size_t>(count, 0xFFFF)), 0, 0);
  m.name("a").u16(5).u16(1);
  unsigned previous = 12;  // the name each record points at: the question's at first
  for (size_t i = 0; i < count; ++i) {
    m.u16(0xC000 | previous).rr(5, 60, 1 + 63 + 2);
    const size_t at = m.b.size();
    m.u8(63).raw(std::string(63, char('a' + i % 26))).u16(0xC000 | previous);
    // A pointer reaches the first 16 KB: later names point at the last one that lies there.
    if (at < 0x3FFF) previous = static_cast<unsigned>(at);
  }
  return m;
}

}  // namespace dnstest
