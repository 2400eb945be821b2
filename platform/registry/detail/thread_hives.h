#pragma once
#include <unistd.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "platform/flatindex/keyedhash.h"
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

// Every hive file the thread has reached; a transaction the thread leaves open at its end is
// rolled back.
struct ThreadHives {
  std::unordered_map<std::string, Slot, platform::KeyedHash> slots;
  ~ThreadHives() {
    for (auto& [path, slot] : slots) {
      if (slot.conn && slot.conn->pid == getpid() && slot.conn->inTransaction())
        slot.conn->execQuietly("ROLLBACK");
    }
  }
};

}  // namespace platform::hive
