#pragma once
// The stage of the service's end-to-end tests: a private network, a stage with the simulated
// clock and the registry, the settings saved as the panel saves them, KelvaneSync started in
// the foreground, and its client log read back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/registry/registry.h"
#include "settings/AKelvaneSettings.h"
#include "tests/harness/harness.h"
#include "tests/harness/zone_database.h"
#include "tests/service/sync/sync_fixtures.h"

namespace synctest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SyncE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no network namespaces here";
    ASSERT_TRUE(kvtest::enterPrivateNetwork());
    stage_ = std::make_unique<kvtest::Stage>();
    platform::resetSystemClock();
    setenv("KELVANE_SCM_BACKEND", "builtin", 1);
    logDir_ = stage_->dir() + "/Log";
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(SettingsKey, true));
    reg.writeString("InstallPath", stage_->dir());
  }

  void TearDown() override {
    service_.reset();
    platform::resetSystemClock();
  }

  // Saves the settings as the panel does: loaded, changed, saved whole.
  void Save(const std::function<void(TAKelvaneSettings&)>& change) {
    TAKelvaneSettings s;
    s.Load();
    s.LogPath = logDir_;
    change(s);
    ASSERT_TRUE(s.Save());
  }
  void WriteMustUpdate(int32_t value) {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(SettingsKey, true));
    reg.writeInteger("MustUpdate", value);
  }

  void StartService() {
    service_ = std::make_unique<kvtest::PeerProcess>();
    ASSERT_TRUE(service_->start({kvtest::binaryDir() + "/bin/KelvaneSync", "-foreground"},
                                stage_->dir() + "/service.out"));
    // A sanitized start on a loaded machine takes what it takes: the wait ends at the line,
    // or as soon as the program is gone, and its ceiling only keeps a hung start from
    // holding the run.
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (Count("Kelvane Client (v") < 1 && service_->running() &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(50ms);
    ASSERT_GE(Count("Kelvane Client (v"), 1) << Log();
  }

  std::string Log() { return kvtest::readLogFiles(logDir_, "c"); }
  int Count(const std::string& text) {
    const std::string log = Log();
    int n = 0;
    for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++n;
    return n;
  }
  bool WaitLog(const std::string& text, int times, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (Count(text) < times && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(50ms);
    return Count(text) >= times;
  }

  std::vector<uint8_t> StoredStatus() {
    platform::Registry reg(platform::Hive::LocalMachine);
    if (!reg.openKeyReadOnly(SettingsKey) || !reg.valueExists("ClockStatus")) return {};
    return reg.readBinary("ClockStatus");
  }

  std::vector<Record> Records(synctest::TestWindow& w) {
    std::vector<Record> r;
    for (const auto& bytes : w.Records()) r.push_back(synctest::ReadRecord(bytes));
    return r;
  }

  std::unique_ptr<kvtest::Stage> stage_;
  std::string logDir_;
  std::unique_ptr<kvtest::PeerProcess> service_;
};

// The columns of a log line after its time: service, host, topic, text.
inline std::string Line(const std::string& service, const std::string& host,
                        const std::string& topic, const std::string& text) {
  auto pad = [](std::string t, size_t n) { return t.append(n - t.size(), ' '); };
  return "  " + pad(service, 11) + "  " + pad(host, 25) + "  " + topic + "  " + text;
}

}  // namespace synctest
