// The connection and the time source are one choice whichever window makes it: the same
// choice made in the wizard and in the settings dialog reads back as the same settings.
#include <gtest/gtest.h>

#include <ostream>

#include "settings/Protocols.h"
#include "settings/ServerListLine.h"
#include "tests/panel/settingsform/settings_form_fixture.h"
#include "tests/settings/gui/wizard_finish.h"
#include "tests/wizard/wizard_fixture.h"

namespace {

using settingsformtest::pressSpace;

// What the choice decides, as the settings model reads it back.
struct Chosen {
  bool Dialup = false, Anycast = false, Multicast = false;
  std::string Profile, Login, Password;
  std::vector<std::string> HostList;
  bool operator==(const Chosen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Chosen& c) {
  out << "dialup " << c.Dialup << " anycast " << c.Anycast << " multicast " << c.Multicast
      << " profile '" << c.Profile << "' login '" << c.Login << "' password '" << c.Password
      << "' hosts";
  for (const std::string& h : c.HostList) out << " " << h;
  return out;
}

Chosen readBack() {
  TAKelvaneSettings s;
  s.Load();
  return {s.Flags.test(fDialup),
          s.Flags.test(fClientAnycast),
          s.Flags.test(fClientMulticast),
          s.DialupProfile,
          s.DialupLogin,
          s.DialupPassword,
          s.HostList};
}

// A dial-up user of two servers, as an earlier configuration left the store.
void storeEarlierChoice() {
  TAKelvaneSettings s;
  s.Flags.set(fDialup);
  s.DialupProfile = "isp";
  s.DialupLogin = "dialer";
  s.DialupPassword = "dial-Secret";
  s.HostList = {"a.example=0", "b.example=3"};
  ASSERT_TRUE(s.Save());
}

enum class Source { Unicast, Anycast, Multicast };

struct ChoiceCase {
  const char* name;
  bool dialup;  // with the login "new" and the password "new-Secret"
  Source source;
  Chosen expected;
};

void chooseInWizard(TWizardForm& f, const ChoiceCase& c) {
  if (c.source == Source::Unicast) {
    f.SourceTab->UnicastBtn->click();
    // A server the list holds already: the wizard adds none, as the dialog adds none.
    f.HostTab->EnterHostBtn->click();
    f.HostTab->HostNameEdit->setText(QStringLiteral("a.example"));
    f.HostTab->ProtocolCombo->setCurrentIndex(0);
  } else {
    (c.source == Source::Anycast ? f.SourceTab->AnycastBtn : f.SourceTab->MulticastBtn)->click();
  }
  if (c.dialup) {
    f.NetworkTab->DialupBtn->click();
    f.NetworkTab->LoginEdit->setText(QStringLiteral("new"));
    f.NetworkTab->PasswordEdit->setText(QStringLiteral("new-Secret"));
  } else {
    f.NetworkTab->LanBtn->click();
  }
}

void chooseInDialog(TKVPanelSettingsForm& f, const ChoiceCase& c) {
  (c.source == Source::Unicast   ? f.SourceTab->UnicastBtn
   : c.source == Source::Anycast ? f.SourceTab->AnycastBtn
                                 : f.SourceTab->MulticastBtn)
      ->setChecked(true);
  if (c.dialup) {
    f.NetworkTab->DialupBtn->setChecked(true);
    f.NetworkTab->LoginEdit->setText(QStringLiteral("new"));
    f.NetworkTab->PasswordEdit->setText(QStringLiteral("new-Secret"));
    f.NetworkTab->ConfirmEdit->setText(QStringLiteral("new-Secret"));
  } else {
    f.NetworkTab->LanBtn->setChecked(true);
  }
}

TEST(NetworkChoice, TheWizardAndTheDialogStoreOneChoiceAlike) {
  const std::vector<std::string> hosts{"a.example=0", "b.example=3"};
  const ChoiceCase cases[] = {
      // Leaving unicast forgets neither the connection nor the servers: the connection is
      // unicast's, and stays as stored while another source is chosen.
      {"LAN and anycast",
       false,
       Source::Anycast,
       {true, true, false, "isp", "dialer", "dial-Secret", hosts}},
      {"LAN and multicast",
       false,
       Source::Multicast,
       {true, false, true, "isp", "dialer", "dial-Secret", hosts}},
      {"dial-up with a new login and unicast",
       true,
       Source::Unicast,
       {true, false, false, "isp", "new", "new-Secret", hosts}},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Chosen viaWizard, viaDialog;
    {
      settingsformtest::Fixture fx;
      setenv("KELVANE_SCM_BACKEND", "builtin", 1);
      // Installed before, so the finish starts no service.
      ASSERT_TRUE(wiztest::registerService("KelvaneSync"));
      fx.writePhoneBook({"isp"});
      storeEarlierChoice();
      auto form = wiztest::startWizard(wiztest::makeInstallDir(fx.stage, true));
      form->FormActivate();
      chooseInWizard(*form, c);
      form->SaveConfiguration();
      EXPECT_TRUE(form->Failures.isEmpty()) << form->Failures.join('\n').toStdString();
      form->Terminated = true;
      viaWizard = readBack();
    }
    {
      settingsformtest::Fixture fx;
      fx.writePhoneBook({"isp"});
      storeEarlierChoice();
      fx.settings.Load();
      TKVPanelSettingsForm& f = fx.show();
      chooseInDialog(f, c);
      ASSERT_TRUE(f.ApplyBtnClick());
      viaDialog = readBack();
    }
    EXPECT_EQ(viaWizard, c.expected);
    EXPECT_EQ(viaDialog, c.expected);
  }
}

// The proxy and the dial-up connection are unicast's, stored by one rule in both windows:
// anycast or multicast chosen leaves them as stored, and a return to unicast finds them, the
// wizard (which offers no proxy) and the dialog alike.
struct Unicast {
  bool Dialup = false, Connect = false, Hangup = false, Proxy = false, Anycast = false;
  std::string Profile, Login, Password, ProxyAddr, ProxyLogin, ProxyPassword;
  int ProxyPort = 0;
  bool operator==(const Unicast&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Unicast& u) {
  return out << "dialup " << u.Dialup << u.Connect << u.Hangup << " '" << u.Profile << "' '"
             << u.Login << "' '" << u.Password << "' proxy " << u.Proxy << " " << u.ProxyAddr << ":"
             << u.ProxyPort << " '" << u.ProxyLogin << "' '" << u.ProxyPassword << "' anycast "
             << u.Anycast;
}

Unicast readUnicast() {
  TAKelvaneSettings s;
  s.Load();
  const TAKelvaneFlags& f = s.Flags;
  return {f.test(fDialup),    f.test(fDialupConnect), f.test(fDialupHangup),
          f.test(fProxyMode), f.test(fClientAnycast), s.DialupProfile,
          s.DialupLogin,      s.DialupPassword,       s.ProxyAddr,
          s.ProxyLogin,       s.ProxyPassword,        s.ProxyPort};
}

TEST(NetworkChoice, TheProxyAndDialupChoicesReadTheSameThroughBothWindows) {
  auto storeUnicastChoices = [] {
    TAKelvaneSettings s;
    for (TAKelvaneFlag f : {fDialup, fDialupHangup, fProxyMode}) s.Flags.set(f);
    s.DialupProfile = "isp";
    s.DialupLogin = "dialer";
    s.DialupPassword = "dial-Secret";
    s.ProxyAddr = "socks.example.org";
    s.ProxyPort = 1081;
    s.ProxyLogin = "proxyuser";
    s.ProxyPassword = "proxy-Secret";
    s.HostList = {"a.example=0"};
    ASSERT_TRUE(s.Save());
  };
  const Unicast stored{true,        false,          true,
                       true,        false,          "isp",
                       "dialer",    "dial-Secret",  "socks.example.org",
                       "proxyuser", "proxy-Secret", 1081};
  Unicast anycast = stored;
  anycast.Anycast = true;
  Unicast lan = stored;
  lan.Dialup = false;
  const struct {
    const char* name;
    std::vector<Source> sources;  // chosen one after the other
    bool lan;                     // the LAN chosen while unicast is
    Unicast expected;
  } cases[] = {
      {"anycast and back to unicast", {Source::Anycast, Source::Unicast}, false, stored},
      {"multicast and back to unicast", {Source::Multicast, Source::Unicast}, false, stored},
      {"anycast", {Source::Anycast}, false, anycast},
      {"the LAN under unicast", {Source::Unicast}, true, lan},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Unicast viaWizard, viaDialog;
    {
      settingsformtest::Fixture fx;
      fx.writePhoneBook({"isp"});
      storeUnicastChoices();
      auto form = choicetest::wizardWithServerTyped(fx.stage);
      if (c.lan) form->NetworkTab->LanBtn->click();
      for (Source source : c.sources)
        (source == Source::Unicast   ? form->SourceTab->UnicastBtn
         : source == Source::Anycast ? form->SourceTab->AnycastBtn
                                     : form->SourceTab->MulticastBtn)
            ->click();
      choicetest::finishWizard(*form);
      viaWizard = readUnicast();
    }
    {
      settingsformtest::Fixture fx;
      fx.writePhoneBook({"isp"});
      storeUnicastChoices();
      fx.settings.Load();
      TKVPanelSettingsForm& f = fx.show();
      if (c.lan) pressSpace(f.NetworkTab->LanBtn);
      for (Source source : c.sources)
        pressSpace(source == Source::Unicast   ? f.SourceTab->UnicastBtn
                   : source == Source::Anycast ? f.SourceTab->AnycastBtn
                                               : f.SourceTab->MulticastBtn);
      ASSERT_TRUE(f.ApplyBtnClick());
      viaDialog = readUnicast();
    }
    EXPECT_EQ(viaWizard, c.expected);
    EXPECT_EQ(viaDialog, c.expected);
  }
}

// The connection choice reads the same in both windows, for every time source, phone book
// and stored connection: offered under unicast only (the LAN and dial-up alike), dial-up only
// with a profile, and a stored choice shown as stored for a return to unicast.
struct Look {
  bool LanOffered = false, LanChosen = false, DialupOffered = false, DialupChosen = false,
       ProfileOffered = false;
  bool operator==(const Look&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Look& l) {
  return out << "LAN offered " << l.LanOffered << " chosen " << l.LanChosen << ", dial-up offered "
             << l.DialupOffered << " chosen " << l.DialupChosen << ", profile offered "
             << l.ProfileOffered;
}

template <typename Page>
Look lookOf(const Page& page) {
  return {page.LanBtn->isEnabled(), page.LanBtn->isChecked(), page.DialupBtn->isEnabled(),
          page.DialupBtn->isChecked(), page.ProfileCombo->isEnabled()};
}

TEST(NetworkChoice, TheConnectionChoiceLooksTheSameInBothWindows) {
  // The connection stored: the LAN, dial-up with its profile, dial-up without one.
  const struct {
    const char* name;
    bool dialup;
    const char* profile;
  } stored[] = {
      {"the LAN", false, "isp"}, {"dial-up", true, "isp"}, {"dial-up, no profile", true, ""}};
  for (Source source : {Source::Unicast, Source::Anycast, Source::Multicast})
    for (bool phoneBook : {false, true})
      for (const auto& st : stored) {
        SCOPED_TRACE(testing::Message() << "source " << int(source) << ", phone book " << phoneBook
                                        << ", " << st.name << " stored");
        auto storeChoice = [&] {
          TAKelvaneSettings s;
          s.Flags.set(fDialup, st.dialup);
          s.Flags.set(fClientAnycast, source == Source::Anycast);
          s.Flags.set(fClientMulticast, source == Source::Multicast);
          s.DialupProfile = st.profile;
          s.HostList = {"a.example=0"};
          ASSERT_TRUE(s.Save());
        };
        // A stored dial-up profile stays listed, phone book or not.
        const bool listed = phoneBook || (st.dialup && *st.profile);
        const bool unicast = source == Source::Unicast;
        const bool dialupShown = st.dialup && listed;
        const Look expected{unicast, !dialupShown, unicast && listed, dialupShown,
                            unicast && dialupShown};
        Look inWizard, inDialog;
        {
          settingsformtest::Fixture fx;
          if (phoneBook) fx.writePhoneBook({"isp"});
          storeChoice();
          setenv("KELVANE_SCM_BACKEND", "builtin", 1);
          auto form = wiztest::startWizard(wiztest::makeInstallDir(fx.stage, true));
          form->FormActivate();
          form->NextBtnClick();  // the Network page
          inWizard = lookOf(*form->NetworkTab);
          form->Terminated = true;
        }
        {
          settingsformtest::Fixture fx;
          if (phoneBook) fx.writePhoneBook({"isp"});
          storeChoice();
          fx.settings.Load();
          inDialog = lookOf(*fx.show().NetworkTab);
        }
        EXPECT_EQ(inWizard, expected);
        EXPECT_EQ(inDialog, expected);
      }
}

// A server list written by hand or by an earlier version, in other spellings of the servers
// the windows write: each window reads the lines by the rule the service asks them by, so a
// server listed already is added by neither.
TEST(NetworkChoice, AServerListedInAnotherSpellingIsAddedByNeitherWindow) {
  auto storeList = [] {
    TAKelvaneSettings s;
    s.HostList = {"A.Example=00", "b.example= 3"};
    ASSERT_TRUE(s.Save());
  };
  // The servers the stored list names, in its order.
  auto servers = [] {
    TAKelvaneSettings s;
    s.Load();
    std::vector<std::pair<std::string, int>> out;
    for (const std::string& line : s.HostList) {
      const TKelvaneServerLine server = ReadServerLine(line);
      out.emplace_back(server.Host, server.Protocol);
    }
    return out;
  };
  const std::vector<std::pair<std::string, int>> expected{{"A.Example", 0}, {"b.example", 3}};
  {
    settingsformtest::Fixture fx;
    storeList();
    choicetest::finishWizard(*choicetest::wizardWithServerTyped(fx.stage));
    EXPECT_EQ(servers(), expected) << "through the wizard";
  }
  {
    settingsformtest::Fixture fx;
    storeList();
    fx.settings.Load();
    TKVPanelSettingsForm& f = fx.show();
    f.SourceTab->AddHosts(
        {{QIcon(), QStringLiteral("a.example"), QString::fromLatin1(ProtocolText(0)), 0}});
    ASSERT_TRUE(f.ApplyBtnClick());
    EXPECT_EQ(servers(), expected) << "through the dialog";
  }
}

}  // namespace
