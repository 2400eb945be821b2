#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/paths.h"
#include "tests/harness/harness.h"

TEST(Paths, StageMovesEveryPieceOfMachineState) {
  kvtest::Stage stage;
  EXPECT_EQ(platform::machineHivePath(), stage.root() + "/machine.db");
  EXPECT_EQ(platform::userHivePath(), stage.root() + "/user.db");
  EXPECT_EQ(platform::runtimeDir(), stage.root() + "/run");
  EXPECT_EQ(platform::configDir(), stage.root() + "/etc");
}

TEST(Paths, WithoutStageTheMachineLocationsAreUsed) {
  const char* old = std::getenv("KELVANE_ROOT");
  std::string saved = old ? old : "";
  unsetenv("KELVANE_ROOT");
  EXPECT_EQ(platform::machineHivePath(), "/var/lib/kelvane/machine.db");
  if (old) setenv("KELVANE_ROOT", saved.c_str(), 1);
}

TEST(Paths, ProgramFolderIsTheFolderOfTheRunningFile) {
  std::string dir = platform::programDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_NE(dir.back(), '/');
  EXPECT_EQ(platform::programPath().rfind(dir + "/", 0), 0u);
}

TEST(Harness, PrivateNetworkHasLoopbackOnly) {
  if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no network namespaces here";
  ASSERT_TRUE(kvtest::enterPrivateNetwork());
  std::string out;
  ASSERT_EQ(kvtest::runCommand({"ip", "-o", "link"}, &out), 0);
  EXPECT_NE(out.find("lo:"), std::string::npos);
  EXPECT_EQ(out.find("eth"), std::string::npos) << out;
}
