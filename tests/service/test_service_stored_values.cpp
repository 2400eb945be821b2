// The running service on every stored value in every form (tests/harness/stored_values.h): in a
// network of its own, on a stage with the simulated clock, KelvaneSync starts on the sound
// configuration with the row's value in its form and asks its server list (an SNTP server of
// the test's own, 5 s ahead of the machine): it sets the clock from it (the stage's clock
// journal shows it), and its client log names the value once where the load could not use
// it, never where it could. A flag word stored as a number is the user's choice, which may
// switch asking off: there the service only runs and names nothing.
//
// `make test` walks a fixed sample of the rows (every 9th, and every row of a password);
// `make walk-stored-values` walks every row (the DISABLED_ test, about 20 minutes).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/core/paths.h"
#include "platform/files/files.h"
#include "settings/cipher.h"
#include "tests/harness/harness.h"
#include "tests/harness/stored_values.h"
#include "tests/service/peers.h"

using namespace std::chrono_literals;

namespace {

using kvtest::StoredForm;
using kvtest::StoredRow;

constexpr int64_t kAheadMs = 5000;

class ServiceStoredValues : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no network namespaces here";
    ASSERT_TRUE(kvtest::enterPrivateNetwork());
    setenv("KELVANE_SCM_BACKEND", "builtin", 1);
    server_ = synctest::SntpServer("127.0.0.1", kAheadMs);
    ASSERT_TRUE(server_->ok());
  }

  // One row on a stage of its own, the service started in it (so a folder a relative path
  // names stays on the stage) and stopped.
  // With spoilKey, the key file is then made anew by it (the row's passwords sealed under the
  // stage's key), and every stored password is to be named once.
  void Walk(const StoredRow& row,
            const std::function<void(const std::string& path)>& spoilKey = nullptr) {
    SCOPED_TRACE(row.Name());
    kvtest::Stage stage;
    const std::string logDir = stage.dir() + "/Log";
    kvtest::StoreSoundSettings(stage.dir(), logDir);
    kvtest::StoreRow(row, stage.dir());
    if (spoilKey) {
      std::filesystem::remove(cipher::passphrasePath());
      spoilKey(cipher::passphrasePath());
    }
    const std::string here = std::filesystem::current_path();
    std::filesystem::current_path(stage.dir());
    kvtest::PeerProcess service;
    const bool started = service.start({kvtest::binaryDir() + "/bin/KelvaneSync", "-foreground"},
                                       stage.dir() + "/service.out");
    std::filesystem::current_path(here);
    ASSERT_TRUE(started);
    const std::string word = row.value->name;
    const bool asks = !(word == "Flags" && row.value->key == std::string(SettingsKey) &&
                        (row.form == StoredForm::Negative || row.form == StoredForm::Zero ||
                         row.form == StoredForm::AllOnes));
    const auto end = std::chrono::steady_clock::now() + (asks ? 30s : 3s);
    while (platform::readClockJournal(stage.clockFile()).empty() &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(50ms);
    if (asks) {
      EXPECT_EQ(platform::readClockJournal(stage.clockFile()).size(), 1u)
          << kvtest::readLogFiles(logDir, "c");
      EXPECT_NEAR(stage.clockOffsetMs(), kAheadMs, 1000);
    }
    EXPECT_TRUE(service.running());
    ASSERT_EQ(kill(service.pid(), SIGTERM), 0);
    EXPECT_EQ(service.wait(60s), 0);
    const std::string log = kvtest::readLogFiles(logDir, "c");
    EXPECT_EQ(kvtest::Namings({log}, *row.value), row.Usable() ? 0 : 1) << log;
    if (!spoilKey) return;
    for (const kvtest::StoredSetting& v : kvtest::SettingsValues()) {
      if (v.kind == kvtest::StoredKind::Secret) {
        EXPECT_EQ(kvtest::Namings({log}, v), 1) << log;
      }
    }
  }

  std::unique_ptr<synctest::Responder> server_;
};

std::vector<StoredRow> Sample() {
  const auto rows = kvtest::StoredRows(kvtest::SettingsValues());
  std::vector<StoredRow> sample = kvtest::SampleRows(rows, 9);
  for (const StoredRow& row : rows)
    if (row.value->kind == kvtest::StoredKind::Secret && row.form != StoredForm::Missing)
      sample.push_back(row);
  return sample;
}

}  // namespace

TEST_F(ServiceStoredValues, ASampleOfRowsTakesTheTimeAndNamesTheValueOnce) {
  for (const StoredRow& row : Sample()) Walk(row);
}

TEST_F(ServiceStoredValues, DISABLED_EveryRowTakesTheTimeAndNamesTheValueOnce) {
  for (const StoredRow& row : kvtest::StoredRows(kvtest::SettingsValues())) Walk(row);
}

// A key file that gives no key costs the running service its passwords alone: a FIFO does
// not stall its start, a device does not flood it, an empty file is no key everyone knows.
TEST_F(ServiceStoredValues, AKeyFileThatGivesNoKeyCostsThePasswordsAlone) {
  const StoredRow untouched = kvtest::StoredRows(kvtest::SettingsValues()).front();
  ASSERT_TRUE(untouched.Usable());
  Walk(untouched, [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0640), 0); });
  Walk(untouched,
       [](const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); });
  Walk(untouched,
       [](const std::string& path) { ASSERT_TRUE(platform::writeFileAtomic(path, "", 0640)); });
}
