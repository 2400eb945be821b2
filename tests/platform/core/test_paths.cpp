#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/core/paths.h"
#include "tests/harness/harness.h"

TEST(Paths, StageMovesEveryPieceOfMachineState) {
  kvtest::Stage stage;
  EXPECT_EQ(platform::machineHivePath(), stage.root() + "/machine.db");
  EXPECT_EQ(platform::userHivePath(), stage.root() + "/user.db");
  EXPECT_EQ(platform::runtimeDir(), stage.root() + "/run");
  EXPECT_EQ(platform::configDir(), stage.root() + "/etc");
}

// Whoever makes the runtime folder first (root's service after a boot) makes every folder
// in it that each user's programs need, with its mode whatever the maker's umask: a member's
// panel can make nothing in a folder root made.
TEST(Paths, TheRuntimeFolderComesWithTheFoldersEveryUserNeeds) {
  kvtest::Stage stage;
  const mode_t old = umask(077);
  const std::string run = platform::runtimeDir();
  umask(old);
  const struct {
    const char* folder;
    mode_t mode;
  } expected[] = {{"", 0755},
                  {"/mutex", 01777},
                  {"/windows", 01777},
                  {"/mailslot", 01777},
                  {"/services", 0755}};
  for (const auto& e : expected) {
    struct stat st {};
    ASSERT_EQ(stat((run + e.folder).c_str(), &st), 0) << e.folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << e.folder;
    EXPECT_EQ(st.st_mode & 07777, e.mode) << e.folder;
  }
  // One that cannot be there is said to be, with the cause.
  std::filesystem::remove(run + "/mutex");
  std::ofstream(run + "/mutex") << "";
  chmod((run + "/mutex").c_str(), 0640);
  std::string why;
  EXPECT_EQ(platform::runtimeFolder("mutex", &why), "");
  // What is in the way is named, whose it is, its mode and the fix.
  const passwd* me = getpwuid(geteuid());
  ASSERT_TRUE(me);
  EXPECT_EQ(why, "cannot make " + run + "/mutex: in its place is a file of " + me->pw_name +
                     "'s, mode 640; remove it");
  EXPECT_EQ(platform::runtimeFolder("windows", &why), run + "/windows");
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

// A relative stage or clock names another place in every process that starts elsewhere; the
// programs make both absolute against the folder they were started in.
TEST(Paths, StagePathsAreMadeAbsolute) {
  kvtest::Stage stage;
  const std::string cwd = std::filesystem::current_path();
  ASSERT_EQ(chdir(stage.dir().c_str()), 0);
  setenv("KELVANE_ROOT", "./sub/../root", 1);
  setenv("KELVANE_CLOCK", "clock", 1);
  std::string error;
  EXPECT_TRUE(platform::makeStagePathsAbsolute(&error)) << error;
  EXPECT_STREQ(std::getenv("KELVANE_ROOT"), stage.root().c_str());
  EXPECT_STREQ(std::getenv("KELVANE_CLOCK"), stage.clockFile().c_str());
  // One the program sets itself later is resolved where it is read.
  setenv("KELVANE_ROOT", "root//", 1);
  EXPECT_EQ(platform::stageRoot(), stage.root());
  EXPECT_EQ(platform::machineHivePath(), stage.root() + "/machine.db");
  ASSERT_EQ(chdir(cwd.c_str()), 0);

  struct Case {
    const char* in;
    std::string out;
  };
  for (const Case& c : {Case{"/a/./b//c/", "/a/b/c"}, Case{"/a/../../b", "/b"}, Case{"/", "/"},
                        Case{"x/..", cwd}}) {
    EXPECT_EQ(platform::absolutePath(c.in), c.out) << c.in;
  }
}

TEST(Paths, InstalledLayoutLogsWhereTheSystemLogs) {
  kvtest::Stage stage;
  const std::string prefix = stage.dir() + "/usr";
  std::filesystem::create_directories(prefix + "/lib/kelvane");
  EXPECT_FALSE(platform::isInstalledProgramDir(prefix + "/lib/kelvane"));
  std::filesystem::create_directories(prefix + "/share/kelvane");
  EXPECT_TRUE(platform::isInstalledProgramDir(prefix + "/lib/kelvane"));
  EXPECT_TRUE(platform::isInstalledProgramDir(prefix + "/lib/kelvane/"));
  EXPECT_FALSE(platform::isInstalledProgramDir(prefix + "/share/kelvane"));
  // On a stage the log stays inside it; a build tree keeps the log beside its programs.
  EXPECT_EQ(platform::defaultLogDir(prefix + "/lib/kelvane"), stage.root() + "/log");
  EXPECT_EQ(platform::defaultLogDir(stage.dir() + "/build/bin"), stage.dir() + "/build/bin/Log");
  const std::string saved = std::getenv("KELVANE_ROOT");
  unsetenv("KELVANE_ROOT");
  EXPECT_EQ(platform::installedLogDir(), "/var/log/kelvane");
  setenv("KELVANE_ROOT", saved.c_str(), 1);
}

TEST(Harness, PrivateNetworkHasLoopbackOnly) {
  if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no network namespaces here";
  ASSERT_TRUE(kvtest::enterPrivateNetwork());
  std::string out;
  ASSERT_EQ(kvtest::runCommand({"ip", "-o", "link"}, &out), 0);
  EXPECT_NE(out.find("lo:"), std::string::npos);
  EXPECT_EQ(out.find("eth"), std::string::npos) << out;
}
