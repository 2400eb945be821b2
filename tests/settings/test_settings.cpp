// Settings: defaults, load and save in the registry layout, server list, stored passwords,
// bad values, the service's request and change tests.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/core/datetime.h"
#include "platform/core/paths.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"
#include "settings/AKelvaneClockStatus.h"
#include "settings/AKelvaneSettings.h"
#include "settings/cipher.h"
#include "tests/harness/harness.h"
#include "tests/harness/machine_hive.h"
#include "tests/harness/zone_database.h"

using platform::Hive;
using platform::Registry;
using platform::ValueType;

namespace {

// A key of a hive opened for writing, to seed or inspect what the programs stored.
struct Key {
  Registry reg;
  Key(Hive hive, const char* path) : reg(hive) { EXPECT_TRUE(reg.openKey(path, true)) << path; }
  Registry* operator->() { return &reg; }
};

class Settings : public ::testing::Test {
 protected:
  kvtest::Stage stage;
  std::string install = stage.dir() + "/install";

  // Keeps the derived folders inside the stage.
  void seedInstallPath() {
    Key(Hive::LocalMachine, SettingsKey)->writeString("InstallPath", install);
  }
};

// ---- defaults ----

TEST_F(Settings, ConstructionGivesTheDefaultsAndEmptyTexts) {
  TAKelvaneSettings s;
  EXPECT_EQ(s.Language(), "00000409");
  EXPECT_EQ(s.Skin(), "Default");
  EXPECT_EQ(s.InstallPath(), "");
  EXPECT_EQ(s.LogPath, "");
  EXPECT_EQ(s.SmtpSuccessTemplate, "");
  EXPECT_TRUE(s.HostList.empty());
  EXPECT_EQ(s.TimeStamp(), 0);
  EXPECT_EQ(s.ScheduleTime, 0.0);
  EXPECT_EQ(s.Flags, KelvaneDefaultFlags());
}

// Every number's default, as the program shows it with no keys at all, and the paths derived
// from the program's own folder.
TEST_F(Settings, LoadWithNoKeysGivesEveryDefault) {
  TAKelvaneSettings s;
  s.Load();
  const std::pair<const char*, int32_t> numbers[] = {
      {"ProxyPort", s.ProxyPort},
      {"MaxLogTime", s.MaxLogTime},
      {"ScheduleInterval", s.ScheduleInterval},
      {"ScheduleDelay", s.ScheduleDelay},
      {"WarningTime", s.WarningTime},
      {"MaxDiffTime", s.MaxDiffTime},
      {"MulticastInterval", s.MulticastInterval},
      {"SyncMinDiff", s.SyncMinDiff},
      {"SyncMaxDiff", s.SyncMaxDiff},
      {"SyncApproxDiff", s.SyncApproxDiff},
      {"SyncApproxMax", s.SyncApproxMax},
      {"TimeStamp", s.TimeStamp()},
      {"DebugLevel", s.DebugLevel()},
      {"TraySkinID", s.TraySkinID},
      {"TrayTextSize", s.TrayTextSize},
      {"TrayBorderSize", s.TrayBorderSize},
      {"TrayTextColor", s.TrayTextColor},
      {"TrayBorderColor", s.TrayBorderColor},
      {"TrayBgColor", s.TrayBgColor},
      {"SmtpPort", s.SmtpPort},
  };
  const int32_t expected[] = {1080, 30, 120, 3, 720, 10, 60, 500, 600000, 1000,
                              50,   0,  0,   0, 12,  1,  0,  255, 0,      25};
  for (size_t i = 0; i < std::size(numbers); ++i)
    EXPECT_EQ(numbers[i].second, expected[i]) << numbers[i].first;

  EXPECT_EQ(s.Language(), "00000409");
  EXPECT_EQ(s.Skin(), "Default");
  EXPECT_EQ(s.Flags, KelvaneDefaultFlags());
  EXPECT_TRUE(s.HostList.empty());
  EXPECT_EQ(s.ScheduleTime, 0.0);
  for (const std::string* text :
       {&s.ServerAddr, &s.ProxyAddr, &s.ProxyLogin, &s.ProxyPassword, &s.DialupProfile,
        &s.DialupLogin, &s.DialupPassword, &s.SuccessSound, &s.ErrorSound, &s.SuccessEmail,
        &s.ErrorEmail, &s.SmtpServer, &s.SmtpLogin, &s.SmtpPassword, &s.SmtpFrom, &s.SmtpSubject})
    EXPECT_EQ(*text, "");

  EXPECT_EQ(s.InstallPath(), platform::programDir());
  EXPECT_EQ(s.LogPath, platform::programDir() + "/Log");
  EXPECT_TRUE(platform::directoryExists(s.LogPath));
  EXPECT_EQ(s.SmtpSuccessTemplate, platform::programDir() + "/Config/NotifySuccess.txt");
  EXPECT_EQ(s.SmtpErrorTemplate, platform::programDir() + "/Config/NotifyError.txt");
}

TEST_F(Settings, StoredInstallPathDrivesTheDerivedPathsAndTheLogFolderIsMade) {
  seedInstallPath();
  TAKelvaneSettings s;
  s.Load();
  EXPECT_EQ(s.InstallPath(), install);
  EXPECT_EQ(s.LogPath, install + "/Log");
  EXPECT_TRUE(platform::directoryExists(install + "/Log"));
  EXPECT_EQ(s.SmtpErrorTemplate, install + "/Config/NotifyError.txt");

  Key(Hive::LocalMachine, SettingsKey)->writeString("LogPath", stage.dir() + "/a/b/logs");
  s.Load();
  EXPECT_TRUE(platform::directoryExists(stage.dir() + "/a/b/logs"));
}

// ---- flags in the registry ----

TEST_F(Settings, FlagWordsFollowTheLoadRules) {
  struct Case {
    const char* what;
    std::function<void()> seed;
    std::function<void(const TAKelvaneFlags&)> check;
  };
  const Case cases[] = {
      // A user with no tray clock word and no view options of their own keeps their defaults
      // (the tray clock's preview, the panel's menu) whatever the machine's word says.
      {"Flags 0 alone empties the members of its own word only",
       [] { Key(Hive::LocalMachine, SettingsKey)->writeInteger("Flags", 0); },
       [](const TAKelvaneFlags& f) {
         TAKelvaneFlags want = KelvaneDefaultFlags();
         for (const auto& info : KelvaneFlagTable)
           if (info.word == TAKelvaneFlagWord::Flags) want.reset(info.flag);
         EXPECT_EQ(f, want);
         EXPECT_TRUE(f.test(fViewMenu) && f.test(fTrayDate) && f.test(fTrayWeekday));
       }},
      {"Options 0 alone empties the options and keeps the service's flags",
       [] { Key(Hive::LocalMachine, SettingsKey)->writeInteger("Options", 0); },
       [](const TAKelvaneFlags& f) {
         TAKelvaneFlags want = KelvaneDefaultFlags();
         for (const auto& info : KelvaneFlagTable)
           if (info.word == TAKelvaneFlagWord::Options) want.reset(info.flag);
         want.set(fServerSntp);
         EXPECT_EQ(f, want);
       }},
      {"Flags with Options and tray word rebuild the set from the three",
       [] {
         Key m(Hive::LocalMachine, SettingsKey);
         m->writeInteger("Flags", 0x20);                                     // fServerMode
         m->writeInteger("Options", 0x40000);                                // fTrayEnabled
         Key(Hive::CurrentUser, TrayClockKey)->writeInteger("Flags", 0x20);  // fTrayBold
       },
       [](const TAKelvaneFlags& f) {
         TAKelvaneFlags want;
         want.set(fServerMode).set(fTrayEnabled).set(fTrayBold);
         EXPECT_EQ(f, want);
       }},
      {"a tray word alone replaces the tray clock's members only",
       [] { Key(Hive::CurrentUser, TrayClockKey)->writeInteger("Flags", 0x4); },
       [](const TAKelvaneFlags& f) {
         TAKelvaneFlags want = KelvaneDefaultFlags();
         for (const auto& info : KelvaneFlagTable)
           if (info.word == TAKelvaneFlagWord::Tray) want.reset(info.flag);
         want.set(fTraySeconds).set(fServerSntp);
         EXPECT_EQ(f, want);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Registry(Hive::LocalMachine).deleteKey(SettingsKey);
    Registry(Hive::CurrentUser).deleteKey(TrayClockKey);
    c.seed();
    TAKelvaneSettings s;
    s.Flags.set(fServerSntp);  // held before: only a stored "Flags" may drop it
    s.Load();
    c.check(s.Flags);
  }
}

TEST_F(Settings, SaveWritesTheThreeWordsWhole) {
  seedInstallPath();
  TAKelvaneSettings s;
  EXPECT_TRUE(s.Save());
  Key m(Hive::LocalMachine, SettingsKey);
  EXPECT_EQ(m->readInteger("Flags"), 0xDC0D);
  EXPECT_EQ(m->readInteger("Options"), 0x7FDF);
  EXPECT_EQ(Key(Hive::CurrentUser, TrayClockKey)->readInteger("Flags"), 0x5A);
}

// ---- save and load ----

TAKelvaneSettings fullySet(const std::string& install) {
  TAKelvaneSettings s;
  s.Flags.reset();
  s.Flags.set(fServerMode).set(fSmtpAuth).set(fTrayBold).set(fSyncApprox);
  s.HostList = {"ntp.example.org=0", "192.0.2.7=5"};
  s.ServerAddr = "192.0.2.1";
  s.ProxyAddr = "proxy.example.org";
  s.ProxyPort = 1081;
  s.ProxyLogin = "proxyuser";
  s.ProxyPassword = "proxy secret";
  s.LogPath = install + "/logs";
  s.MaxLogTime = 7;
  s.ScheduleInterval = 45;
  s.ScheduleDelay = 9;
  s.ScheduleTime = 0.75;
  s.DialupProfile = "provider";
  s.DialupLogin = "dialuser";
  s.DialupPassword = "dial";
  s.SuccessSound = install + "/ok.wav";
  s.ErrorSound = install + "/bad.wav";
  s.SuccessEmail = "ok@example.org";
  s.ErrorEmail = "bad@example.org";
  s.WarningTime = 100;
  s.MaxDiffTime = 3;
  s.MulticastInterval = 16;
  s.SyncMinDiff = 20;
  s.SyncMaxDiff = 0;
  s.SyncApproxDiff = 2000;
  s.SyncApproxMax = 80;
  s.TraySkinID = 4;
  s.TrayTextSize = 20;
  s.TrayBorderSize = 2;
  s.TrayTextColor = 0x00FF00;
  s.TrayBorderColor = 0x123456;
  s.TrayBgColor = 0xFFFFFF;
  s.SmtpServer = "mail.example.org";
  s.SmtpPort = 587;
  s.SmtpLogin = "mailer";
  s.SmtpPassword = "m41l-pa55w0rd";
  s.SmtpFrom = "kelvane@example.org";
  s.SmtpSubject = "Clock report";
  s.SmtpSuccessTemplate = install + "/ok.txt";
  s.SmtpErrorTemplate = install + "/bad.txt";
  return s;
}

TEST_F(Settings, SaveStoresEveryValueUnderItsNameAndLoadGivesItBack) {
  seedInstallPath();
  TAKelvaneSettings saved = fullySet(install);
  EXPECT_TRUE(saved.Save());

  Key m(Hive::LocalMachine, SettingsKey);
  const std::pair<const char*, ValueType> stored[] = {
      {"Flags", ValueType::DWord},
      {"Options", ValueType::DWord},
      {"LocalIp", ValueType::String},
      {"ProxyAddr", ValueType::String},
      {"ProxyPort", ValueType::DWord},
      {"ProxyLogin", ValueType::String},
      {"ProxyPassword", ValueType::String},
      {"LogPath", ValueType::String},
      {"MaxLogAge", ValueType::DWord},
      {"ScheduleDelay", ValueType::DWord},
      {"ScheduleInterval", ValueType::DWord},
      {"ScheduleTime", ValueType::Binary},
      {"DialupProfile", ValueType::String},
      {"DialupLogin", ValueType::String},
      {"DialupPassword", ValueType::String},
      {"SuccessSound", ValueType::String},
      {"ErrorSound", ValueType::String},
      {"SuccessEmail", ValueType::String},
      {"ErrorEmail", ValueType::String},
      {"WarningTime", ValueType::DWord},
      {"MaxDiffTime", ValueType::DWord},
      {"MulticastInterval", ValueType::DWord},
      {"SyncMinDiff", ValueType::DWord},
      {"SyncMaxDiff", ValueType::DWord},
      {"SyncApproxDiff", ValueType::DWord},
      {"SyncApproxMax", ValueType::DWord},
      {"SmtpHost", ValueType::String},
      {"SmtpPort", ValueType::DWord},
      {"SmtpLogin", ValueType::String},
      {"SmtpPassword", ValueType::String},
      {"SmtpFrom", ValueType::String},
      {"SmtpSubject", ValueType::String},
      {"SmtpSuccessTemplate", ValueType::String},
      {"SmtpErrorTemplate", ValueType::String},
      {"TimeStamp", ValueType::DWord},
      {"SaveCount", ValueType::DWord},
  };
  for (const auto& [name, type] : stored) {
    auto info = m->valueInfo(name);
    ASSERT_TRUE(info) << name;
    EXPECT_EQ(info->type, type) << name;
  }
  EXPECT_EQ(m->readString("LocalIp"), "192.0.2.1");
  EXPECT_EQ(m->readInteger("MaxLogAge"), 7);
  EXPECT_EQ(m->readString("SmtpHost"), "mail.example.org");
  EXPECT_NE(m->readString("SmtpPassword"), "m41l-pa55w0rd");
  // Never written by a save: set by the operator or by other operations.
  for (const char* name : {"DebugLevel", "MustUpdate", "ClockStatus"})
    EXPECT_FALSE(m->valueExists(name)) << name;
  EXPECT_FALSE(Key(Hive::CurrentUser, UserKey)->valueExists("Language"));

  Key tray(Hive::CurrentUser, TrayClockKey);
  EXPECT_EQ(tray->readInteger("SkinID"), 4);
  EXPECT_EQ(tray->readInteger("BorderWidth"), 2);
  EXPECT_EQ(tray->readInteger("BackgroundColor"), 0xFFFFFF);

  TAKelvaneSettings loaded;
  loaded.Load();
  EXPECT_EQ(loaded.Flags, saved.Flags);
  EXPECT_EQ(loaded.HostList, saved.HostList);
  EXPECT_EQ(loaded.ServerAddr, saved.ServerAddr);
  EXPECT_EQ(loaded.ProxyAddr, saved.ProxyAddr);
  EXPECT_EQ(loaded.ProxyPort, saved.ProxyPort);
  EXPECT_EQ(loaded.ProxyLogin, saved.ProxyLogin);
  EXPECT_EQ(loaded.ProxyPassword, saved.ProxyPassword);
  EXPECT_EQ(loaded.LogPath, saved.LogPath);
  EXPECT_EQ(loaded.MaxLogTime, saved.MaxLogTime);
  EXPECT_EQ(loaded.ScheduleInterval, saved.ScheduleInterval);
  EXPECT_EQ(loaded.ScheduleDelay, saved.ScheduleDelay);
  EXPECT_EQ(loaded.ScheduleTime, saved.ScheduleTime);
  EXPECT_EQ(loaded.DialupProfile, saved.DialupProfile);
  EXPECT_EQ(loaded.DialupLogin, saved.DialupLogin);
  EXPECT_EQ(loaded.DialupPassword, saved.DialupPassword);
  EXPECT_EQ(loaded.SuccessSound, saved.SuccessSound);
  EXPECT_EQ(loaded.ErrorSound, saved.ErrorSound);
  EXPECT_EQ(loaded.SuccessEmail, saved.SuccessEmail);
  EXPECT_EQ(loaded.ErrorEmail, saved.ErrorEmail);
  EXPECT_EQ(loaded.WarningTime, saved.WarningTime);
  EXPECT_EQ(loaded.MaxDiffTime, saved.MaxDiffTime);
  EXPECT_EQ(loaded.MulticastInterval, saved.MulticastInterval);
  EXPECT_EQ(loaded.SyncMinDiff, saved.SyncMinDiff);
  EXPECT_EQ(loaded.SyncMaxDiff, saved.SyncMaxDiff);
  EXPECT_EQ(loaded.SyncApproxDiff, saved.SyncApproxDiff);
  EXPECT_EQ(loaded.SyncApproxMax, saved.SyncApproxMax);
  EXPECT_EQ(loaded.TimeStamp(), saved.TimeStamp());
  EXPECT_EQ(loaded.SaveCount(), saved.SaveCount());
  EXPECT_EQ(loaded.TraySkinID, saved.TraySkinID);
  EXPECT_EQ(loaded.TrayTextSize, saved.TrayTextSize);
  EXPECT_EQ(loaded.TrayBorderSize, saved.TrayBorderSize);
  EXPECT_EQ(loaded.TrayTextColor, saved.TrayTextColor);
  EXPECT_EQ(loaded.TrayBorderColor, saved.TrayBorderColor);
  EXPECT_EQ(loaded.TrayBgColor, saved.TrayBgColor);
  EXPECT_EQ(loaded.SmtpServer, saved.SmtpServer);
  EXPECT_EQ(loaded.SmtpPort, saved.SmtpPort);
  EXPECT_EQ(loaded.SmtpLogin, saved.SmtpLogin);
  EXPECT_EQ(loaded.SmtpPassword, saved.SmtpPassword);
  EXPECT_EQ(loaded.SmtpFrom, saved.SmtpFrom);
  EXPECT_EQ(loaded.SmtpSubject, saved.SmtpSubject);
  EXPECT_EQ(loaded.SmtpSuccessTemplate, saved.SmtpSuccessTemplate);
  EXPECT_EQ(loaded.SmtpErrorTemplate, saved.SmtpErrorTemplate);
}

TEST_F(Settings, OperatorValuesAreReadButNeverSaved) {
  Key m(Hive::LocalMachine, SettingsKey);
  m->writeString("InstallPath", install);
  m->writeInteger("DebugLevel", 3);
  Key(Hive::CurrentUser, UserKey)->writeString("Language", "00000407");
  Key(Hive::CurrentUser, UserKey)->writeString("Skin", "Graphite");
  TAKelvaneSettings s;
  s.Load();
  EXPECT_EQ(s.DebugLevel(), 3);
  EXPECT_EQ(s.Language(), "00000407");
  EXPECT_EQ(s.Skin(), "Graphite");
  m->writeInteger("DebugLevel", 5);
  EXPECT_TRUE(s.Save());
  EXPECT_EQ(m->readInteger("DebugLevel"), 5);
  EXPECT_EQ(m->readString("InstallPath"), install);
}

// A reload returns every value SetDefaults covers to its default when it left the registry;
// texts SetDefaults does not cover keep what they held.
TEST_F(Settings, ReloadAfterAValueVanished) {
  seedInstallPath();
  TAKelvaneSettings s = fullySet(install);
  EXPECT_TRUE(s.Save());
  s.Load();
  Key m(Hive::LocalMachine, SettingsKey);
  m->deleteValue("ProxyPort");
  m->deleteValue("ProxyAddr");
  s.Load();
  EXPECT_EQ(s.ProxyPort, 1080);
  EXPECT_EQ(s.ProxyAddr, "proxy.example.org");
}

TEST_F(Settings, ScheduleTimeKeepsItsFractionOfADay) {
  seedInstallPath();
  const double times[] = {45291.0 + 14.0 / 24 + 3.0 / 1440 + 9.0 / 86400, 0.999988425925926, -1.25,
                          1.0 / 3};
  for (double t : times) {
    TAKelvaneSettings s;
    s.ScheduleTime = t;
    EXPECT_TRUE(s.Save());
    std::vector<uint8_t> bytes = Key(Hive::LocalMachine, SettingsKey)->readBinary("ScheduleTime");
    ASSERT_EQ(bytes.size(), 8u);
    double stored;
    std::memcpy(&stored, bytes.data(), 8);  // little-endian IEEE double on this machine
    EXPECT_EQ(stored, t);
    TAKelvaneSettings loaded;
    loaded.Load();
    EXPECT_EQ(loaded.ScheduleTime, t);
  }
}

// ---- server list ----

TEST_F(Settings, TwelveHostsKeepTheirOrder) {
  seedInstallPath();
  TAKelvaneSettings s;
  for (int i = 0; i < 12; ++i)
    s.HostList.push_back("host" + std::to_string(i) + "=" + std::to_string(i % 6));
  EXPECT_TRUE(s.Save());
  Key hosts(Hive::LocalMachine, HostsKey);
  std::vector<std::string> names = hosts->valueNames();
  ASSERT_EQ(names.size(), 12u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(names[i], "Item" + std::to_string(i));
  TAKelvaneSettings loaded;
  loaded.Load();
  EXPECT_EQ(loaded.HostList, s.HostList);
}

TEST_F(Settings, HostValuesOfAnyNameAreReadInStoredOrderAndSavedAsItems) {
  seedInstallPath();
  {
    Key hosts(Hive::LocalMachine, HostsKey);
    hosts->writeString("zeta", "z.example=1");
    hosts->writeString("Item10", "ten.example=0");
    hosts->writeString("Item9", "nine.example=3");
    hosts->writeString("no-separator", "just-a-host");
  }
  TAKelvaneSettings s;
  s.Load();
  const std::vector<std::string> want = {"z.example=1", "ten.example=0", "nine.example=3",
                                         "just-a-host"};
  EXPECT_EQ(s.HostList, want);
  EXPECT_TRUE(s.Save());
  Key hosts(Hive::LocalMachine, HostsKey);
  EXPECT_EQ(hosts->valueNames(), (std::vector<std::string>{"Item0", "Item1", "Item2", "Item3"}));
  EXPECT_EQ(hosts->readString("Item3"), "just-a-host");

  s.HostList.clear();
  EXPECT_TRUE(s.Save());
  Key empty(Hive::LocalMachine, HostsKey);
  EXPECT_TRUE(empty->valueNames().empty());
}

// ---- stored passwords ----

// Expected texts made with openssl from the MD5 key of "qorPadeLuvX" (a8789751f528ac9e):
//   printf '<plain><zero fill><count byte>' | openssl enc -des-ecb -nopad -provider legacy
//     -provider default -K a8789751f528ac9e | base64 -w0
struct PasswordVector {
  const char* plain;
  const char* stored;
};
constexpr PasswordVector kPasswords[] = {
    {"secret7", "wGXWVEs1iJ0="},
    {"8charsPW", "qC6+vwiKCOde5AuSboh4fA=="},
    {"fifteen-chars!!", "M0CV1hyZldj91TlYSnS6MA=="},
};

TEST_F(Settings, PasswordsMatchAnIndependentDesComputation) {
  for (const auto& v : kPasswords) {
    EXPECT_EQ(TAKelvaneSettings::EncryptText(v.plain), v.stored) << v.plain;
    EXPECT_EQ(TAKelvaneSettings::DecryptText(v.stored), v.plain) << v.plain;
  }
  // 7 bytes -> one block, 12 characters; 8 -> two blocks, 24 characters.
  EXPECT_EQ(std::string(kPasswords[0].stored).size(), 12u);
  EXPECT_EQ(std::string(kPasswords[1].stored).size(), 24u);
  EXPECT_EQ(TAKelvaneSettings::EncryptText(""), "");
  EXPECT_EQ(TAKelvaneSettings::DecryptText(""), "");
  // An empty password in the cipher's own form (one block, count 0) reads as empty too.
  EXPECT_EQ(TAKelvaneSettings::DecryptText("XuQLkm6IeHw="), "");
}

TEST_F(Settings, PasswordsAreStoredEncryptedAndReadBackPlain) {
  seedInstallPath();
  TAKelvaneSettings s;
  s.ProxyPassword = kPasswords[0].plain;
  s.DialupPassword = kPasswords[1].plain;
  s.SmtpPassword = kPasswords[2].plain;
  EXPECT_TRUE(s.Save());
  Key m(Hive::LocalMachine, SettingsKey);
  EXPECT_EQ(m->readString("ProxyPassword"), kPasswords[0].stored);
  EXPECT_EQ(m->readString("DialupPassword"), kPasswords[1].stored);
  EXPECT_EQ(m->readString("SmtpPassword"), kPasswords[2].stored);
  TAKelvaneSettings loaded;
  loaded.Load();
  EXPECT_EQ(loaded.ProxyPassword, kPasswords[0].plain);
  EXPECT_EQ(loaded.DialupPassword, kPasswords[1].plain);
  EXPECT_EQ(loaded.SmtpPassword, kPasswords[2].plain);
}

TEST_F(Settings, SitePassphraseComesFromTheKeyFile) {
  platform::forceDirectories(platform::configDir());
  ASSERT_TRUE(platform::writeFileAtomic(cipher::passphrasePath(), "Site passphrase 2\n", 0640));
  // openssl ... -K e49bc5fa939de1c4 (MD5 of "Site passphrase 2")
  EXPECT_EQ(TAKelvaneSettings::EncryptText("secret7"), "OWxPUmj3B1w=");
  EXPECT_EQ(TAKelvaneSettings::DecryptText("OWxPUmj3B1w="), "secret7");

  // A key file that is there but cannot be read never falls back to the default key.
  std::remove(cipher::passphrasePath().c_str());
  platform::forceDirectories(cipher::passphrasePath());
  EXPECT_THROW(TAKelvaneSettings::EncryptText("secret7"), cipher::CipherError);
}

// ---- bad values ----

// A value of the wrong type keeps its default, and Load goes on: one line in Notes names the
// value, the type it is stored as and the type it should have. What comes before it and
// after it is read ("Flags" is the first value of the settings key, the tray clock's
// "SkinID" the last).
TEST_F(Settings, AValueOfTheWrongTypeReadsAsItsDefault) {
  struct Case {
    const char* what;
    std::function<void(Registry&)> spoil;
    const char* value;
    const char* says;
  };
  const uint8_t twelve[12] = {};
  const Case cases[] = {
      {"number stored as short text", [](Registry& r) { r.writeString("ProxyPort", "80"); },
       "ProxyPort", "is stored as REG_SZ, not as REG_DWORD"},
      {"number stored as text too long for a number",
       [](Registry& r) { r.writeString("ProxyPort", "1080"); }, "ProxyPort",
       "is stored as REG_SZ, not as REG_DWORD"},
      {"number stored as four binary bytes",
       [](Registry& r) { r.writeBinary("ProxyPort", "abcd", 4); }, "ProxyPort",
       "is stored as 4-byte REG_BINARY, not as REG_DWORD"},
      {"text stored as number", [](Registry& r) { r.writeInteger("LogPath", 5); }, "LogPath",
       "is stored as REG_DWORD, not as REG_SZ"},
      {"text stored as binary", [](Registry& r) { r.writeBinary("SmtpFrom", "ab", 2); }, "SmtpFrom",
       "is stored as 2-byte REG_BINARY, not as REG_SZ"},
      {"schedule time of four bytes", [](Registry& r) { r.writeBinary("ScheduleTime", "abcd", 4); },
       "ScheduleTime", "is stored as 4-byte REG_BINARY, not as 8-byte REG_BINARY"},
      {"schedule time of twelve bytes",
       [&](Registry& r) { r.writeBinary("ScheduleTime", twelve, 12); }, "ScheduleTime",
       "is stored as 12-byte REG_BINARY, not as 8-byte REG_BINARY"},
      {"schedule time as text", [](Registry& r) { r.writeString("ScheduleTime", "0.5"); },
       "ScheduleTime", "is stored as REG_SZ, not as 8-byte REG_BINARY"},
      {"schedule time that is no number",
       [](Registry& r) { r.writeFloat("ScheduleTime", std::nan("")); }, "ScheduleTime",
       "holds no time"},
      {"flags stored as text", [](Registry& r) { r.writeString("Options", "all"); }, "Options",
       "is stored as REG_SZ, not as REG_DWORD"},
      {"mail port 0", [](Registry& r) { r.writeInteger("SmtpPort", 0); }, "SmtpPort",
       "holds no port"},
      {"mail port beyond 65535", [](Registry& r) { r.writeInteger("SmtpPort", 70000); }, "SmtpPort",
       "holds no port"},
      // The dialog showed a proxy port 0 as 1080 while the service asked port 0.
      {"proxy port 0", [](Registry& r) { r.writeInteger("ProxyPort", 0); }, "ProxyPort",
       "holds no port"},
      {"proxy port beyond 65535", [](Registry& r) { r.writeInteger("ProxyPort", 65536); },
       "ProxyPort", "holds no port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Registry(Hive::LocalMachine).deleteKey(SettingsKey);
    {
      Key m(Hive::LocalMachine, SettingsKey);
      m->writeString("InstallPath", install);
      m->writeInteger("Flags", 0);
      m->writeInteger("MaxLogAge", 9);
      m->writeString("SmtpSubject", "after");
      c.spoil(m.reg);
    }
    Key(Hive::CurrentUser, TrayClockKey)->writeInteger("SkinID", 7);
    TAKelvaneSettings s;
    ASSERT_NO_THROW(s.Load());
    EXPECT_EQ(platform::englishTexts(s.Notes),
              std::vector<std::string>{'\'' + std::string(c.value) + "' in HKLM\\" + SettingsKey +
                                       " " + c.says + ": its default is used"});
    EXPECT_FALSE(s.Flags.test(fSyncClock));  // read before the bad value
    EXPECT_EQ(s.MaxLogTime, 9);
    EXPECT_EQ(s.SmtpSubject, "after");  // and after it
    EXPECT_EQ(s.SmtpPort, 25);          // the mail port's default in every row
    EXPECT_EQ(s.TraySkinID, 7);
    // The bad one has its default.
    EXPECT_EQ(s.ProxyPort, 1080);
    EXPECT_EQ(s.LogPath, platform::defaultLogDir(install));
    EXPECT_EQ(s.SmtpFrom, "");
    EXPECT_EQ(s.ScheduleTime, 0);
  }
  // A sound load notes nothing.
  Registry(Hive::LocalMachine).deleteKey(SettingsKey);
  seedInstallPath();
  TAKelvaneSettings s;
  s.Notes = {platform::LocalText::Plain("stale")};
  s.Load();
  EXPECT_TRUE(s.Notes.empty());
}

// A counter stored as a DWORD of another size (a hive edited by hand) is read as none, with
// its note, by the save as by the load: the save stores a sound one in its place.
TEST_F(Settings, ACounterOfTheWrongSizeBlocksNoSave) {
  seedInstallPath();
  {
    TAKelvaneSettings s;
    s.Load();
    ASSERT_TRUE(s.Save());
  }
  for (const char* blob : {"x'0102'", "x'0102030405060708'"}) {
    SCOPED_TRACE(blob);
    int changed = 0;
    EXPECT_EQ(kvtest::RunOnMachineHive(std::string("UPDATE vals SET data = ") + blob +
                                           " WHERE name IN ('SaveCount', 'TimeStamp');",
                                       &changed),
              SQLITE_OK);
    EXPECT_EQ(changed, 2);
    TAKelvaneSettings s;
    ASSERT_NO_THROW(s.Load());
    EXPECT_EQ(s.Notes.size(), 2u);
    EXPECT_NO_THROW(EXPECT_TRUE(s.Save()));
    EXPECT_FALSE(s.IsModified()) << "the stamp just saved is the one stored";
    TAKelvaneSettings again;
    again.Load();
    EXPECT_TRUE(again.Notes.empty());
  }
}

// A stored password that the cipher cannot read costs only itself: the load reads everything
// else, the password reads as empty and is named once with its key and why, and a save that
// does not change it leaves the stored text as it is (a new key file, the hive of another
// machine: the next key may read it, or the user types it again).
TEST_F(Settings, APasswordTheCipherCannotReadCostsOnlyItself) {
  const std::string place = "' in HKLM\\" + std::string(SettingsKey) + " ";
  struct Case {
    const char* what;
    const char* name;
    const char* stored;
    std::string says;
  };
  const Case cases[] = {
      {"not Base64", "ProxyPassword", "no$good",
       "is no stored password (not Base64 text): it reads as empty"},
      {"shorter than a block", "DialupPassword", "QUJD",
       "was not stored under this machine's key ("},
      {"a count byte of 8", "SmtpPassword", "BtfqyGOi2W4=",  // openssl of "abcdefg" + 0x08
       "was not stored under this machine's key ("},
      // "S3cret-smtp" sealed under the key of "Site passphrase 2" (e49bc5fa939de1c4): another
      // key's last block states a count above 7.
      {"another key's text", "SmtpPassword",
       "TDdAH2AkmzZBX3oSZ6QQwg==", "was not stored under this machine's key ("},
      // "pw0119" under that key: this key reads a count of 3, then fill that is not zero.
      {"another key's text with a count below 8", "ProxyPassword",
       "3QP487EZW00=", "was not stored under this machine's key ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Registry(Hive::LocalMachine).deleteKey(SettingsKey);
    {
      Key m(Hive::LocalMachine, SettingsKey);
      m->writeString("InstallPath", install);
      m->writeInteger("Flags", 0);
      m->writeString("DialupLogin", "before");
      m->writeString(c.name, c.stored);
      m->writeString("SmtpFrom", "after");
    }
    Key(Hive::CurrentUser, TrayClockKey)->writeInteger("SkinID", 7);
    TAKelvaneSettings s;
    ASSERT_NO_THROW(s.Load());
    const std::vector<std::string> notes = platform::englishTexts(s.Notes);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].rfind("'" + std::string(c.name) + place + c.says, 0), 0u) << notes[0];
    EXPECT_EQ(s.ProxyPassword + s.DialupPassword + s.SmtpPassword, "");
    EXPECT_EQ(s.DialupLogin, "before");
    EXPECT_EQ(s.SmtpFrom, "after");
    EXPECT_EQ(s.TraySkinID, 7);
    ASSERT_TRUE(s.Save());
    EXPECT_EQ(Key(Hive::LocalMachine, SettingsKey)->readString(c.name), c.stored);
    // A password typed over it is stored.
    (s.*(std::string(c.name) == "ProxyPassword"    ? &TAKelvaneSettings::ProxyPassword
         : std::string(c.name) == "DialupPassword" ? &TAKelvaneSettings::DialupPassword
                                                   : &TAKelvaneSettings::SmtpPassword)) = "new";
    ASSERT_TRUE(s.Save());
    TAKelvaneSettings again;
    again.Load();
    EXPECT_TRUE(again.Notes.empty());
    EXPECT_EQ(again.ProxyPassword + again.DialupPassword + again.SmtpPassword, "new");
  }
}

// A key file that is there but cannot be read costs the passwords alone, each named with the
// reason; the load reads the rest.
// Every state of the key file that gives no key: the stored passwords read as empty, one note
// each names the file and why, the rest loads, an untouched save keeps them, and a typed
// password is refused rather than sealed under a key a stranger knows or chose. A FIFO must
// not stall the load, nor a device flood it.
TEST_F(Settings, AKeyFileThatCannotBeReadCostsThePasswordsAlone) {
  struct Row {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* why;
  };
  const auto file = [](const std::string& text, int mode) {
    return [text, mode](const std::string& path) {
      ASSERT_TRUE(platform::writeFileAtomic(path, text, 0640));
      ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(mode)), 0);
    };
  };
  const Row rows[] = {
      {"a folder", [](const std::string& path) { platform::forceDirectories(path); }, ""},
      {"empty", file("", 0640), "holds no passphrase"},
      {"a line end alone", file("\r\n", 0640), "holds no passphrase"},
      {"longer than the bound", file(std::string(cipher::kMaxPassphraseBytes + 1, 'k'), 0640),
       "longer than 4096 bytes"},
      {"written by every user", file("Site passphrase 2", 0646), "every user may write it"},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0640), 0); },
       "no regular file"},
      {"a link to a device",
       [](const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); },
       "no regular file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(cipher::passphrasePath());
    seedInstallPath();
    {
      TAKelvaneSettings s;
      s.SmtpPassword = "S3cret-smtp";
      s.MaxLogTime = 9;
      ASSERT_TRUE(s.Save());
    }
    platform::forceDirectories(platform::configDir());
    row.make(cipher::passphrasePath());
    TAKelvaneSettings s;
    ASSERT_NO_THROW(s.Load());
    EXPECT_EQ(s.MaxLogTime, 9);
    EXPECT_EQ(s.SmtpPassword, "");
    ASSERT_EQ(s.Notes.size(), 1u);
    EXPECT_EQ(s.Notes[0].id, "NOTE_SECRET_NO_KEY");
    EXPECT_NE(s.Notes[0].text.find("'SmtpPassword' in HKLM\\"), std::string::npos)
        << s.Notes[0].text;
    EXPECT_NE(s.Notes[0].text.find(cipher::passphrasePath()), std::string::npos) << s.Notes[0].text;
    EXPECT_NE(s.Notes[0].text.find(row.why), std::string::npos) << s.Notes[0].text;
    const std::string stored = Key(Hive::LocalMachine, SettingsKey)->readString("SmtpPassword");
    ASSERT_TRUE(s.Save());
    EXPECT_EQ(Key(Hive::LocalMachine, SettingsKey)->readString("SmtpPassword"), stored);
    s.ProxyPassword = "typed";
    EXPECT_THROW(static_cast<void>(s.Save()), cipher::CipherError);
    std::filesystem::remove_all(cipher::passphrasePath());
  }
}

