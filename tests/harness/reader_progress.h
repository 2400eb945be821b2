#pragma once
// How far a reader in this process has read a TCP connection: the bytes its owner has taken
// from the socket connected to a given peer (what the connection brought, less what still
// waits in it). A test that moves a simulated clock between the pieces it sends waits until
// the reader has taken each piece before it moves the clock: the piece is then read, and
// dated, at the moment the test meant, however loaded the machine.
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kvtest {

class ReaderProgress {
 public:
  // Finds the TCP socket of this process connected to `peer` and counts from what its owner
  // has read so far; called by the reader itself before it reads (an event that fires when
  // its connection stands). False when there is no such socket.
  bool Attach(const sockaddr_in& peer);
  // Waits until Attach found the socket; false when it did not within `timeout`.
  bool WaitAttached(std::chrono::milliseconds timeout);
  // Waits until the owner has read `bytes` bytes since Attach; false when it did not within
  // `timeout`, or the socket went (the reader let go of the connection) before.
  bool WaitRead(int64_t bytes, std::chrono::milliseconds timeout);
  // Bytes that came on the socket and wait to be read; -1 when it is no longer the socket
  // found (the reader let go of the connection) or none was found.
  int Waiting() const;
  // Forgets the socket, for the next connection.
  void Reset();

 private:
  // Bytes read from fd since the connection began; -1 when fd is no longer the socket found.
  int64_t ReadSoFar(int fd) const;

  mutable std::mutex lock_;
  std::condition_variable attached_;
  int fd_ = -1;
  sockaddr_in peer_{};
  int64_t start_ = 0;
};

}  // namespace kvtest
