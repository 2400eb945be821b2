// The wizard's actions without a window: the command-line modes and the finish's steps run
// on a stage, their failures in the built-in words.
#include <gtest/gtest.h>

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

}  // namespace
