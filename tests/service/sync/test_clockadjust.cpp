// Result handling and clock adjustment on a clock the test moves: the decision table, the
// successive approximation step by step (the worked sequences, a negative difference, the
// minute boundary), and what a newer result does to an approximation in progress.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/sync/ClockAdjust.h"
#include "tests/service/sync/sync_fixtures.h"

namespace {

using synctest::FakeClock;

// 2026-06-10 12:00:00.400 UTC: a tick of 25 ms does not cross a second.
constexpr int64_t kNow = 1'781'092'800'400;

class Host : public TKelvaneAdjustHost {
 public:
  std::shared_ptr<TAKelvaneSettings> settings = std::make_shared<TAKelvaneSettings>();
  std::vector<TAKelvaneClockStatus> stored;
  std::vector<TKelvaneSyncResult> notices;
  std::vector<std::string> logs;
  bool timer = false;
  int timerSwitches = 0;

  Host() { settings->SetDefaults(); }
  std::shared_ptr<const TAKelvaneSettings> AdjustSettings() override { return settings; }
  void StoreStatus(const TAKelvaneClockStatus& Status) override { stored.push_back(Status); }
  void NotifyWindows(const TKelvaneSyncResult& Notice) override { notices.push_back(Notice); }
  void LogClient(int Level, const std::string& /*Service*/, const std::string& Host,
                 const std::string& Topic, const std::string& Text) override {
    logs.push_back(std::to_string(Level) + " " + Host + " " + Topic + " " + Text);
  }
  void SetApproxTimer(bool Enabled) override {
    if (Enabled != timer) ++timerSwitches;
    timer = Enabled;
  }
};

class Adjust : public ::testing::Test {
 protected:
  void SetUp() override {
    clock.utc = kNow;
    adjust = std::make_unique<TKelvaneClockAdjust>(host, clock);
  }
  // An answer `diffMs` ahead of the local clock that has just arrived.
  TKelvaneSyncResult Answer(int64_t diffMs, int mode = 0) {
    TKelvaneSyncResult r;
    r.DateTime = platform::unixMsToDateTime(clock.utc + diffMs);
    r.HostName = "time.example";
    r.HostAddr = "192.0.2.7";
    r.Mode = mode;
    r.ReceivedMono = clock.mono;
    return r;
  }
  // Ticks until the approximation ends (at most n ticks), 500 ms apart.
  int TickUntilDone(int n = 1000) {
    int ticks = 0;
    while (adjust->Approximation().Running && ticks < n) {
      clock.Advance(500);
      adjust->ApproximationStep();
      ++ticks;
    }
    return ticks;
  }
  std::vector<int64_t> Diffs() {
    std::vector<int64_t> d;
    for (const auto& n : host.notices) d.push_back(n.Diff);
    return d;
  }
  std::vector<bool> Approximating() {
    std::vector<bool> a;
    for (const auto& n : host.notices) a.push_back(n.Approximating);
    return a;
  }

  FakeClock clock;
  Host host;
  std::unique_ptr<TKelvaneClockAdjust> adjust;
};

struct DecisionCase {
  const char* name;
  int64_t diff;
  bool syncClock, approx, approxAlways, forced, unsolicited;
  int32_t minDiff, maxDiff, approxMax;
  enum { Untouched, SetAtOnce, Approximate } outcome;
  bool sync;
};

void PrintTo(const DecisionCase& c, std::ostream* os) {
  *os << c.name;
}

class Decisions : public Adjust, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(Decisions, TakeTheFirstCaseThatApplies) {
  const DecisionCase& c = GetParam();
  host.settings->Flags.set(fSyncClock, c.syncClock);
  host.settings->Flags.set(fSyncApprox, c.approx);
  host.settings->Flags.set(fSyncApproxAlways, c.approxAlways);
  host.settings->SyncMinDiff = c.minDiff;
  host.settings->SyncMaxDiff = c.maxDiff;
  host.settings->SyncApproxMax = c.approxMax;
  TKelvaneSyncResult r = Answer(c.diff);
  r.Forced = c.forced;
  r.Unsolicited = c.unsolicited;
  const int64_t server = clock.utc + c.diff;
  // The answer waited 40 ms before it was handled: the clock goes to where the server is now.
  clock.Advance(40);
  adjust->HandleDateTime(r);

