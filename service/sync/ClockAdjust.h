#pragma once
// Result handling and clock adjustment. Every answer or failure of a time source ends in
// HandleDateTime: it records the result in the clock status, decides whether and how the
// clock is corrected (at once, or walked there by successive approximation, a bounded step
// every 500 ms), stores the status and tells the windows that show it.
//
// Differences are 64-bit throughout; only the status and the record hold them saturated to
// 32 bits, so a clock off by years is corrected like any other. The clock is set to the
// answer's time plus the time that has passed since the answer arrived; an approximation
// moves it by each step relative to where it stands, so no tick loses time. A request to force
// the clock applies to the results of its own cycle only, and results nobody asked for
// (broadcasts, multicasts, anycast answers) are never forced, so they always respect
// SyncMaxDiff. A step from broadcasts (a difference of SyncMinDiff or more) is applied at most
// once per max(MulticastInterval, 60 s): SyncMaxDiff bounds each step, and one broadcaster
// must not add steps up. A newer result that sets the clock, or finds it within SyncMinDiff, ends
// an approximation in progress. An answer beyond SyncMaxDiff sets nothing and leaves the status
// unsynchronized: the servers must not hand out a clock that was found that far off as good
// time. A broadcast counts only while the settings in force listen for broadcasts: switched off
// and saved, what the listener still hears before the reload closes it changes nothing.
//
// Results arrive on several threads (the client thread, the listener, the SNTP server's
// result queue) and the approximation ticks on a timer thread of its own; one lock
// serializes all of it, so the records reach the windows in the order of the decisions.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "components/time/ASntpData.h"
#include "platform/core/datetime.h"
#include "service/sync/AdjustHost.h"
#include "service/sync/ApproxTimer.h"
#include "service/sync/NotifyWindows.h"
#include "service/sync/SyncClock.h"
#include "settings/AKelvaneClockStatus.h"
#include "settings/AKelvaneSettings.h"
#include "settings/SyncResult.h"

// What a result did to the clock, for what the service tells others of it.
enum class TKelvaneOutcome {
  Failed,      // no time: the result reported a failure
  Applied,     // the clock was set
  Walking,     // a walk's mail tells of the answer: one began towards it, or it ended one
  InStep,      // the clock was within SyncMinDiff of the answer and left alone
  Recorded,    // clock setting is off: the answer was recorded only
  NotApplied,  // the answer lay beyond SyncMaxDiff: not trusted, nothing set
  Unheard,     // a broadcast while the settings in force do not listen: no result at all
};

class TKelvaneClockAdjust {
 public:
  // The state of a successive approximation.
  struct TApproximation {
    bool Running = false;       // the timer is enabled
    int64_t Step = 0;           // ms moved by a full tick, signed
    int64_t Count = 0;          // full ticks still to go
    int64_t Rest = 0;           // ms of the last tick, signed
    int64_t Diff = 0;           // ms still to be applied
    TKelvaneSyncResult Origin;  // the answer walked towards
    int64_t Found = 0;          // ms the walk moves in all, from what it took over
  };

  TKelvaneClockAdjust(TKelvaneAdjustHost& Host, TKelvaneSyncClock& Clock);

  // Why, when given, receives why the clock was left alone or not set, in the words the log
  // uses (empty when the answer was applied or the result failed): the mail of the result
  // says the same.
  TKelvaneOutcome HandleDateTime(const TKelvaneSyncResult& Result, std::string* Why = nullptr);
  // One tick of the approximation timer.
  void ApproximationStep();
  // One look at the system clock against the monotonic clock (once a second): a step this
  // object did not make (another program, an operator) leaves our clock unknown, so the
  // status turns unsynchronized until the next good result, a walk in progress ends, and
  // the log says so once.
  void WatchClock();
  // The system time may move this far against the monotonic clock between two looks
  // without counting as a step.
  static constexpr int64_t StepToleranceMs = 1'000;

  TAKelvaneClockStatus ClockStatus() const;
  // Replaces the status (at start and reload, from the registry). During an approximation
  // the status shows the part still to go again at the next tick. A status read from storage
  // tells when the clock was last set, but it never makes the clock synchronized: only a
  // result this run applies does (the clock may have been stepped while no one watched it,
  // or since the last save that went through).
  void SetClockStatus(const TAKelvaneClockStatus& Status);
  // A new run of the service begins: nothing it has applied yet.
  void BeginRun();
  // The service stops: a walk in progress ends where it stands (a stopped service moves the
  // clock no further) and tells, as a walk cut short does, why it did not arrive.
  void EndRun();
  TApproximation Approximation() const;

 private:
  // The answer's time moved on to the monotonic instant Mono.
  static int64_t ServerTimeAt(const TKelvaneSyncResult& Result, int64_t Mono);
  TKelvaneOutcome Decide(const TKelvaneSyncResult& Result, const TAKelvaneSettings& S, int64_t Diff,
                         std::string& Why);
  [[nodiscard]] bool SetAtOnce(const TKelvaneSyncResult& Result, std::string& Why);
  // A line about a result: one nobody asked for passes the bound its sender's packets keep.
  void LogResult(const TKelvaneSyncResult& Result, const std::string& Host,
                 const std::string& Text);
  void EndApproximation();
  void Notify(int32_t ErrorCode, const std::string& ErrorText, const std::string& HostName,
              const std::string& HostAddr, platform::TDateTime DateTime, int32_t Mode);

  TKelvaneAdjustHost& host_;
  TKelvaneSyncClock& clock_;
  mutable std::mutex lock_;
  TAKelvaneClockStatus status_;
  TApproximation approx_;
  // When a step from broadcasts was last applied (monotonic ms), 0 for never.
  int64_t broadcastStepMono_ = 0;
  // The system and monotonic time of the clock watch's last look: taken again after each
  // answer (Rebase), with each step of a walk since added in (Moved); watchMono_ 0 before
  // the first.
  void Rebase();
  void Moved(int64_t Ms);
  int64_t watchUtc_ = 0, watchMono_ = 0;
};