// A server-list line of the wrong type is left out, with its note; the others stay in order.
TEST_F(Settings, AHostLineOfTheWrongTypeIsLeftOut) {
  seedInstallPath();
  {
    Key hosts(Hive::LocalMachine, HostsKey);
    hosts->writeString("Item0", "a.example=0");
    hosts->writeInteger("Item1", 3);
    hosts->writeString("Item2", "c.example=1");
  }
  TAKelvaneSettings s;
  ASSERT_NO_THROW(s.Load());
  EXPECT_EQ(s.HostList, (std::vector<std::string>{"a.example=0", "c.example=1"}));
  EXPECT_EQ(platform::englishTexts(s.Notes),
            std::vector<std::string>{"'Item1' in HKLM\\" + std::string(HostsKey) +
                                     " is stored as REG_DWORD, not as REG_SZ: its "
                                     "default is used"});
}

// Two values of one name in two keys: the note of each names its key, so that a wrong-type
// "Flags" of the tray clock is not read as one of the settings' (or the other way round).
TEST_F(Settings, AWrongTypeNoteNamesTheKeyOfItsValue) {
  seedInstallPath();
  Key(Hive::LocalMachine, SettingsKey)->writeString("Flags", "on");
  Key(Hive::CurrentUser, TrayClockKey)->writeString("Flags", "on");
  TAKelvaneSettings s;
  ASSERT_NO_THROW(s.Load());
  const std::string says = " is stored as REG_SZ, not as REG_DWORD: its default is used";
  EXPECT_EQ(
      platform::englishTexts(s.Notes),
      (std::vector<std::string>{
          "'Flags' in HKLM\\System\\CurrentControlSet\\Services\\KelvaneSync\\Settings" + says,
          "'Flags' in HKCU\\Software\\KelvaneSync\\TrayClock" + says}));
}