  const auto status = adjust->ClockStatus();
  EXPECT_EQ(status.Sync, c.sync) << c.name;
  EXPECT_EQ(status.Diff, kelvane::Saturate32(c.diff)) << c.name;
  EXPECT_EQ(status.Host, "time.example");
  ASSERT_EQ(host.stored.size(), 1u) << c.name;
  EXPECT_EQ(host.stored[0].Sync, c.sync) << c.name;
  ASSERT_EQ(host.notices.size(), 1u) << c.name;
  EXPECT_EQ(host.notices[0].Diff, kelvane::Saturate32(c.diff)) << c.name;
  EXPECT_EQ(host.notices[0].ErrorCode, 0);
  switch (c.outcome) {
    case DecisionCase::Untouched:
      EXPECT_TRUE(clock.sets.empty()) << c.name;
      EXPECT_FALSE(adjust->Approximation().Running) << c.name;
      break;
    case DecisionCase::SetAtOnce:
      ASSERT_EQ(clock.sets.size(), 1u) << c.name;
      EXPECT_EQ(clock.sets[0], server + 40) << c.name;
      EXPECT_FALSE(host.notices[0].Approximating) << c.name;
      break;
    case DecisionCase::Approximate:
      EXPECT_TRUE(clock.sets.empty()) << c.name;
      EXPECT_TRUE(adjust->Approximation().Running) << c.name;
      EXPECT_TRUE(host.timer) << c.name;
      EXPECT_TRUE(host.notices[0].Approximating) << c.name;
      EXPECT_EQ(host.logs.back(), "1 CLIENT *** Entering successive approximation") << c.name;
      break;
  }
}

const int64_t kYears = 5LL * 365 * 86'400'000;
const DecisionCase kDecisions[] = {
    // name, diff, syncClock, approx, always, forced, unsolicited, min, max, approxMax
    {"clock setting off", 2000, false, false, false, false, false, 500, 600000, 50,
     DecisionCase::Untouched, false},
    {"clock setting off, forced", 2000, false, false, false, true, false, 500, 600000, 50,
     DecisionCase::SetAtOnce, true},
    {"below the minimum", -300, true, false, false, false, false, 500, 600000, 50,
     DecisionCase::Untouched, true},
    {"below the minimum, forced", -300, true, false, false, true, false, 500, 600000, 50,
     DecisionCase::SetAtOnce, true},
    // Beyond the maximum nothing is set, and the clock is not known to be right.
    {"above the maximum", 700000, true, false, false, false, false, 500, 600000, 50,
     DecisionCase::Untouched, false},
    {"above the maximum, forced", 700000, true, false, false, true, false, 500, 600000, 50,
     DecisionCase::SetAtOnce, true},
    {"above the maximum, forced, always approximate", 700000, true, true, true, true, false, 500,
     600000, 50, DecisionCase::Approximate, false},
    {"above the maximum, unsolicited: never forced", 700000, true, false, false, true, true, 500,
     600000, 50, DecisionCase::Untouched, false},
    {"maximum 0: no upper limit, years off", -kYears, true, false, false, false, false, 500, 0, 50,
     DecisionCase::SetAtOnce, true},
    {"within the approximation limit", 750, true, true, false, false, false, 500, 600000, 50,
     DecisionCase::Approximate, false},
    {"at the approximation limit: at once", 1000, true, true, false, false, false, 500, 600000, 50,
     DecisionCase::SetAtOnce, true},
    {"always approximate", -5000, true, true, true, false, false, 500, 600000, 50,
     DecisionCase::Approximate, false},
    {"approximation off", 750, true, false, false, false, false, 500, 600000, 50,
     DecisionCase::SetAtOnce, true},
    {"zero step: at once", 750, true, true, false, false, false, 500, 600000, 1,
     DecisionCase::SetAtOnce, true},
};

INSTANTIATE_TEST_SUITE_P(Table, Decisions, ::testing::ValuesIn(kDecisions),
                         [](const ::testing::TestParamInfo<DecisionCase>& info) {
                           return "case" + std::to_string(info.index);
                         });

TEST_F(Adjust, ZeroStepIsLogged) {
  host.settings->Flags.set(fSyncApprox);
  host.settings->SyncApproxMax = 0;
  adjust->HandleDateTime(Answer(750));
  EXPECT_EQ(clock.sets.size(), 1u);
  ASSERT_FALSE(host.logs.empty());
  EXPECT_NE(host.logs[0].find("setting the clock at once"), std::string::npos) << host.logs[0];
}

TEST_F(Adjust, ServerAheadWalkedInThreeTicks) {
  host.settings->Flags.set(fSyncApprox).set(fSyncApproxAlways);
  host.settings->SyncApproxMax = 1000;
  host.settings->SyncMinDiff = 0;
  adjust->HandleDateTime(Answer(1250));
  const auto a = adjust->Approximation();
  EXPECT_EQ(a.Step, 500);
  EXPECT_EQ(a.Count, 2);
  EXPECT_EQ(a.Rest, 250);

  EXPECT_EQ(TickUntilDone(), 3);
  EXPECT_EQ(Diffs(), (std::vector<int64_t>{1250, 750, 250, 0}));
  EXPECT_EQ(Approximating(), (std::vector<bool>{true, true, true, false}));
  for (const auto& n : host.notices) {
    EXPECT_EQ(n.ErrorCode, 0);
    EXPECT_EQ(n.HostName, "time.example");
  }
  // Each tick moved the clock by its step from where it stood.
  ASSERT_EQ(clock.sets.size(), 3u);
  EXPECT_EQ(clock.sets[0], kNow + 500 + 500);
  EXPECT_EQ(clock.sets[1], kNow + 1000 + 1000);
  EXPECT_EQ(clock.sets[2], kNow + 1500 + 1250);
  // The status is stored when the approximation starts and when it ends, not per tick.
  ASSERT_EQ(host.stored.size(), 2u);
  EXPECT_FALSE(host.stored[0].Sync);
  EXPECT_EQ(host.stored[0].Diff, 1250);
  EXPECT_TRUE(host.stored[1].Sync);
  EXPECT_EQ(host.stored[1].Diff, 0);
  EXPECT_FALSE(host.timer);
  EXPECT_EQ(host.logs.back(), "1 CLIENT *** Leaving successive approximation");
}

// The whole difference is walked, not just down to SyncMinDiff: a walk ends where setting the
// clock at once would.
TEST_F(Adjust, DefaultsWalk750msAllTheWay) {
  host.settings->Flags.set(fSyncApprox);
  adjust->HandleDateTime(Answer(750));
  EXPECT_EQ(TickUntilDone(), 30);
  std::vector<int64_t> expected{750};
  for (int k = 1; k <= 30; ++k) expected.push_back(750 - 25 * k);
  EXPECT_EQ(Diffs(), expected);
  EXPECT_EQ(host.notices.back().Diff, 0);
  EXPECT_FALSE(host.notices.back().Approximating);
  EXPECT_TRUE(adjust->ClockStatus().Sync);
  EXPECT_EQ(clock.sets.size(), 30u);
}

TEST_F(Adjust, NegativeDifferenceStepsBack) {
  host.settings->Flags.set(fSyncApprox);
  adjust->HandleDateTime(Answer(-750));
  EXPECT_EQ(adjust->Approximation().Step, -25);
  EXPECT_EQ(TickUntilDone(), 30);
  EXPECT_EQ(host.notices.back().Diff, 0);
  int64_t before = kNow;
  for (size_t i = 0; i < clock.sets.size(); ++i) {
    before += 500;
    EXPECT_EQ(clock.sets[i], before - 25) << i;
    before -= 25;
  }
}

// On a loaded machine time passes between reading the clock and moving it. A step moves the
// clock relative to where it stands at that moment, so the walk loses none of that time:
// after thirty steps of 25 ms the clock is exactly 750 ms nearer, however slow the readings.
TEST_F(Adjust, StepsAreRelativeSoSlowReadingsLoseNoTime) {
  host.settings->Flags.set(fSyncApprox);
  adjust->HandleDateTime(Answer(-750));
  clock.readCost = 30;  // every reading of the clock takes 30 ms
  const int64_t offsetBefore = clock.utc - clock.mono;
  // A step back across a second boundary waits a tick, as a forward one into the next minute.
  EXPECT_GE(TickUntilDone(), 30);
  EXPECT_EQ(clock.moves, std::vector<int64_t>(30, -25));
  EXPECT_EQ(clock.utc - clock.mono - offsetBefore, -750);
  EXPECT_EQ(host.notices.back().Diff, 0);
}

TEST_F(Adjust, ForwardMoveIntoTheNextMinuteWaitsATick) {
  host.settings->Flags.set(fSyncApprox);
  clock.utc = kNow - 400 + 59'000 - 500 + 990;  // the first tick is at hh:mm:59.990
  adjust->HandleDateTime(Answer(750));
  clock.Advance(500);
  adjust->ApproximationStep();
  EXPECT_TRUE(clock.sets.empty()) << "59.990 + 25 ms is in the next minute";
  EXPECT_EQ(host.notices.size(), 1u) << "a skipped tick sends nothing";
  EXPECT_EQ(adjust->Approximation().Diff, 750);
  clock.Advance(500);
  adjust->ApproximationStep();
  EXPECT_EQ(clock.sets.size(), 1u);
  EXPECT_EQ(adjust->Approximation().Diff, 725);
}

TEST_F(Adjust, NewerResultEndsOrRestartsAnApproximation) {
  host.settings->Flags.set(fSyncApprox);
  adjust->HandleDateTime(Answer(900));
  clock.Advance(500);
  adjust->ApproximationStep();
  ASSERT_TRUE(adjust->Approximation().Running);

  // One beyond the maximum is not trusted: the approximation goes on as it was.
  adjust->HandleDateTime(Answer(700'000));
  EXPECT_TRUE(adjust->Approximation().Running);
  EXPECT_EQ(adjust->Approximation().Diff, 875);
  // A failure changes nothing of it either.
  TKelvaneSyncResult failure;
  failure.ErrorCode = esTimeout;
  failure.ErrorText = "Timeout";
  adjust->HandleDateTime(failure);
  EXPECT_TRUE(adjust->Approximation().Running);

  // A new approximation starts afresh; the timer keeps running.
  const int switches = host.timerSwitches;
  adjust->HandleDateTime(Answer(-600));
  EXPECT_EQ(adjust->Approximation().Step, -25);
  EXPECT_EQ(adjust->Approximation().Diff, -600);
  EXPECT_EQ(host.timerSwitches, switches);

  // Within the minimum: nothing is left to walk.
  adjust->HandleDateTime(Answer(100));
  EXPECT_FALSE(adjust->Approximation().Running);
  EXPECT_FALSE(host.timer);
  EXPECT_FALSE(host.notices.back().Approximating);
  EXPECT_EQ(host.logs.back(), "1 CLIENT *** Leaving successive approximation");
  clock.Advance(500);
  adjust->ApproximationStep();  // a late tick does nothing
  EXPECT_EQ(clock.sets.size(), 1u);

  // A result set at once ends one as well.
  adjust->HandleDateTime(Answer(800));
  ASSERT_TRUE(adjust->Approximation().Running);
  adjust->HandleDateTime(Answer(5000));
  EXPECT_FALSE(adjust->Approximation().Running);
  EXPECT_EQ(clock.sets.size(), 2u);
  EXPECT_TRUE(adjust->ClockStatus().Sync);
}

TEST_F(Adjust, FailureKeepsTheLastSuccess) {
  adjust->HandleDateTime(Answer(200));
  const auto success = adjust->ClockStatus();
  ASSERT_TRUE(success.Sync);
  TKelvaneSyncResult failure;
  failure.DateTime = 46000.5;
  failure.HostName = "other.example";
  failure.HostAddr = "198.51.100.1";
  failure.Mode = 3;
  failure.ErrorCode = esConnectFailed;
  failure.ErrorText = "Connection refused";
  adjust->HandleDateTime(failure);
  const auto status = adjust->ClockStatus();
  EXPECT_FALSE(status.Sync);
  EXPECT_EQ(status.Host, success.Host);
  EXPECT_EQ(status.Addr, success.Addr);
  EXPECT_EQ(status.Mode, success.Mode);
  EXPECT_EQ(status.Diff, 200);
  EXPECT_EQ(status.DateTime, success.DateTime);
  ASSERT_EQ(host.stored.size(), 2u);
  EXPECT_FALSE(host.stored[1].Sync);
  const TKelvaneSyncResult& n = host.notices.back();
  EXPECT_EQ(n.HostName, "other.example");
  EXPECT_EQ(n.HostAddr, "198.51.100.1");
  EXPECT_EQ(n.Mode, 3);
  EXPECT_EQ(n.ErrorCode, esConnectFailed);
  EXPECT_EQ(n.ErrorText, "Connection refused");
  EXPECT_EQ(n.DateTime, 46000.5);
  EXPECT_EQ(n.Diff, 200);
}

// Synchronized is earned by this run, and what storage holds never gives it: not the record
// of the last run, nor a record of this run that a later save failing (a full disk) left
// behind once a step by someone else or a failed query took it away, and that a reload of
// the settings reads back.
TEST_F(Adjust, AStoredStatusNeverMakesTheClockSynchronized) {
  TAKelvaneClockStatus lastRun;
  lastRun.Sync = true;
  lastRun.Host = "last.example";
  adjust->BeginRun();
  adjust->SetClockStatus(lastRun);
  EXPECT_FALSE(adjust->ClockStatus().Sync);
  EXPECT_EQ(adjust->ClockStatus().Host, "last.example") << "the rest of the record stays";

  TKelvaneSyncResult failure = Answer(0);
  failure.ErrorCode = esTimeout;
  const struct {
    const char* what;
    std::function<void()> lose;
  } rows[] = {
      {"a step by someone else", [&] { clock.utc += 3'600'000, adjust->WatchClock(); }},
      {"a failed query", [&] { adjust->HandleDateTime(failure); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    adjust->WatchClock();
    adjust->HandleDateTime(Answer(2000));
    ASSERT_TRUE(adjust->ClockStatus().Sync);
    const TAKelvaneClockStatus lastSaved = host.stored.back();
    ASSERT_TRUE(lastSaved.Sync);
    clock.Advance(1000);
    row.lose();
    ASSERT_FALSE(adjust->ClockStatus().Sync);
    adjust->SetClockStatus(lastSaved);  // the reload, the later saves having failed
    EXPECT_FALSE(adjust->ClockStatus().Sync);
  }
}

TEST_F(Adjust, LeapIndicatorComesFromThePacket) {
  TKelvaneSyncResult r = Answer(100);
  unsigned char packet[48] = {};
  packet[0] = TASntpData::HeaderByte(liLastMinute61, 3, smServer);
  TASntpData data;
  data.Decode(packet, clock.utc);
  r.Data = data;
  adjust->HandleDateTime(r);
  EXPECT_EQ(adjust->ClockStatus().Leap, 1);
  adjust->HandleDateTime(Answer(100));  // no packet: the indicator stays
  EXPECT_EQ(adjust->ClockStatus().Leap, 1);
}

TEST_F(Adjust, ClockThatCannotBeSetIsNotSynchronized) {
  clock.setResult = EPERM;
  adjust->HandleDateTime(Answer(5000));
  EXPECT_FALSE(adjust->ClockStatus().Sync);
  EXPECT_FALSE(host.stored.back().Sync);
  ASSERT_FALSE(host.logs.empty());
  EXPECT_EQ(host.logs.back().rfind("1 CLIENT ERR The clock could not be set: ", 0), 0u)
      << host.logs.back();

  // Nor does an approximation claim to have ended well.
  host.settings->Flags.set(fSyncApprox);
  adjust->HandleDateTime(Answer(750));
  clock.Advance(500);
  adjust->ApproximationStep();
  EXPECT_FALSE(adjust->Approximation().Running);
  EXPECT_FALSE(adjust->ClockStatus().Sync);
  EXPECT_FALSE(host.notices.back().Approximating);
}

// A clock that was synchronized and is then found an hour off (someone stepped it) is not
// synchronized any longer, though the answer is beyond the maximum and sets nothing: the
// servers must not hand that clock out as good time. Each such answer says why, once.
TEST_F(Adjust, AnswerBeyondTheMaximumLeavesTheClockUnsynchronized) {
  host.settings->SyncMaxDiff = 600'000;
  EXPECT_EQ(adjust->HandleDateTime(Answer(2000)), TKelvaneOutcome::Applied);
  ASSERT_TRUE(adjust->ClockStatus().Sync);
  clock.sets.clear();
  host.logs.clear();

  EXPECT_EQ(adjust->HandleDateTime(Answer(-3'600'000)), TKelvaneOutcome::NotApplied);
  EXPECT_FALSE(adjust->ClockStatus().Sync);
  EXPECT_FALSE(host.stored.back().Sync);
  EXPECT_TRUE(clock.sets.empty());
  EXPECT_EQ(
      host.logs,
      std::vector<std::string>{
          "1 CLIENT *** difference -3600000 ms is beyond the maximum, the clock was not set"});

  // Within the minimum again: in step, nothing to set.
  EXPECT_EQ(adjust->HandleDateTime(Answer(100)), TKelvaneOutcome::InStep);
  EXPECT_TRUE(adjust->ClockStatus().Sync);
  host.settings->Flags.reset(fSyncClock);
  EXPECT_EQ(adjust->HandleDateTime(Answer(5000)), TKelvaneOutcome::Recorded);
}

// Whether a broadcast counts is the settings' in force when it comes: listening switched off
// and saved, a broadcast the listener still hears before it closes is no result. It sets
// nothing, stores and shows nothing, mails nothing, and the log says why.
TEST_F(Adjust, ABroadcastCountsOnlyWhileListeningIsInForce) {
  for (const bool listening : {true, false}) {
    SCOPED_TRACE(listening ? "listening" : "listening switched off");
    SetUp();
    clock.sets.clear();
    host.stored.clear();
    host.notices.clear();
    host.logs.clear();
    host.settings->Flags.set(fClientMulticast, listening);
    TKelvaneSyncResult r = Answer(3000);
    r.Unsolicited = r.Broadcast = true;
    const TKelvaneOutcome outcome = adjust->HandleDateTime(r);
    if (listening) {
      EXPECT_EQ(outcome, TKelvaneOutcome::Applied);
      EXPECT_EQ(clock.sets, std::vector<int64_t>{kNow + 3000});
      continue;
    }
    EXPECT_EQ(outcome, TKelvaneOutcome::Unheard);
    EXPECT_TRUE(clock.sets.empty());
    EXPECT_TRUE(host.stored.empty());
    EXPECT_TRUE(host.notices.empty());
    EXPECT_TRUE(adjust->ClockStatus().Host.empty());
    EXPECT_EQ(host.logs, std::vector<std::string>{"1 192.0.2.7 *** Broadcast passed over: "
                                                  "listening for broadcasts is switched off"});
  }
}

TEST_F(Adjust, YearsOffAreCorrectedAndTheFieldsSaturate) {
  TKelvaneSyncResult r = Answer(kYears);
  host.settings->SyncMaxDiff = 0;
  adjust->HandleDateTime(r);
  ASSERT_EQ(clock.sets.size(), 1u);
  EXPECT_EQ(clock.sets[0], kNow + kYears);
  EXPECT_EQ(adjust->ClockStatus().Diff, INT32_MAX);
  EXPECT_EQ(host.notices[0].Diff, INT32_MAX);
}

}  // namespace
