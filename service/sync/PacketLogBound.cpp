/*
 * Counts admitted lines per second by the monotonic clock, both per sender and in total. Refused
 * lines are counted per sender, or in one shared count once MaxTracked senders are held. All
 * counts are written as count lines when the second changes, ends or is flushed.
 */
#include "service/sync/PacketLogBound.h"

#include "platform/clock/clock.h"
#include "service/servers/KelvaneRequestLog.h"

namespace {
using Bound = kelvane::TKelvaneRequestLog;
}  // namespace

bool TKelvanePacketLogBound::Admit(const std::string& Sender) {
  std::lock_guard<std::mutex> lock(lock_);
  const int64_t second = platform::monotonicMs() / 1000;
  // Example: at 12 345 ms the second is 12, so the first packet in second 13 reports second 12's
  // losses before it is counted.
  if (second != second_) {
    ReportLost();
    second_ = second;
  }
  auto it = bySender_.find(Sender);
  if (it == bySender_.end()) {
    // A new sender past the tracking limit gets no entry of its own; it only adds to the "other
    // addresses" count.
    if (bySender_.size() >= Bound::MaxTracked) {
      ++lostOthers_;
      return false;
    }
    it = bySender_.emplace(Sender, std::make_pair(0, int64_t{0})).first;
  }
  if (it->second.first >= Bound::PerSource || logged_ >= Bound::PerSecond) {
    ++it->second.second;
    return false;
  }
  ++it->second.first;
  ++logged_;
  return true;
}

void TKelvanePacketLogBound::EndSecond() {
  std::lock_guard<std::mutex> lock(lock_);
  // A second_ of -1 means nothing is pending since the last report; a second that is still running
  // is not reported yet.
  if (second_ < 0 || platform::monotonicMs() / 1000 == second_) return;
  ReportLost();
  second_ = -1;
}

void TKelvanePacketLogBound::Flush() {
  std::lock_guard<std::mutex> lock(lock_);
  ReportLost();
  second_ = -1;
}

void TKelvanePacketLogBound::ReportLost() {
  int reports = 0;
  int64_t unreported = lostOthers_;
  for (const auto& [addr, counts] : bySender_) {
    if (counts.second == 0) continue;
    // Senders past MaxReports add their counts to the one "other addresses" line.
    if (reports < Bound::MaxReports) {
      line_(addr, Bound::LostText(true, counts.second, addr));
      ++reports;
    } else {
      unreported += counts.second;
    }
  }
  if (unreported > 0) line_("", Bound::LostText(true, unreported, "other addresses"));
  // Clearing the map also resets each sender's admitted count for the new second.
  bySender_.clear();
  lostOthers_ = 0;
  logged_ = 0;
}
