// The flag set and its three registry words.
#include <gtest/gtest.h>

#include "settings/AKelvaneSettings.h"

namespace {

// The table is indexed by the flag enumeration. Masks are unique within each word, so packing and
// unpacking lose no member.
TEST(SettingsFlags, TableFollowsTheEnumerationAndNoMaskRepeatsInAWord) {
  for (int i = 0; i < kKelvaneFlagCount; ++i) {
    EXPECT_EQ(KelvaneFlagTable[i].flag, i);
    for (int j = 0; j < i; ++j) {
      if (KelvaneFlagTable[i].word == KelvaneFlagTable[j].word) {
        EXPECT_NE(KelvaneFlagTable[i].mask, KelvaneFlagTable[j].mask) << i << " and " << j;
      }
    }
  }
}

// The 26 default members pack to exactly these three words.
TEST(SettingsFlags, DefaultSetPacksToTheKnownWordsAndBack) {
  TAKelvaneSettings s;
  EXPECT_EQ(s.Flags, KelvaneDefaultFlags());
  EXPECT_EQ(s.Flags.count(), 26u);
  EXPECT_EQ(s.FlagsToInt(), 0xDC0D);
  EXPECT_EQ(s.OptionsToInt(), 0x7FDF);
  EXPECT_EQ(s.TrayFlagsToInt(), 0x5A);

  TAKelvaneSettings t;
  // The set is cleared first because unpacking only adds members. Without the reset, the check
  // would pass even if unpacking did nothing.
  t.Flags.reset();
  t.IntToFlags(0xDC0D);
  t.IntToOptions(0x7FDF);
  t.IntToTrayFlags(0x5A);
  EXPECT_EQ(t.Flags, KelvaneDefaultFlags());
}

// All 32 bits of one word give exactly that word's members; packing them again gives only the
// bits the members use (the rest are ignored when read and written as 0).
TEST(SettingsFlags, FullWordUnpacksToItsColumnOnly) {
  // usedBits is the union of a word's masks: 29 low bits, 19 low bits, and bits 1..6 for the tray.
  // That makes 54 members in all.
  struct Case {
    TAKelvaneFlagWord word;
    int32_t usedBits;
    size_t members;
  };
  const Case cases[] = {
      {TAKelvaneFlagWord::Flags, 0x1FFFFFFF, 29},
      {TAKelvaneFlagWord::Options, 0x7FFFF, 19},
      {TAKelvaneFlagWord::Tray, 0x7E, 6},
  };
  for (const auto& c : cases) {
    TAKelvaneSettings s;
    s.Flags.reset();
    switch (c.word) {
      case TAKelvaneFlagWord::Flags:
        s.IntToFlags(-1);
        break;
      case TAKelvaneFlagWord::Options:
        s.IntToOptions(-1);
        break;
      case TAKelvaneFlagWord::Tray:
        s.IntToTrayFlags(-1);
        break;
    }
    EXPECT_EQ(s.Flags.count(), c.members);
    for (const auto& info : KelvaneFlagTable)
      EXPECT_EQ(s.Flags.test(info.flag), info.word == c.word) << info.flag;
    const int32_t words[] = {s.FlagsToInt(), s.OptionsToInt(), s.TrayFlagsToInt()};
    // The enumeration's order (Flags, Options, Tray) must match the words array's indices 0, 1 and
    // 2.
    for (int w = 0; w < 3; ++w) EXPECT_EQ(words[w], w == static_cast<int>(c.word) ? c.usedBits : 0);
  }
}

TEST(SettingsFlags, UnpackingOnlyAdds) {
  TAKelvaneSettings s;
  s.Flags.set();
  // A zero word clears nothing, so every member set beforehand survives.
  s.IntToFlags(0);
  s.IntToOptions(0);
  s.IntToTrayFlags(0);
  EXPECT_TRUE(s.Flags.all());

  s.Flags.reset();
  s.Flags.set(fTrayBold);
  s.IntToFlags(0x20);  // fServerMode
  EXPECT_TRUE(s.Flags.test(fTrayBold));
  EXPECT_TRUE(s.Flags.test(fServerMode));
  EXPECT_EQ(s.Flags.count(), 2u);
}

// Each member sets exactly one bit in its own word and leaves the other two words at zero.
TEST(SettingsFlags, SingleMembersLandOnTheirBits) {
  struct Case {
    TAKelvaneFlag flag;
    int32_t flags, options, tray;
  };
  const Case cases[] = {
      {fAutoStart, 0, 0x1, 0},
      {fSyncClock, 0x1, 0, 0},
      {fViewMenu, 0, 0x1000, 0},
      {fClientAnycast, 0x800000, 0, 0},
      {fScheduleStartupDelay, 0x4000000, 0, 0},
      {fTrayEnabled, 0, 0x40000, 0},
      {fTrayBold, 0, 0, 0x20},
      {fSyncApproxAlways, 0x10000000, 0, 0},
  };
  for (const auto& c : cases) {
    TAKelvaneSettings s;
    s.Flags.reset();
    s.Flags.set(c.flag);
    EXPECT_EQ(s.FlagsToInt(), c.flags) << c.flag;
    EXPECT_EQ(s.OptionsToInt(), c.options) << c.flag;
    EXPECT_EQ(s.TrayFlagsToInt(), c.tray) << c.flag;
  }
}

}  // namespace
