#pragma once
#include <chrono>

namespace mail {

// When a reply that is being waited for must have come: the whole reply, however slowly it
// trickles in, gets its time and no more.
class ReplyClock {
 public:
  explicit ReplyClock(int LimitMs) : limit_(LimitMs) {}
  void Start() {
    deadline_ = std::chrono::steady_clock::now() + limit_;
    running_ = true;
  }
  void Stop() { running_ = false; }
  bool Expired() const { return running_ && std::chrono::steady_clock::now() > deadline_; }
  int LeftMs() const;

 private:
  std::chrono::milliseconds limit_;
  std::chrono::steady_clock::time_point deadline_{};
  bool running_ = false;
};

}  // namespace mail
