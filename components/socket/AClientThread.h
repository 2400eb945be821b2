#pragma once
#include <netinet/in.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "components/socket/ASocket.h"

class TAClientSocket;
namespace kv::sockets {
struct ConnectionDeadline;
}

// The worker of a thread-blocking client connection: it looks up the peer's name when there
// is one, connects, then watches the socket and raises the events on its own thread. From
// the moment it starts it owns the descriptor and closes it when it ends, so a Close on
// another thread never pulls the descriptor from under its poll, and a newer connection
// never gets its number.
class TAClientThread : public std::enable_shared_from_this<TAClientThread> {
 public:
  using TNotifyEvent = std::function<void(TAClientThread* Sender)>;
  using THostLookupEvent = std::function<void(TAClientThread* Sender, const std::string& Address)>;
  ~TAClientThread();
  TAClientThread(const TAClientThread&) = delete;
  TAClientThread& operator=(const TAClientThread&) = delete;

  int LastError() const { return lastError_.load(); }
  TASocketError ErrorLevel() const { return errorLevel_.load(); }
  bool Terminated() const { return terminated_.load(); }
  // Asks the worker to end; it leaves its wait at once.
  void Terminate();
  // Has the worker look at its connection's deadline again (it was moved).
  void Poke();
  std::thread::id ThreadId() const { return thread_.get_id(); }

  // OnError: the connect failed. OnBroken: the connection broke, or its deadline passed
  // (LastError and ErrorLevel say which).
  TNotifyEvent OnConnect, OnDisconnect, OnRead, OnWrite, OnError, OnBroken, OnTerminateEx;
  THostLookupEvent OnHostLookup;

 private:
  friend class TAClientSocket;
  // lookup: the peer's name, resolved into remote's address before the connect; empty when
  // remote is complete.
  TAClientThread(int fd, const sockaddr_in& remote, std::string lookup, int autoClose,
                 int connectTimeoutMs, bool wantWrite,
                 std::shared_ptr<kv::sockets::ConnectionDeadline> deadline);
  void Start();
  void Execute();
  bool LookUp();
  // Tries the peer's addresses in turn until one takes the connection.
  bool Connect();
  // A fresh socket under the same descriptor for the next address (a failed connect leaves
  // a TCP socket unusable), with the time-outs and the local address of the old one.
  bool RenewSocket();
  // Lets go of a worker still waiting for the resolver, which cannot be interrupted: it
  // ends on its own and touches nothing outside itself. False once the lookup is over.
  bool Abandon();
  void Fire(const TNotifyEvent& event);
  // Watches the connection until it ends.
  void Serve();
  // The connection ends with OnBroken: the error's code and kind.
  void Break(int code, TASocketError kind);

  int fd_;
  sockaddr_in remote_;
  std::string lookup_;
  std::vector<in_addr> moreAddresses_;  // the name's other addresses, tried in turn
  sockaddr_in local_{};                 // where the owner bound the socket...
  bool bound_ = false;                  // ...when it did
  enum : int { kNoLookup, kLookingUp, kAbandoned };
  std::atomic<int> lookupState_{kNoLookup};
  int autoClose_;
  int connectTimeoutMs_;
  bool wantWrite_;
  std::shared_ptr<kv::sockets::ConnectionDeadline> deadline_;
  int wakeFd_ = -1;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> orphaned_{false};  // the component is gone: touch nothing of it
  std::atomic<int> lastError_{0};
  std::atomic<TASocketError> errorLevel_{seNoError};
  std::thread thread_;
};
