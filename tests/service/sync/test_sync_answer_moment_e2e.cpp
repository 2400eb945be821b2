// The moment an answer stands for, and the settings that judge it, through the running
// service: KelvaneSync on a stage with the simulated clock asks a scripted server in a forced
// cycle ("Adjust System Clock") and in a scheduled one (its interval let pass on the stage).
// An answer stands for the moment its first byte left (Time, Daytime) or its on-time mark
// (NIST), however late its line end comes; a Time answer is whole at its fourth byte, however
// long the server keeps the connection, and a step of the clock meanwhile (or while an SNTP
// request is out) moves nothing of the moment it stands for; and a setting saved while the
// query waits judges the result that comes after it.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock/clock.h"
#include "settings/AKelvaneSettings.h"
#include "settings/Protocols.h"
#include "tests/components/time/answer_texts.h"
#include "tests/service/peers.h"
#include "tests/service/sync/sync_e2e.h"
#include "tests/service/sync/sync_fixtures.h"

using namespace std::chrono_literals;
using synctest::Line;
using synctest::Record;
using synctest::Responder;
using synctest::SyncE2E;

namespace {

// The stage's clock behind the server's before each cycle: a walk forward of a few seconds
// takes its one step within seconds, where one backward waits for the turn of a minute.
constexpr int64_t kBehind = -4580;
constexpr int64_t kNear = 50;  // what a loaded machine adds between the client's readings
constexpr int kIntervalMinutes = 120;

using answertext::DaytimeLine;
using answertext::TimeCount;

// A NIST line up to its on-time mark, without it.
std::string NistBeforeMark(int64_t unixMs) {
  const std::string line = answertext::NistLine(unixMs);
  return line.substr(0, line.find('*'));
}

// A piece of an answer: when it leaves, in ms after the whole second it names, and its bytes.
struct Piece {
  int64_t at;
  std::function<std::string(int64_t second)> bytes;
};

// What the judging settings become while the query waits.
using Change = std::function<void(TAKelvaneSettings&)>;

enum class Outcome { Set, Untouched, NotApplied, Walked };

struct Row {
  const char* what;
  int index;                  // protocol index of the server list
  std::vector<Piece> pieces;  // the answer
  size_t dating;              // the piece whose moment the answer stands for
  int holdMs;                 // the connection is held so long after the last piece
  Change inFlight;            // saved once the server has the connection, before it answers
  Outcome scheduled, forced;  // what each kind of cycle does with the result
  int64_t stepMs = 0;         // something else steps the clock so far while it is held
};

// The server's side of one row: the pieces at their moments, the lateness of the dating one.
class Script {
 public:
  void Serve(int fd, const Row& row) {
    if (row.inFlight) {
      std::unique_lock<std::mutex> lock(mu_);
      asked_ = true;
      cv_.notify_all();
      if (!cv_.wait_for(lock, 10s, [this] { return saved_; })) return;
    }
    // The second named: far enough ahead for a piece that leaves a second before it.
    const int64_t second = (synctest::MachineNowMs() + 100) / 1000 * 1000 + 2000;
    for (size_t i = 0; i < row.pieces.size(); ++i) {
      const int64_t at = second + row.pieces[i].at;
      while (synctest::MachineNowMs() < at) std::this_thread::sleep_for(1ms);
      const std::string bytes = row.pieces[i].bytes(second);
      const int64_t before = synctest::MachineNowMs();
      (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      const int64_t after = synctest::MachineNowMs();
      if (i == row.dating) late_ = {before - at, after - at};
    }
    if (row.stepMs != 0) {
      // Once the service has read the answer, before the connection ends.
      std::this_thread::sleep_for(500ms);
      if (step_) step_(row.stepMs);
    }
    for (int i = 0; i < row.holdMs / 10 && !release_; ++i) std::this_thread::sleep_for(10ms);
  }
  bool WaitAsked() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 15s, [this] { return asked_; });
  }
  void Saved() {
    std::lock_guard<std::mutex> lock(mu_);
    saved_ = true;
    cv_.notify_all();
  }
  void Release() { release_ = true; }
  void OnStep(std::function<void(int64_t)> step) { step_ = std::move(step); }
  // An SNTP request held so long before its reply left (the step took that long on a loaded
  // machine): the client takes the trip as even, and may stand up to half of it ahead.
  void Held(int64_t ms) { late_ = {-(ms + 1) / 2, 0}; }
  std::pair<int64_t, int64_t> Late() const { return late_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool asked_ = false, saved_ = false;
  std::atomic<bool> release_{false};
  std::pair<int64_t, int64_t> late_{0, 0};
  std::function<void(int64_t)> step_;
};

}  // namespace