// A machine hive that cannot be read is never loaded as an empty one, whose defaults and
// empty server list would pass for the machine's settings: the load fails with its problem in
// words, and what the user's own hive holds is read all the same.
TEST_F(Settings, AMachineHiveThatCannotBeReadFailsTheLoad) {
  seedInstallPath();
  Key(Hive::LocalMachine, HostsKey)->writeString("Item0", "a.example=0");
  Key(Hive::CurrentUser, UserKey)->writeString("Language", "00000407");
  const std::string hive = platform::machineHivePath();
  std::filesystem::remove(hive + "-wal");
  std::filesystem::remove(hive + "-shm");
  std::ofstream(hive, std::ios::binary | std::ios::trunc) << std::string(8192, 'x');
  TAKelvaneSettings s;
  try {
    s.Load();
    ADD_FAILURE() << "loaded as an empty hive";
  } catch (const platform::RegistryError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("the registry hive " + hive + " is damaged: ", 0), 0u)
        << e.what();
  }
  EXPECT_EQ(s.Language(), "00000407");
}

// The user's own hive that cannot be read is not passed off as a user who stored nothing:
// the load goes on with the machine's settings (the service reads them too) and says, in
// Notes, which hive gave the defaults and why.
TEST_F(Settings, AUserHiveThatCannotBeReadIsNamedInTheNotes) {
  seedInstallPath();
  Key(Hive::LocalMachine, SettingsKey)->writeInteger("MaxLogAge", 9);
  Key(Hive::CurrentUser, TrayClockKey)->writeInteger("SkinID", 7);
  const std::string hive = platform::userHivePath();
  ASSERT_TRUE(std::filesystem::exists(hive));
  std::filesystem::remove(hive + "-wal");
  std::filesystem::remove(hive + "-shm");
  std::ofstream(hive, std::ios::binary | std::ios::trunc) << std::string(8192, 'x');
  TAKelvaneSettings s;
  ASSERT_NO_THROW(s.Load());
  EXPECT_EQ(s.MaxLogTime, 9);
  ASSERT_EQ(s.Notes.size(), 1u);
  const std::string note = s.Notes[0].text;
  EXPECT_EQ(note.rfind("the registry hive " + hive + " is damaged: ", 0), 0u) << note;
  const std::string tail = ": the user's own settings are the defaults";
  ASSERT_GE(note.size(), tail.size());
  EXPECT_EQ(note.substr(note.size() - tail.size()), tail) << note;
}

