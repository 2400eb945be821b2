// Server mode is one choice whichever window makes it: declined in the wizard or in the
// settings dialog, it reads back as the same settings, and the service then neither serves
// nor broadcasts.
#include <gtest/gtest.h>

#include "settings/ServerChoice.h"
#include "tests/panel/settingsform/settings_form_fixture.h"
#include "tests/settings/gui/wizard_finish.h"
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
// configuration left the store, with one server to ask; server mode on or declined.
void storeEarlierServer(bool serverMode = true) {
  TAKelvaneSettings s;
  for (TAKelvaneFlag f :
       {fServerMode, fServerSntp, fServerTimeTcp, fServerDaytimeUdp, fServerMulticast})
    s.Flags.set(f);
  s.Flags.set(fServerMode, serverMode);
  s.HostList = {"a.example=0"};
  ASSERT_TRUE(s.Save());
}

// Server mode chosen or declined over the earlier server (its mode as stored), the rest of
// the pages left as they start, and the settings as the choice leaves them.
TAKelvaneSettings chooseServerModeInWizard(bool storedMode, bool serve) {
  settingsformtest::Fixture fx;
  storeEarlierServer(storedMode);
  auto form = choicetest::wizardWithServerTyped(fx.stage);
  (serve ? form->ServerTab->InstallServerBtn : form->ServerTab->NoServerBtn)->click();
  choicetest::finishWizard(*form);
  TAKelvaneSettings stored;
  stored.Load();
  return stored;
}

TAKelvaneSettings chooseServerModeInDialog(bool storedMode, bool serve) {
  settingsformtest::Fixture fx;
  storeEarlierServer(storedMode);
  fx.settings.Load();
  TKVPanelSettingsForm& f = fx.show();
  f.ServerTab->ServerBtn->setChecked(serve);
  EXPECT_TRUE(f.ApplyBtnClick());
  TAKelvaneSettings stored;
  stored.Load();
  return stored;
}

TEST(ServerChoice, DeclinedInTheWizardOrTheDialogItKeepsTheServersAndStopsBroadcasts) {
  const TAKelvaneSettings viaWizard = chooseServerModeInWizard(true, false);
  const TAKelvaneSettings viaDialog = chooseServerModeInDialog(true, false);
  // Mode, SNTP, Time TCP, Time UDP, Daytime TCP, Daytime UDP, broadcast.
  EXPECT_EQ(serverFlags(viaWizard), "0110011");
  EXPECT_EQ(serverFlags(viaDialog), "0110011");
  EXPECT_FALSE(BroadcastsTime(viaWizard));
  EXPECT_FALSE(BroadcastsTime(viaDialog));
}

// Server mode declined with its broadcasts kept: a return to it in either window, the
// broadcast box left as it shows, broadcasts again.
TEST(ServerChoice, AReturnToServerModeInEitherWindowBroadcastsAsBefore) {
  const TAKelvaneSettings viaWizard = chooseServerModeInWizard(false, true);
  const TAKelvaneSettings viaDialog = chooseServerModeInDialog(false, true);
  // Mode, SNTP, Time TCP, Time UDP, Daytime TCP, Daytime UDP, broadcast: the wizard's "yes"
  // runs Time over UDP too.
  EXPECT_EQ(serverFlags(viaWizard), "1111011");
  EXPECT_EQ(serverFlags(viaDialog), "1110011");
  EXPECT_TRUE(BroadcastsTime(viaWizard));
  EXPECT_TRUE(BroadcastsTime(viaDialog));
}

// Each stored state of server mode, SNTP server and broadcast: the wizard's box and the
// dialog's show the same, and the service broadcasts only what they show under server mode.
TEST(ServerChoice, TheWizardTheDialogAndTheServiceReadTheBroadcastAlike) {
  for (int bits = 0; bits < 8; ++bits) {
    const bool mode = bits & 1, sntp = bits & 2, multicast = bits & 4;
    SCOPED_TRACE("server mode " + std::to_string(mode) + ", SNTP " + std::to_string(sntp) +
                 ", broadcast " + std::to_string(multicast));
    settingsformtest::Fixture fx;
    TAKelvaneSettings s;
    s.Flags.set(fServerMode, mode).set(fServerSntp, sntp).set(fServerMulticast, multicast);
    ASSERT_TRUE(s.Save());
    auto wizard = wiztest::startWizard(wiztest::makeInstallDir(fx.stage, true));
    const bool inWizard = wizard->ServerTab->SendMulticastBtn->isChecked();
    wizard->Terminated = true;
    fx.settings.Load();
    const bool inDialog = fx.show().ServerTab->ServerMulticastBtn->isChecked();
    EXPECT_EQ(inWizard, sntp && multicast);
    EXPECT_EQ(inDialog, sntp && multicast);
    EXPECT_EQ(BroadcastsTime(fx.settings), mode && inDialog);
  }
}

}  // namespace
