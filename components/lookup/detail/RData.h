#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "components/lookup/ADnsHeader.h"

namespace dnswire {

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
    int n = TADnsHeader::DecodeName(m, at, out, length, budget);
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

}  // namespace dnswire