class AnswerMomentE2E : public SyncE2E {
 protected:
  // The settings of every row: the clock is set at once, a cycle comes every two hours, and
  // nothing else moves the clock.
  void SaveBase(int index, const Change& change = {}) {
    const int updates = Count("Updating configuration data");
    Save([&](TAKelvaneSettings& s) {
      s.Flags.reset(fScheduleStartup).reset(fScheduleStartupDelay).reset(fScheduleAuto);
      s.Flags.reset(fScheduleDaily).set(fSchedulePeriodic);
      s.ScheduleInterval = kIntervalMinutes;
      s.Flags.reset(fSyncApprox).reset(fSyncApproxAlways).set(fSyncClock);
      s.SyncMaxDiff = 600'000;
      s.SyncApproxMax = 20'000;  // a walk of a few seconds takes one step
      s.Flags.set(fLogMode).set(fLogClientError).set(fLogClientRequest);
      s.HostList = {"127.0.0.1=" + std::to_string(index)};
      if (change) change(s);
    });
    if (service_) {
      ASSERT_TRUE(WaitLog("Updating configuration data", updates + 1, 5s)) << Log();
    }
  }
};

TEST_F(AnswerMomentE2E, AnswersAreDatedWhenMadeAndJudgedBySettingsInForceOnArrival) {
  auto line = [](int64_t s) { return DaytimeLine(s); };
  auto withEnd = [](int64_t s) { return DaytimeLine(s) + "\r\n"; };
  const std::vector<Row> rows = {
      {"Daytime, its line end 2 s after the line",
       piDaytimeTcp,
       {{500, line}, {2500, [](int64_t) { return std::string("\r\n"); }}},
       0,
       0,
       {},
       Outcome::Set,
       Outcome::Set},
      {"NIST sent over a second before its mark, its line end 2 s after the mark",
       piNist,
       {{-1000, NistBeforeMark},
        {0, [](int64_t) { return std::string("*"); }},
        {2000, [](int64_t) { return std::string("\n"); }}},
       1,
       0,
       {},
       Outcome::Set,
       Outcome::Set},
      {"Time, the connection held past the time-out",
       piTimeTcp,
       {{500, TimeCount}},
       0,
       12000,
       {},
       Outcome::Set,
       Outcome::Set},
      {"Time, the clock stepped by something else while the connection is held",
       piTimeTcp,
       {{500, TimeCount}},
       0,
       3000,
       {},
       Outcome::Set,
       Outcome::Set,
       7000},
      {"SNTP, the clock stepped by something else while the request is out",
       piSntp,
       {},
       0,
       0,
       {},
       Outcome::Set,
       Outcome::Set,
       7000},
      {"the clock setting switched off while the query waits",
       piDaytimeTcp,
       {{500, withEnd}},
       0,
       0,
       [](TAKelvaneSettings& s) { s.Flags.reset(fSyncClock); },
       Outcome::Untouched,
       Outcome::Set},
      {"SyncMaxDiff lowered to 1,000 while the query waits",
       piDaytimeTcp,
       {{500, withEnd}},
       0,
       0,
       [](TAKelvaneSettings& s) { s.SyncMaxDiff = 1000; },
       Outcome::NotApplied,
       Outcome::Set},
      {"approximation switched on while the query waits",
       piDaytimeTcp,
       {{500, withEnd}},
       0,
       0,
       [](TAKelvaneSettings& s) { s.Flags.set(fSyncApprox).set(fSyncApproxAlways); },
       Outcome::Walked,
       Outcome::Walked},
  };

  SaveBase(rows[0].index);
  synctest::TestWindow panel(PanelWindowClass);
  ASSERT_TRUE(panel.open());
  StartService();

  for (const bool forced : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(forced ? "forced, " : "scheduled, ") + row.what);
      SaveBase(row.index);
      Script script;
      script.OnStep([&](int64_t ms) { stage_->setClockOffsetMs(stage_->clockOffsetMs() + ms); });
      const uint16_t port = row.index == piTimeTcp ? 37 : 13;
      // An SNTP server on the machine's time, stepped (as the TCP servers are) before it
      // answers.
      std::unique_ptr<Responder> server =
          row.index == piSntp
              ? Responder::Udp("127.0.0.1", 123,
                               [&](int fd, const synctest::Bytes& req, const sockaddr_in& from) {
                                 const int64_t got = synctest::MachineNowMs();
                                 stage_->setClockOffsetMs(stage_->clockOffsetMs() + row.stepMs);
                                 const synctest::Bytes reply = synctest::SntpReply(req);
                                 script.Held(synctest::MachineNowMs() - got);
                                 (void)!::sendto(fd, reply.data(), reply.size(), 0,
                                                 reinterpret_cast<const sockaddr*>(&from),
                                                 sizeof from);
                               })
              : Responder::Tcp("127.0.0.1", port, [&](int fd) { script.Serve(fd, row); });
      ASSERT_TRUE(server->ok());
      const int updates = Count("Updating configuration data");
      const int walks = Count("Entering successive approximation");
      const int beyond = Count("is beyond the maximum, the clock was not set");
      const size_t before = panel.Records().size();
      if (forced) {
        stage_->setClockOffsetMs(kBehind);
        WriteMustUpdate(2);
      } else {
        // The interval passes on the stage at once; the clock is put back ahead of the
        // server's before the answer can come.
        stage_->passTimeMs(int64_t{kIntervalMinutes} * 60'000);
        stage_->setClockOffsetMs(kBehind);
      }
      // Read before the answer can come: the server names a second at least a second ahead.
      const size_t sets = platform::readClockJournal(stage_->clockFile()).size();
      if (row.inFlight) {
        ASSERT_TRUE(script.WaitAsked()) << Log();
        const int64_t offset = stage_->clockOffsetMs();
        Save(row.inFlight);
        script.Saved();
        EXPECT_EQ(Count("Updating configuration data"), updates) << "reloaded during the query";
        EXPECT_EQ(stage_->clockOffsetMs(), offset);
      }
      ASSERT_TRUE(panel.WaitRecords(before + 1, 20s)) << Log();
      script.Release();
      server.reset();
      const Record r = synctest::ReadRecord(panel.Records()[before]);
      EXPECT_EQ(r.errorCode, 0) << r.errorText;
      const auto [from, to] = script.Late();
      SCOPED_TRACE("sent " + std::to_string(from) + " to " + std::to_string(to) + " ms late");
      const Outcome outcome = forced ? row.forced : row.scheduled;
      EXPECT_EQ(r.approximating, outcome == Outcome::Walked ? 1 : 0);
      EXPECT_EQ(Count("Entering successive approximation"),
                walks + (outcome == Outcome::Walked ? 1 : 0));
      EXPECT_EQ(Count("is beyond the maximum, the clock was not set"),
                beyond + (outcome == Outcome::NotApplied ? 1 : 0));
      if (outcome == Outcome::Walked) {
        // The walk takes one step, and its end is the next record.
        EXPECT_TRUE(panel.WaitRecords(before + 2, 10s)) << "the walk did not end";
        if (panel.Records().size() > before + 1) {
          EXPECT_EQ(synctest::ReadRecord(panel.Records()[before + 1]).approximating, 0);
        }
      }
      if (outcome == Outcome::Set || outcome == Outcome::Walked) {
        // Within kNear of the moment the answer stood for: the true time, less however late
        // its dating piece left.
        EXPECT_GE(stage_->clockOffsetMs(), -to - kNear);
        EXPECT_LE(stage_->clockOffsetMs(), -from + kNear);
        EXPECT_EQ(platform::readClockJournal(stage_->clockFile()).size(), sets + 1);
      } else {
        EXPECT_EQ(stage_->clockOffsetMs(), kBehind);
        EXPECT_EQ(platform::readClockJournal(stage_->clockFile()).size(), sets);
      }
      // The save made in flight is loaded whole once the cycle is over.
      if (row.inFlight) {
        EXPECT_TRUE(WaitLog("Updating configuration data", updates + 1, 5s));
      }
    }
  }
}
