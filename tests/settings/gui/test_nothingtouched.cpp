// An OK, or a finish, with nothing touched changes nothing stored: each page of the settings
// dialog and of the wizard on a store holding what it cannot show as it is (an address this
// machine lacks, a layout or profile that is not there, a missing sound file, numbers beyond
// the designed ranges, server lines the service passes over), with every stored value compared
// before and after.
#include <gtest/gtest.h>

#include <functional>

#include "tests/panel/settingsform/settings_form_fixture.h"
#include "tests/settings/gui/wizard_finish.h"
#include "tests/wizard/wizard_fixture.h"
#include "wizard/AWizard.h"

namespace {

using settingsformtest::differences;
using settingsformtest::storedValues;
using F = TKVPanelSettingsForm;

// Turns a clock time into a fraction of a day: seconds since midnight, times 1000LL so the product
// is a 64-bit millisecond count, over platform::kMsPerDay. For 12:15:30 that is 44130 s, or
// 44,130,000 ms, before the division.
platform::TDateTime timeOfDay(int h, int m, int s) {
  return double((h * 3600 + m * 60 + s) * 1000LL) / double(platform::kMsPerDay);
}

// One row of the dialog test. page labels the SCOPED_TRACE output, store alters the fixture's
// settings before they are written, and shown, when set, checks the opened form before OK is
// clicked.
struct PageCase {
  const char* page;
  std::function<void(TAKelvaneSettings&)> store;
  // What the page shows of it, as it is; empty when the value alone is the test.
  std::function<void(F&)> shown = nullptr;
};

TEST(NothingTouched, AnOkOnEachSettingsPageStoresEveryValueAsItWas) {
  // Each case stores a value the page cannot show or take as it is. OK must still write it back
  // unchanged.
  const PageCase cases[] = {
      {"General: interval and delay beyond 99 minutes",
       [](TAKelvaneSettings& s) {
         s.Flags.reset(fScheduleDaily);
         s.ScheduleInterval = 150;
         s.ScheduleDelay = 6001;
       },
       [](F& f) {
         EXPECT_EQ(f.GeneralTab->ScheduleIntervalEdit->value(), 150);
         // With the interval at 150 the unit combo sits at index 0 and the edit holds 150 as
         // stored.
         EXPECT_EQ(f.GeneralTab->ScheduleIntervalCombo->currentIndex(), 0);
         EXPECT_EQ(f.GeneralTab->ScheduleDelayEdit->value(), 6001);
       }},
      {"General: a daily time with seconds",
       [](TAKelvaneSettings& s) { s.ScheduleTime = timeOfDay(12, 15, 30); },
       [](F& f) { EXPECT_EQ(f.GeneralTab->ScheduleDailyEdit->text(), QStringLiteral("12:15")); }},
      {"Tray Clock: a size, a border and a layout beyond the list",
       [](TAKelvaneSettings& s) {
         s.TrayTextSize = 60;
         s.TrayBorderSize = 20;
         s.TraySkinID = 99;
         s.Flags.reset(fTrayNoBorder);
       },
       [](F& f) {
         EXPECT_EQ(f.TrayTab->TrayClockSizeEdit->value(), 60);
         EXPECT_EQ(f.TrayTab->TrayClockWidthEdit->value(), 20);
         // Skin 99 is past the end of the skin list, so no row is selected (-1). The page's notice
         // is visible and names 99.
         EXPECT_EQ(f.TrayTab->TrayClockLayoutCombo->currentIndex(), 1);
         EXPECT_EQ(f.TrayTab->TraySkinList->currentRow(), -1);
         EXPECT_FALSE(f.TrayTab->NoticeLabel->isHidden());
         EXPECT_TRUE(f.TrayTab->NoticeLabel->text().contains("99"));
       }},
      {"General: the tray start kept while the panel does not start at login",
       [](TAKelvaneSettings& s) {
         s.Flags.reset(fAutoStart);
         s.Flags.set(fAutoStartTray);
       }},
      {"Time Source: both anycast and multicast",
       [](TAKelvaneSettings& s) {
         s.Flags.set(fClientAnycast);
         s.Flags.set(fClientMulticast);
       },
       [](F& f) {
         EXPECT_TRUE(f.SourceTab->MulticastBtn->isChecked());
         EXPECT_FALSE(f.SourceTab->NoticeLabel->isHidden());
       }},
      {"Time Source: lines the service passes over or reads as SNTP",
       [](TAKelvaneSettings& s) {
         // The four lines are a "=0" entry, a line with no "=", a non-numeric "abc" and a "7".
         // Each one still shows as its own row, four in all.
         s.HostList = {"a.example=0", "plainhost", "x.test=abc", "odd.example=7"};
       },
       [](F& f) { EXPECT_EQ(f.SourceTab->HostList->topLevelItemCount(), 4); }},
      {"Network: a profile the phone book lacks, a proxy",
       [](TAKelvaneSettings& s) {
         s.DialupProfile = "gone";
         s.ProxyAddr = "socks.example.org";
         s.ProxyPort = 1081;
       },
       [](F& f) { EXPECT_EQ(f.NetworkTab->ProfileCombo->currentText(), QStringLiteral("gone")); }},
      {"Network: dial-up and a proxy under anycast",
       [](TAKelvaneSettings& s) {
         s.Flags.set(fClientAnycast);
         s.Flags.set(fDialupHangup);
         s.ProxyAddr = "socks.example.org";
         s.ProxyPort = 1081;
       }},
      {"Synchronization: milliseconds beyond 999",
       [](TAKelvaneSettings& s) {
         s.SyncMaxDiff = 61500;
         s.SyncMinDiff = 1500;
         s.SyncApproxDiff = 2500;
         s.SyncApproxMax = 1500;
       },
       [](F& f) {
         EXPECT_EQ(f.SyncTab->SyncMaxDiffEdit->value(), 61500);
         EXPECT_EQ(f.SyncTab->SyncMaxDiffCombo->currentIndex(), 0);
         EXPECT_EQ(f.SyncTab->SyncMinDiffEdit->value(), 1500);
       }},
      {"Synchronization: limits behind a clock left alone",
       [](TAKelvaneSettings& s) {
         s.Flags.reset(fSyncClock);
         s.SyncMinDiff = 700;
         s.SyncMaxDiff = 90000;
       }},
      {"Notification: times beyond 99 minutes, a missing sound file",
       [](TAKelvaneSettings& s) {
         s.WarningTime = 150;
         s.MaxDiffTime = 6001;
         s.Flags.set(fSuccessSound);
         s.SuccessSound = "/nowhere/missing.wav";
       },
       [](F& f) {
         EXPECT_EQ(f.NotificationTab->WarningEdit->value(), 150);
         EXPECT_TRUE(f.NotificationTab->SuccessSoundBtn->isChecked());
         EXPECT_FALSE(f.NotificationTab->NoticeLabel->isHidden());
         EXPECT_TRUE(f.NotificationTab->NoticeLabel->text().contains("/nowhere/missing.wav"));
       }},
      {"Notification: sounds and mails ticked without a name",
       [](TAKelvaneSettings& s) {
         for (TAKelvaneFlag f : {fSuccessSound, fErrorSound, fSuccessEmail, fErrorEmail})
           s.Flags.set(f);
         s.SuccessSound.clear();
         s.ErrorSound.clear();
         s.SuccessEmail.clear();
         s.ErrorEmail.clear();
       }},
      {"Network: the proxy ticked without an address",
       [](TAKelvaneSettings& s) {
         s.Flags.set(fProxyMode);
         s.ProxyAddr.clear();
       }},
      {"Event Log: logs kept 2000 days", [](TAKelvaneSettings& s) { s.MaxLogTime = 2000; },
       [](F& f) { EXPECT_EQ(f.LogTab->DeleteLogEdit->value(), 2000); }},
      {"E-Mail: a stored server that names no host",
       [](TAKelvaneSettings& s) { s.SmtpServer = "mail.example.test:587"; },
       [](F& f) {
         EXPECT_FALSE(f.EmailTab->NoticeLabel->isHidden());
         EXPECT_TRUE(f.EmailTab->NoticeLabel->text().contains("mail.example.test:587"));
       }},
      {"Server Mode: an address this machine lacks, broadcasts every 5 s",
       [](TAKelvaneSettings& s) {
         s.ServerAddr = "10.9.9.9";
         s.MulticastInterval = 5;
       },
       [](F& f) {
         // An address not found on this machine shows in the combo with a suffix and leaves the
         // notice hidden. Compare the "no-such-address" case, where the notice shows.
         EXPECT_EQ(f.ServerTab->ServerAddressCombo->currentText(),
                   QStringLiteral("10.9.9.9 (not on this machine)"));
         EXPECT_TRUE(f.ServerTab->NoticeLabel->isHidden());
         EXPECT_EQ(f.ServerTab->ServerMulticastEdit->value(), 5);
       }},
      {"Server Mode: a broadcast stored without the SNTP server",
       [](TAKelvaneSettings& s) {
         s.Flags.set(fServerMode);
         s.Flags.reset(fServerSntp);
         s.Flags.set(fServerTimeTcp);
         s.Flags.set(fServerMulticast);
       },
       [](F& f) {
         // The broadcast box reads unchecked because the SNTP server flag is off, and the notice
         // is shown. The stored fServerMulticast bit must still survive OK.
         EXPECT_FALSE(f.ServerTab->ServerMulticastBtn->isChecked());
         EXPECT_FALSE(f.ServerTab->NoticeLabel->isHidden());
       }},
      {"Server Mode: an address that is none",
       [](TAKelvaneSettings& s) { s.ServerAddr = "no-such-address"; },
       [](F& f) { EXPECT_FALSE(f.ServerTab->NoticeLabel->isHidden()); }},
  };
  // Each case builds its own Fixture, so nothing stored or shown by one case carries into the
  // next.
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.page);
    settingsformtest::Fixture fx;
    // The phone book holds only "isp", so the "gone" profile of the Network case is absent from
    // it.
    fx.writePhoneBook({"isp"});
    TAKelvaneSettings s = settingsformtest::fixtureSettings();
    // This is set before c.store, so a case could still override it.
    s.SmtpSuccessTemplate = "/t/ok.txt";
    c.store(s);
    fx.store(s);
    // The snapshot is taken after the store and before the dialog opens. Any write made by opening
    // the dialog or by OK then shows up as a difference.
    const auto before = storedValues();
    F& f = fx.show();
    // Checks run before OK, on the controls as first loaded.
    if (c.shown) c.shown(f);
    f.OkBtn->click();
    settingsformtest::pump();
    // OK with nothing changed closes the dialog, and the fixture counts exactly one save.
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(fx.saves, 1);
    // differences gives an empty string when every stored value matches the snapshot.
    EXPECT_EQ(differences(before, storedValues()), "");
    // And so on the second opening, which starts from the controls the first one left.
    fx.show().OkBtn->click();
    settingsformtest::pump();
    EXPECT_EQ(differences(before, storedValues()), "");
  }
}

