/*
 * A base for the server socket's worker threads. Start runs the subclass's Execute on thread_,
 * passes any exception to the server's ThreadEnded and then sets Finished. Terminate only raises a
 * flag that Execute must check. Construction, Start and Join are open only to subclasses and
 * TAServerSocket.
 */
#pragma once
#include <atomic>
#include <thread>

#include "components/socket/ASocket.h"

class TAServerSocket;

// What the three worker kinds share: a terminate request, the thread, and whether it ended.
class TASocketThread {
 public:
  virtual ~TASocketThread();
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_.load(); }
  bool Finished() const { return finished_.load(); }
  int LastError() const { return lastError_.load(); }
  TASocketError ErrorLevel() const { return errorLevel_.load(); }
  // This is a default id before Start and after a join.
  std::thread::id ThreadId() const { return thread_.get_id(); }

 protected:
  friend class TAServerSocket;
  explicit TASocketThread(TAServerSocket* server) : server_(server) {}
  void Start();
  void Join();
  virtual void Execute() = 0;

  TAServerSocket* server_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<int> lastError_{0};
  std::atomic<TASocketError> errorLevel_{seNoError};
  std::thread thread_;
};
