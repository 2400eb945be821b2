// The stored status of the last synchronization: its 248-byte record, byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "settings/AKelvaneClockStatus.h"
#include "settings/AKelvaneSettings.h"
#include "tests/harness/harness.h"

using platform::Hive;
using platform::Registry;

namespace {

// Made independently of the code under test:
//   struct.pack("<200s20siiidB7x", b"ntp1.example.org", b"192.0.2.123", 3, 2, -1234,
//               45291.520833333336, 1)
std::vector<uint8_t> goldenRecord() {
  // Reads the whole file as raw bytes. A missing file gives an empty vector, which the 248-byte
  // size check in each test then rejects.
  std::ifstream f(kvtest::sourceDir() + "/tests/settings/data/clockstatus-golden.bin",
                  std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// These values mirror the struct.pack arguments above, so piDaytimeTcp must be stored as 3. The
// layout is host 0..199, address 200..219, Mode 220, Leap 224, Diff 228, DateTime 232, Sync byte
// 240, padding 241..247.
TAKelvaneClockStatus goldenStatus() {
  TAKelvaneClockStatus s;
  s.Host = "ntp1.example.org";
  s.Addr = "192.0.2.123";
  s.Mode = piDaytimeTcp;
  s.Leap = 2;
  s.Diff = -1234;
  s.DateTime = 45291.520833333336;
  s.Sync = true;
  return s;
}

// Reads the stored bytes directly rather than through ReadStatus, so the tests compare the record
// itself.
std::vector<uint8_t> storedRecord() {
  Registry reg(Hive::LocalMachine);
  EXPECT_TRUE(reg.openKeyReadOnly(SettingsKey));
  return reg.readBinary("ClockStatus");
}

// Writes raw bytes under ClockStatus and creates the key if needed. Any byte count is accepted, so
// short or long values can be planted.
void storeRecord(const void* data, int size) {
  Registry reg(Hive::LocalMachine);
  ASSERT_TRUE(reg.openKey(SettingsKey, true));
  reg.writeBinary("ClockStatus", data, size);
}

// DateTime is compared bit for bit, so a round trip must give exactly the same double, with no
// tolerance.
bool sameStatus(const TAKelvaneClockStatus& a, const TAKelvaneClockStatus& b) {
  return a.Host == b.Host && a.Addr == b.Addr && a.Mode == b.Mode && a.Leap == b.Leap &&
         a.Diff == b.Diff && a.Sync == b.Sync &&
         std::memcmp(&a.DateTime, &b.DateTime, sizeof(double)) == 0;
}

TEST(ClockStatus, GoldenRecordIsWrittenByteForByte) {
  kvtest::Stage stage;
  const std::vector<uint8_t> golden = goldenRecord();
  ASSERT_EQ(golden.size(), 248u);
  EXPECT_TRUE(goldenStatus().WriteStatus());  // creates the key
  EXPECT_EQ(storedRecord(), golden);
}

TEST(ClockStatus, GoldenRecordIsReadBackAndRewrittenUnchanged) {
  kvtest::Stage stage;
  const std::vector<uint8_t> golden = goldenRecord();
  ASSERT_EQ(golden.size(), 248u);
  storeRecord(golden.data(), static_cast<int>(golden.size()));
  TAKelvaneClockStatus s;
  s.ReadStatus();
  EXPECT_TRUE(sameStatus(s, goldenStatus()));
  // The key is deleted before the rewrite, so the bytes compared afterwards can only come from the
  // object's fields.
  Registry(Hive::LocalMachine).deleteKey(SettingsKey);
  EXPECT_TRUE(s.WriteStatus());
  EXPECT_EQ(storedRecord(), golden);
}

TEST(ClockStatus, FieldsSurviveTheRoundTrip) {
  struct Case {
    const char* what;
    std::string host, addr;
    int32_t diff;
    std::string wantHost, wantAddr;
  };
  // The host field is 200 bytes with its terminator at offset 199, so 199 characters is the most a
  // host can hold.
  const std::string host199(199, 'h'), addr15 = "203.000.113.255";
  // 198 ASCII bytes and a two-byte character: cutting at 199 would split it.
  const std::string hostUtf8 = std::string(198, 'x') + "\xC3\xA9";
  // The over-long address is 24 characters and keeps 19, since 219 holds the zero. The last case
  // is 17 digits plus a 3-byte character, which is 20 bytes. Only 19 fit, so the whole character
  // goes and 17 remain.
  const Case cases[] = {
      {"longest texts that fit", host199, addr15, 0, host199, addr15},
      {"negative difference", "a.example", "192.0.2.1", -86'400'000, "a.example", "192.0.2.1"},
      {"largest difference", "a.example", "192.0.2.1", std::numeric_limits<int32_t>::max(),
       "a.example", "192.0.2.1"},
      {"over-long texts are cut and stay terminated", std::string(250, 'h'),
       "fe80:0000:0000:0000:0001", 5, host199, "fe80:0000:0000:0000"},
      {"a cut never splits a character", hostUtf8, "x", 5, std::string(198, 'x'), "x"},
      {"a three-byte character at the edge of the address", "h",
       std::string(17, '1') + "\xE2\x82\xAC", 1, "h", std::string(17, '1')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TAKelvaneClockStatus s;
    s.Host = c.host;
    s.Addr = c.addr;
    s.Diff = c.diff;
    ClockStatusRecord record = s.ToRecord();
    // Bytes 199 and 219 are the last bytes of the host and address fields, so they stay zero
    // however long the input was.
    EXPECT_EQ(record[199], 0);
    EXPECT_EQ(record[219], 0);
    TAKelvaneClockStatus back;
    back.FromRecord(record);
    EXPECT_EQ(back.Host, c.wantHost);
    EXPECT_EQ(back.Addr, c.wantAddr);
    EXPECT_EQ(back.Diff, c.diff);
  }
}

TEST(ClockStatus, OnlyBitZeroOfTheFlagsByteIsSync) {
  // 0xFE has every bit set except bit zero and reads as not synchronized. 0x01 has only bit zero
  // and reads as synchronized.
  const std::pair<uint8_t, bool> cases[] = {{0xFF, true}, {0xFE, false}, {0x01, true}, {0, false}};
  for (auto [byte, sync] : cases) {
    ClockStatusRecord record{};
    record[240] = byte;
    TAKelvaneClockStatus s;
    s.FromRecord(record);
    EXPECT_EQ(s.Sync, sync) << int(byte);
  }
  TAKelvaneClockStatus s;
  s.Sync = true;
  ClockStatusRecord record = s.ToRecord();
  EXPECT_EQ(record[240], 1);
  // The seven padding bytes after the flags byte are always written as zero.
  for (int i = 241; i < 248; ++i) EXPECT_EQ(record[i], 0);
}

// Neither field holds a terminating zero, so the reader stops at the field's end. The address must
// not run on into the Mode value 7 at offset 220.
TEST(ClockStatus, ATextFieldWithoutItsZeroIsReadWithinTheField) {
  ClockStatusRecord record{};
  std::memset(record.data(), 'a', 200);
  std::memset(record.data() + 200, 'b', 20);
  record[220] = 7;
  TAKelvaneClockStatus s;
  s.FromRecord(record);
  EXPECT_EQ(s.Host, std::string(200, 'a'));
  EXPECT_EQ(s.Addr, std::string(20, 'b'));
  EXPECT_EQ(s.Mode, 7);
}

// The result record's reader takes its fields by the same rules: a date beyond the calendar
// the programs know is none, and a text an older program wrote in a Windows code page comes
// back as UTF-8.
TEST(ClockStatus, ADateOutsideTheCalendarReadsAsNone) {
  // Each date sits just outside the accepted range or is not finite. -693594 falls below the kept
  // -693593, and 2958467 lies above the kept 2958465.5. DateTime starts at 5, so the test shows
  // FromRecord sets 0 rather than keeping the old value.
  for (double t :
       {std::nan(""), std::numeric_limits<double>::infinity(), -1e9, 3e6, -693594.0, 2958467.0}) {
    ClockStatusRecord record{};
    std::memcpy(record.data() + 232, &t, 8);
    TAKelvaneClockStatus s;
    s.DateTime = 5;
    s.FromRecord(record);
    EXPECT_EQ(s.DateTime, 0.0) << t;
  }
  for (double t : {-693593.0, 0.0, 45291.5, 2958465.5}) {
    TAKelvaneClockStatus s;
    s.DateTime = t;
    TAKelvaneClockStatus back;
    back.FromRecord(s.ToRecord());
    EXPECT_EQ(back.DateTime, t);
  }
}

TEST(ClockStatus, ATextInTheLegacyCodePageIsReadAsUtf8) {
  ClockStatusRecord record{};
  const char host[] = "M\xFCnchen.example";  // "München" in Windows-1252
  std::memcpy(record.data(), host, sizeof host - 1);
  std::memcpy(record.data() + 200, "192.0.2.1", 9);
  TAKelvaneClockStatus s;
  s.FromRecord(record);
  EXPECT_EQ(s.Host, "M\xC3\xBCnchen.example");
  EXPECT_EQ(s.Addr, "192.0.2.1");
  // Written again, it is UTF-8 and reads back the same.
  TAKelvaneClockStatus back;
  back.FromRecord(s.ToRecord());
  EXPECT_EQ(back.Host, s.Host);
}

// None of the three cases throws. The object keeps whatever it held before the read.
TEST(ClockStatus, NothingStoredLeavesTheObjectAsItWas) {
  kvtest::Stage stage;
  TAKelvaneClockStatus s;
  s.ReadStatus();  // no key
  EXPECT_TRUE(sameStatus(s, TAKelvaneClockStatus{}));

  // This creates the key with no ClockStatus value under it.
  Registry(Hive::LocalMachine).openKey(SettingsKey, true);
  TAKelvaneClockStatus kept = goldenStatus();
  TAKelvaneClockStatus t = kept;
  t.ReadStatus();  // key without the value
  EXPECT_TRUE(sameStatus(t, kept));

  // A binary value shorter than the record is no record.
  const uint8_t shortRecord[100] = {'x'};
  // A 100-byte value is silently ignored, while a 249-byte value in the next test throws. Only
  // values shorter than the record are treated as absent.
  storeRecord(shortRecord, sizeof shortRecord);
  t.ReadStatus();
  EXPECT_TRUE(sameStatus(t, kept));
}

TEST(ClockStatus, AValueOfTheWrongKindFailsAndChangesNothing) {
  kvtest::Stage stage;
  const std::vector<uint8_t> longer(249, 0);
  struct Case {
    const char* what;
    std::function<void(Registry&)> store;
  };
  const Case cases[] = {
      {"text", [](Registry& r) { r.writeString("ClockStatus", "ntp.example.org"); }},
      {"number", [](Registry& r) { r.writeInteger("ClockStatus", 1); }},
      {"longer than the record",
       [&](Registry& r) { r.writeBinary("ClockStatus", longer.data(), 249); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      Registry reg(Hive::LocalMachine);
      ASSERT_TRUE(reg.openKey(SettingsKey, true));
      // The scope ends this Registry before ReadStatus opens the key itself.
      c.store(reg);
    }
    TAKelvaneClockStatus s = goldenStatus();
    try {
      s.ReadStatus();
      ADD_FAILURE() << "no error";
    } catch (const platform::RegistryError& e) {
      EXPECT_STREQ(e.what(), "Invalid data type for 'ClockStatus'");
    }
    // The object is unchanged after the throw, so the read is not partly applied.
    EXPECT_TRUE(sameStatus(s, goldenStatus()));
  }
}

}  // namespace
