// The DNS response decoder and the whois splitter under generated and mutated input, with
// time and heap per input bounded.
#include <gtest/gtest.h>

#include "tests/components/lookup/dns_build.h"
#include "tests/harness/fuzz.h"

int FuzzDnsResponse(const uint8_t* data, size_t size);
int FuzzWhoisSplit(const uint8_t* data, size_t size);

namespace {

using dnstest::Msg;
using kvtest::FuzzText;

TEST(LookupFuzz, DnsResponses) {
  Msg a;  // an A answer with a compressed owner name
  a.header(0x1234, 0x8180, 1, 1, 0, 0).name("www.example.test").u16(1).u16(1);
  a.name("", 12).rr(1, 300, 4).bytes({192, 0, 2, 1});
  Msg mx;  // MX and TXT answers, and an authority record
  mx.header(7, 0x8180, 1, 2, 1, 0).name("example.test").u16(15).u16(1);
  mx.name("", 12).rr(15, 60, 9).u16(10).name("mx", 12);
  mx.name("", 12).rr(16, 60, 6).u8(5).raw("hello");
  mx.name("", 12).rr(6, 60, 22).name("ns", 12).name("h", 12).u32(1).u32(2).u32(3).u32(4).u8(0);
  Msg loop;  // a pointer to itself
  loop.header(9, 0x8180, 1, 1, 0, 0).u16(0xC00C).u16(1).u16(1).u16(0xC00C).rr(1, 1, 4).u32(0);
  Msg zeros;  // thousands of records counted, each a root name and zero fields
  zeros.header(0x0100, 0, 0, 0xF7F9, 0xEC04, 0).b.resize(239);
  // Names that all point into one long run of labels.
  const Msg run = dnstest::LabelRunAnswer(0x1234, 16000);
  kvtest::RunFuzzTarget(FuzzDnsResponse,
                        {a.b, mx.b, loop.b, zeros.b, kvtest::FuzzBytes(12, 0), run.b},
                        {std::string("\xc0\x0c", 2), std::string("\x03www", 4),
                         std::string("\x00\x01\x00\x01", 4), std::string("\x3f", 1)},
                        30000, 53);
}

TEST(LookupFuzz, WhoisPieces) {
  kvtest::RunFuzzTarget(FuzzWhoisSplit,
                        {FuzzText("\x10\x00Domain: example.test\r\nRegistrar: x\r\n\r\nlast"),
                         FuzzText("\xff\xff\n\n\n"), FuzzText("a\nb\r\nc\r\r\n"),
                         kvtest::FuzzBytes(4096, 0)},  // a stream of zero bytes
                        {"\r\n", "\n", "\r", "x", std::string(1, '\0')}, 20000, 43);
}

}  // namespace
