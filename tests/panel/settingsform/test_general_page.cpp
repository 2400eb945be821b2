// The General page: the daily time as typed and its hour menu.
#include "tests/panel/settingsform/settings_form_fixture.h"

using namespace settingsformtest;

namespace {

// The hour and the minute are judged apart: a bad hour falls back to 12 and a bad minute to 0
// ("25:10" gives 12:10, "08:75" gives 08:00), and text without a colon gives 12:00.
TEST(SettingsGeneralPage, ScheduleTimeFromText) {
  struct Case {
    const char* text;
    int hour, minute;
  };
  // A leading space is accepted (" 7:05" is 07:05), but a space before the colon spoils the hour
  // ("7 :05" is 12:05).
  const Case cases[] = {{"07:30", 7, 30}, {"25:10", 12, 10}, {"08:75", 8, 0},   {"", 12, 0},
                        {"0800", 12, 0},  {" 7:05", 7, 5},   {"23:59", 23, 59}, {"00:00", 0, 0},
                        {"ab:cd", 12, 0}, {"-1:30", 12, 30}, {"7 :05", 12, 5}};
  for (const Case& c : cases) {
    const double t = TKVSettingsGeneralPage::GetScheduleTime(QString::fromUtf8(c.text));
    // The time is a fraction of a day in a double; adding half a millisecond before truncating
    // rounds to the nearest millisecond.
    const int64_t ms = int64_t(t * platform::kMsPerDay + 0.5);
    EXPECT_EQ(ms, (c.hour * 60 + c.minute) * 60000LL) << c.text;
  }
}

TEST(SettingsGeneralPage, HourMenu) {
  Fixture fx;
  TAKelvaneSettings s;
  s.HostList = {"a.example=0"};
  s.Flags.set(fScheduleDaily);
  s.Flags.set(fSchedulePeriodic);
  s.ScheduleTime = TKVSettingsGeneralPage::GetScheduleTime("07:30");
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  ASSERT_EQ(f.GeneralTab->TimePopup->actions().size(), 24);
  EXPECT_EQ(f.GeneralTab->TimePopup->actions()[0]->text(), "00:00");
  EXPECT_EQ(f.GeneralTab->TimePopup->actions()[23]->text(), "23:00");
  f.GeneralTab->ScheduleDailyEditButtonClick();
  pump();
  EXPECT_TRUE(f.GeneralTab->TimePopup->isVisible());
  // The stored 07:30 ticks the entry of its hour, 07:00, and no other.
  EXPECT_TRUE(f.GeneralTab->TimePopup->actions()[7]->isChecked());
  EXPECT_FALSE(f.GeneralTab->TimePopup->actions()[12]->isChecked());
  // Choosing an hour writes it into the edit as whole hours and counts as a change, so Apply turns
  // on.
  f.GeneralTab->TimePopup->actions()[15]->trigger();
  f.GeneralTab->TimePopup->close();
  EXPECT_EQ(f.GeneralTab->ScheduleDailyEdit->text(), "15:00");
  EXPECT_TRUE(f.ApplyBtn->isEnabled());
}

}  // namespace