// A save that the disk has no room for says which file and why, in the system's words.
TEST_F(Settings, ASaveOnAFullDiskNamesTheFileAndTheCause) {
  const std::string root = stage.root();
  const std::string said = stage.dir() + "/said";
  const int rc = kvtest::onSmallDisk(root, "1m", [&] {
    TAKelvaneSettings s;
    s.HostList.assign(20, "time.example.org=0");
    if (!s.Save()) return 1;
    if (!kvtest::fillUntil(root, 0)) return 2;
    s.HostList.assign(4000, std::string(100, 'h') + ".example.org=0");
    try {
      EXPECT_TRUE(s.Save());
      std::ofstream(said) << "saved";
    } catch (const platform::RegistryError& e) {
      std::ofstream(said) << e.what();
    }
    return 0;
  });
  if (rc == 77) GTEST_SKIP() << "no mount namespace here";
  ASSERT_EQ(rc, 0);
  std::ifstream in(said);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.rfind("Failed to set data for '", 0), 0u) << text;
  const std::string cause =
      ": cannot write " + platform::machineHivePath() + ": No space left on device";
  ASSERT_GE(text.size(), cause.size()) << text;
  EXPECT_EQ(text.substr(text.size() - cause.size()), cause) << text;
}

// ---- time stamp, save counter and the service's change test ----

