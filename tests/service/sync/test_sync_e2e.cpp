// The service program synchronizing end to end, each test in its own network namespace and
// stage (simulated clock): KelvaneSync runs in the foreground against real peers (chronyd,
// xinetd's internal services, a NIST daytime server of the test's own) and sends its result
// records to a window of class TKelvanePanel that the test opens.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/registry/registry.h"
#include "settings/AKelvaneSettings.h"
#include "tests/service/peers.h"
#include "tests/service/sync/sync_e2e.h"
#include "tests/service/sync/sync_fixtures.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using synctest::Line;
using synctest::Record;
using synctest::SyncE2E;

// A text field as the layout has it: the text, then zeros to the end of the field.
void PutText(std::vector<uint8_t>& b, int at, int size, const std::string& text) {
  ASSERT_LT(static_cast<int>(text.size()), size);
  std::memset(b.data() + at, 0, size);
  std::memcpy(b.data() + at, text.data(), text.size());
}
void PutInt(std::vector<uint8_t>& b, int at, int32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}
void PutDouble(std::vector<uint8_t>& b, int at, double v) {
  std::memcpy(b.data() + at, &v, 8);
}

// The 504 bytes a record of these values must be.
std::vector<uint8_t> ExpectedRecord(double dateTime, const std::string& host,
                                    const std::string& addr, int32_t mode, int32_t error,
                                    const std::string& text, bool approximating, int32_t diff) {
  std::vector<uint8_t> b(504, 0);
  PutDouble(b, 0, dateTime);
  PutText(b, 8, 200, host);
  PutText(b, 208, 20, addr);
  PutInt(b, 228, mode);
  PutInt(b, 232, error);
  PutText(b, 236, 256, text);
  PutInt(b, 492, approximating ? 1 : 0);
  PutInt(b, 496, diff);
  return b;
}

// The 248 bytes of the stored status.
std::vector<uint8_t> ExpectedStatus(const std::string& host, const std::string& addr, int32_t mode,
                                    int32_t leap, int32_t diff, double dateTime, bool sync) {
  std::vector<uint8_t> b(248, 0);
  PutText(b, 0, 200, host);
  PutText(b, 200, 20, addr);
  PutInt(b, 220, mode);
  PutInt(b, 224, leap);
  PutInt(b, 228, diff);
  PutDouble(b, 232, dateTime);
  b[240] = sync ? 1 : 0;
  return b;
}

TEST_F(SyncE2E, RefusedServerIsReportedThenChronydCorrectsFiveSeconds) {
  SYNC_REQUIRE_PROGRAM("chronyd");
  kvtest::PeerProcess chronyd;
  ASSERT_TRUE(synctest::StartChronyd(chronyd, stage_->dir()));
  ASSERT_TRUE(synctest::WaitSntpAnswers(10s)) << synctest::ReadFile(stage_->dir() + "/chronyd.log");
  // Nothing listens on TCP 37: the first server refuses.
  Save([](TAKelvaneSettings& s) { s.HostList = {"127.0.0.1=1", "127.0.0.1=0"}; });
  stage_->setClockOffsetMs(5000);
  synctest::TestWindow panel(PanelWindowClass);
  ASSERT_TRUE(panel.open());
  StartService();

  ASSERT_TRUE(panel.WaitRecords(2, 15s)) << Log();
  std::this_thread::sleep_for(300ms);
  const std::vector<Record> records = Records(panel);
  ASSERT_EQ(records.size(), 2u) << Log();

  const Record& failed = records[0];
  EXPECT_EQ(failed.errorCode, esConnectFailed);
  EXPECT_EQ(failed.mode, 1);
  EXPECT_FALSE(failed.errorText.empty());
  EXPECT_EQ(failed.bytes, ExpectedRecord(failed.dateTime, "127.0.0.1", "127.0.0.1", 1,
                                         esConnectFailed, failed.errorText, false, 0));
  // A failure carries the local time at which it was reported (the stage's clock then).
  EXPECT_NEAR(failed.dateTime, platform::nowLocal(), 20.0 / 86400);

  const Record& answer = records[1];
  EXPECT_EQ(answer.errorCode, 0);
  EXPECT_NEAR(answer.diff, -5000, 50);
  EXPECT_EQ(answer.bytes, ExpectedRecord(answer.dateTime, "127.0.0.1", "127.0.0.1", 0, 0, "", false,
                                         answer.diff));
  EXPECT_NEAR(platform::dateTimeToUnixMs(answer.dateTime), synctest::MachineNowMs(), 20000);

  // Set at once, to chronyd's time (within half a round trip of a loaded machine).
  EXPECT_NEAR(stage_->clockOffsetMs(), 0, 50);
  EXPECT_EQ(platform::readClockJournal(stage_->clockFile()).size(), 1u);

  EXPECT_EQ(StoredStatus(),
            ExpectedStatus("127.0.0.1", "127.0.0.1", 0, 0, answer.diff, answer.dateTime, true));

  const std::string log = Log();
  EXPECT_EQ(Count(Line("Time TCP", "127.0.0.1", "<--", "Requesting time from '127.0.0.1'")), 1)
      << log;
  EXPECT_EQ(Count(Line("Time TCP", "127.0.0.1", "ERR", "[111] ")), 1) << log;
  EXPECT_EQ(Count(Line("SNTP", "127.0.0.1", "<--", "Requesting time from '127.0.0.1'")), 1) << log;
  EXPECT_EQ(Count(Line("SNTP", "127.0.0.1", "<--", "Received time: ")), 1) << log;
}

