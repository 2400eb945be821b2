// The wizard's actions without a window: the command-line modes and the finish's steps run
// on a stage, their failures in the built-in words.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "platform/core/paths.h"
#include "platform/registry/registry.h"
#include "tests/harness/machine_hive.h"
#include "tests/wizard/wizard_fixture.h"
#include "wizard/SetupActions.h"

using namespace wiztest;

namespace {

class SetupActions : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KELVANE_SCM_BACKEND", "builtin", 1);
    actions_.SetInstallDir(makeInstallDir(stage_, false, false));
    actions_.TimeServices.reset();  // a stage has no time services of the machine's
    actions_.Pause = [] {};
  }
  kvtest::Stage stage_;
  TKelvaneSetupActions actions_;
};

TEST_F(SetupActions, ModesOnAMachineWithoutTheServiceSayWhatIsMissing) {
  actions_.StopServices();
  EXPECT_TRUE(actions_.Failures.isEmpty()) << actions_.Failures.join('\n').toStdString();
  actions_.StartServices();
  EXPECT_EQ(actions_.Failures, QStringList{"The service KelvaneSync is not installed."});
  actions_.RemoveInstallation();
  EXPECT_TRUE(actions_.Failures.isEmpty()) << "each mode starts without failures";
}

TEST_F(SetupActions, TheFinishWritesTheEntriesAndReportsAServiceThatCannotStart) {
  // No program behind the service: it installs, but cannot start.
  actions_.WriteAutostart(true);
  EXPECT_EQ(machineString(TKelvaneSetupActions::RunKey, "KelvaneSync"),
            "\"" + actions_.InstallDir + "/KelvaneCfg\" -tray");
  EXPECT_EQ(machineString(TKelvaneSetupActions::RunKey, "KelvaneTray"), std::nullopt)
      << "no entry for a tray program that is not there";
  actions_.InstallServices();
  EXPECT_TRUE(serviceRegistered("KelvaneSync"));
  ASSERT_EQ(actions_.Failures.size(), 1);
  EXPECT_TRUE(actions_.Failures[0].startsWith("The service KelvaneSync could not be started: "))
      << actions_.Failures[0].toStdString();

  // "-uninst" takes both away again.
  actions_.RemoveInstallation();
  EXPECT_TRUE(actions_.Failures.isEmpty()) << actions_.Failures.join('\n').toStdString();
  EXPECT_FALSE(serviceRegistered("KelvaneSync"));
  EXPECT_EQ(machineString(TKelvaneSetupActions::RunKey, "KelvaneSync"), std::nullopt);
}

// An entry the machine's hive keeps is a failure of "-uninst", in the hive's own words (not a
// guessed lack of rights); the other entry still goes.
TEST_F(SetupActions, AnEntryThatCannotBeRemovedIsSaidWithTheHivesReason) {
  actions_.WriteAutostart(true);
  ASSERT_TRUE(machineString(TKelvaneSetupActions::RunKey, "KelvaneSync").has_value());
  ASSERT_EQ(kvtest::RunOnMachineHive("CREATE TRIGGER kept BEFORE DELETE ON vals WHEN OLD.name = "
                                     "'KelvaneSync' BEGIN SELECT RAISE(ABORT, 'kept'); END;"),
            SQLITE_OK);
  actions_.RemoveInstallation();
  ASSERT_EQ(actions_.Failures.size(), 1) << actions_.Failures.join('\n').toStdString();
  EXPECT_EQ(actions_.Failures[0].toStdString(),
            "The autostart entries could not be written: constraint failed");
  EXPECT_TRUE(machineString(TKelvaneSetupActions::RunKey, "KelvaneSync").has_value());
}

// A machine hive that cannot take the entries says why, not a guessed lack of rights.
TEST_F(SetupActions, EntriesThatCannotBeWrittenSayTheHivesReason) {
  const std::string hive = platform::machineHivePath();
  ASSERT_TRUE(platform::forceDirectories(hive.substr(0, hive.rfind('/'))));
  {
    std::ofstream broken(hive);
    broken << "this is no hive";
  }
  actions_.WriteAutostart(true);
  ASSERT_EQ(actions_.Failures.size(), 1) << actions_.Failures.join('\n').toStdString();
  const std::string text = actions_.Failures[0].toStdString();
  EXPECT_EQ(text.rfind("The autostart entries could not be written: ", 0), 0u) << text;
  EXPECT_EQ(text.find(platform::systemErrorText(EACCES)), std::string::npos) << text;
  EXPECT_NE(text.find(hive), std::string::npos) << text;
}

// Settings the machine's hive refuses are a failure in the hive's words, not a guessed lack of
// rights (a trigger stands for a hive that takes no new key).
TEST_F(SetupActions, SettingsThatCannotBeSavedSayTheHivesReason) {
  {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey("Software\\Other", true));
  }
  ASSERT_EQ(
      kvtest::RunOnMachineHive(
          "CREATE TRIGGER refused BEFORE INSERT ON keys BEGIN SELECT RAISE(ABORT, 'no'); END;"),
      SQLITE_OK);
  TAKelvaneSettings settings;
  actions_.SaveSettings(settings);
  EXPECT_EQ(actions_.Failures, QStringList{"The settings could not be written: constraint failed"});
  EXPECT_EQ(settings.LastError(), "constraint failed");
}

}  // namespace