TEST(NothingTouched, AFinishOfTheWizardStoresEveryValueAsItWas) {
  const struct {
    const char* page;
    std::function<void(TAKelvaneSettings&)> store;
  } cases[] = {
      {"Network: a dial-up profile the phone book lacks",
       [](TAKelvaneSettings& s) {
         s.Flags.set(fDialup);
         s.Flags.set(fDialupConnect);
         s.DialupProfile = "gone";
         s.DialupLogin = "dialer";
         s.DialupPassword = "dial-Secret";
       }},
      {"Source: anycast with dial-up and a proxy stored",
       [](TAKelvaneSettings& s) {
         s.Flags.set(fClientAnycast);
         s.Flags.set(fDialup);
         s.Flags.set(fProxyMode);
         s.DialupProfile = "isp";
         s.ProxyAddr = "socks.example.org";
       }},
      {"Source: both anycast and multicast",
       [](TAKelvaneSettings& s) {
         s.Flags.set(fClientAnycast);
         s.Flags.set(fClientMulticast);
       }},
      {"Time server: lines the service passes over come first",
       [](TAKelvaneSettings& s) {
         s.HostList = {"plainhost", "odd.example=7", "x.test=abc", "a.example=0"};
       }},
      {"Server mode: Daytime only, a broadcast chosen without SNTP",
       [](TAKelvaneSettings& s) {
         s.Flags.set(fServerMode);
         s.Flags.set(fServerDaytimeTcp);
         s.Flags.set(fServerMulticast);
       }},
      {"Tray: no tray clock program", [](TAKelvaneSettings&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    settingsformtest::Fixture fx;
    wiztest::addDialupProfile(fx.stage, "isp");
    // Default settings here, not fixtureSettings() as in the dialog test. Each case's values go on
    // top of the shared ones below.
    TAKelvaneSettings s;
    // What every finish writes: the panel starts in the tray at logon.
    s.Flags.set(fAutoStart);
    s.Flags.set(fAutoStartTray);
    // These shared values are each ones the wizard cannot show as they are: a "=0" host line,
    // milliseconds past 999, an address this machine lacks, skin 99, a missing sound file and a
    // time with seconds.
    s.HostList = {"a.example=0"};
    s.SyncMaxDiff = 61500;
    s.ServerAddr = "10.9.9.9";
    s.TraySkinID = 99;
    s.TrayTextSize = 60;
    s.SuccessSound = "/nowhere/missing.wav";
    s.ScheduleTime = timeOfDay(12, 15, 30);
    c.store(s);
    // The values must be in the store before the snapshot. A failed save ends the case here rather
    // than comparing two empty states.
    ASSERT_TRUE(s.Save());
    const auto before = storedValues();
    // This environment variable selects the built-in service-control backend. The service is
    // registered before the wizard starts, as wizardWithServerTyped in wizard_finish.h also does.
    setenv("KELVANE_SCM_BACKEND", "builtin", 1);
    ASSERT_TRUE(wiztest::registerService("KelvaneSync"));
    auto form = wiztest::startWizard(wiztest::makeInstallDir(fx.stage, true, false));
    form->FormActivate();
    // Next on every page the wizard leads through, as it stands.
    for (int i = 0; i < 8 && form->Wizard->currentIndex() != TWizardForm::FinalPage; ++i) {
      // Every page must allow Next with the stored values as loaded, with nothing typed or chosen.
      ASSERT_TRUE(form->NextBtn->isEnabled()) << "page " << form->Wizard->currentIndex();
      form->NextBtn->click();
    }
    ASSERT_EQ(form->Wizard->currentIndex(), TWizardForm::FinalPage);
    // Any failure the finish recorded is printed one per line.
    EXPECT_TRUE(form->Failures.isEmpty()) << form->Failures.join('\n').toStdString();
    form->Terminated = true;
    // The finish must leave the store as the snapshot had it. The Flags set at the top are stored
    // before the snapshot, so they cannot show up as a difference.
    EXPECT_EQ(differences(before, storedValues()), "");
  }
}

}  // namespace