TEST_F(Settings, TimeStampIsThePackedLocalTimeOfTheSave) {
  const kvtest::ZoneSwitch zone("UTC");
  seedInstallPath();
  // 2024-03-05 14:03:08.100 UTC on the stage's clock.
  const int64_t target = platform::partsToUnixMs({2024, 3, 5, 14, 3, 8, 100});
  stage.setClockOffsetMs(target - platform::makeRealClock()->nowUtcMs());
  TAKelvaneSettings s;
  EXPECT_TRUE(s.Save());
  const int32_t packed = (44 << 25) | (3 << 21) | (5 << 16) | (14 << 11) | (3 << 5) | (8 / 2);
  EXPECT_EQ(s.TimeStamp(), packed);
  EXPECT_EQ(Key(Hive::LocalMachine, SettingsKey)->readInteger("TimeStamp"), packed);
}

TEST_F(Settings, TwoSavesInOneStepShareTheStampButNotTheCount) {
  seedInstallPath();
  TAKelvaneSettings reader;
  reader.Load();
  EXPECT_FALSE(reader.IsModified());

  // Align the stage's clock to the start of a two-second step so both saves fall in it.
  const int64_t now = platform::makeRealClock()->nowUtcMs();
  stage.setClockOffsetMs(-(now % 2000) + 50);
  TAKelvaneSettings writer;
  EXPECT_TRUE(writer.Save());
  const int32_t firstStamp = writer.TimeStamp();
  const int32_t firstCount = writer.SaveCount();
  EXPECT_TRUE(reader.IsModified());
  reader.Load();
  EXPECT_FALSE(reader.IsModified());

  EXPECT_TRUE(writer.Save());
  EXPECT_EQ(writer.TimeStamp(), firstStamp);
  EXPECT_EQ(writer.SaveCount(), firstCount + 1);
  EXPECT_TRUE(reader.IsModified());
  reader.Load();
  EXPECT_FALSE(reader.IsModified());
  EXPECT_FALSE(writer.IsModified());
}

