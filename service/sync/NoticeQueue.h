#pragma once
// Slow notices of a result (the windows' records, the notification mails) run here, on a
// thread of their own, in the order they were posted; the result handling only posts them,
// so no window that is slow to answer and no mail server holds up the time path. The queue
// is bounded: a notice posted while Capacity wait is dropped and counted, and the count is
// reported (OnDropped, on the queue's thread) before the next notice runs. A notice that
// throws is reported (OnFailed, on the queue's thread, with what it threw) and the queue goes
// on with the next.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class TKelvaneNoticeQueue {
 public:
  using TJob = std::function<void()>;
  using TDroppedEvent = std::function<void(uint64_t Dropped)>;
  using TFailedEvent = std::function<void(const std::string& Why)>;

  explicit TKelvaneNoticeQueue(size_t Capacity, TDroppedEvent OnDropped = {},
                               TFailedEvent OnFailed = {});
  // Drops what waits and ends after the notice in progress.
  ~TKelvaneNoticeQueue();
  TKelvaneNoticeQueue(const TKelvaneNoticeQueue&) = delete;
  TKelvaneNoticeQueue& operator=(const TKelvaneNoticeQueue&) = delete;

  // False when the notice was dropped because the queue was full.
  bool Post(TJob Job);
  // Notices dropped since the start.
  uint64_t Dropped() const;
  // Waits until no notice waits or runs; false when Timeout passed first.
  bool WaitIdle(std::chrono::milliseconds Timeout);

 private:
  void Run();
  void Failed(const std::string& Why);

  const size_t capacity_;
  TDroppedEvent onDropped_;
  TFailedEvent onFailed_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<TJob> jobs_;
  bool running_ = false;
  bool stop_ = false;
  uint64_t dropped_ = 0;
  uint64_t unreported_ = 0;
  std::thread thread_;
};