TEST_F(SyncE2E, ClockBehindIsWalkedInByApproximation) {
  SYNC_REQUIRE_PROGRAM("chronyd");
  kvtest::PeerProcess chronyd;
  ASSERT_TRUE(synctest::StartChronyd(chronyd, stage_->dir()));
  ASSERT_TRUE(synctest::WaitSntpAnswers(10s));
  Save([](TAKelvaneSettings& s) {
    s.HostList = {"127.0.0.1=0"};
    s.Flags.set(fSyncApprox);
  });
  // 760 ms behind: the walk goes all the way, 25 ms a tick and the rest in the last one, and
  // ends where setting the clock at once would (not 485 ms short of it).
  stage_->setClockOffsetMs(-760);
  synctest::TestWindow panel(PanelWindowClass);
  StartService();

  ASSERT_TRUE(panel.WaitFor([](const Record& r) { return r.approximating == 0; }, 40s)) << Log();
  const std::vector<Record> records = Records(panel);
  ASSERT_GE(records.size(), 3u) << Log();
  const int32_t first = records[0].diff;
  EXPECT_NEAR(first, 760, 9);
  // The result itself, one record per full tick, and the last tick with the rest.
  const size_t fullTicks = static_cast<size_t>(first / 25);
  ASSERT_EQ(records.size(), 1 + fullTicks + (first % 25 ? 1 : 0)) << Log();
  for (size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    EXPECT_EQ(r.diff, i <= fullTicks ? first - 25 * static_cast<int32_t>(i) : 0) << i;
    EXPECT_EQ(r.approximating, i + 1 < records.size() ? 1 : 0) << i;
    EXPECT_EQ(r.errorCode, 0) << i;
    // Every record of the approximation tells the result that started it.
    EXPECT_EQ(r.dateTime, records[0].dateTime) << i;
    EXPECT_EQ(r.bytes, ExpectedRecord(records[0].dateTime, "127.0.0.1", "127.0.0.1", 0, 0, "",
                                      r.approximating, r.diff))
        << i;
  }
  EXPECT_EQ(records.back().diff, 0);

  const std::vector<platform::ClockJournalEntry> journal =
      platform::readClockJournal(stage_->clockFile());
  ASSERT_EQ(journal.size(), records.size() - 1);
  // Each tick moves the clock by exactly its step from where it stands, however long reading
  // and rewriting the stage's clock file takes on a busy machine: the walk loses nothing.
  for (size_t i = 0; i < journal.size(); ++i)
    EXPECT_EQ(journal[i].newOffsetMs - journal[i].oldOffsetMs, i < fullTicks ? 25 : first % 25);
  EXPECT_EQ(stage_->clockOffsetMs(), -760 + first);
  EXPECT_NEAR(stage_->clockOffsetMs(), 0, 50);

  EXPECT_EQ(StoredStatus(), ExpectedStatus("127.0.0.1", "127.0.0.1", 0, 0, records.back().diff,
                                           records[0].dateTime, true));
  EXPECT_EQ(Count(Line("", "CLIENT", "***", "Entering successive approximation")), 1);
  EXPECT_TRUE(WaitLog(Line("", "CLIENT", "***", "Leaving successive approximation"), 1, 2s));
}