TEST_F(Settings, IsModifiedTreatsMissingValuesAsNoChange) {
  TAKelvaneSettings s;
  EXPECT_FALSE(s.IsModified());  // no key at all
  seedInstallPath();
  s.Load();
  EXPECT_FALSE(s.IsModified());  // key without TimeStamp
  Key m(Hive::LocalMachine, SettingsKey);
  m->writeInteger("TimeStamp", 1234);
  EXPECT_TRUE(s.IsModified());
  s.Load();
  EXPECT_FALSE(s.IsModified());
  m->deleteValue("TimeStamp");
  EXPECT_FALSE(s.IsModified());
  m->writeString("TimeStamp", "garbage");
  EXPECT_FALSE(s.IsModified());
}

// ---- requests to the service ----

TEST_F(Settings, MustUpdateIsWrittenAndTakenOnce) {
  TAKelvaneSettings panel, service;
  EXPECT_EQ(service.TakeStoredMustUpdate(), 0);  // no key

  EXPECT_TRUE(panel.SetMustUpdate(true));
  EXPECT_EQ(Key(Hive::LocalMachine, SettingsKey)->readInteger("MustUpdate"), 2);
  EXPECT_EQ(service.TakeStoredMustUpdate(), 2);
  EXPECT_FALSE(Key(Hive::LocalMachine, SettingsKey)->valueExists("MustUpdate"));
  EXPECT_EQ(service.TakeStoredMustUpdate(), 0);

  EXPECT_TRUE(panel.SetMustUpdate(false));
  EXPECT_EQ(Key(Hive::LocalMachine, SettingsKey)->readInteger("MustUpdate"), 1);
  EXPECT_EQ(service.TakeStoredMustUpdate(), 1);

  Key(Hive::LocalMachine, SettingsKey)->writeInteger("MustUpdate", -4);
  EXPECT_EQ(service.TakeStoredMustUpdate(), -4);
  EXPECT_FALSE(Key(Hive::LocalMachine, SettingsKey)->valueExists("MustUpdate"));

  // A request that is not a number is dropped, not run and not left to trip every poll;
  // the taker learns why, to report it.
  Key(Hive::LocalMachine, SettingsKey)->writeString("MustUpdate", "2");
  std::string why;
  EXPECT_EQ(service.TakeStoredMustUpdate(&why), 0);
  EXPECT_EQ(why, "Invalid data type for 'MustUpdate'");
  EXPECT_FALSE(Key(Hive::LocalMachine, SettingsKey)->valueExists("MustUpdate"));
}

