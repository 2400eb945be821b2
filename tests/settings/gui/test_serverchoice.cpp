// Server mode is one choice whichever window makes it: declined in the wizard or in the
// settings dialog, it reads back as the same settings, and the service then neither serves
// nor broadcasts.
#include <gtest/gtest.h>

#include "settings/ServerChoice.h"
#include "tests/panel/settingsform/settings_form_fixture.h"
#include "tests/wizard/wizard_fixture.h"

namespace {

constexpr TAKelvaneFlag kServerFlags[] = {fServerMode,     fServerSntp,       fServerTimeTcp,
                                          fServerTimeUdp,  fServerDaytimeTcp, fServerDaytimeUdp,
                                          fServerMulticast};

// Which of the server flags are on, in the order of kServerFlags.
std::string serverFlags(const TAKelvaneSettings& s) {
  std::string out;
  for (TAKelvaneFlag f : kServerFlags) out += s.Flags.test(f) ? '1' : '0';
  return out;
}

// A server of SNTP with broadcasts, Time over TCP and Daytime over UDP, as an earlier
// configuration left the store, with one server to ask.
void storeEarlierServer() {
  TAKelvaneSettings s;
  for (TAKelvaneFlag f :
       {fServerMode, fServerSntp, fServerTimeTcp, fServerDaytimeUdp, fServerMulticast})
    s.Flags.set(f);
  s.HostList = {"a.example=0"};
  ASSERT_TRUE(s.Save());
}

TEST(ServerChoice, DeclinedInTheWizardOrTheDialogItKeepsTheServersAndStopsBroadcasts) {
  TAKelvaneSettings viaWizard, viaDialog;
  {
    settingsformtest::Fixture fx;
    setenv("KELVANE_SCM_BACKEND", "builtin", 1);
    // Installed before, so the finish starts no service.
    ASSERT_TRUE(wiztest::registerService("KelvaneSync"));
    storeEarlierServer();
    auto form = wiztest::startWizard(wiztest::makeInstallDir(fx.stage, true));
    form->FormActivate();
    form->SourceTab->UnicastBtn->click();
    form->HostTab->EnterHostBtn->click();
    form->HostTab->HostNameEdit->setText(QStringLiteral("a.example"));
    form->HostTab->ProtocolCombo->setCurrentIndex(0);
    form->ServerTab->NoServerBtn->click();
    form->SaveConfiguration();
    EXPECT_TRUE(form->Failures.isEmpty()) << form->Failures.join('\n').toStdString();
    form->Terminated = true;
    viaWizard.Load();
  }
  {
    settingsformtest::Fixture fx;
    storeEarlierServer();
    fx.settings.Load();
    TKVPanelSettingsForm& f = fx.show();
    f.ServerTab->ServerBtn->setChecked(false);
    ASSERT_TRUE(f.ApplyBtnClick());
    viaDialog.Load();
  }
  // Mode, SNTP, Time TCP, Time UDP, Daytime TCP, Daytime UDP, broadcast.
  EXPECT_EQ(serverFlags(viaWizard), "0110011");
  EXPECT_EQ(serverFlags(viaDialog), "0110011");
  EXPECT_FALSE(BroadcastsTime(viaWizard));
  EXPECT_FALSE(BroadcastsTime(viaDialog));
}

}  // namespace
