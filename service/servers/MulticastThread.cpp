#include "service/servers/MulticastThread.h"

TKelvaneMulticastThread::TKelvaneMulticastThread(TSettingsSource Settings,
                                                 std::chrono::milliseconds Tick)
    : settings_(std::move(Settings)), tick_(Tick) {}

TKelvaneMulticastThread::~TKelvaneMulticastThread() {
  Terminate();
  WaitFor();
}

void TKelvaneMulticastThread::Resume() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Execute(); });
}

void TKelvaneMulticastThread::Terminate() {
  {
    std::lock_guard<std::mutex> g(lock_);
    terminated_ = true;
  }
  wake_.notify_all();
}

bool TKelvaneMulticastThread::Terminated() const {
  std::lock_guard<std::mutex> g(lock_);
  return terminated_;
}

void TKelvaneMulticastThread::WaitFor() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TKelvaneMulticastThread::Execute() {
  // Passes counted since the last broadcast: with the flag on from the start the first
  // packet goes after MulticastInterval + 1 passes, then one every MulticastInterval; while
  // the flag is off the count goes on, so switching it on sends at the next pass.
  int count = 0;
  std::unique_lock<std::mutex> lk(lock_);
  while (!terminated_) {
    if (wake_.wait_for(lk, tick_, [this] { return terminated_; })) return;
    lk.unlock();
    TKelvaneServerSettings s = settings_ ? settings_() : TKelvaneServerSettings{};
    if (s.ServerMulticast && count >= s.MulticastInterval) {
      count = 0;
      if (OnMulticast) OnMulticast(this);
    }
    if (count < 1'000'000'000) ++count;
    lk.lock();
  }
}
