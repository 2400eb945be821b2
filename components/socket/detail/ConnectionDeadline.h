#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "components/socket/ASocket.h"

namespace kv::sockets {

// The end a connection may not outlive, and the kind of error it ends with then: set by the
// client socket, watched by whatever runs the connection in its mode (the worker, the event
// loop's timer, the caller's wait), which all ask it the same question.
struct ConnectionDeadline {
  static int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  // Milliseconds left: -1 when there is no deadline, 0 once it has passed.
  int64_t LeftMs() const {
    const int64_t at = atMs.load();
    if (at == 0) return -1;
    return std::max<int64_t>(at - NowMs(), 0);
  }
  std::atomic<int64_t> atMs{0};  // steady clock; 0: none
  std::atomic<TASocketError> kind{seReceiveFailed};
};

}  // namespace kv::sockets
