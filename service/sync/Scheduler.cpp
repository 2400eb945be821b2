#include "service/sync/Scheduler.h"

#include <algorithm>

namespace {

constexpr int64_t kMinuteMs = 60'000;

int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Minute of day of a time value; its date part does not matter.
int MinuteOfDay(platform::TDateTime Time) {
  const platform::DateTimeParts p = platform::unixMsToParts(platform::dateTimeToUnixMs(Time));
  return p.hour * 60 + p.minute;
}

}  // namespace

TKelvaneScheduler::TKelvaneScheduler(TKelvaneSyncClock& Clock) : clock_(Clock) {}

void TKelvaneScheduler::Start() {
  startMono_ = clock_.MonotonicMs();
  startUtc_ = clock_.UtcMs();
  delayPending_ = true;
  wasOnline_ = false;
  onlineSince_ = startMono_;
  intervalSince_ = startMono_;
  periodicRunning_ = false;
  dailyDue_.reset();
  firedDay_.reset();
  firedMono_.reset();
  seenUtc_.reset();
}

void TKelvaneScheduler::Started() {
  wasOnline_ = clock_.IsOnline();
  onlineSince_ = clock_.MonotonicMs();
}

bool TKelvaneScheduler::StartDue(const TKelvaneScheduleSettings& S) {
  return !S.Multicast && ShouldSync(true, S);
}

bool TKelvaneScheduler::PassDue(const TKelvaneScheduleSettings& S, bool MustUpdate) {
  if (S.Multicast) return false;
  // The rules are asked first, so what they use up (the delayed start, an interval) is
  // used up by this cycle too.
  const bool scheduled = ShouldSync(false, S);
  return scheduled || MustUpdate;
}

bool TKelvaneScheduler::ShouldSync(bool Start, const TKelvaneScheduleSettings& S) {
  const int64_t mono = clock_.MonotonicMs();

  // Start-up.
  if (Start && S.Startup) return !S.StartupDelay;

  // Delayed start, once.
  if (S.StartupDelay && delayPending_ &&
      mono - startMono_ >= int64_t{std::max(S.Delay, 0)} * kMinuteMs) {
    delayPending_ = false;
    return true;
  }

  // On connection: when it comes up, then every 10 minutes while it stays up.
  if (S.Auto) {
    if (clock_.IsOnline()) {
      if (!wasOnline_ || mono - onlineSince_ >= OnlineIntervalMs) {
        wasOnline_ = true;
        onlineSince_ = mono;
        return true;
      }
    } else {
      wasOnline_ = false;
    }
  }

  if (!S.Periodic) return false;
  if (S.Daily) return Daily(S, clock_.UtcMs(), mono);

  // Interval; 0 still leaves a minute between two cycles.
  if (mono - intervalSince_ >= int64_t{std::max(S.Interval, 1)} * kMinuteMs) {
    intervalSince_ = mono;
    periodicRunning_ = true;
    return true;
  }
  return false;
}

void TKelvaneScheduler::CycleEnded() {
  if (!periodicRunning_) return;
  periodicRunning_ = false;
  intervalSince_ = clock_.MonotonicMs();
}

int64_t TKelvaneScheduler::Occurrence(int64_t localDay, int minuteOfDay) {
  return clock_.LocalToUtcMs(localDay * platform::kMsPerDay + minuteOfDay * kMinuteMs);
}

void TKelvaneScheduler::PlanDaily(int64_t afterDay, int minuteOfDay, int64_t nowUtc,
                                  int64_t nowMono) {
  // Within the first minute of the thread, its start minute is not the daily minute (the
  // start has rules of its own); later the system time alone decides.
  const bool starting = nowMono - startMono_ < DailyGraceMs;
  // The days around now are enough: an occurrence is at most a day and an hour away.
  const int64_t today = FloorDiv(clock_.UtcToLocalMs(nowUtc), platform::kMsPerDay);
  int64_t day = std::max(afterDay + 1, today - 1);
  for (;; ++day) {
    const int64_t at = Occurrence(day, minuteOfDay);
    if ((!starting || at > startUtc_) && at + kMinuteMs > nowUtc) {
      dailyDue_ = at;
      dailyDay_ = day;
      dailyMinute_ = minuteOfDay;
      return;
    }
  }
}

bool TKelvaneScheduler::Daily(const TKelvaneScheduleSettings& S, int64_t nowUtc, int64_t nowMono) {
  const int minute = MinuteOfDay(S.Time);
  // The system time fell behind the monotonic clock since the last look: the clock was set
  // back. The days already done are then days of a clock that was wrong, and the day planned
  // may be a day too far (set back by one day, the next occurrence is the day just done).
  const bool setBack =
      seenUtc_ && (nowUtc - *seenUtc_) < (nowMono - seenMono_) - SetBackToleranceMs;
  seenUtc_ = nowUtc;
  seenMono_ = nowMono;
  if (dailyDue_ && (minute != dailyMinute_ || setBack)) {
    dailyDue_.reset();
    firedDay_.reset();
  }
  if (!dailyDue_) {
    const int64_t today = FloorDiv(clock_.UtcToLocalMs(nowUtc), platform::kMsPerDay);
    PlanDaily(firedDay_ ? *firedDay_ : today - 2, minute, nowUtc, nowMono);
    // Set back within the day (or across the minute) just after a cycle, the occurrence
    // planned is the one that already ran: the next is a day later.
    if (setBack && firedMono_ && nowMono + (*dailyDue_ - nowUtc) < *firedMono_ + DailyMinGapMs)
      PlanDaily(dailyDay_, minute, nowUtc, nowMono);
  }
  if (nowUtc < *dailyDue_ || nowMono - startMono_ < DailyGraceMs) return false;

  // Due: this day is done; the next is the first day after it whose time is still to come,
  // so a clock set forward by days runs one cycle, not one for each day it jumped.
  firedDay_ = dailyDay_;
  firedMono_ = nowMono;
  PlanDaily(dailyDay_, minute, nowUtc, nowMono);
  intervalSince_ = nowMono;
  return true;
}
