// The result record's codec, which the service's sender and the panel's receiver both call:
// what is encoded decodes to the same notice, byte for byte where the layout says.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "settings/SyncResultRecord.h"

namespace {

TEST(SyncResultRecordCodec, WhatIsWrittenReadsBack) {
  TKelvaneSyncResult cases[3];
  cases[0].HostName = "ntp.example.org";
  cases[0].HostAddr = "192.0.2.10";
  cases[0].DateTime = 45678.5;
  cases[0].Mode = 5;
  cases[0].Diff = -1234;
  cases[1].HostName =
      "f\xC3\xBC"
      "r.example";  // UTF-8 stays UTF-8
  cases[1].ErrorCode = 4;
  cases[1].ErrorText = "Timeout\r\nsecond line";
  cases[1].Approximating = true;
  cases[1].Diff = 2'147'483'647;
  cases[2].HostAddr = "255.255.255.255";
  for (const TKelvaneSyncResult& n : cases) {
    const SyncResultRecord r = kelvane::MakeSyncResultRecord(n);
    TKelvaneSyncResult back;
    ASSERT_TRUE(kelvane::ReadSyncResultRecord(r.data(), r.size(), back));
    EXPECT_EQ(back.HostName, n.HostName);
    EXPECT_EQ(back.HostAddr, n.HostAddr);
    EXPECT_EQ(back.DateTime, n.DateTime);
    EXPECT_EQ(back.Mode, n.Mode);
    EXPECT_EQ(back.ErrorCode, n.ErrorCode);
    EXPECT_EQ(back.ErrorText, n.ErrorText);
    EXPECT_EQ(back.Approximating, n.Approximating);
    EXPECT_EQ(back.Diff, n.Diff);
  }
}

TEST(SyncResultRecordCodec, WhatTheRecordCannotHoldComesBackAsItHoldsIt) {
  TKelvaneSyncResult n;
  n.HostName = std::string(300, 'h');
  n.ErrorText = std::string(254, 'e') + "\xC3\xA9";  // the last character does not fit whole
  n.Diff = std::numeric_limits<int64_t>::min();
  const SyncResultRecord r = kelvane::MakeSyncResultRecord(n);
  TKelvaneSyncResult back;
  ASSERT_TRUE(kelvane::ReadSyncResultRecord(r.data(), r.size(), back));
  EXPECT_EQ(back.HostName, std::string(199, 'h'));
  EXPECT_EQ(back.ErrorText, std::string(254, 'e'));
  EXPECT_EQ(back.Diff, INT32_MIN);

  // A record of any other size, or a time that is none, as the receiver takes them.
  TKelvaneSyncResult untouched;
  untouched.Mode = 77;
  EXPECT_FALSE(kelvane::ReadSyncResultRecord(r.data(), r.size() - 1, untouched));
  EXPECT_FALSE(kelvane::ReadSyncResultRecord(nullptr, r.size(), untouched));
  EXPECT_EQ(untouched.Mode, 77);
  for (double t : {std::nan(""), std::numeric_limits<double>::infinity(), -1e9, 3e6}) {
    SyncResultRecord odd = r;
    std::memcpy(odd.data() + SyncResultLayout::DateTime, &t, sizeof t);
    ASSERT_TRUE(kelvane::ReadSyncResultRecord(odd.data(), odd.size(), back));
    EXPECT_EQ(back.DateTime, 0) << t;
  }
}

}  // namespace
