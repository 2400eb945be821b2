// The DNS component's message formats: the question it sends, the answer it decodes, the
// text of every record type, and answers that lie about their own structure.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "components/lookup/ADnsQuery.h"
#include "dns_build.h"
#include "tests/harness/fuzz.h"

using dnstest::Msg;

namespace {

std::vector<uint8_t> Encode(const TADnsQuestion& q) {
  std::vector<uint8_t> out(q.EncodedLength());
  EXPECT_EQ(q.Encode(out.data(), out.size()), static_cast<int>(out.size()));
  return out;
}

TADnsQuestion Question(const std::string& name, TADnsQueryType type, TADnsClassType cls,
                       bool recursive) {
  TADnsQuestion q;
  q.Name = name;
  q.Type = type;
  q.Class = cls;
  q.RecDesired = recursive;
  return q;
}

}  // namespace

TEST(DnsQuestion, EncodesLabelsTypeAndClass) {
  TADnsQuestion q = Question("abc.defghij.klm", dqtAddress, dctInternet, true);
  std::vector<uint8_t> m = Encode(q);
  ASSERT_EQ(m.size(), 33u);
  EXPECT_EQ(m[0], q.Id >> 8);
  EXPECT_EQ(m[1], q.Id & 0xFF);
  std::vector<uint8_t> rest(m.begin() + 2, m.end());
  std::vector<uint8_t> want = {0x01, 0x00, 0,   1,   0,   0,   0,   0,   0,   0,   3,
                               'a',  'b',  'c', 7,   'd', 'e', 'f', 'g', 'h', 'i', 'j',
                               3,    'k',  'l', 'm', 0,   0,   1,   0,   1};
  EXPECT_EQ(rest, want);
}