TEST_F(SyncE2E, EachProtocolAgainstItsPeer) {
  SYNC_REQUIRE_PROGRAM("chronyd");
  SYNC_REQUIRE_PROGRAM("xinetd");
  kvtest::PeerProcess chronyd, xinetd;
  ASSERT_TRUE(synctest::StartChronyd(chronyd, stage_->dir()));
  ASSERT_TRUE(synctest::StartXinetd(xinetd, stage_->dir()))
      << synctest::ReadFile(stage_->dir() + "/xinetd.log");
  ASSERT_TRUE(synctest::WaitSntpAnswers(10s));
  Save([](TAKelvaneSettings& s) {
    s.Flags.reset(fSyncClock).reset(fScheduleStartup).reset(fSchedulePeriodic);
    s.Flags.set(fLogClientDetail);
  });
  synctest::TestWindow panel(PanelWindowClass);
  StartService();

  struct Case {
    int index;
    const char* service;
    int64_t tolerance;  // ms: the protocols of whole seconds are off by up to one
  } cases[] = {{0, "SNTP", 50},          {1, "Time TCP", 1100},    {2, "Time UDP", 1100},
               {3, "Daytime TCP", 1100}, {4, "Daytime UDP", 1100}, {5, "NIST", 1100}};
  std::unique_ptr<synctest::Responder> nist;
  int updates = Count("Updating configuration data");
  for (const Case& c : cases) {
    if (c.index == 5) {
      // NIST shares TCP port 13 with Daytime.
      xinetd.stop();
      nist = synctest::Responder::Tcp("127.0.0.1", 13, [](int fd) {
        const std::string line = synctest::NistLine();
        (void)!::write(fd, line.data(), line.size());
      });
      ASSERT_TRUE(nist->ok());
    }
    Save([&](TAKelvaneSettings& s) { s.HostList = {"127.0.0.1=" + std::to_string(c.index)}; });
    ASSERT_TRUE(WaitLog("Updating configuration data", ++updates, 5s)) << c.service;
    const size_t before = panel.Records().size();
    WriteMustUpdate(1);
    ASSERT_TRUE(panel.WaitRecords(before + 1, 15s)) << c.service << "\n" << Log();
    const Record r = synctest::ReadRecord(panel.Records()[before]);
    EXPECT_EQ(r.errorCode, 0) << c.service << ": " << r.errorText;
    EXPECT_EQ(r.mode, c.index) << c.service;
    EXPECT_EQ(r.hostName, "127.0.0.1");
    EXPECT_EQ(r.hostAddr, "127.0.0.1");
    EXPECT_LE(std::abs(r.diff), c.tolerance) << c.service;
    EXPECT_EQ(Count(Line(c.service, "127.0.0.1", "<--", "Requesting time from '127.0.0.1'")), 1)
        << c.service;
    // The detail: the packet's 16 lines, the number of seconds, or the text received.
    EXPECT_EQ(Count(Line(c.service, "127.0.0.1", "-->", "")), c.index == 0 ? 16 : 1)
        << c.service << "\n"
        << Log();
    EXPECT_EQ(Count(Line(c.service, "127.0.0.1", "<--", "Received time: ")), 1) << c.service;
  }
  EXPECT_EQ(stage_->clockOffsetMs(), 0) << "clock setting is off";
  EXPECT_TRUE(platform::readClockJournal(stage_->clockFile()).empty());
}

