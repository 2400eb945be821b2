// The Server Mode page: the socket modes as stored.
#include "tests/panel/settingsform/settings_form_fixture.h"

using namespace settingsformtest;

namespace {

TEST(SettingsServerPage, ServerSocketModes) {
  Fixture fx;
  // One stored combination per case: tcp and udp are the flags written for both Time and Daytime,
  // and the rest are the states the page must show for them.
  struct Case {
    bool tcp, udp;
    bool check, tcpBtn, udpBtn, both;
  };
  // For example, {false, true, ...} stores UDP only, so each protocol box is ticked with UDP
  // chosen. The all-false case stores neither protocol, so nothing is ticked and no socket mode is
  // chosen.
  const Case cases[] = {{false, true, true, false, true, false},
                        {true, false, true, true, false, false},
                        {true, true, true, false, false, true},
                        {false, false, false, false, false, false}};
  for (const Case& c : cases) {
    TAKelvaneSettings s;
    s.HostList = {"a.example=0"};
    s.Flags.set(fServerMode);
    s.Flags.set(fServerTimeTcp, c.tcp);
    s.Flags.set(fServerTimeUdp, c.udp);
    s.Flags.set(fServerDaytimeTcp, c.tcp);
    s.Flags.set(fServerDaytimeUdp, c.udp);
    fx.store(s);
    TKVPanelSettingsForm& f = fx.show();
    // std::to_string on a bool gives "0" or "1", so a failing case reports as "01", "10", "11" or
    // "00".
    const std::string what = std::to_string(c.tcp) + std::to_string(c.udp);
    EXPECT_EQ(f.ServerTab->ServerTimeBtn->isChecked(), c.check) << what;
    EXPECT_EQ(f.ServerTab->ServerTimeTcpBtn->isChecked(), c.tcpBtn) << what;
    EXPECT_EQ(f.ServerTab->ServerTimeUdpBtn->isChecked(), c.udpBtn) << what;
    EXPECT_EQ(f.ServerTab->ServerTimeBothBtn->isChecked(), c.both) << what;
    EXPECT_EQ(f.ServerTab->ServerDaytimeBtn->isChecked(), c.check) << what;
    EXPECT_EQ(f.ServerTab->ServerDaytimeUdpBtn->isChecked(), c.udpBtn) << what;
    EXPECT_EQ(f.ServerTab->ServerDaytimeBothBtn->isChecked(), c.both) << what;
    // The socket-mode buttons are enabled only while their protocol is ticked. The all-false case
    // therefore expects UDP disabled.
    EXPECT_EQ(f.ServerTab->ServerTimeUdpBtn->isEnabled(), c.check) << what;
  }
}

// Ticking Time Protocol or Daytime Protocol where no socket mode was stored chooses both:
// OK stores the protocol, and the dialog opened again shows it ticked.
TEST(SettingsServerPage, AProtocolTickedWithoutASocketModeIsKept) {
  Fixture fx;
  TAKelvaneSettings s;
  s.HostList = {"a.example=0"};
  s.Flags.set(fServerMode);
  // All four socket flags are cleared, so both protocols are stored as off with no socket mode to
  // return to.
  for (TAKelvaneFlag f : {fServerTimeTcp, fServerTimeUdp, fServerDaytimeTcp, fServerDaytimeUdp})
    s.Flags.set(f, false);
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  ASSERT_FALSE(f.ServerTab->ServerTimeBtn->isChecked());
  ASSERT_FALSE(f.ServerTab->ServerTimeBothBtn->isChecked());
  f.ServerTab->ServerTimeBtn->click();
  f.ServerTab->ServerDaytimeBtn->click();
  // With no stored mode to restore, ticking a protocol selects Both.
  EXPECT_TRUE(f.ServerTab->ServerTimeBothBtn->isChecked());
  EXPECT_TRUE(f.ServerTab->ServerDaytimeBothBtn->isChecked());
  f.OkBtn->click();
  pump();
  TAKelvaneSettings stored;
  // The stored result is read back through a fresh Load, not the fixture's in-memory copy.
  stored.Load();
  EXPECT_TRUE(stored.Flags.test(fServerTimeTcp) && stored.Flags.test(fServerTimeUdp));
  EXPECT_TRUE(stored.Flags.test(fServerDaytimeTcp) && stored.Flags.test(fServerDaytimeUdp));
  TKVPanelSettingsForm& again = fx.show();
  EXPECT_TRUE(again.ServerTab->ServerTimeBtn->isChecked());
  EXPECT_TRUE(again.ServerTab->ServerDaytimeBtn->isChecked());
}

}  // namespace
