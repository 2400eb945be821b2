#pragma once
// The clock of one connection's attempts at a name's addresses: each address gets the time one
// connect may take, all of them together twice it, whatever the name resolves to. Every TCP
// client keeps to it through platform/core/tcp_connect.h; a client that cannot block (one on an
// event loop) asks it directly how long its next address may wait.
#include <cstdint>

namespace platform {

// All of a name's addresses together get this many times the time one connect may take.
inline constexpr int kConnectTotalFactor = 2;

// The time one connect may take where the caller set none: what the kernel itself waits for
// an answer to its connection requests (six retries, 127 s).
inline constexpr int kSystemConnectMs = 127'000;

// The clock of one connection's attempts, started when it is made: the total bound of a
// connect time, and how long each next address may wait within it.
class ConnectBudget {
 public:
  // perAddressMs: the time one connect may take; 0 or less for the kernel's own.
  explicit ConnectBudget(int perAddressMs);
  // The total bound of the connect time given, in ms.
  static int64_t totalMs(int perAddressMs);
  // How long the next address may wait: its own time, or what is left of the total when that
  // is less; 0 once the total has passed.
  int nextWaitMs() const;

 private:
  int perAddressMs_;
  int64_t deadlineMs_;  // of the steady clock
};

}  // namespace platform