TEST(DnsQuestion, TypeClassAndFlagCodes) {
  struct Case {
    TADnsQueryType type;
    TADnsClassType cls;
    bool recursive;
    unsigned flags, typeCode, classCode;
  } cases[] = {
      {dqtAll, dctAny, true, 0x0100, 255, 255},
      {dqtMailRename, dctCsNet, false, 0x0000, 9, 2},
      {dqtX25, dctInternet, true, 0x0100, 19, 1},
      {dqtAtm, dctInternet, true, 0x0100, 34, 1},
      {dqtAndrewFileSystem, dctInternet, true, 0x0100, 18, 1},
      {dtqStartOfAuthority, dctInternet, true, 0x0100, 6, 1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> m = Encode(Question("a", c.type, c.cls, c.recursive));
    ASSERT_EQ(m.size(), 19u);
    EXPECT_EQ((m[2] << 8) | m[3], c.flags);
    EXPECT_EQ((m[15] << 8) | m[16], c.typeCode);
    EXPECT_EQ((m[17] << 8) | m[18], c.classCode);
    EXPECT_EQ(TADnsHeader::CodeToType(static_cast<uint16_t>(c.typeCode)), c.type);
  }
  EXPECT_EQ(TADnsHeader::CodeToType(33), dqtAll);
  EXPECT_EQ(TADnsHeader::CodeToClass(3), dctAny);
  EXPECT_EQ(TADnsHeader::TypeToCode(static_cast<TADnsQueryType>(200)), 255);
}

TEST(DnsQuestion, EmptyNameAndTrailingDot) {
  std::vector<uint8_t> empty = Encode(Question("", dqtAll, dctAny, true));
  ASSERT_EQ(empty.size(), 18u);
  EXPECT_EQ(empty[12], 0);
  EXPECT_EQ(empty[13], 0);
  std::vector<uint8_t> dotted = Encode(Question("ab.", dqtAll, dctAny, true));
  ASSERT_EQ(dotted.size(), 21u);
  std::vector<uint8_t> name(dotted.begin() + 12, dotted.begin() + 17);
  EXPECT_EQ(name, (std::vector<uint8_t>{2, 'a', 'b', 0, 0}));
}

TEST(DnsQuestion, RefusesABufferTooSmall) {
  TADnsQuestion q = Question(std::string(3000, 'x'), dqtAll, dctAny, true);
  std::vector<uint8_t> small(2048, 0xEE);
  EXPECT_EQ(q.Encode(small.data(), small.size()), -1);
  EXPECT_EQ(small[0], 0xEE);  // nothing written
  EXPECT_EQ(q.EncodedLength(), 3018u);
}

TEST(DnsQuestion, InverseQueryCarriesOneRecord) {
  TADnsQuestion q = Question("192.0.2.7", dqtAddress, dctInternet, false);
  q.Inverse = true;
  std::vector<uint8_t> m = Encode(q);
  ASSERT_EQ(m.size(), 12u + 1 + 10 + 4);
  EXPECT_EQ((m[2] << 8) | m[3], 0x0800);
  EXPECT_EQ((m[4] << 8) | m[5], 0);  // QDCOUNT
  EXPECT_EQ((m[6] << 8) | m[7], 1);  // ANCOUNT
  EXPECT_EQ(m[12], 0);               // the root as owner
  EXPECT_EQ((m[21] << 8) | m[22], 4);
  EXPECT_EQ(std::vector<uint8_t>(m.begin() + 23, m.end()), (std::vector<uint8_t>{192, 0, 2, 7}));
}

// The address of an inverse query is read as a socket reads one (platform/core's rule): short
// forms and octal parts as the C library takes them, a blank anywhere makes it a name.
TEST(DnsQuestion, InverseQueryReadsTheAddressAsASocketDoes) {
  struct Row {
    const char* text;
    std::vector<uint8_t> address;  // empty: carried as a name
  } rows[] = {
      {"192.0.2.7", {192, 0, 2, 7}},
      {"127.1", {127, 0, 0, 1}},
      {"010.0.0.1", {8, 0, 0, 1}},
      {"0x7f.0.0.2", {127, 0, 0, 2}},
      {" 192.0.2.7", {}},
      {"192.0.2.7 ", {}},
      {"192.0.2.256", {}},
      {"host.example", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    TADnsQuestion q = Question(r.text, dqtAddress, dctInternet, false);
    q.Inverse = true;
    std::vector<uint8_t> m = Encode(q);
    if (r.address.empty()) {
      EXPECT_NE((m[21] << 8) | m[22], 4);
      continue;
    }
    EXPECT_EQ(m.size(), 12u + 1 + 10 + 4);
    if (m.size() == 12u + 1 + 10 + 4) {
      EXPECT_EQ(std::vector<uint8_t>(m.begin() + 23, m.end()), r.address);
    }
  }
}

TEST(DnsQuestion, IdentifiersAreRandom) {
  std::set<uint16_t> ids;
  for (int i = 0; i < 64; ++i) {
    TADnsQuestion q;
    ids.insert(q.Id);
  }
  // 64 draws from 65536 values: a handful of collisions at most, never a fixed or tiny range.
  EXPECT_GT(ids.size(), 56u);
  EXPECT_GT(*ids.rbegin(), 127);
}

// ---------------------------------------------------------------------------------------

namespace {

// Header, question "example.test" A IN at offset 12 (name at 12, 14 bytes).
Msg Answer(unsigned id, unsigned flags, unsigned an, unsigned ns, unsigned ar) {
  Msg m;
  m.header(id, flags, 1, an, ns, ar).name("example.test").u16(1).u16(1);
  return m;
}

const TADnsRecord* Only(const TADnsResponse& r) {
  EXPECT_EQ(r.Records().Count(), 1);
  return r.Records().Record(0);
}

std::string DataOf(Msg m) {
  TADnsResponse r;
  EXPECT_TRUE(r.Decode(0x1234, m.b.data(), m.size()));
  const TADnsRecord* rec = Only(r);
  return rec ? rec->Data : "<none>";
}

}  // namespace

TEST(DnsResponse, HeaderQuestionAndSectionsInOrder) {
  Msg m = Answer(0x1234, 0x8180, 2, 0, 1);
  m.u16(0xC00C).rr(1, 3600, 4).bytes({192, 0, 2, 1});
  m.name("mx", 12).rr(15, 60, 2 + 7).u16(10).name("mail", 12);
  m.name("extra.test").rr(1, 5, 4).bytes({10, 0, 0, 1});
  m.bytes({0xDE, 0xAD, 0xBE, 0xEF});  // trailing bytes after the counted records
  TADnsResponse r;
  ASSERT_TRUE(r.Decode(0x1234, m.b.data(), m.size()));
  EXPECT_TRUE(r.Answer);
  EXPECT_TRUE(r.RecDesired);
  EXPECT_TRUE(r.RecAvail);
  EXPECT_FALSE(r.AuthAnswer);
  EXPECT_FALSE(r.Truncation);
  EXPECT_FALSE(r.Inverse);
  EXPECT_EQ(r.ResponseCode, drcNoError);
  EXPECT_EQ(r.NumQuestions, 1);
  EXPECT_EQ(r.NumAnswers, 2);
  EXPECT_EQ(r.NumAdditionals, 1);
  EXPECT_EQ(r.Name, "example.test");
  EXPECT_EQ(r.Type, dqtAddress);
  EXPECT_EQ(r.Class, dctInternet);
  ASSERT_EQ(r.Records().Count(), 3);
  const TADnsRecord* a = r.Records().Record(0);
  EXPECT_EQ(a->Name, "example.test");  // compressed owner: the question's name
  EXPECT_EQ(a->Data, "192.0.2.1");
  EXPECT_EQ(a->TTL, 3600);
  EXPECT_EQ(a->Type, dqtAddress);
  const TADnsRecord* mx = r.Records().Record(1);
  EXPECT_EQ(mx->Name, "mx.example.test");  // labels, then the pointed-to name
  EXPECT_EQ(mx->Data, "mail.example.test\r\n10");
  EXPECT_EQ(r.Records().Record(2)->Name, "extra.test");
  EXPECT_EQ(r.Records().Record(3), nullptr);
  EXPECT_EQ(r.Records().Record(-1), nullptr);

  Msg nx = Answer(0x1234, 0x8183, 0, 0, 0);
  ASSERT_TRUE(r.Decode(0x1234, nx.b.data(), nx.size()));
  EXPECT_EQ(r.ResponseCode, drcNameError);
  EXPECT_EQ(r.Records().Count(), 0);  // the previous records are gone

  Msg rcode9 = Answer(0x1234, 0x8189, 0, 0, 0);
  ASSERT_TRUE(r.Decode(0x1234, rcode9.b.data(), rcode9.size()));
  EXPECT_EQ(static_cast<int>(r.ResponseCode), 9);
}

TEST(DnsResponse, WrongIdentifierChangesOnlyId) {
  Msg good = Answer(0x1234, 0x8180, 1, 0, 0);
  good.u16(0xC00C).rr(1, 1, 4).bytes({1, 2, 3, 4});
  TADnsResponse r;
  ASSERT_TRUE(r.Decode(0x1234, good.b.data(), good.size()));
  Msg other = Answer(0x4321, 0x8183, 0, 0, 0);
  EXPECT_FALSE(r.Decode(0x1234, other.b.data(), other.size()));
  EXPECT_EQ(r.Id, 0x4321);
  EXPECT_EQ(r.ResponseCode, drcNoError);
  EXPECT_EQ(r.Records().Count(), 1);
  EXPECT_EQ(r.Records().Record(0)->Data, "1.2.3.4");
}

TEST(DnsResponse, RecordTexts) {
  struct Case {
    const char* what;
    Msg (*build)();
    const char* data;
  };
  static const Case cases[] = {
      {"SOA",
       [] {
         Msg m = Answer(0x1234, 0x8180, 1, 0, 0);
         Msg rd;
         rd.name("ns", 12)
             .name("hostmaster", 12)
             .u32(2026121201)
             .u32(3600)
             .u32(600)
             .u32(86400)
             .u32(300);
         m.u16(0xC00C).rr(6, 1, static_cast<unsigned>(rd.size()));
         m.b.insert(m.b.end(), rd.b.begin(), rd.b.end());
         return m;
       },
       "ns.example.test\r\nhostmaster.example.test\r\n2026121201\r\n3600\r\n600\r\n86400\r\n300"},
      {"WKS",
       [] {
         Msg m = Answer(0x1234, 0x8180, 1, 0, 0);
         return m.u16(0xC00C).rr(11, 1, 8).bytes({10, 1, 2, 3, 6, 0x40, 0x00, 0x14});
       },
       "10.1.2.3\r\nTCP\r\n1, 21, 19"},
      {"AAAA",
       [] {
         Msg m = Answer(0x1234, 0x8180, 1, 0, 0);
         return m.u16(0xC00C).rr(28, 1, 16).bytes(
             {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
       },
       "2001:0DB8:0000:0000:0000:0000:0000:0001"},
      {"HINFO",
       [] {
         Msg m = Answer(0x1234, 0x8180, 1, 0, 0);
         return m.u16(0xC00C).rr(13, 1, 9).u8(3).raw("x86").u8(4).raw("UNIX");
       },
       "x86\r\nUNIX\r\n"},
      {"TXT shows its first string",
       [] {
         Msg m = Answer(0x1234, 0x8180, 1, 0, 0);
         return m.u16(0xC00C).rr(16, 1, 10).u8(5).raw("hello").u8(3).raw("bye");
       },
       "hello"},
      {"AFSDB",
       [] {
         Msg m = Answer(0x1234, 0x8180, 1, 0, 0);
         return m.u16(0xC00C).rr(18, 1, 4).u16(1).u16(0xC00C);
       },
       "AFS\r\nexample.test"},
      {"ATMA E.164",
       [] {
         Msg m = Answer(0x1234, 0x8180, 1, 0, 0);
         return m.u16(0xC00C).rr(34, 1, 6).u8(1).raw("12345");
       },
       "E164\r\n12345"},
      {"ATMA NSAP",
       [] {
         Msg m = Answer(0x1234, 0x8180, 1, 0, 0);
         m.u16(0xC00C).rr(34, 1, 21).u8(2);
         for (unsigned i = 0; i < 20; ++i) m.u8(i * 13);
         return m;
       },
       "NSAP\r\n000D1A2734414E5B6875828F9CA9B6C3D0DDEAF7"},
      {"LOC",
       [] {
         Msg m = Answer(0x1234, 0x8180, 1, 0, 0);
         // 52 22 23.000 N 4 53 32.000 E -2.00m 1m 10000m 10m (RFC 1876's example)
         return m.u16(0xC00C)
             .rr(29, 1, 16)
             .bytes({0, 0x12, 0x16, 0x13})
             .u32(0x8b3cf018)
             .u32(0x810cbce0)
             .u32(9999800);
       },
       "0\r\n52.37306\r\n4.89222\r\n-2\r\n100\r\n1000000\r\n1000"},
      {"type 33 as hexadecimal, at most 32 bytes",
       [] {
         Msg m = Answer(0x1234, 0x8180, 1, 0, 0);
         m.u16(0xC00C).rr(33, 1, 40);
         for (unsigned i = 0; i < 40; ++i) m.u8(i);
         return m;
       },
       "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B "
       "1C 1D 1E 1F "},
      {"RP",
       [] {
         Msg m = Answer(0x1234, 0x8180, 1, 0, 0);
         return m.u16(0xC00C).rr(17, 1, 6).name("me", 12).u16(0xC00C);
       },
       "me.example.test\r\nexample.test"},
      {"GPOS",
       [] {
         Msg m = Answer(0x1234, 0x8180, 1, 0, 0);
         return m.u16(0xC00C).rr(27, 1, 11).u8(3).raw("1.5").u8(3).raw("2.5").u8(2).raw("10");
       },
       "1.5\r\n2.5\r\n10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DataOf(c.build()), c.data);
  }
}

// Answers whose structure lies: each must decode without reading outside the datagram (the
// sanitizers watch) and give the text named here.
TEST(DnsResponse, MalformedAnswers) {
  struct Case {
    const char* what;
    Msg (*build)();
    int records;
    const char* name;  // of the first record, or the question when no record
  };
  static const Case cases[] = {
      {"pointer to itself",
       [] { return Answer(0x1234, 0x8180, 1, 0, 0).u16(0xC000 | 30).rr(1, 1, 4).u32(0); }, 1, ""},
      {"two pointers to each other",
       [] {
         // The question's name points at the record's owner, which points back at it.
         Msg m;
         m.header(0x1234, 0x8180, 1, 1, 0, 0).u16(0xC012).u16(1).u16(1);
         return m.u16(0xC00C).rr(1, 1, 4).u32(0);
       },
       1, ""},
      {"labels then a pointer back to themselves",
       [] {
         Msg m = Answer(0x1234, 0x8180, 1, 0, 0);
         return m.name("abc", 30).rr(1, 1, 4).u32(0);  // the record's labels start at 30
       },
       1, "abc."},
      {"pointer beyond the message",
       [] { return Answer(0x1234, 0x8180, 1, 0, 0).u16(0xFFFF).rr(1, 1, 4).u32(0); }, 1, ""},
      {"pointer cut after its first byte", [] { return Answer(0x1234, 0x8180, 1, 0, 0).u8(0xC0); },
       1, ""},
      {"label longer than the message",
       [] { return Answer(0x1234, 0x8180, 1, 0, 0).u8(60).raw("short"); }, 1, "short"},
      {"question name running off the end",
       [] {
         Msg m;
         m.header(0x1234, 0x8180, 1, 5, 0, 0).u8(10).raw("abc");
         return m;
       },
       0, "abc"},
      {"RDLENGTH past the end",
       [] { return Answer(0x1234, 0x8180, 3, 0, 0).u16(0xC00C).rr(1, 1, 60000).u8(7); }, 1,
       "example.test"},
      {"record cut inside its fixed fields",
       [] { return Answer(0x1234, 0x8180, 1, 0, 0).u16(0xC00C).u16(1).u8(0); }, 1, "example.test"},
      {"counts far beyond the records",
       [] {
         return Answer(0x1234, 0x8180, 65535, 65535, 65535)
             .u16(0xC00C)
             .rr(1, 1, 4)
             .bytes({1, 2, 3, 4});
       },
       1, "example.test"},
      {"header only", [] { return Msg().header(0x1234, 0x8180, 1, 1, 0, 0); }, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Msg m = c.build();
    TADnsResponse r;
    ASSERT_TRUE(r.Decode(0x1234, m.b.data(), m.size()));
    EXPECT_EQ(r.Records().Count(), c.records);
    if (c.records > 0)
      EXPECT_EQ(r.Records().Record(0)->Name, c.name);
    else
      EXPECT_EQ(r.Name, c.name);
  }
}

TEST(DnsResponse, ShortRecordDataGivesEmptyTexts) {
  // Each type given less data than it needs: nothing is read beyond the record's data.
  const unsigned types[] = {1, 6, 11, 15, 18, 21, 28, 29, 34};
  for (unsigned type : types) {
    SCOPED_TRACE(type);
    Msg m = Answer(0x1234, 0x8180, 2, 0, 0);
    m.u16(0xC00C).rr(type, 1, 1).u8(2);
    m.u16(0xC00C).rr(1, 1, 4).bytes({9, 9, 9, 9});  // the next record is still read right
    TADnsResponse r;
    ASSERT_TRUE(r.Decode(0x1234, m.b.data(), m.size()));
    ASSERT_EQ(r.Records().Count(), 2);
    EXPECT_EQ(r.Records().Record(0)->Data, "");
    EXPECT_EQ(r.Records().Record(1)->Data, "9.9.9.9");
  }
  EXPECT_EQ(DataOf(Answer(0x1234, 0x8180, 1, 0, 0).u16(0xC00C).rr(16, 1, 3).u8(200).raw("ab")),
            "ab");  // a string cut at the end of its record
}

TEST(DnsResponse, ShortMessagesAreNoAnswer) {
  TADnsResponse r;
  uint8_t bytes[12] = {0x12, 0x34};
  for (int n = 0; n < 12; ++n) EXPECT_FALSE(r.Decode(0x1234, bytes, n)) << n;
  EXPECT_FALSE(r.Decode(0x1234, nullptr, 0));
}

TEST(DnsResponse, MutatedAnswersNeverReadOutside) {
  Msg base = Answer(0x1234, 0x8180, 3, 1, 1);
  base.u16(0xC00C).rr(1, 1, 4).bytes({192, 0, 2, 1});
  base.name("mx", 12).rr(15, 1, 9).u16(10).name("mail", 12);
  Msg soa;
  soa.name("ns", 12).name("h", 12).u32(1).u32(2).u32(3).u32(4).u32(5);
  base.u16(0xC00C).rr(6, 1, static_cast<unsigned>(soa.size()));
  base.b.insert(base.b.end(), soa.b.begin(), soa.b.end());
  base.u16(0xC00C).rr(29, 1, 16).bytes({0, 0x12, 0x16, 0x13}).u32(1).u32(2).u32(3);
  base.u16(0xC00C).rr(11, 1, 7).bytes({1, 2, 3, 4, 17, 0xFF, 0xFF});
  std::mt19937 rng(20261212);
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> m = base.b;
    const int flips = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < flips; ++i) m[2 + rng() % (m.size() - 2)] = static_cast<uint8_t>(rng());
    // Exact-size heap copies, so the address sanitizer sees a read one past the end.
    const size_t cut = 12 + rng() % (m.size() - 11);
    std::vector<uint8_t> exact(m.begin(), m.begin() + static_cast<long>(cut));
    TADnsResponse r;
    ASSERT_TRUE(r.Decode(0x1234, exact.data(), static_cast<int>(exact.size())));
    for (int i = 0; i < r.Records().Count(); ++i)
      ASSERT_LE(r.Records().Record(i)->Name.size(), 1024u);
  }
}

TEST(DnsResponse, NamesCostInProportionToTheMessage) {
  // 60 KB each: names written in full, every name a pointer into one long run of labels
  // (that one took seconds of processor time when each pointer walked the whole run), and
  // names that are chains of pointers as deep as they are followed (each hop's text was
  // copied into the hop before it: 2.7 times the time of plain names, 4 times at 10n).
  const std::string label(63, 'a');
  const struct {
    const char* what;
    Msg message;
    std::string firstName, firstData;  // the first record's ("": a name of the label run)
    size_t boundBytes;                 // the input whose bound the ten decodes keep
  } shapes[] = {
      {"plain names", dnstest::PlainAnswer(0x1234, 60000), "www.example.test", "192.0.2.1", 4096},
      {"pointers into a long label run", dnstest::LabelRunAnswer(0x1234, 60000), "", "", 4096},
      // Each name is 32 hops of 64 bytes, as deep as pointers are followed: the ten decodes take
      // about 1.3 s under ASan, 7.9 s with the text copied at every hop; the bound of five times
      // the message (2.5 s) lies between them with room on either side for a loaded machine.
      {"chains of pointers", dnstest::PointerChainAnswer(0x1234, 60000), "a", label + ".a",
       5 * 60000}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.what);
    const Msg& m = shape.message;
    TADnsResponse r;
    // A few walks of the message are well inside the bound of a 4 KB input.
    kvtest::ExpectBoundedWork(shape.what, shape.boundBytes, [&] {
      for (int round = 0; round < 10; ++round) ASSERT_TRUE(r.Decode(0x1234, m.b.data(), m.size()));
    });
    // Every record is still found where it lies, and the first ones keep their names.
    ASSERT_EQ(r.Records().Count(), r.NumAnswers);
    EXPECT_GT(r.Records().Count(), 700);
    const TADnsRecord* first = r.Records().Record(0);
    const TADnsRecord* last = r.Records().Record(r.Records().Count() - 1);
    if (shape.firstName.empty()) {
      EXPECT_EQ(first->Name.substr(0, 6), "a.a.a.");
      EXPECT_EQ(first->Name.size(), 1024u) << "cut at the longest text kept";
      EXPECT_EQ(first->Data, first->Name);
    } else {
      EXPECT_EQ(first->Name, shape.firstName);
      EXPECT_EQ(first->Data, shape.firstData);
    }
    if (shape.firstName == "a") {
      // A name deep in the chain: 32 hops of 64 bytes, cut at the longest text kept.
      EXPECT_EQ(last->Data.size(), 1024u);
      EXPECT_EQ(last->Data.substr(0, 64), std::string(63, last->Data[0]) + ".");
    } else if (!shape.firstName.empty()) {
      EXPECT_EQ(last->Name, "www.example.test");
      EXPECT_EQ(last->Data, "192.0.2.1");
    }
    EXPECT_EQ(last->Type, first->Type);
  }
}

TEST(DnsRecordList, IndexedAccessAndFree) {
  TADnsRecordList list;
  TADnsRecord* a = list.AddRecord();
  TADnsRecord* b = list.AddRecord();
  EXPECT_EQ(list.Count(), 2);
  list.SetRecord(5, a);  // ignored
  list.SetRecord(1, a);  // replaced, b not freed
  EXPECT_EQ(list.Record(1), a);
  list.SetRecord(1, b);
  list.FreeRecords();
  EXPECT_EQ(list.Count(), 0);
}
