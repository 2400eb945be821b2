#include "service/sync/ClockAdjust.h"

#include <algorithm>
#include <cstring>

namespace {

int64_t Abs64(int64_t v) {
  // No difference of clocks comes near the end of the range; this keeps -min from
  // overflowing all the same.
  return v < 0 ? (v == INT64_MIN ? INT64_MAX : -v) : v;
}

// The least time between two steps from broadcasts.
constexpr int64_t kMinBroadcastStepGapMs = 60'000;

int SecondOfMinute(int64_t unixMs) {
  int64_t s = unixMs / 1000 - (unixMs % 1000 < 0);
  return static_cast<int>(((s % 60) + 60) % 60);
}

}  // namespace

TKelvaneClockAdjust::TKelvaneClockAdjust(TKelvaneAdjustHost& Host, TKelvaneSyncClock& Clock)
    : host_(Host), clock_(Clock) {}

TAKelvaneClockStatus TKelvaneClockAdjust::ClockStatus() const {
  std::lock_guard<std::mutex> lock(lock_);
  return status_;
}

void TKelvaneClockAdjust::SetClockStatus(const TAKelvaneClockStatus& Status) {
  std::lock_guard<std::mutex> lock(lock_);
  // Only a result of this run makes the clock synchronized, and only this run's own watch
  // and failures end that; what storage holds may lag behind both (a save that failed on a
  // full disk keeps the record of before a step). So the stored flag can take it away, never
  // give it back.
  const bool held = status_.Sync;
  status_ = Status;
  status_.Sync = Status.Sync && held;
}

void TKelvaneClockAdjust::BeginRun() {
  std::lock_guard<std::mutex> lock(lock_);
  status_.Sync = false;
  // The clock watch starts afresh: a step made while the service was stopped is not seen
  // as one, and need not be, as nothing counts as synchronized yet.
  watchMono_ = 0;
}

void TKelvaneClockAdjust::EndRun() {
  std::lock_guard<std::mutex> lock(lock_);
  if (!approx_.Running) return;
  const std::string why = "The service stopped with " + std::to_string(approx_.Diff) +
                          " ms of successive approximation still to go";
  host_.LogClient(1, "", "CLIENT", "ERR", why);
  status_.Diff = kelvane::Saturate32(approx_.Diff);
  const TKelvaneWalkEnd end{approx_.Origin, approx_.Diff, Abs64(approx_.Step), why};
  EndApproximation();
  host_.StoreStatus(status_);
  Notify(0, "", status_.Host, status_.Addr, status_.DateTime, status_.Mode);
  host_.WalkEnded(end);
}

TKelvaneClockAdjust::TApproximation TKelvaneClockAdjust::Approximation() const {
  std::lock_guard<std::mutex> lock(lock_);
  return approx_;
}

int64_t TKelvaneClockAdjust::ServerTimeAt(const TKelvaneSyncResult& Result, int64_t Mono) {
  const int64_t answer = platform::dateTimeToUnixMs(Result.DateTime);
  return Result.ReceivedMono > 0 ? answer + (Mono - Result.ReceivedMono) : answer;
}

TKelvaneOutcome TKelvaneClockAdjust::HandleDateTime(const TKelvaneSyncResult& Result,
                                                    std::string* Why) {
  std::lock_guard<std::mutex> lock(lock_);
  const std::shared_ptr<const TAKelvaneSettings> settings = host_.AdjustSettings();
  // Listening switched off and saved, the listener closes at the service's next pass; what it
  // (or the SNTP server's socket) still hears until then answers nothing anyone waits for.
  if (Result.Broadcast && !settings->Flags.test(fClientMulticast)) {
    LogResult(Result, Result.HostAddr,
              "Broadcast passed over: listening for broadcasts is switched off");
    return TKelvaneOutcome::Unheard;
  }
  status_.Sync = false;
  TKelvaneOutcome outcome = TKelvaneOutcome::Failed;

  if (Result.ErrorCode == 0) {
    status_.DateTime = Result.DateTime;
    status_.Host = Result.HostName;
    status_.Addr = Result.HostAddr;
    status_.Mode = Result.Mode;
    // Both clocks read at one monotonic instant.
    const int64_t mono = clock_.MonotonicMs();
    const int64_t diff = ServerTimeAt(Result, mono) - clock_.UtcMs();
    status_.Diff = kelvane::Saturate32(diff);
    if (Result.Data) status_.Leap = Result.Data->LeapIndicator();
    std::string why;
    outcome = Decide(Result, *settings, diff, why);
    if (Why) *Why = std::move(why);
    // The answer measured the clock as it stands (and may have set it): what moved it
    // before is no longer news to the clock watch.
    Rebase();
  }

  host_.StoreStatus(status_);
  // A failure keeps the difference of the last success, as the status does.
  Notify(Result.ErrorCode, Result.ErrorText, Result.HostName, Result.HostAddr, Result.DateTime,
         Result.Mode);
  return outcome;
}