// The service compares what it failed to load with this stamp: a value that is missing or no
// number must read the same way IsModified reads it, or a damaged stamp would pass for a new
// save at every poll.
TEST_F(Settings, StoredStampTakesOnlyNumbersAsIsModifiedDoes) {
  EXPECT_EQ(TAKelvaneSettings::StoredStamp(), std::nullopt);  // no key
  seedInstallPath();
  Key m(Hive::LocalMachine, SettingsKey);
  EXPECT_EQ(TAKelvaneSettings::StoredStamp(), (TAKelvaneSaveStamp{}));
  m->writeInteger("TimeStamp", 0);
  EXPECT_EQ(TAKelvaneSettings::StoredStamp(), (TAKelvaneSaveStamp{0, std::nullopt}));
  m->writeInteger(SaveCountValue, 7);
  EXPECT_EQ(TAKelvaneSettings::StoredStamp(), (TAKelvaneSaveStamp{0, 7}));

  TAKelvaneSettings s;
  s.Load();
  const auto loaded = TAKelvaneSettings::StoredStamp();
  m->writeString("TimeStamp", "garbage");
  EXPECT_EQ(TAKelvaneSettings::StoredStamp(), (TAKelvaneSaveStamp{std::nullopt, 7}));
  EXPECT_FALSE(s.IsModified());
  m->writeInteger(SaveCountValue, 8);
  EXPECT_TRUE(s.IsModified());
  EXPECT_NE(TAKelvaneSettings::StoredStamp(), loaded);
}

