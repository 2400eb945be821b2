#pragma once
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "platform/flatindex/flatindex.h"
#include "platform/registry/detail/connection.h"

namespace platform::hive {

// One thread's state for one hive file: its connection and its transaction scopes.
struct Slot {
  std::unique_ptr<Connection> conn;
  int depth = 0;       // nested scopes open on this thread
  bool begun = false;  // the scope's SQLite transaction has started
  bool doomed = false;
  bool verified = false;  // the scope's transaction has checked the hive before writing
  bool full = false;      // a write of the scope found the disk full
  std::string failure;    // why the scope's transaction failed, in words, once known
};

// Every hive file the thread has reached, in the order reached; a transaction the thread leaves
// open at its end is rolled back. The slots lie in a deque, so one handed out stays where it is
// as more are added, and are found through a flat keyed index of their paths: a lookup reads
// one slot of the index and the path it names, with no chain of nodes to follow.
class ThreadHives {
 public:
  Slot& slot(const std::string& path) {
    const uint32_t hash = TextHash::of(path);
    const auto next = static_cast<uint32_t>(slots_.size());
    const auto found =
        index_.insert(hash, next, [&](uint32_t k) { return slots_[k].first == path; });
    if (found.second) slots_.emplace_back(path, Slot{});
    return slots_[found.first].second;
  }
  ~ThreadHives() {
    for (auto& [path, slot] : slots_) {
      if (slot.conn && slot.conn->pid == getpid() && slot.conn->inTransaction())
        slot.conn->execQuietly("ROLLBACK");
    }
  }

 private:
  std::deque<std::pair<std::string, Slot>> slots_;
  FlatIndex index_;
};

}  // namespace platform::hive