TEST_F(SyncE2E, BroadcastsInArrivalOrderThenThePendingRequestRuns) {
  SYNC_REQUIRE_PROGRAM("xinetd");
  ASSERT_TRUE(synctest::OpenLoopbackToGroups());
  kvtest::PeerProcess xinetd;
  ASSERT_TRUE(synctest::StartXinetd(xinetd, stage_->dir()));
  Save([](TAKelvaneSettings& s) {
    s.Flags.set(fClientMulticast).reset(fSyncClock);
    s.HostList = {"127.0.0.1=2"};
  });
  synctest::TestWindow panel(PanelWindowClass);
  StartService();
  ASSERT_TRUE(WaitLog(Line("SNTP", "", "***", "Initializing multicast listen mode"), 1, 5s))
      << Log();

  const int64_t base = synctest::MachineNowUs() + 7'200'000'000LL;
  std::vector<int64_t> sent;
  for (int i = 0; i < 5; ++i) {
    sent.push_back(base + i * 11'000'000LL);
    ASSERT_TRUE(synctest::SendUdp(i % 2 ? "255.255.255.255" : "224.0.1.1", 123,
                                  synctest::SntpBroadcast(sent.back())));
  }
  ASSERT_TRUE(panel.WaitRecords(5, 10s)) << Log();
  std::vector<Record> records = Records(panel);
  ASSERT_EQ(records.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(platform::dateTimeToUnixMs(records[i].dateTime), sent[i] / 1000, 100) << i;
    EXPECT_EQ(records[i].errorCode, 0);
    EXPECT_EQ(records[i].mode, 0);
    EXPECT_EQ(records[i].hostName, "127.0.0.1");
  }
  EXPECT_EQ(Count("Multicast packet received"), 5);

  // While listening a request waits; it runs as soon as listening is switched off.
  WriteMustUpdate(1);
  const auto end = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < end) {
    platform::Registry reg(platform::Hive::LocalMachine);
    if (reg.openKeyReadOnly(SettingsKey) && !reg.valueExists("MustUpdate")) break;
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(Count("Requesting time"), 0);
  EXPECT_EQ(panel.Records().size(), 5u);

  Save([](TAKelvaneSettings& s) { s.Flags.reset(fClientMulticast); });
  ASSERT_TRUE(panel.WaitRecords(6, 10s)) << Log();
  std::this_thread::sleep_for(1500ms);
  records = Records(panel);
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[5].mode, 2);
  EXPECT_EQ(records[5].errorCode, 0) << records[5].errorText;
  EXPECT_EQ(Count("Requesting time from '127.0.0.1'"), 1);
}

// The daily cycle after the clock was set back by a day, with the day passing on the stage in
// hour steps of both its system time and its monotonic clock: the cycle of the day that just
// ran is not run again when the clock lands in its minute once more, and the next day's runs
// at its time, once (not 48 hours later).
TEST_F(SyncE2E, DailyCycleRunsOnceADayAfterTheClockIsSetBackByADay) {
  constexpr int64_t kDay = 86'400'000, kHour = 3'600'000;
  const kvtest::ZoneSwitch zone("UTC0");
  Save([](TAKelvaneSettings& s) {
    s.Flags.reset(fScheduleStartup).reset(fScheduleStartupDelay).reset(fScheduleAuto);
    s.Flags.set(fSchedulePeriodic).set(fScheduleDaily);
    s.Flags.reset(fSyncClock).set(fLogMode).set(fLogClientError).set(fLogClientRequest);
    s.ScheduleTime = 0.5;  // 12:00
    // Nothing listens there: each cycle is one quick failed result.
    s.HostList = {"127.0.0.1=2"};
  });
  synctest::TestWindow panel(PanelWindowClass);
  ASSERT_TRUE(panel.open());
  // The stage a minute before noon.
  const int64_t noon = synctest::MachineClockMs() / kDay * kDay + kDay / 2;
  stage_->setClockOffsetMs(noon - 60'000 - synctest::MachineClockMs());
  StartService();
  auto stageNow = [&] { return synctest::MachineClockMs() + stage_->clockOffsetMs(); };
  auto cycleAt = [&](size_t i) {
    return platform::localToUtcMs(platform::dateTimeToUnixMs(Records(panel).at(i).dateTime));
  };
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(panel.Records().empty()) << Log();

  // A minute passes: the daily time comes.
  stage_->passTimeMs(62'000);
  ASSERT_TRUE(panel.WaitRecords(1, 5s)) << Log();
  EXPECT_GE(cycleAt(0), noon);
  EXPECT_LT(cycleAt(0), noon + 60'000);

  // Set back by a day, into the minute of the cycle that just ran: it does not run again.
  stage_->setClockOffsetMs(stage_->clockOffsetMs() - kDay);
  ASSERT_LT(stageNow(), noon - kDay + 50'000);
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(panel.Records().size(), 1u) << Log();

  // Two days pass, an hour at a time: one cycle a day, each at its time.
  for (int day = 1; day <= 2; ++day) {
    SCOPED_TRACE("day " + std::to_string(day));
    const int64_t due = noon + (day - 1) * kDay;
    while (stageNow() < due - kHour - 2000) {
      stage_->passTimeMs(kHour);
      std::this_thread::sleep_for(50ms);
    }
    stage_->passTimeMs(due - 2000 - stageNow());
    EXPECT_EQ(panel.Records().size(), static_cast<size_t>(day)) << Log();
    ASSERT_TRUE(panel.WaitRecords(day + 1, 6s)) << Log();
    EXPECT_GE(cycleAt(day), due);
    EXPECT_LT(cycleAt(day), due + 60'000);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(panel.Records().size(), static_cast<size_t>(day + 1)) << Log();
  }
}

}  // namespace
