/*
 * One thread waits on the condition variable until enabled, then calls onTimer_ every interval_ on
 * the steady clock; SetEnabled bumps generation_, so a disable and re-enable restarts the
 * interval, and the destructor sets stop_ and joins.
 */
#include "service/sync/ApproxTimer.h"

#include <utility>

TKelvaneApproxTimer::TKelvaneApproxTimer(std::function<void()> OnTimer,
                                         std::chrono::milliseconds Interval)
    : onTimer_(std::move(OnTimer)), interval_(Interval) {
  thread_ = std::thread([this] { Run(); });
}

TKelvaneApproxTimer::~TKelvaneApproxTimer() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    stop_ = true;
    wake_.notify_all();
  }
  // Waits out a callback already running.
  thread_.join();
}

void TKelvaneApproxTimer::SetEnabled(bool Enabled) {
  std::lock_guard<std::mutex> lock(lock_);
  if (Enabled == enabled_) return;
  enabled_ = Enabled;
  // A quick disable and re-enable still ends the running interval.
  ++generation_;
  wake_.notify_all();
}

bool TKelvaneApproxTimer::Enabled() const {
  std::lock_guard<std::mutex> lock(lock_);
  return enabled_;
}

void TKelvaneApproxTimer::Run() {
  using clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(lock_);
  while (!stop_) {
    if (!enabled_) {
      wake_.wait(lock, [this] { return stop_ || enabled_; });
      continue;
    }
    const uint64_t generation = generation_;
    auto next = clock::now() + interval_;
    while (!stop_ && enabled_ && generation == generation_) {
      if (wake_.wait_until(lock, next,
                           [&] { return stop_ || !enabled_ || generation != generation_; }))
        break;
      // Unlocked so the callback can call SetEnabled without deadlock.
      lock.unlock();
      onTimer_();
      lock.lock();
      // A tick that ran long does not make the next ones come back to back.
      next += interval_;
      // At 500 ms, a tick due at 500 that ends at 1700 moves next to 2200, not 1000.
      if (clock::now() > next) next = clock::now() + interval_;
    }
  }
}
