#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "components/socket/AAbstractClientSocket.h"
#include "components/socket/AClientThread.h"
#include "platform/core/tcp_connect.h"

class QObject;
namespace kv::sockets {
struct ConnectionDeadline;
}

// Connects a TCP socket to a host and port (or fixes the one peer of a UDP socket), raises
// events as the connection can be read or written and when it ends, and can close a
// connection that stays idle for AutoClose seconds. rmThreadBlocking: Open returns at once;
// a TAClientThread looks up a host name (OnHostLookup, or OnError with
// seRemoteHostNotFound, on its thread after OnConnecting), connects and raises the events.
// rmNonBlocking: the notifications arrive on the event loop of the thread that called Open;
// destroy the component on that thread. rmBlocking: Open connects in the caller's thread;
// no events after OnConnect, except those Wait raises there.
//
// A connection lasts as long as its peer keeps it, unless AutoClose closes it when idle or a
// deadline (SetDeadline) ends it; a connection that breaks (a reset, an ICMP error on a
// datagram socket) ends with OnError naming the error in every mode, after it was closed.
class TAClientSocket : public TAAbstractClientSocket {
 public:
  using TNotifyEvent = std::function<void(TAClientSocket* Sender)>;
  using THostLookupEvent = std::function<void(TAClientSocket* Sender, const std::string& Address)>;

  TAClientSocket();
  ~TAClientSocket() override;  // closes without OnDisconnect

  // true opens, false closes; Active itself becomes true only once connected.
  void SetActive(bool value) override;
  int AutoClose() const { return autoClose_; }
  void SetAutoClose(int seconds) { autoClose_ = seconds; }
  const std::string& Host() const { return host_; }
  void SetHost(const std::string& v) { host_ = v; }
  // A dotted address (or name) used instead of Host when not empty.
  const std::string& Address() const { return address_; }
  void SetAddress(const std::string& v) { address_ = v; }

  void Open();
  // Resolves a Host name (used when Address is empty) now, on the caller's thread, and makes
  // its first dotted address the Address, with OnHostLookup; Open tries the name's other
  // addresses in turn when that one does not take the connection. A name that is not found is
  // reported through OnError with seRemoteHostNotFound, as Open would, and gives false. For callers
  // that must know before Open returns; Open otherwise leaves the lookup to its worker.
  bool Resolve();
  // Ends the connection; may be called from any event handler, on any thread.
  void Close();
  // The longest the connection may still last: Ms from now a connection still open ends
  // with OnError (Kind, ETIMEDOUT), closed before the handler runs and without OnDisconnect;
  // 0 or less takes the deadline away. Every mode keeps it: the worker in its wait, the
  // event loop with a timer, rmBlocking in Wait. It holds for the connection that is open or
  // being opened, and goes with it: Open begins without one. Any thread.
  void SetDeadline(int Ms, TASocketError Kind = seReceiveFailed);
  // rmBlocking: waits in the caller's thread, at most Ms (negative: until the deadline, if
  // any), for what the worker of the thread-blocking mode waits for, and raises the same
  // events there: OnRead for data, OnDisconnect when the peer has closed, OnError when the
  // connection broke or its deadline passed. True while the connection is still open; the
  // other modes only tell that.
  bool Wait(int Ms = -1);
  // The AutoClose timer's tick (every 5 s in non-blocking mode): closes a connection idle
  // for more than AutoClose seconds.
  void AutoCloseTimer();

  TNotifyEvent OnConnect, OnConnecting, OnDisconnect, OnRead, OnWrite, OnAutoClose;
  THostLookupEvent OnHostLookup;

 private:
  void Connected();
  void DoRead();
  void DoWrite();
  void ThreadError(TAClientThread* worker);
  void ThreadBroken(TAClientThread* worker);
  // The connection ends, closed first: with OnError (Kind, Code), or when the peer closed it
  // (Code 0) with OnDisconnect.
  void Ended(int Code, TASocketError Kind);
  void TellEnd(int Code, TASocketError Kind);
  // Non-blocking: the deadline's timer, armed for what is left of it on the watch's thread.
  void ArmDeadlineTimer();
  void DeadlineTimedOut();
  void ThreadEnded(TAClientThread* worker);
  void FailOpen(TASocketError kind);
  void CloseHandle() override;
  bool NonBlocking() const override { return mode_ == rmNonBlocking; }
  void WriteBlocked() override;
  // Gives up the open descriptor: to the worker that owns it, or closed here.
  void ReleaseHandle();
  void StartNonBlocking();
  // Non-blocking: after a failed connect, connects to the name's next address; false when
  // there is none left, or no time.
  bool TryNextAddress(int fd);
  // Non-blocking: the end of the current address's wait, and what happens then.
  void ArmConnectDeadline();
  void ConnectTimedOut();
  // Each of the addresses to connect to in turn, in the caller's thread.
  void ConnectBlocking(const sockaddr_in& remote, const sockaddr_in& local);
  void NotifyWritable();
  void NotifyReadable();
  void ArmAutoCloseTimer(bool on);
  // Joins the workers that have ended; with everything, all of them (the calling worker
  // is let go instead).
  void JoinWorkers(bool everything);

  int autoClose_ = 0;
  std::string host_, address_;
  // What Resolve found: the address it made the Address, and the name's other addresses.
  std::string resolvedAddress_;
  std::vector<in_addr> resolvedMore_;
  // The other addresses of the name the current connection is opened to, and (non-blocking)
  // the one to try next.
  std::vector<in_addr> moreAddresses_;
  size_t nextAddress_ = 0;
  std::optional<platform::ConnectBudget> connectBudget_;  // non-blocking: the connect's clock
  std::atomic<int32_t> lastActivity_{0};
  bool connectNotified_ = false;  // non-blocking: the connect has been reported
  std::mutex workersLock_;
  std::shared_ptr<TAClientThread> worker_;                // the current one
  std::vector<std::shared_ptr<TAClientThread>> workers_;  // started, not yet joined
  std::unique_ptr<QObject> notifier_;
  QObject* timer_ = nullptr;  // lives on the thread that opened in non-blocking mode
  std::shared_ptr<std::atomic<TAClientSocket*>> timerLink_;
  std::shared_ptr<kv::sockets::ConnectionDeadline> deadline_;  // shared with the workers
};