TKelvaneOutcome TKelvaneClockAdjust::Decide(const TKelvaneSyncResult& Result,
                                            const TAKelvaneSettings& S, int64_t Diff,
                                            std::string& Why) {
  const bool forced = Result.Forced && !Result.Unsolicited;
  if (!S.Flags.test(fSyncClock) && !forced) {
    Why = "clock setting is off";
    return TKelvaneOutcome::Recorded;
  }
  const int64_t e = Abs64(Diff);

  auto notApplied = [&](const std::string& text) {
    LogResult(Result, "CLIENT", text);
    Why = text;
    return TKelvaneOutcome::NotApplied;
  };
  if (!forced && S.SyncMaxDiff > 0 && e > S.SyncMaxDiff) {
    // Not trusted, so nothing changes: neither the clock nor an approximation in progress.
    // Either the answer or our clock is that far off, and until an answer is applied our
    // clock is not known to be right.
    return notApplied("difference " + std::to_string(Diff) +
                      " ms is beyond the maximum, the clock was not set");
  }
  if (!forced && e < S.SyncMinDiff) {
    // The words of the setting that made it so.
    Why = "differences less than " + std::to_string(S.SyncMinDiff) + " ms are ignored";
    status_.Sync = true;
    // Close enough: an approximation still walking towards an older answer has nothing
    // left to do. It has arrived, and this answer, taking it over, tells what it moved.
    if (approx_.Running) {
      TKelvaneWalkEnd end{Result, approx_.Found - approx_.Diff, Abs64(approx_.Step), ""};
      end.Origin.Data.reset();
      EndApproximation();
      host_.WalkEnded(end);
      return TKelvaneOutcome::Walking;
    }
    return TKelvaneOutcome::InStep;
  }

  if (Result.Broadcast) {
    // Whoever broadcasts on our network is trusted for one step at a time: ten broadcasts
    // each within SyncMaxDiff must not walk the clock ten times as far.
    const int64_t gap =
        std::max<int64_t>(kMinBroadcastStepGapMs, int64_t{S.MulticastInterval} * 1000);
    const int64_t now = clock_.MonotonicMs();
    if (broadcastStepMono_ != 0 && now - broadcastStepMono_ < gap)
      return notApplied("difference " + std::to_string(Diff) +
                        " ms from a broadcast, the clock was not set: broadcasts set it once in " +
                        std::to_string(gap / 1000) + " s");
    // Taken before the step: the step itself may fail, and then the next waits all the same.
    broadcastStepMono_ = now;
  }

  if (S.Flags.test(fSyncApprox) && (S.Flags.test(fSyncApproxAlways) || e < S.SyncApproxDiff)) {
    const int64_t step = S.SyncApproxMax / 2;
    if (step > 0) {
      const int64_t sign = Diff < 0 ? -1 : 1;
      // A walk in progress is taken over, and its mail with it: what it has moved already
      // belongs to the distance the one mail of both tells.
      const int64_t walked = approx_.Running ? approx_.Found - approx_.Diff : 0;
      approx_.Step = sign * step;
      approx_.Count = e / step;
      approx_.Rest = sign * (e - approx_.Count * step);
      approx_.Diff = Diff;
      approx_.Origin = Result;
      approx_.Origin.Data.reset();
      approx_.Found = walked + Diff;
      host_.LogClient(1, "", "CLIENT", "***", "Entering successive approximation");
      if (!approx_.Running) {
        approx_.Running = true;
        host_.SetApproxTimer(true);
      }
      return TKelvaneOutcome::Walking;
    }
    host_.LogClient(1, "", "CLIENT", "***",
                    "Successive approximation needs a SyncApproxMax of 2 ms or more; setting "
                    "the clock at once");
  }

  if (!SetAtOnce(Result, Why)) return TKelvaneOutcome::NotApplied;
  status_.Sync = true;
  if (approx_.Running) EndApproximation();
  return TKelvaneOutcome::Applied;
}

void TKelvaneClockAdjust::LogResult(const TKelvaneSyncResult& Result, const std::string& Host,
                                    const std::string& Text) {
  // Results nobody asked for come as fast as their sender likes: their lines pass a bound.
  if (!Result.Unsolicited ||
      (Result.LinesAdmitted ? *Result.LinesAdmitted : host_.AdmitLine(Result.HostAddr)))
    host_.LogClient(1, "", Host, "***", Text);
}

bool TKelvaneClockAdjust::SetAtOnce(const TKelvaneSyncResult& Result, std::string& Why) {
  const int rc = clock_.SetUtcMs(ServerTimeAt(Result, clock_.MonotonicMs()));
  if (rc == 0) return true;
  // Not synchronized, and said so: the status and the record must not claim otherwise.
  Why = std::string("The clock could not be set: ") + std::strerror(rc);
  host_.LogClient(1, "", "CLIENT", "ERR", Why);
  return false;
}

