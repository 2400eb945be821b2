// The Network page: dial-up only with profiles of the phone book; a stored connection the
// phone book cannot show is kept and said; a proxy turned off is kept.
#include <unistd.h>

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

// A stored dial-up profile is shown and saved as it was, whether or not the phone book still
// holds it; one it lost is said above the groups. The LAN keeps its stored profile unseen.
TEST(SettingsNetworkPage, StoredProfileIsKeptAndAMissingOneSaid) {
  struct Case {
    const char* what;
    bool dialup;
    std::string profile;
    QStringList listed;  // the profile list once shown
    const char* notice;  // nullptr: none
  };
  const QStringList phoneBook{QStringLiteral("alpha"), QStringLiteral("beta")};
  const Case cases[] = {
      {"dial-up, profile in the phone book", true, "beta", phoneBook, nullptr},
      {"dial-up, profile gone", true, "gone", phoneBook + QStringList{QStringLiteral("gone")},
       "DIALUP_PROFILE_MISSING"},
      {"LAN, profile gone", false, "gone", phoneBook, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture fx;
    fx.writePhoneBook(phoneBook);
    TAKelvaneSettings s;
    s.HostList = {"a.example=0"};
    s.Flags.set(fDialup, c.dialup);
    s.DialupProfile = c.profile;
    fx.store(s);
    TKVPanelSettingsForm& f = fx.show();
    TKVSettingsNetworkPage& page = *f.NetworkTab;
    QStringList listed;
    for (int i = 0; i < page.ProfileCombo->count(); ++i) listed << page.ProfileCombo->itemText(i);
    EXPECT_EQ(listed, c.listed);
    EXPECT_EQ(page.DialupBtn->isChecked(), c.dialup);
    if (c.dialup) {
      EXPECT_EQ(page.ProfileCombo->currentText().toStdString(), c.profile);
    }
    EXPECT_EQ(!page.NoticeLabel->isHidden(), c.notice != nullptr);
    if (c.notice) {
      EXPECT_EQ(page.NoticeLabel->text(),
                FormatText(builtIn(c.notice), {QString::fromStdString(c.profile)}));
    }

    ASSERT_TRUE(f.ApplyBtnClick());
    TAKelvaneSettings r;
    r.Load();
    EXPECT_EQ(r.Flags.test(fDialup), c.dialup);
    EXPECT_EQ(r.DialupProfile, c.profile);
  }
}

// A phone book that is there but cannot be read is said, with why, and a stored dial-up
// connection stays as it was; an empty phone book is no fault.
TEST(SettingsNetworkPage, UnreadablePhoneBookIsSaidAndTheStoredChoiceKept) {
  Fixture fx;
  fx.writePhoneBook({});
  const QString peers = QString::fromStdString(fx.stage.root()) + QStringLiteral("/etc/ppp/peers");
  ASSERT_TRUE(QDir(peers).removeRecursively());
  // A link to itself cannot be opened by anyone, root included.
  ASSERT_EQ(symlink("peers", peers.toLocal8Bit().constData()), 0);
  const QString why = QString::fromStdString(platform::systemErrorText(ELOOP));
  const QString unreadable = FormatText(builtIn("PHONEBOOK_UNREADABLE"), {peers, why});

  TAKelvaneSettings s;
  s.HostList = {"a.example=0"};
  s.Flags.set(fDialup);
  s.DialupProfile = "isp";
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  TKVSettingsNetworkPage& page = *f.NetworkTab;
  EXPECT_TRUE(page.DialupBtn->isChecked());
  EXPECT_FALSE(page.LanBtn->isChecked());
  EXPECT_EQ(page.ProfileCombo->currentText(), "isp");
  ASSERT_FALSE(page.NoticeLabel->isHidden());
  EXPECT_EQ(
      page.NoticeLabel->text(),
      unreadable + u' ' + FormatText(builtIn("DIALUP_PROFILE_KEPT"), {QStringLiteral("isp")}));
  ASSERT_TRUE(f.ApplyBtnClick());
  TAKelvaneSettings r;
  r.Load();
  EXPECT_TRUE(r.Flags.test(fDialup));
  EXPECT_EQ(r.DialupProfile, "isp");

  // The LAN: nothing to keep, but dial-up cannot be chosen, and the page says why.
  s.Flags.reset(fDialup);
  fx.store(s);
  fx.show();
  EXPECT_TRUE(page.LanBtn->isChecked());
  EXPECT_FALSE(page.DialupBtn->isEnabled());
  EXPECT_EQ(page.NoticeLabel->text(), unreadable);

  // Readable again, and empty: nothing to say.
  ASSERT_TRUE(QFile::remove(peers));
  ASSERT_TRUE(QDir().mkpath(peers));
  fx.show();
  EXPECT_TRUE(page.NoticeLabel->isHidden());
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
