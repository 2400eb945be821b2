#include "service/sync/NoticeQueue.h"

#include <exception>

TKelvaneNoticeQueue::TKelvaneNoticeQueue(size_t Capacity, TDroppedEvent OnDropped,
                                         TFailedEvent OnFailed)
    : capacity_(Capacity), onDropped_(std::move(OnDropped)), onFailed_(std::move(OnFailed)) {
  thread_ = std::thread([this] { Run(); });
}

TKelvaneNoticeQueue::~TKelvaneNoticeQueue() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    stop_ = true;
    jobs_.clear();
    wake_.notify_all();
  }
  thread_.join();
}

bool TKelvaneNoticeQueue::Post(TJob Job) {
  std::lock_guard<std::mutex> lock(lock_);
  if (stop_) return false;
  if (jobs_.size() >= capacity_) {
    ++dropped_;
    ++unreported_;
    return false;
  }
  jobs_.push_back(std::move(Job));
  wake_.notify_all();
  return true;
}

uint64_t TKelvaneNoticeQueue::Dropped() const {
  std::lock_guard<std::mutex> lock(lock_);
  return dropped_;
}

bool TKelvaneNoticeQueue::WaitIdle(std::chrono::milliseconds Timeout) {
  std::unique_lock<std::mutex> lock(lock_);
  return wake_.wait_for(lock, Timeout, [this] { return jobs_.empty() && !running_; });
}

void TKelvaneNoticeQueue::Run() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    if (stop_) return;
    TJob job = std::move(jobs_.front());
    jobs_.pop_front();
    const uint64_t dropped = unreported_;
    unreported_ = 0;
    running_ = true;
    lock.unlock();
    // A notice that throws must not end the thread that serves the others.
    try {
      if (dropped > 0 && onDropped_) onDropped_(dropped);
      job();
    } catch (const std::exception& e) {
      Failed(e.what());
    } catch (...) {
      Failed("an unknown failure");
    }
    lock.lock();
    running_ = false;
    wake_.notify_all();
  }
}

void TKelvaneNoticeQueue::Failed(const std::string& Why) {
  if (!onFailed_) return;
  try {
    onFailed_(Why);
  } catch (...) {
    // The report itself failed (the log cannot take it): nobody is left to tell, and the
    // thread must go on serving the notices that follow.
  }
}
