// The Network page: dial-up only with profiles of the phone book; a proxy turned off is kept.
#include "tests/panel/settingsform/settings_form_fixture.h"

using namespace settingsformtest;

namespace {

// Without phone-book entries dial-up cannot be chosen, even when it was stored; the LAN choice
// is not made in its place.
TEST(SettingsNetworkPage, NoPhoneBookNoDialup) {
  Fixture fx;
  TAKelvaneSettings s;
  s.HostList = {"a.example=0"};
  s.Flags.set(fDialup);
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  EXPECT_EQ(f.NetworkTab->ProfileCombo->count(), 0);
  EXPECT_EQ(f.NetworkTab->ProfileCombo->currentIndex(), -1);
  EXPECT_FALSE(f.NetworkTab->DialupBtn->isEnabled());
  EXPECT_FALSE(f.NetworkTab->DialupBtn->isChecked());
  EXPECT_TRUE(f.NetworkTab->LanBtn->isChecked()) << "the connection falls back to the LAN";
  EXPECT_FALSE(f.NetworkTab->ProfileCombo->isEnabled());
}

TEST(SettingsNetworkPage, PhoneBookOfManyEntries) {
  Fixture fx;
  QStringList names;
  for (int i = 1; i <= 25; ++i) names << QStringLiteral("peer%1").arg(i, 2, 10, QLatin1Char('0'));
  fx.writePhoneBook(names + QStringList{QStringLiteral("peer01~")});
  fx.store(TAKelvaneSettings());
  TKVPanelSettingsForm& f = fx.show();
  ASSERT_EQ(f.NetworkTab->ProfileCombo->count(), 25);
  EXPECT_EQ(f.NetworkTab->ProfileCombo->itemText(0), "peer01");
  EXPECT_EQ(f.NetworkTab->ProfileCombo->itemText(24), "peer25");
  EXPECT_EQ(f.NetworkTab->ProfileCombo->currentIndex(), 0);
}

// A proxy turned off keeps its address, port and log-on, as the LAN keeps the dial-up profile:
// ticked again in a later showing, the same proxy is used without typing it anew.
TEST(SettingsNetworkPage, ProxyTurnedOffComesBackWhenTurnedOn) {
  Fixture fx;
  TAKelvaneSettings s;
  s.HostList = {"a.example=0"};
  s.Flags.set(fProxyMode);
  s.ProxyAddr = "socks.example.org";
  s.ProxyPort = 1081;
  s.ProxyLogin = "proxyuser";
  s.ProxyPassword = "proxy-Secret";
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  ASSERT_TRUE(f.NetworkTab->ProxyBtn->isChecked());
  f.NetworkTab->ProxyBtn->setChecked(false);
  ASSERT_TRUE(f.ApplyBtnClick());
  TAKelvaneSettings off;
  off.Load();
  EXPECT_FALSE(off.Flags.test(fProxyMode)) << "the service uses no proxy";

  fx.show();
  EXPECT_FALSE(f.NetworkTab->ProxyBtn->isChecked());
  EXPECT_FALSE(f.NetworkTab->ProxyAddressEdit->isEnabled());
  f.NetworkTab->ProxyBtn->setChecked(true);
  EXPECT_EQ(f.NetworkTab->ProxyAddressEdit->text(), "socks.example.org");
  EXPECT_EQ(f.NetworkTab->ProxyPortEdit->text(), "1081");
  EXPECT_EQ(f.NetworkTab->ProxyLoginEdit->text(), "proxyuser");
  ASSERT_TRUE(f.ApplyBtnClick());
  TAKelvaneSettings on;
  on.Load();
  EXPECT_TRUE(on.Flags.test(fProxyMode));
  EXPECT_EQ(on.ProxyAddr, "socks.example.org");
  EXPECT_EQ(on.ProxyPort, 1081);
  EXPECT_EQ(on.ProxyLogin, "proxyuser");
  EXPECT_EQ(on.ProxyPassword, "proxy-Secret");
}

}  // namespace
