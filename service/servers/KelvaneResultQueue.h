#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "service/servers/KelvaneServerHost.h"

// Results taken from broadcasts, handed to the result handling in arrival order on a thread
// of their own, so a slow result handling (a mail) never holds up the SNTP server. A flood
// of packets cannot grow it without bound: beyond MaxPending the newest are dropped. The
// thread starts with the first result and ends at Stop.
class TKelvaneResultQueue {
 public:
  static constexpr size_t MaxPending = 16;
  explicit TKelvaneResultQueue(std::function<void(const TKelvaneMulticastTime&)> Sink);
  ~TKelvaneResultQueue();  // Stop
  // False when the packet was dropped.
  bool Push(TKelvaneMulticastTime Time);
  // Hands over what is queued, then ends the thread; a later Push starts it again.
  void Stop();

 private:
  void Run();
  std::function<void(const TKelvaneMulticastTime&)> sink_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<TKelvaneMulticastTime> pending_;
  bool stop_ = false;
  std::thread thread_;
};
