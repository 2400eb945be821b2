#include "service/servers/KelvaneRequestLog.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>

#include "platform/clock/clock.h"
#include "platform/core/dottedaddress.h"

namespace kelvane {
namespace {

// The clock the log stamps its lines with: the caps count by the log's own seconds, so no
// second of the file holds more lines than they allow.
int64_t LogNowMs() {
  return platform::utcToLocalMs(platform::nowUtcMs());
}

// The log second in which this thread's last request was admitted: its entries are stamped
// within it, also when they are made a moment after the second turned.
thread_local int64_t tAdmittedSecond = -1;

std::string Dotted(uint32_t source) {
  return platform::DottedAddress(in_addr{source});
}

}  // namespace

TKelvaneRequestLog::TKelvaneRequestLog(TSink Sink) : sink_(std::move(Sink)) {}

TKelvaneRequestLog::~TKelvaneRequestLog() {
  Stop();
}

bool TKelvaneRequestLog::Admit(uint32_t Source, const std::string& Prefix) {
  bool admitted = false;
  Admit(&Source, 1, &admitted, Prefix);
  return admitted;
}

int TKelvaneRequestLog::Admit(const uint32_t* Sources, int Count, bool* Admitted,
                              const std::string& Prefix) {
  const bool client = Prefix == "c";
  int admitted = 0;
  bool lossesBefore = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    Roll(LogNowMs());
    tAdmittedSecond = second_;
    lossesBefore = !lost_.empty() || lostOthers_[0] || lostOthers_[1];
    for (int i = 0; i < Count; ++i) admitted += Admitted[i] = AdmitLocked({Sources[i], client});
  }
  // Losses are reported when their second is over, whether or not another request comes: the
  // writer learns of the first one now and waits for the second's end. Waking it for every
  // later batch of a flood would only cost the servers' threads time.
  if (admitted < Count && !lossesBefore) wake_.notify_one();
  return admitted;
}

bool TKelvaneRequestLog::AdmitLocked(const Key& key) {
  if (admitted_ < PerSecond) {
    int& n = perSource_[key];
    if (n < PerSource) {
      ++n;
      ++admitted_;
      return true;
    }
  }
  // A flood comes from few addresses in a row: the last one lost is counted without a lookup.
  if (lastLost_ != lost_.end() && lastLost_->first == key) {
    ++lastLost_->second;
  } else {
    CountLost(key, 1);
  }
  return false;
}

void TKelvaneRequestLog::Push(uint32_t Source, std::vector<TKelvaneLogEntry> Entries) {
  if (Entries.empty()) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    const bool client = Entries.front().Prefix == "c";
    if (tAdmittedSecond >= 0)
      for (TKelvaneLogEntry& e : Entries)
        e.LocalMs = std::clamp(e.LocalMs, tAdmittedSecond * 1000, tAdmittedSecond * 1000 + 999);
    if (queue_.size() + Entries.size() > MaxQueued) {
      CountLost({Source, client}, 1);
    } else {
      for (TKelvaneLogEntry& e : Entries) queue_.push_back(std::move(e));
    }
    StartWriter();
  }
  wake_.notify_one();
}

void TKelvaneRequestLog::CountLost(const Key& key, int64_t n) {
  auto it = lost_.find(key);
  if (it != lost_.end())
    it->second += n;
  else if (lost_.size() < MaxTracked)
    it = lost_.emplace(key, n).first;
  else
    lostOthers_[key.client] += n;
  lastLost_ = it;
  // The writer reports them when the second is over, also when no request comes after.
  StartWriter();
}

void TKelvaneRequestLog::StartWriter() {
  if (!thread_.joinable() && !stop_) thread_ = std::thread([this] { Run(); });
}

void TKelvaneRequestLog::Roll(int64_t nowMs) {
  const int64_t second = nowMs >= 0 ? nowMs / 1000 : (nowMs - 999) / 1000;
  if (second == second_) return;
  Report();
  second_ = second;
  admitted_ = 0;
  perSource_.clear();
}

std::string TKelvaneRequestLog::LostText(bool Client, int64_t N, const std::string& From) {
  const char* what = Client ? (N == 1 ? " packet from " : " packets from ")
                            : (N == 1 ? " request from " : " requests from ");
  return std::to_string(N) + what + From + " not logged";
}

void TKelvaneRequestLog::Report() {
  if (lost_.empty() && !lostOthers_[0] && !lostOthers_[1]) return;
  const int64_t now = platform::utcToLocalMs(platform::nowUtcMs());
  auto line = [&](bool client, int64_t n, const std::string& from) {
    TKelvaneLogEntry e;
    e.Level = 2;
    e.Prefix = client ? 'c' : 's';
    e.Host = client ? "CLIENT" : "SERVER";
    e.Topic = "***";
    e.Text = LostText(client, n, from);
    e.LocalMs = now;
    queue_.push_back(std::move(e));
  };
  // The addresses that lost the most get a line each; the rest one line together.
  std::vector<std::pair<Key, int64_t>> lost(lost_.begin(), lost_.end());
  const size_t named = std::min(lost.size(), static_cast<size_t>(MaxReports));
  std::partial_sort(lost.begin(), lost.begin() + static_cast<std::ptrdiff_t>(named), lost.end(),
                    [](const auto& a, const auto& b) { return a.second > b.second; });
  for (size_t i = 0; i < named; ++i)
    line(lost[i].first.client, lost[i].second, Dotted(lost[i].first.source));
  for (size_t i = named; i < lost.size(); ++i) lostOthers_[lost[i].first.client] += lost[i].second;
  for (bool client : {false, true})
    if (lostOthers_[client]) line(client, lostOthers_[client], "other addresses");
  lost_.clear();
  lastLost_ = lost_.end();
  lostOthers_[0] = lostOthers_[1] = 0;
}

void TKelvaneRequestLog::Run() {
  std::unique_lock<std::mutex> lk(lock_);
  for (;;) {
    // Losses wait for the end of their second; entries go at once.
    const bool losses = !lost_.empty() || lostOthers_[0] || lostOthers_[1];
    if (queue_.empty() && !stop_) {
      if (losses)
        wake_.wait_for(lk, std::chrono::milliseconds(1000 - LogNowMs() % 1000 + 1));
      else
        wake_.wait(lk);
    }
    Roll(LogNowMs());
    if (stop_) Report();
    if (queue_.empty()) {
      if (stop_) return;
      continue;
    }
    std::vector<TKelvaneLogEntry> batch(std::make_move_iterator(queue_.begin()),
                                        std::make_move_iterator(queue_.end()));
    queue_.clear();
    lk.unlock();
    if (sink_) sink_(batch);
    lk.lock();
  }
}

void TKelvaneRequestLog::Stop() {
  std::thread t;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
    t = std::move(thread_);
  }
  wake_.notify_all();
  if (t.joinable()) t.join();
  std::lock_guard<std::mutex> hold(lock_);
  // Counted without a writer (none had started): written here.
  Report();
  if (!queue_.empty() && sink_) {
    std::vector<TKelvaneLogEntry> rest(std::make_move_iterator(queue_.begin()),
                                       std::make_move_iterator(queue_.end()));
    queue_.clear();
    sink_(rest);
  }
  stop_ = false;
  second_ = -1;
}

}  // namespace kelvane
