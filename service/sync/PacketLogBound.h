#pragma once
// The bound on the client log's lines about time nobody asked for: packets refused on the
// listening paths, replies passed over, results not applied. Whoever sends them, they get the
// servers' request-log bound (5 lines a second from one sender, 20 from all), so no sender
// decides how much the log grows; the rest are counted and said in one line per sender once
// their second has ended, in the words of the request log's count lines of the client log.
//
// Thread-safe; it reports through the line writer it was made with, never by exception.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/flatindex/keyedhash.h"

class TKelvanePacketLogBound {
 public:
  // Writes one count line: the sender ("" for all others) and the text.
  using TLine = std::function<void(const std::string& Sender, const std::string& Text)>;

  explicit TKelvanePacketLogBound(TLine Line) : line_(std::move(Line)) {}

  // Whether the lines of one more packet or result from Sender may be written now; if not,
  // it is counted.
  bool Admit(const std::string& Sender);
  // Writes the count lines of a second that has ended; called at least once a second, so
  // they come when their second ends, not when the next packet does.
  void EndSecond();
  // Writes the count lines of the second in progress at once: the thread is stopping, and
  // what it counted must not go unsaid.
  void Flush();

 private:
  // The caller holds lock_.
  void ReportLost();

  TLine line_;
  std::mutex lock_;
  int64_t second_ = -1;
  int logged_ = 0;
  std::unordered_map<std::string, std::pair<int, int64_t>, platform::KeyedHash>
      bySender_;  // logged, lost
  int64_t lostOthers_ = 0;
};
