// kelvane-reg as operators and tests use it: every value type goes in and comes out the
// same, through the tool and through the registry object, with the documented exit codes.
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "tests/harness/harness.h"

using platform::Hive;
using platform::Registry;
using platform::ValueType;

namespace {

const std::string kKey = "HKLM\\System\\CurrentControlSet\\Services\\KelvaneSync\\Settings";

struct Outcome {
  int status;
  std::string out;
};

Outcome reg(std::vector<std::string> args) {
  args.insert(args.begin(), kvtest::binaryDir() + "/bin/kelvane-reg");
  Outcome r;
  r.status = kvtest::runCommand(args, &r.out);
  return r;
}

TEST(KelvaneReg, EveryValueTypeRoundTrips) {
  kvtest::Stage stage;
  struct Case {
    std::string name, type, data, shown;
    ValueType stored;
  };
  const Case cases[] = {
      {"InstallPath", "sz", "/opt/kelvane sync/", "/opt/kelvane sync/", ValueType::String},
      {"Text", "sz", "Grüße; \"quoted\" \\ back", "Grüße; \"quoted\" \\ back", ValueType::String},
      {"", "sz", "default", "default", ValueType::String},
      {"Empty", "sz", "", "", ValueType::String},
      {"DebugLevel", "dword", "1", "1", ValueType::DWord},
      {"Negative", "dword", "-5", "-5", ValueType::DWord},
      {"Largest", "dword", "4294967295", "-1", ValueType::DWord},
      {"BorderColor", "dword", "0x000000FF", "255", ValueType::DWord},
      {"ClockStatus", "binary", "00ff10A0", "00ff10a0", ValueType::Binary},
      {"NoBytes", "binary", "", "", ValueType::Binary},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(reg({"add", kKey, c.name, c.type, c.data}).status, 0) << c.name;
    Outcome q = reg({"query", kKey, c.name});
    EXPECT_EQ(q.status, 0) << c.name;
    EXPECT_EQ(q.out, c.shown + "\n") << c.name;
  }
  Registry r(Hive::LocalMachine);
  ASSERT_TRUE(r.openKeyReadOnly("system/currentcontrolset/services/kelvanesync/settings"));
  for (const auto& c : cases) {
    auto info = r.valueInfo(c.name);
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->type, c.stored) << c.name;
  }
  EXPECT_EQ(r.readString("Text"), "Grüße; \"quoted\" \\ back");
  EXPECT_EQ(r.readInteger("Largest"), -1);
  EXPECT_EQ(r.readBinary("ClockStatus"), (std::vector<uint8_t>{0x00, 0xff, 0x10, 0xa0}));

  // What the object writes, the tool reads.
  Registry w(Hive::CurrentUser);
  ASSERT_TRUE(w.openKey("Software\\KelvaneSync\\TrayClock", true));
  w.writeFloat("When", 1.5);
  w.writeInteger("SkinID", 15);
  EXPECT_EQ(reg({"query", "HKCU/Software/KelvaneSync/TrayClock", "when"}).out,
            "000000000000f83f\n");
  EXPECT_EQ(reg({"query", "HKEY_CURRENT_USER\\Software\\KelvaneSync\\TrayClock", "SkinID"}).out,
            "15\n");
}

TEST(KelvaneReg, QueryListsValuesThenSubkeysAndExportWritesRegText) {
  kvtest::Stage stage;
  ASSERT_EQ(reg({"add", kKey, "LogPath", "sz", "/var/log/kelvane"}).status, 0);
  ASSERT_EQ(reg({"add", kKey, "MaxLogAge", "dword", "30"}).status, 0);
  ASSERT_EQ(reg({"add", kKey, "ScheduleTime", "binary", "0000000000000000"}).status, 0);
  ASSERT_EQ(reg({"add", kKey + "\\Hosts", "Item0", "sz", "time.example=0"}).status, 0);
  ASSERT_EQ(reg({"add", kKey, "", "sz", "x"}).status, 0);

  Outcome q = reg({"query", kKey});
  EXPECT_EQ(q.status, 0);
  EXPECT_EQ(
      q.out,
      "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\KelvaneSync\\Settings\n"
      "    LogPath    REG_SZ    /var/log/kelvane\n"
      "    MaxLogAge    REG_DWORD    30\n"
      "    ScheduleTime    REG_BINARY    0000000000000000\n"
      "    (Default)    REG_SZ    x\n"
      "\n"
      "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\KelvaneSync\\Settings\\Hosts\n");

  Outcome e = reg({"export", "HKLM\\System\\CurrentControlSet\\Services\\KelvaneSync"});
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(
      e.out,
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\KelvaneSync]\n\n"
      "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\KelvaneSync\\Settings]\n"
      "\"LogPath\"=\"/var/log/kelvane\"\n"
      "\"MaxLogAge\"=dword:0000001e\n"
      "\"ScheduleTime\"=hex:00,00,00,00,00,00,00,00\n"
      "@=\"x\"\n\n"
      "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\KelvaneSync\\Settings\\Hosts]"
      "\n\"Item0\"=\"time.example=0\"\n\n");
  Outcome all = reg({"export"});
  EXPECT_EQ(all.status, 0);
  EXPECT_NE(all.out.find("[HKEY_CURRENT_USER]\n"), std::string::npos);
  EXPECT_NE(all.out.find("\"Item0\"=\"time.example=0\"\n"), std::string::npos);
}

TEST(KelvaneReg, ExitStatusTellsMissingFromMisuse) {
  kvtest::Stage stage;
  ASSERT_EQ(reg({"add", kKey, "MustUpdate", "dword", "2"}).status, 0);
  ASSERT_EQ(reg({"add", kKey + "\\Hosts", "Item0", "sz", "a=0"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      // the key or value does not exist
      {{"query", "HKLM\\Software\\Nothing"}, 1},
      {{"query", kKey, "NoValue"}, 1},
      {{"delete", kKey, "NoValue"}, 1},
      {{"delete", "HKCU\\Software\\Nothing"}, 1},
      {{"export", "HKLM\\Nothing"}, 1},
      // misuse
      {{}, 2},
      {{"list", kKey}, 2},
      {{"query"}, 2},
      {{"query", kKey, "a", "b"}, 2},
      {{"query", "Software\\KelvaneSync"}, 2},
      {{"add", kKey, "X", "sz"}, 2},
      {{"add", kKey, "X", "qword", "1"}, 2},
      {{"add", kKey, "X", "dword", "12x"}, 2},
      {{"add", kKey, "X", "dword", "4294967296"}, 2},
      {{"add", kKey, "X", "dword", ""}, 2},
      {{"add", kKey, "X", "binary", "abc"}, 2},
      {{"add", kKey, "X", "binary", "zz"}, 2},
      {{"delete", "HKLM"}, 2},
      {{"export", "HKLM", "HKCU"}, 2},
      // done
      {{"delete", kKey, "mustupdate"}, 0},
      {{"delete", kKey + "/HOSTS"}, 0},
      {{"query", "HKLM"}, 0},
      {{"--help"}, 0},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(reg(c.args).status, c.status) << shown;
  }
  EXPECT_EQ(reg({"query", kKey, "MustUpdate"}).status, 1);
  EXPECT_EQ(reg({"query", kKey + "\\Hosts"}).status, 1);
  Registry r(Hive::LocalMachine);
  ASSERT_TRUE(r.openKeyReadOnly("System\\CurrentControlSet\\Services\\KelvaneSync\\Settings"));
  EXPECT_TRUE(r.valueNames().empty());
  EXPECT_FALSE(r.valueExists("X"));
}

}  // namespace