// A hive cut off in the middle of a page (a crashed copy, a full disk): SQLite would still
// take the saves, growing the file and leaving it just as corrupt. Every save of the panel or
// the wizard, and the service's writes, are refused instead, in the readers' words.
TEST_F(Settings, NothingIsSavedIntoADamagedHive) {
  const std::string hive = platform::machineHivePath();
  std::thread([this] {
    seedInstallPath();
    TAKelvaneSettings s;
    for (int i = 0; i < 200; ++i) s.HostList.push_back("time" + std::to_string(i) + ".example=0");
    ASSERT_TRUE(s.Save());
  }).join();  // the thread's connection closes: the file on disk is whole
  const auto size = std::filesystem::file_size(hive);
  ASSERT_GT(size, 8192u);
  ASSERT_EQ(truncate(hive.c_str(), static_cast<off_t>(size / 4096 * 2 / 3 * 4096 + 1500)), 0);
  const std::string problem = platform::hiveProblem(Hive::LocalMachine);
  ASSERT_NE(problem.find(" is damaged: "), std::string::npos) << problem;
  auto bytes = [&] {
    std::ifstream in(hive, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string damaged = bytes();

  TAKelvaneSettings panel;
  panel.HostList = {"mine.example=0"};
  for (int i = 0; i < 3; ++i) {
    try {
      EXPECT_TRUE(panel.Save());
      ADD_FAILURE() << "a save into the damaged hive went through";
    } catch (const platform::RegistryError& e) {
      EXPECT_EQ(std::string(e.what()), problem);
    }
  }
  EXPECT_FALSE(panel.SetMustUpdate(true));
  TAKelvaneClockStatus status;
  status.Host = "time.example";
  EXPECT_FALSE(status.WriteStatus());
  EXPECT_TRUE(bytes() == damaged) << "the damaged hive was written to";
}

// ---- language and skin ----

TEST_F(Settings, LanguageAndSkinAreStoredAtOnceAndSharedWithTheSchedulerWhenInstalled) {
  TAKelvaneSettings s;
  s.SetLanguage("00000407");
  s.SetSkin("Graphite");
  EXPECT_EQ(s.Language(), "00000407");
  EXPECT_EQ(s.Skin(), "Graphite");
  Key user(Hive::CurrentUser, UserKey);
  EXPECT_EQ(user->readString("Language"), "00000407");
  EXPECT_EQ(user->readString("Skin"), "Graphite");
  EXPECT_FALSE(Registry(Hive::LocalMachine).keyExists(ScheduleSettingsKey));
  EXPECT_FALSE(Registry(Hive::CurrentUser).keyExists(ScheduleSettingsKey));

  Key(Hive::LocalMachine, ScheduleSettingsKey);  // the scheduler service is installed
  s.SetLanguage("0000040C");
  s.SetSkin("Default");
  Key sched(Hive::LocalMachine, ScheduleSettingsKey);
  EXPECT_EQ(sched->readString("Language"), "0000040C");
  EXPECT_EQ(sched->readString("Skin"), "Default");
}

}  // namespace
