// The scheduler on a clock the test moves: the thread's start check, then one pass a second,
// with the events of each case (connection, requests, listening, clock set, long cycles) at
// their second. Each case lists the cycles it must run, by their second after the start or,
// for the daily time, by local time in Europe/Berlin.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "service/sync/Scheduler.h"
#include "tests/harness/zone_database.h"
#include "tests/service/sync/sync_fixtures.h"

namespace {

using synctest::FakeClock;

// The state that events may change between passes. The scheduler reads w.clock, mustUpdate is the
// pending request that every cycle clears, and every cycle moves the clock on by cycleSeconds.
struct World {
  FakeClock clock;
  TKelvaneScheduleSettings s;
  bool mustUpdate = false;
  int cycleSeconds = 0;  // how long the next cycles take
};

struct Case {
  const char* name;
  std::function<void(TKelvaneScheduleSettings&)> settings;
  const char* start;                                  // local time of the thread's start
  int seconds;                                        // how long the thread runs
  std::map<int, std::function<void(World&)>> events;  // at their second, before that pass
  bool byLocalTime;  // cycles listed as local times, else as "+seconds"
  std::vector<std::string> cycles;
};

// Runs the thread's schedule for the case and lists its cycles.
std::vector<std::string> RunSchedule(const Case& c) {
  // The calls come in a fixed order: events of second 0, Start, the single StartDue check,
  // Started, then one PassDue a simulated second.
  World w;
  c.settings(w.s);
  // Only the wall clock is set from the local start time; the monotonic value at the start is the
  // base of every "+seconds" label.
  w.clock.utc = synctest::LocalToUtc(c.start);
  const int64_t startMono = w.clock.mono;
  TKelvaneScheduler sched(w.clock);
  std::vector<std::string> cycles;
  // The label is taken when the cycle begins. The clock then moves by the cycle's length before
  // CycleEnded, so the scheduler sees the end. With interval 1 and 90 s cycles, the first cycle
  // runs at +60 and ends at +150, so the next runs at +210.
  auto cycle = [&] {
    cycles.push_back(c.byLocalTime ? synctest::UtcToLocalText(w.clock.utc)
                                   : '+' + std::to_string((w.clock.mono - startMono) / 1000));
    w.mustUpdate = false;
    w.clock.Advance(int64_t{w.cycleSeconds} * 1000);
    sched.CycleEnded();
  };
  auto apply = [&](int at) {
    auto e = c.events.find(at);
    if (e != c.events.end()) e->second(w);
  };

  // Events of second 0 come before Start so that, for example, a connection already up counts at
  // the start check.
  apply(0);
  sched.Start();
  if (sched.StartDue(w.s)) cycle();
  sched.Started();
  // Recomputed because a start-up cycle may already have moved the clock.
  int64_t second = (w.clock.mono - startMono) / 1000;
  // last is the latest second whose events were applied; after a long cycle, second may jump
  // several seconds at once.
  for (int last = 0; second < c.seconds;) {
    w.clock.Advance(1000);
    second = (w.clock.mono - startMono) / 1000;
    // Events of every second a long cycle went past happen before this pass.
    for (int at = last + 1; at <= second; ++at) apply(at);
    last = static_cast<int>(second);
    if (sched.PassDue(w.s, w.mustUpdate)) cycle();
    // Taken again after a possible cycle, so a cycle that runs past c.seconds ends the loop.
    second = (w.clock.mono - startMono) / 1000;
  }
  return cycles;
}

// Interval counts minutes: 5 gives cycles 300 s apart, and 0 still leaves 60 s between them.
void Periodic(TKelvaneScheduleSettings& s, int interval) {
  s.Periodic = true;
  s.Interval = interval;
}
// Time is a fraction of a day: 03:15 is 195 minutes, 195/1440 ≈ 0.1354. Daily sets Periodic as
// well.
void Daily(TKelvaneScheduleSettings& s, int hour, int minute) {
  s.Periodic = true;
  s.Daily = true;
  s.Time = (hour * 60 + minute) / 1440.0;
}

// gtest prints a case by its name.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Counts of seconds, as Case::seconds and the event keys use them.
const int kHour = 3600, kDay = 86400;

// The schedule is read in a zone with daylight saving time; the caller's zone comes back after
// each case, so no later test of the binary runs in Berlin time by chance.
class SchedulerTable : public ::testing::TestWithParam<Case> {
 protected:
  // Made before each case and destroyed after it, so each case runs in Berlin time and the
  // caller's zone comes back afterwards.
  kvtest::ZoneSwitch zone_{"Europe/Berlin"};
};

TEST_P(SchedulerTable, RunsTheCyclesItMust) {
  const Case& c = GetParam();
  std::vector<std::string> got = RunSchedule(c);
  // The whole list is compared, so both missing and extra cycles fail, and so does a wrong order.
  EXPECT_EQ(got, c.cycles) << c.name;
}

// Daily examples: started at 03:14:30, the first cycle waits until 03:15:30. On 2026-03-29 in
// Berlin 02:30 does not exist, so that cycle runs at 03:30. Set back five days from 06-10 13:00,
// the clock reaches 06-06 03:15 within the run. Set back one day at 04:00, 06-10 03:15 comes again
// and runs again. Set back three hours at 03:20, the same day's 03:15 does not run again.
const Case kCases[] = {
    // Start-up and start delay.
    {"startup", [](auto& s) { s.Startup = true; }, "2026-06-10 12:00:00", kHour, {}, false, {"+0"}},
    {"startup delayed 3 minutes",
     [](auto& s) {
       // Delay counts minutes: 3 puts the start-up cycle at +180.
       s.Startup = s.StartupDelay = true;
       s.Delay = 3;
     },
     "2026-06-10 12:00:00",
     kHour,
     {},
     false,
     {"+180"}},
    {"delay 0 without startup runs at the start check",
     [](auto& s) { s.StartupDelay = true; },
     "2026-06-10 12:00:00",
     kHour,
     {},
     false,
     {"+0"}},
    {"delay 2 without startup",
     [](auto& s) {
       // Without Startup the delay alone still brings a cycle, at 2 minutes (+120).
       s.StartupDelay = true;
       s.Delay = 2;
     },
     "2026-06-10 12:00:00",
     kHour,
     {},
     false,
     {"+120"}},

    // On connection.
    {"online at the start, then every 10 minutes",
     [](auto& s) { s.Auto = true; },
     "2026-06-10 12:00:00",
     25 * 60,
     {{0, [](World& w) { w.clock.online = true; }}},
     false,
     {"+0", "+600", "+1200"}},
    {"connection coming up, going and coming again",
     [](auto& s) { s.Auto = true; },
     "2026-06-10 12:00:00",
     1000,
     {{100, [](World& w) { w.clock.online = true; }},
      {750, [](World& w) { w.clock.online = false; }},
      {800, [](World& w) { w.clock.online = true; }}},
     false,
     {"+100", "+700", "+800"}},
    {"startup with delay comes first; the first on-connection cycle after 10 minutes",
     [](auto& s) {
       // The start-up cycle at +180 does not move the on-connection cycle, which stays 600 s after
       // the start, not after +180.
       s.Auto = s.Startup = s.StartupDelay = true;
       s.Delay = 3;
     },
     "2026-06-10 12:00:00",
     11 * 60,
     {{0, [](World& w) { w.clock.online = true; }}},
     false,
     {"+180", "+600"}},
    {"offline: never", [](auto& s) { s.Auto = true; }, "2026-06-10 12:00:00", kHour, {}, false, {}},

    // Interval.
    {"interval 0 leaves a minute between cycles",
     [](auto& s) { Periodic(s, 0); },
     "2026-06-10 12:00:00",
     300,
     {},
     false,
     {"+60", "+120", "+180", "+240", "+300"}},
    {"interval 5",
     [](auto& s) { Periodic(s, 5); },
     "2026-06-10 12:00:00",
     900,
     {},
     false,
     {"+300", "+600", "+900"}},
    {"the interval counts from the end of a long cycle",
     [](auto& s) { Periodic(s, 1); },
     "2026-06-10 12:00:00",
     300,
     {{0, [](World& w) { w.cycleSeconds = 90; }}},
     false,
     {"+60", "+210"}},
    {"the interval is not bent by the system clock",
     [](auto& s) { Periodic(s, 5); },
     "2026-06-10 12:00:00",
     600,
     {{100, [](World& w) { w.clock.utc -= 2 * kHour * 1000; }},
      {200, [](World& w) { w.clock.utc += 5 * kHour * 1000; }}},
     false,
     {"+300", "+600"}},
    {"periodic off: no interval cycles",
     [](auto& s) { s.Interval = 1; },
     "2026-06-10 12:00:00",
     600,
     {},
     false,
     {}},

    // Daily.
    {"daily: not within the first minute, then at its time",
     [](auto& s) { Daily(s, 3, 15); },
     "2026-06-10 03:14:30",
     2 * kDay,
     {},
     true,
     {"2026-06-10 03:15:30", "2026-06-11 03:15:00"}},
    {"daily: started within its minute, tomorrow",
     [](auto& s) { Daily(s, 3, 15); },
     "2026-06-10 03:15:20",
     kDay + kHour,
     {},
     true,
     {"2026-06-11 03:15:00"}},
    {"daily across midnight and the year",
     [](auto& s) { Daily(s, 0, 0); },
     "2026-12-31 23:50:00",
     kDay + kHour,
     {},
     true,
     {"2027-01-01 00:00:00", "2027-01-02 00:00:00"}},
    {"daily at 23:59",
     [](auto& s) { Daily(s, 23, 59); },
     "2026-12-31 23:00:00",
     kDay + kHour,
     {},
     true,
     {"2026-12-31 23:59:00", "2027-01-01 23:59:00"}},
    {"daily on the spring switch: the time that does not exist comes an hour later",
     [](auto& s) { Daily(s, 2, 30); },
     "2026-03-28 12:00:00",
     2 * kDay,
     {},
     true,
     {"2026-03-29 03:30:00", "2026-03-30 02:30:00"}},
    {"daily on the autumn switch: the time that comes twice runs once",
     [](auto& s) { Daily(s, 2, 30); },
     "2026-10-24 12:00:00",
     2 * kDay,
     {},
     true,
     {"2026-10-25 02:30:00", "2026-10-26 02:30:00"}},
    {"daily: a clock set back across the minute does not run it twice",
     [](auto& s) { Daily(s, 3, 15); },
     "2026-06-10 03:00:00",
     kDay + kHour,
     {{15 * 60 + 5, [](World& w) { w.clock.utc -= 60'000; }}},
     true,
     {"2026-06-10 03:15:00", "2026-06-11 03:15:00"}},
    {"daily: a long cycle across the minute does not skip it",
     [](auto& s) { Daily(s, 3, 15); },
     "2026-06-10 03:00:00",
     20 * 60,
     {{14 * 60 + 50,
       [](World& w) {
         // The request runs at 03:14:50 and lasts 80 s, so the cycle ends at 03:16:10, past the
         // 03:15 minute. The daily cycle it crossed runs at the next pass, 03:16:11.
         w.mustUpdate = true;
         w.cycleSeconds = 80;
       }}},
     true,
     {"2026-06-10 03:14:50", "2026-06-10 03:16:11"}},
    {"daily: a clock set forward by days runs it once",
     [](auto& s) { Daily(s, 3, 15); },
     "2026-06-10 12:00:00",
     2 * kHour,
     {{kHour, [](World& w) { w.clock.utc += 3 * kDay * 1000LL; }}},
     true,
     {"2026-06-13 13:00:00"}},
    {"daily: a clock set back by days plans afresh",
     [](auto& s) { Daily(s, 3, 15); },
     "2026-06-10 12:00:00",
     kDay,
     {{kHour, [](World& w) { w.clock.utc -= 5 * kDay * 1000LL; }}},
     true,
     {"2026-06-06 03:15:00"}},
    {"daily: a clock set back by a day does not skip a day",
     [](auto& s) { Daily(s, 3, 15); },
     "2026-06-10 03:00:00",
     3 * kDay,
     {{kHour, [](World& w) { w.clock.utc -= kDay * 1000LL; }}},
     true,
     {"2026-06-10 03:15:00", "2026-06-10 03:15:00", "2026-06-11 03:15:00"}},
    {"daily: a clock set back by hours just after its cycle does not run it again",
     [](auto& s) { Daily(s, 3, 15); },
     "2026-06-10 03:00:00",
     2 * kDay,
     {{20 * 60, [](World& w) { w.clock.utc -= 3 * kHour * 1000LL; }}},
     true,
     {"2026-06-10 03:15:00", "2026-06-11 03:15:00"}},
    {"daily off with periodic: the interval",
     [](auto& s) { Periodic(s, 30); },
     "2026-06-10 03:00:00",
     kHour,
     {},
     true,
     {"2026-06-10 03:30:00", "2026-06-10 04:00:00"}},

    // Requests and listening.
    {"a request runs in its pass",
     [](auto&) {},
     "2026-06-10 12:00:00",
     60,
     {{30, [](World& w) { w.mustUpdate = true; }}},
     false,
     {"+30"}},
    {"a request while listening waits until listening is off",
     [](auto& s) { s.Multicast = true; },
     "2026-06-10 12:00:00",
     200,
     {{30, [](World& w) { w.mustUpdate = true; }}, {100, [](World& w) { w.s.Multicast = false; }}},
     false,
     {"+100"}},
    {"no cycle while listening; what fell due runs once after",
     [](auto& s) {
       // Start-up at +60 and the one-minute interval both fall due while listening is on. No cycle
       // runs until listening ends at +200, and the cycles from then on run a minute apart.
       s.Multicast = s.Startup = s.StartupDelay = true;
       s.Delay = 1;
       Periodic(s, 1);
     },
     "2026-06-10 12:00:00",
     330,
     {{200, [](World& w) { w.s.Multicast = false; }}},
     false,
     {"+200", "+201", "+261", "+321"}},
    {"listening from the start: no start-up cycle",
     [](auto& s) { s.Multicast = s.Startup = true; },
     "2026-06-10 12:00:00",
     120,
     {},
     false,
     {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SchedulerTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Case names hold spaces and punctuation, which gtest does not accept
                           // in test names, so cases are named by index; PrintTo shows the
                           // readable name.
                           return "case" + std::to_string(info.index);
                         });

}  // namespace
