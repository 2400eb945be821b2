#pragma once
#include <cstdint>
#include <memory>

#include "components/socket/ASocketThread.h"

class TAServerClientSocket;

// The worker that accepts a thread-blocking stream server's connections.
class TAServerListenThread : public TASocketThread {
 private:
  friend class TAServerSocket;
  using TASocketThread::TASocketThread;
  void Execute() override;

  // What one run of the listener carries from one connection to the next.
  struct Backlog {
    // A connection accepted when no thread could be made for it: it waits here, as the ones
    // in the backlog wait, and is served once the system has a thread again.
    std::shared_ptr<TAServerClientSocket> waiting;
    // The shortage under way (of descriptors, memory or threads) has been reported.
    bool shortageSaid = false;
  };
  // Rests ns nanoseconds or until the server closes; false when the thread is to end.
  bool Rest(int64_t ns);
  // With all places taken, waits a moment for one to come free; false when the thread is to
  // end.
  bool AwaitPlace();
  // Accepts one connection and serves it, keeps it waiting, or passes it over; false when the
  // thread is to end.
  bool AcceptOne(int fd, Backlog& backlog);
  // An accept that failed with code: passed over, rested after, or the listener's end (false).
  bool AcceptFailed(int code, Backlog& backlog);
  // Reports a shortage once, however long it lasts.
  void ShortageWarning(Backlog& backlog);
};
