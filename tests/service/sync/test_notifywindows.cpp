// The result record byte for byte, texts that do not fit, and its delivery to the windows of
// the panel and the tray clock (real window endpoints on a stage of the test's own).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "service/sync/NotifyWindows.h"
#include "tests/harness/harness.h"
#include "tests/service/sync/sync_fixtures.h"

using namespace std::chrono_literals;

namespace {

namespace L = SyncResultLayout;

// A successful result with every field set to a value that shows up in the record: a negative
// Diff, Approximating true and a nonzero Mode. Each test below starts from it and changes only
// what it checks.
TKelvaneSyncResult Sample() {
  TKelvaneSyncResult n;
  n.HostName = "ntp.example.org";
  n.HostAddr = "192.0.2.44";
  n.DateTime = 46183.5123456789;
  n.Mode = 3;
  n.Diff = -1234;
  n.ErrorCode = 0;
  n.Approximating = true;
  return n;
}

TEST(ResultRecord, LayoutByteForByte) {
  const SyncResultRecord r = kelvane::MakeSyncResultRecord(Sample());
  // Built by hand at the offsets the record uses: the DateTime double at 0, HostName at 8,
  // HostAddr at 208, Mode at 228, Approximating at 492 and Diff as int32 at 496. Every byte not
  // written here must stay zero.
  std::array<uint8_t, 504> expected{};
  const double dt = 46183.5123456789;
  std::memcpy(expected.data(), &dt, 8);
  std::memcpy(expected.data() + 8, "ntp.example.org", 15);
  std::memcpy(expected.data() + 208, "192.0.2.44", 10);
  expected[228] = 3;
  // ErrorCode 0, ErrorText empty
  expected[492] = 1;
  const int32_t diff = -1234;
  std::memcpy(expected.data() + 496, &diff, 4);
  EXPECT_EQ(r, expected);
}

// 10'000'000'000 lies beyond the int32 range of the record's Diff, so it must saturate to
// INT32_MAX (and the negative one to INT32_MIN) rather than wrap. Approximating false must read
// back as byte 0, and the reserved bytes must stay zero.
TEST(ResultRecord, FailureFieldsAndSaturation) {
  TKelvaneSyncResult n = Sample();
  n.ErrorCode = 4;
  n.ErrorText = "Timeout";
  n.Approximating = false;
  n.Diff = 10'000'000'000LL;
  const SyncResultRecord r = kelvane::MakeSyncResultRecord(n);
  const synctest::Record back = synctest::ReadRecord({r.begin(), r.end()});
  EXPECT_EQ(back.errorCode, 4);
  EXPECT_EQ(back.errorText, "Timeout");
  EXPECT_EQ(back.approximating, 0);
  EXPECT_EQ(back.diff, INT32_MAX);
  n.Diff = -10'000'000'000LL;
  const SyncResultRecord low = kelvane::MakeSyncResultRecord(n);
  EXPECT_EQ(synctest::ReadRecord({low.begin(), low.end()}).diff, INT32_MIN);
  EXPECT_EQ(back.reserved, 0);
}

TEST(ResultRecord, LongTextsAreCutOnACharacterBoundaryInsideTheirField) {
  struct Case {
    std::string text;
    int offset, size;
    std::string kept;
  } cases[] = {
      {std::string(300, 'h'), L::HostName, L::HostNameSize, std::string(199, 'h')},
      {std::string(198, 'h') + "\xC3\xA9", L::HostName, L::HostNameSize,
       std::string(198, 'h')},  // the two bytes of "é" would need 200 with the zero
      {std::string(197, 'h') + "\xC3\xA9", L::HostName, L::HostNameSize,
       std::string(197, 'h') + "\xC3\xA9"},
      {"203.0.113.200:12345-padding", L::HostAddr, L::HostAddrSize, "203.0.113.200:12345"},
      {std::string(254, 'e') + "\xE2\x82\xAC", L::ErrorText, L::ErrorTextSize,
       std::string(254, 'e')},
  };
  // The offset of the case says which text field is replaced, so each record differs from Sample
  // in that one field only.
  for (const Case& c : cases) {
    TKelvaneSyncResult n = Sample();
    if (c.offset == L::HostName) n.HostName = c.text;
    if (c.offset == L::HostAddr) n.HostAddr = c.text;
    if (c.offset == L::ErrorText) n.ErrorText = c.text;
    const SyncResultRecord r = kelvane::MakeSyncResultRecord(n);
    const std::vector<uint8_t> bytes(r.begin(), r.end());
    EXPECT_EQ(synctest::TextAt(bytes, c.offset, c.size), c.kept) << c.offset;
    // The rest of the field is zero, the terminator included, and the next field intact.
    for (int i = c.offset + static_cast<int>(c.kept.size()); i < c.offset + c.size; ++i)
      ASSERT_EQ(bytes[i], 0) << c.offset << " at " << i;
    // Mode and Diff lie past the text fields, so reading them back unchanged shows that the
    // truncation wrote nothing beyond its field.
    const synctest::Record back = synctest::ReadRecord(bytes);
    EXPECT_EQ(back.mode, 3);
    EXPECT_EQ(back.diff, -1234);
  }
}

TEST(ResultRecord, SuccessAfterALongFailureReadsEmpty) {
  TKelvaneSyncResult failure = Sample();
  failure.ErrorCode = 3;
  failure.ErrorText = std::string(255, 'x');
  TKelvaneSyncResult success = Sample();
  const SyncResultRecord r1 = kelvane::MakeSyncResultRecord(failure);
  const SyncResultRecord r2 = kelvane::MakeSyncResultRecord(success);
  // The failure text fills its field to 255 bytes before the terminator, which makes the all-zero
  // field of the later success record a real contrast.
  EXPECT_EQ(synctest::TextAt({r1.begin(), r1.end()}, L::ErrorText, L::ErrorTextSize).size(), 255u);
  // Each record is built whole: nothing of the earlier text is left in it.
  for (int i = L::ErrorText; i < L::ErrorText + L::ErrorTextSize; ++i) ASSERT_EQ(r2[i], 0) << i;
}

// Each test gets its own stage. Windows made in a test body are destroyed before the fixture's
// stage_, so no window outlives the stage it lives on.
class Windows : public ::testing::Test {
 protected:
  kvtest::Stage stage_;
};

TEST_F(Windows, NoWindowNoMessage) {
  // NotifyWindows returns how many windows took the record; with none open that count is 0.
  EXPECT_EQ(kelvane::NotifyWindows(Sample()), 0);
}

TEST_F(Windows, OnlyTheTrayClockRuns) {
  synctest::TestWindow tray(TrayWindowClass);
  ASSERT_TRUE(tray.open());
  // The panel's absence is no error: the tray alone gets exactly one 504-byte copy, with copy-data
  // id 0 and wParam 0, equal byte for byte to MakeSyncResultRecord's output.
  EXPECT_EQ(kelvane::NotifyWindows(Sample()), 1);
  ASSERT_EQ(tray.Records().size(), 1u);
  EXPECT_EQ(tray.Records()[0].size(), 504u);
  EXPECT_EQ(tray.CopyDataIds()[0], 0u);
  EXPECT_EQ(tray.WParams()[0], 0u);
  const SyncResultRecord expected = kelvane::MakeSyncResultRecord(Sample());
  EXPECT_EQ(tray.Records()[0], std::vector<uint8_t>(expected.begin(), expected.end()));
}

TEST_F(Windows, BothWindowsGetEveryRecordInOrder) {
  synctest::TestWindow panel(PanelWindowClass), tray(TrayWindowClass);
  for (int i = 0; i < 3; ++i) {
    TKelvaneSyncResult n = Sample();
    // Diff serves as a sequence mark: reading it back from each window's list in order must give
    // 0, 1, 2.
    n.Diff = i;
    EXPECT_EQ(kelvane::NotifyWindows(n), 2);
  }
  for (synctest::TestWindow* w : {&panel, &tray}) {
    ASSERT_EQ(w->Records().size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(synctest::ReadRecord(w->Records()[i]).diff, i);
  }
}

TEST_F(Windows, HungPanelIsSkippedInBoundedTime) {
  // With pump false the panel never handles its messages, so its send can only end by the 300 ms
  // timeout given to NotifyWindows. The count of 1 is then the tray alone.
  synctest::TestWindow panel(PanelWindowClass, /*pump=*/false);
  synctest::TestWindow tray(TrayWindowClass);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(kelvane::NotifyWindows(Sample(), 300ms), 1);
  // A correctness bound: the hung window costs its timeout, not more.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_EQ(tray.Records().size(), 1u);
}

}  // namespace
