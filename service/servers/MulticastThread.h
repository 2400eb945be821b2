#pragma once
// The broadcast thread: while broadcasting is on in the settings it asks for one SNTP
// broadcast every MulticastInterval seconds (OnMulticast, fired on this thread). It reads
// the flag and the interval at every one-second pass, so a reload takes effect without a
// restart. Terminate wakes it at once; the owner joins it, so no thread outlives the stop.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "service/servers/TimeServers.h"

class TKelvaneMulticastThread {
 public:
  using TNotifyEvent = std::function<void(TKelvaneMulticastThread* Sender)>;
  using TSettingsSource = std::function<TKelvaneServerSettings()>;

  // Created suspended: bind OnMulticast, then Resume. Tick is the length of one pass (one
  // second; shorter only in tests).
  explicit TKelvaneMulticastThread(TSettingsSource Settings,
                                   std::chrono::milliseconds Tick = std::chrono::seconds(1));
  ~TKelvaneMulticastThread();  // terminates and joins
  TKelvaneMulticastThread(const TKelvaneMulticastThread&) = delete;
  TKelvaneMulticastThread& operator=(const TKelvaneMulticastThread&) = delete;

  void Resume();
  void Terminate();
  bool Terminated() const;
  // Waits until the thread has ended (Terminate first).
  void WaitFor();

  TNotifyEvent OnMulticast;

 private:
  void Execute();

  TSettingsSource settings_;
  std::chrono::milliseconds tick_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool terminated_ = false;
  std::thread thread_;
};