void TKelvaneClockAdjust::EndApproximation() {
  approx_ = TApproximation{};
  host_.SetApproxTimer(false);
  host_.LogClient(1, "", "CLIENT", "***", "Leaving successive approximation");
}

void TKelvaneClockAdjust::Notify(int32_t ErrorCode, const std::string& ErrorText,
                                 const std::string& HostName, const std::string& HostAddr,
                                 platform::TDateTime DateTime, int32_t Mode) {
  TKelvaneSyncResult n;
  n.HostName = HostName;
  n.HostAddr = HostAddr;
  n.DateTime = DateTime;
  n.Mode = Mode;
  n.Diff = status_.Diff;
  n.ErrorCode = ErrorCode;
  n.ErrorText = ErrorText;
  n.Approximating = approx_.Running;
  host_.NotifyWindows(n);
}

void TKelvaneClockAdjust::ApproximationStep() {
  std::lock_guard<std::mutex> lock(lock_);
  if (!approx_.Running) return;
  // The walk goes as its result was judged; no setting is read on the way.
  const int64_t move = approx_.Count > 0 ? approx_.Step : approx_.Rest;
  const int64_t now = clock_.UtcMs();
  // A move forward into the next minute waits for the next tick.
  if (SecondOfMinute(now + move) < SecondOfMinute(now)) return;
  // Relative, so the time that passes between reading the clock and moving it (a loaded
  // machine, the stage's clock file) is not lost from the walk.
  const int rc = clock_.AdjustMs(move);
  if (rc == 0) Moved(move);
  if (rc != 0) {
    // The walk stops where it stands, and says why in the words of the log.
    const std::string why = std::string("The clock could not be set: ") + std::strerror(rc);
    host_.LogClient(1, "", "CLIENT", "ERR", why);
    status_.Diff = kelvane::Saturate32(approx_.Diff);
    const TKelvaneWalkEnd end{approx_.Origin, approx_.Diff, Abs64(approx_.Step), why};
    EndApproximation();
    host_.StoreStatus(status_);
    Notify(0, "", status_.Host, status_.Addr, status_.DateTime, status_.Mode);
    host_.WalkEnded(end);
    return;
  }

  if (approx_.Count > 0) {
    approx_.Diff -= approx_.Step;
  } else {
    approx_.Diff -= approx_.Rest;
    approx_.Rest = 0;
  }
  approx_.Count -= 1;
  status_.Diff = kelvane::Saturate32(approx_.Diff);

  // The walk goes all the way: stopping once the rest is below SyncMinDiff would leave the
  // clock up to that far off, where setting it at once leaves it right.
  if (approx_.Count <= 0 && approx_.Rest == 0) {
    approx_.Running = false;
    host_.SetApproxTimer(false);
    status_.Sync = true;
    host_.StoreStatus(status_);
    Notify(0, "", status_.Host, status_.Addr, status_.DateTime, status_.Mode);
    host_.LogClient(1, "", "CLIENT", "***", "Leaving successive approximation");
    const TKelvaneWalkEnd end{approx_.Origin, approx_.Found, Abs64(approx_.Step), ""};
    approx_ = TApproximation{};
    host_.WalkEnded(end);
    return;
  }
  Notify(0, "", status_.Host, status_.Addr, status_.DateTime, status_.Mode);
}

void TKelvaneClockAdjust::Moved(int64_t Ms) {
  watchUtc_ += Ms;
}

void TKelvaneClockAdjust::Rebase() {
  watchMono_ = clock_.MonotonicMs();
  watchUtc_ = clock_.UtcMs();
}

void TKelvaneClockAdjust::WatchClock() {
  std::lock_guard<std::mutex> lock(lock_);
  const int64_t mono = clock_.MonotonicMs();
  const int64_t utc = clock_.UtcMs();
  const int64_t moved = (utc - watchUtc_) - (mono - watchMono_);
  const bool first = watchMono_ == 0;
  watchMono_ = mono;
  watchUtc_ = utc;
  if (first || Abs64(moved) <= StepToleranceMs) return;
  // Our own steps are counted in as they are made, and each answer takes a new look, under
  // the same lock: this step was not ours.
  const std::string why = "The system clock was moved by " + std::to_string(moved) +
                          " ms by something else; not synchronized until the next good result";
  host_.LogClient(1, "", "CLIENT", "***", why);
  const bool walking = approx_.Running;
  if (!walking && !status_.Sync) return;
  status_.Sync = false;
  host_.StoreStatus(status_);
  if (!walking) return;
  // The windows learn that the walk is over, as they do when a step of it fails; a status
  // that merely turned unsynchronized is no result to show them. The walk's mail was kept
  // for its end: it goes now, saying why it stopped short.
  const TKelvaneWalkEnd end{approx_.Origin, approx_.Diff, Abs64(approx_.Step), why};
  EndApproximation();
  Notify(0, "", status_.Host, status_.Addr, status_.DateTime, status_.Mode);
  host_.WalkEnded(end);
}
