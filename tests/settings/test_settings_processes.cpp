// Settings shared between processes: the panel saves while the service reads.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/clock/clock.h"
#include "platform/registry/registry.h"
#include "settings/AKelvaneSettings.h"
#include "tests/harness/harness.h"
#include "tests/settings/series.h"

using platform::Hive;
using platform::Registry;

namespace {

const std::string kWriter = KV_SETTINGS_WRITER;

void seedInstallPath(const kvtest::Stage& stage) {
  Registry reg(Hive::LocalMachine);
  ASSERT_TRUE(reg.openKey(SettingsKey, true));
  reg.writeString("InstallPath", stage.dir() + "/install");
}

// A reader loading over and over while another process saves numbered settings as fast as it
// can: every load is one save whole, never new values beside an emptied or old server list.
TEST(SettingsProcesses, ReaderNeverSeesHalfASave) {
  kvtest::Stage stage;
  seedInstallPath(stage);
  ASSERT_TRUE(seriesSettings(0).Save());

  kvtest::PeerProcess writer;
  const std::string log = stage.dir() + "/writer.log";
  ASSERT_TRUE(writer.start({kWriter, "series", "1.5"}, log));
  std::set<int> seen;
  int loads = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (writer.running() && std::chrono::steady_clock::now() < deadline) {
    TAKelvaneSettings s;
    s.Load();
    ++loads;
    const int n = std::atoi(s.SmtpSubject.c_str() + 5);
    const std::string mismatch = seriesMismatch(s, n);
    ASSERT_EQ(mismatch, "") << "load " << loads << " of save " << n;
    seen.insert(n);
  }
  ASSERT_EQ(writer.wait(std::chrono::seconds(10)), 0);
  std::ifstream f(log);
  int saves = 0;
  f >> saves;
  // Only a reader that met the writer at work shows anything.
  EXPECT_GE(saves, 10);
  EXPECT_GE(seen.size(), 3u) << loads << " loads, " << saves << " saves";

  TAKelvaneSettings last;
  last.Load();
  EXPECT_EQ(seriesMismatch(last, saves), "");
}

struct Stamp {
  int timeStamp = 0, saveCount = 0;
};

Stamp saveElsewhere(const std::string& subject) {
  std::string out;
  EXPECT_EQ(kvtest::runCommand({kWriter, "save", subject}, &out), 0) << out;
  Stamp st;
  std::istringstream(out) >> st.timeStamp >> st.saveCount;
  return st;
}

// Two saves of another process within one two-second step carry the same TimeStamp; the
// service's change test must notice both.
TEST(SettingsProcesses, TwoSavesWithinTwoSecondsAreBothNoticed) {
  kvtest::Stage stage;
  seedInstallPath(stage);
  // Each writer starts at the beginning of the same two-second step of the stage's clock:
  // the clock is set back there before the second, however long the first took. A writer
  // that takes a whole step to start on a busy machine crosses it all the same: try again.
  for (int attempt = 0; attempt < 10; ++attempt) {
    auto toStepStart = [&stage, step = int64_t(-1)]() mutable {
      const int64_t now = platform::makeRealClock()->nowUtcMs();
      if (step < 0) step = now - now % 2000;
      stage.setClockOffsetMs(step + 20 - now);
    };
    toStepStart();

    TAKelvaneSettings service;
    service.Load();
    const Stamp first = saveElsewhere("first");
    EXPECT_TRUE(service.IsModified());
    service.Load();
    EXPECT_EQ(service.SmtpSubject, "first");
    EXPECT_FALSE(service.IsModified());

    toStepStart();
    const Stamp second = saveElsewhere("second");
    if (second.timeStamp != first.timeStamp) continue;  // crossed a step: try again
    EXPECT_EQ(second.saveCount, first.saveCount + 1);
    EXPECT_TRUE(service.IsModified());
    service.Load();
    EXPECT_EQ(service.SmtpSubject, "second");
    EXPECT_FALSE(service.IsModified());
    return;
  }
  FAIL() << "no two saves landed in one two-second step";
}

// A process that may not write the machine hive (an ordinary user starting the panel) asks
// for no synchronization and saves nothing there, and says so.
TEST(SettingsProcesses, UnwritableMachineHiveWritesNothing) {
  kvtest::Stage stage;
  seedInstallPath(stage);
  chmod(stage.dir().c_str(), 0755);
  std::string out;
  ASSERT_EQ(kvtest::runCommand({kWriter, "nobody"}, &out), 0) << out;
  EXPECT_EQ(out, "0 0\n");
  Registry reg(Hive::LocalMachine);
  ASSERT_TRUE(reg.openKeyReadOnly(SettingsKey));
  EXPECT_FALSE(reg.valueExists("MustUpdate"));
  EXPECT_FALSE(reg.valueExists("SmtpSubject"));
  EXPECT_FALSE(reg.valueExists("TimeStamp"));
}

// A user who may not write the machine hive still keeps a view of their own: it lands in
// their hive, while the machine's settings stay as they were.
TEST(SettingsProcesses, AUserWhoMayNotWriteTheMachineKeepsTheirView) {
  kvtest::Stage stage;
  seedInstallPath(stage);
  const int32_t machineOptions = [] {
    Registry reg(Hive::LocalMachine);
    EXPECT_TRUE(reg.openKey(SettingsKey, true));
    reg.writeInteger("Options", 0x7FDF);
    return reg.readInteger("Options");
  }();
  // The stage's folder stands in for the user's home: theirs to write, the machine hive not.
  chmod(stage.dir().c_str(), 0755);
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_EQ(chown(stage.root().c_str(), nobody->pw_uid, static_cast<gid_t>(-1)), 0);
  std::string out;
  ASSERT_EQ(kvtest::runCommand({kWriter, "nobody-view"}, &out), 0) << out;
  EXPECT_EQ(out, "0\n") << "the machine part is not stored";

  Registry machine(Hive::LocalMachine);
  ASSERT_TRUE(machine.openKeyReadOnly(SettingsKey));
  EXPECT_EQ(machine.readInteger("Options"), machineOptions);
  machine.closeKey();
  Registry user(Hive::CurrentUser);
  ASSERT_TRUE(user.openKeyReadOnly(UserKey));
  ASSERT_TRUE(user.valueExists(UserViewValue));
  const int32_t view = user.readInteger(UserViewValue);
  EXPECT_EQ(view & 0x800, 0) << "status bar";
  EXPECT_EQ(view & 0x4, 0) << "server time";
  EXPECT_NE(view & 0x2, 0) << "local time";
  TAKelvaneSettings loaded;
  loaded.Load();
  EXPECT_FALSE(loaded.Flags.test(fViewStatusbar));
  EXPECT_TRUE(loaded.Flags.test(fViewMenu));
}

}  // namespace
