#pragma once
// When the client thread runs a synchronization cycle: at start-up or a delay after it, when
// the internet connection comes up and then every 10 minutes while it stays up, and, with
// periodic synchronization on, at a daily time or at a fixed interval; or on request. No
// cycle runs while the client listens for multicasts; what fell due meanwhile runs once
// listening is switched off.
//
// Elapsed time comes from a monotonic clock, so setting the system clock never makes an
// interval run early or late. The daily time keeps the instant it is next due and fires when
// that instant is reached: a cycle that runs long, or a clock set across the minute, never
// skips a day's cycle and never runs it twice. A clock set back (the system time falling
// behind the monotonic clock) plans the next occurrence from the new time. All of it reads
// its clocks through TKelvaneSyncClock; it is not thread-safe (the client thread alone
// uses it).
#include <cstdint>
#include <optional>

#include "platform/core/datetime.h"
#include "service/sync/ScheduleSettings.h"
#include "service/sync/SyncClock.h"

class TKelvaneScheduler {
 public:
  // Online, a cycle at most this often.
  static constexpr int64_t OnlineIntervalMs = 10 * 60'000;
  // No daily cycle before the thread has run this long (the start has its own rules).
  static constexpr int64_t DailyGraceMs = 60'000;
  // The system time going back by more than this between two looks is a clock set back.
  static constexpr int64_t SetBackToleranceMs = 2'000;
  // After a clock set back, an occurrence this close after the last daily cycle (by the
  // monotonic clock) is that cycle again, not the next day's.
  static constexpr int64_t DailyMinGapMs = 12 * 3'600'000;

  explicit TKelvaneScheduler(TKelvaneSyncClock& Clock);

  // The thread starts: the start instant, and the delayed start becomes pending.
  void Start();
  // After the start check: the connection as it is now counts as seen.
  void Started();

  // The start check and the check of one pass of the loop (MustUpdate: a request pending).
  // Neither runs a cycle while listening for multicasts; then nothing is used up either.
  bool StartDue(const TKelvaneScheduleSettings& S);
  bool PassDue(const TKelvaneScheduleSettings& S, bool MustUpdate);

  // The rules, in their order; Start is true for the check at the thread's start.
  bool ShouldSync(bool Start, const TKelvaneScheduleSettings& S);
  // A cycle has ended: a periodic one starts the next interval from here.
  void CycleEnded();

  // The instant (UTC) the daily cycle is next due, once the daily rule has looked.
  std::optional<int64_t> NextDaily() const { return dailyDue_; }

 private:
  bool Daily(const TKelvaneScheduleSettings& S, int64_t nowUtc, int64_t nowMono);
  // UTC instant of the minute of day on the local day with that number.
  int64_t Occurrence(int64_t localDay, int minuteOfDay);
  // Plans the first day after `afterDay` whose minute has not ended at nowUtc.
  void PlanDaily(int64_t afterDay, int minuteOfDay, int64_t nowUtc, int64_t nowMono);

  TKelvaneSyncClock& clock_;
  int64_t startMono_ = 0;
  int64_t startUtc_ = 0;
  bool delayPending_ = false;
  bool wasOnline_ = false;
  int64_t onlineSince_ = 0;    // monotonic: the last on-connection cycle
  int64_t intervalSince_ = 0;  // monotonic: the start or the end of the last periodic cycle
  bool periodicRunning_ = false;
  std::optional<int64_t> dailyDue_;   // UTC
  int64_t dailyDay_ = 0;              // its local day number
  int dailyMinute_ = -1;              // the minute of day it was planned for
  std::optional<int64_t> firedDay_;   // local day of the last daily cycle
  std::optional<int64_t> firedMono_;  // monotonic instant of the last daily cycle
  std::optional<int64_t> seenUtc_;    // both clocks at the daily rule's last look
  int64_t seenMono_ = 0;
};
