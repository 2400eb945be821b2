/*
 * Hands broadcast results to the sink, one at a time and in arrival order, on a thread that the
 * first Push starts. Push refuses while stopping or when MaxPending results wait. Stop wakes the
 * thread, which drains what waits before returning, then joins it and clears stop_ so that a later
 * Push starts a new thread.
 */
#include "service/servers/KelvaneResultQueue.h"

#include <utility>

TKelvaneResultQueue::TKelvaneResultQueue(std::function<void(const TKelvaneMulticastTime&)> Sink)
    : sink_(std::move(Sink)) {}

TKelvaneResultQueue::~TKelvaneResultQueue() {
  Stop();
}

void TKelvaneResultQueue::Stop() {
  std::thread t;
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
    // Stopped from its own result handling: the thread ends after this result; the next
    // Stop from elsewhere joins it.
    if (thread_.get_id() == std::this_thread::get_id()) return;
    t = std::move(thread_);
  }
  wake_.notify_all();
  if (t.joinable()) t.join();
  std::lock_guard<std::mutex> g(lock_);
  stop_ = false;
}

bool TKelvaneResultQueue::Push(TKelvaneMulticastTime Time) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (stop_ || pending_.size() >= MaxPending) return false;
    pending_.push_back(std::move(Time));
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  wake_.notify_one();
  return true;
}

void TKelvaneResultQueue::Run() {
  std::unique_lock<std::mutex> lk(lock_);
  for (;;) {
    wake_.wait(lk, [this] { return stop_ || !pending_.empty(); });
    if (pending_.empty()) return;  // stopping, nothing left
    TKelvaneMulticastTime t = std::move(pending_.front());
    pending_.pop_front();
    // Unlocked while the sink runs, so a slow handler never holds up Push or Stop.
    lk.unlock();
    if (sink_) sink_(t);
    lk.lock();
  }
}
