#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// The approximation timer: once enabled it calls OnTimer every Interval (the first time one
// Interval after the enable) until disabled. Its ticks follow the monotonic clock and it
// ends at once when destroyed.
class TKelvaneApproxTimer {
 public:
  static constexpr std::chrono::milliseconds DefaultInterval{500};

  explicit TKelvaneApproxTimer(std::function<void()> OnTimer,
                               std::chrono::milliseconds Interval = DefaultInterval);
  ~TKelvaneApproxTimer();
  TKelvaneApproxTimer(const TKelvaneApproxTimer&) = delete;
  TKelvaneApproxTimer& operator=(const TKelvaneApproxTimer&) = delete;

  void SetEnabled(bool Enabled);
  bool Enabled() const;

 private:
  void Run();

  std::function<void()> onTimer_;
  std::chrono::milliseconds interval_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool enabled_ = false;
  uint64_t generation_ = 0;  // counts enables, so a re-enable starts a fresh interval
  bool stop_ = false;
  std::thread thread_;
};
