#pragma once
// The library's IPv4 socket components: the common base TASocket (handle, endpoints, port
// by number or service name, time-outs, one lock per socket, caught exceptions), the
// connected-socket operations of TAAbstractClientSocket, the server socket TAServerSocket
// with its connection objects, worker threads and datagram views, and the datagram sender
// TADatagramSocket. They hide the POSIX socket calls from the components built on them:
// failures are recorded (LastError, the system's errno) and reported through OnError,
// never thrown to the caller.
//
// Worker threads are always woken and joined before a socket they use is closed, so a
// server that is switched off has released its port and left no thread behind.
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QObject;

enum TASocketError : uint8_t {
  seNoError = 0,
  seSocketFailed = 1,
  seRemoteHostNotFound = 2,
  seInvalidLocalAddress = 3,
  seConnectFailed = 4,
  seInvalidService = 5,
  seSelectFailed = 6,
  seNotConnected = 7,
  seClosingFailed = 8,
  seTimeoutFailed = 9,
  seReceiveFailed = 10,
  seSendFailed = 11,
  seAcceptFailed = 12,
  seListenFailed = 13,
  seException = 14,
};

// rmThreadBlocking: a worker thread per socket or connection does the blocking calls and
// raises the events. rmNonBlocking: the system's readiness notifications arrive on the
// event loop of the thread that opened the socket (that thread must run a Qt event loop).
// rmBlocking: everything in the caller's thread, no notifications.
enum TARunningMode : uint8_t { rmThreadBlocking = 0, rmNonBlocking = 1, rmBlocking = 2 };

enum TASocketType : uint8_t { stStream = 0, stDatagram = 1 };

// The system's message text for an error code.
std::string SocketErrorText(int code);

class TASocket {
 public:
  using TServiceLookupEvent = std::function<void(TASocket* Sender, int Port)>;
  using TExceptionEvent =
      std::function<void(TASocket* Sender, const std::string& Topic, const std::exception& E)>;

  TASocket();
  virtual ~TASocket();
  TASocket(const TASocket&) = delete;
  TASocket& operator=(const TASocket&) = delete;

  bool Active() const { return active_.load(); }
  // The base only stores the value; the client and server sockets open and close on a change.
  virtual void SetActive(bool value) { active_ = value; }
  const std::string& UseIp() const { return useIp_; }
  void SetUseIp(const std::string& v) { useIp_ = v; }
  const std::string& Service() const { return service_; }
  void SetService(const std::string& v) { service_ = v; }
  int Port() const { return port_; }
  void SetPort(int v) { port_ = v; }
  int LastError() const { return lastError_.load(); }
  // The socket handle; 0 while no socket is open.
  int Handle() const;
  int Timeout() const { return timeout_; }
  void SetTimeout(int ms) { timeout_ = ms; }
  TARunningMode Mode() const { return mode_; }
  void SetMode(TARunningMode m) { mode_ = m; }
  TASocketType Type() const { return type_; }
  void SetType(TASocketType t) { type_ = t; }

  // The peer: empty or -1 unless a socket is open and Active is true.
  std::string RemoteHost();
  std::string RemoteAddress();
  int RemotePort();
  // This end: empty or -1 unless a socket is open (Active not needed).
  std::string LocalHost();
  std::string LocalAddress();
  int LocalPort();

  TServiceLookupEvent OnServiceLookup;
  TExceptionEvent OnException;

 protected:
  void DoException(const std::string& Topic, const std::exception& E);
  // Fills the port of an endpoint by Port or, when Port is no port number, by Service.
  // False when neither gives one; LastError is then EAI_NONAME ("Name or service not known").
  bool ChoosePort(sockaddr_in& endpoint);
  // Fills the address of an endpoint from a dotted address or a host name; fires
  // onHostLookup with the dotted address when a name was resolved.
  bool ChoosePeer(const std::string& text, sockaddr_in& endpoint,
                  const std::function<void(const std::string&)>& onHostLookup);
  // The local endpoint: any address (or UseIp), port 0.
  sockaddr_in LocalEndpoint() const;
  // Whether UseIp names a local address at all: empty, or an IPv4 address in dotted form.
  // Anything else ("::1", a host name, "127.0.0.300") is refused before the bind as the bind
  // to an address of another machine is (EADDRNOTAVAIL), instead of reading as
  // 255.255.255.255, where nothing would reach the socket.
  bool UseIpReadable() const;
  // SO_SNDTIMEO and SO_RCVTIMEO from Timeout.
  bool ApplyTimeouts(int fd, int ms);
  // Closes the open socket (if any); handle becomes none.
  virtual void CloseHandle();
  void SetLastError(int code) { lastError_ = code; }
  int RawHandle() const { return handle_.load(); }
  void SetRawHandle(int fd) { handle_ = fd; }

  std::atomic<bool> active_{false};
  std::atomic<int> handle_{-1};
  std::atomic<int> lastError_{0};
  std::string useIp_, service_;
  int port_ = 0;
  int timeout_ = 15000;
  TARunningMode mode_ = rmThreadBlocking;
  TASocketType type_ = stStream;
  sockaddr_in localEndpoint_{};
  sockaddr_in remoteEndpoint_{};
  std::recursive_mutex lock_;  // one per socket, re-entrant
};

class TAAbstractClientSocket : public TASocket {
 public:
  using TErrorEvent = std::function<void(TASocket* Sender, TASocketError Error, int ErrorCode,
                                         const std::string& ErrorText)>;

  // Bytes waiting to be read.
  int ReceiveLength();
  // Bytes received, 0 when nothing waits, -1 when the receive fails.
  int ReceiveBuf(char* buffer, int size);
  // Everything waiting, as text up to the first zero byte.
  std::string ReceiveText();
  // send's result: the bytes sent, -1 on failure. Never raises SIGPIPE.
  int SendBuf(const char* data, int length);
  int SendText(const std::string& text);

  TErrorEvent OnError;

 protected:
  void DoError(TASocketError Error);
  // A send that fails with EWOULDBLOCK keeps the socket (non-blocking sockets only).
  virtual bool NonBlocking() const { return false; }
  // Called when a non-blocking send was refused for a full buffer: the next write
  // notification tells when to go on.
  virtual void WriteBlocked() {}
};

class TAClientSocket;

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
  std::thread::id ThreadId() const { return thread_.get_id(); }

  TNotifyEvent OnConnect, OnDisconnect, OnRead, OnWrite, OnError, OnTerminateEx;
  THostLookupEvent OnHostLookup;

 private:
  friend class TAClientSocket;
  // lookup: the peer's name, resolved into remote's address before the connect; empty when
  // remote is complete.
  TAClientThread(int fd, const sockaddr_in& remote, std::string lookup, int autoClose,
                 int connectTimeoutMs, bool wantWrite);
  void Start();
  void Execute();
  bool LookUp();
  // Tries the peer's addresses in turn until one takes the connection.
  bool Connect();
  bool ConnectOnce(bool last);
  // A fresh socket under the same descriptor for the next address (a failed connect leaves
  // a TCP socket unusable), with the time-outs and the local address of the old one.
  bool RenewSocket();
  // Lets go of a worker still waiting for the resolver, which cannot be interrupted: it
  // ends on its own and touches nothing outside itself. False once the lookup is over.
  bool Abandon();
  void Fire(const TNotifyEvent& event);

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
  int wakeFd_ = -1;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> orphaned_{false};  // the component is gone: touch nothing of it
  std::atomic<int> lastError_{0};
  std::atomic<TASocketError> errorLevel_{seNoError};
  std::thread thread_;
};

// Connects a TCP socket to a host and port (or fixes the one peer of a UDP socket), raises
// events as the connection can be read or written and when it ends, and can close a
// connection that stays idle for AutoClose seconds. rmThreadBlocking: Open returns at once;
// a TAClientThread looks up a host name (OnHostLookup, or OnError with
// seRemoteHostNotFound, on its thread after OnConnecting), connects and raises the events.
// rmNonBlocking: the notifications arrive on the event loop of the thread that called Open;
// destroy the component on that thread. rmBlocking: Open connects in the caller's thread;
// no events after OnConnect.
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
  void ThreadEnded(TAClientThread* worker);
  void FailOpen(TASocketError kind);
  void CloseHandle() override;
  bool NonBlocking() const override { return mode_ == rmNonBlocking; }
  void WriteBlocked() override;
  // Gives up the open descriptor: to the worker that owns it, or closed here.
  void ReleaseHandle();
  void StartNonBlocking();
  // Non-blocking: after a failed connect, connects to the name's next address; false when
  // there is none left.
  bool TryNextAddress(int fd);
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
  std::atomic<int32_t> lastActivity_{0};
  bool connectNotified_ = false;  // non-blocking: the connect has been reported
  std::mutex workersLock_;
  std::shared_ptr<TAClientThread> worker_;                // the current one
  std::vector<std::shared_ptr<TAClientThread>> workers_;  // started, not yet joined
  std::unique_ptr<QObject> notifier_;
  QObject* timer_ = nullptr;  // lives on the thread that opened in non-blocking mode
  std::shared_ptr<std::atomic<TAClientSocket*>> timerLink_;
};

class TAServerSocket;
class TAServerClientThread;

// One accepted connection of a stream server. Its lifetime is the server's business:
// after Close() the object must not be used again by the caller.
class TAServerClientSocket : public TAAbstractClientSocket {
 public:
  explicit TAServerClientSocket(TAServerSocket* server);
  ~TAServerClientSocket() override;

  // The tick count of the connect and of every read; 0 before the connection is confirmed.
  int32_t TimerVal() const { return timerVal_.load(); }
  void SetTimerVal(int32_t v) { timerVal_ = v; }
  TAServerSocket* Server() const { return server_; }

  bool Accept(int listeningHandle);
  // Takes a connection accepted already (fd, from peer); false (fd closed) when it cannot
  // be set up.
  bool Adopt(int fd, const sockaddr_in& peer);
  // Ends the connection and has the server remove and free this object.
  void Close();

 private:
  friend class TAServerSocket;
  friend class TAServerClientThread;
  bool NonBlocking() const override;
  void CloseHandle() override { Disconnect(); }
  // A send refused for a full buffer: OnClientWrite comes again once it can take data.
  void WriteBlocked() override;
  // Shuts the socket down and marks it closed; the descriptor itself is released with the
  // object, so a thread still polling it never sees a reused descriptor.
  void Disconnect();

  TAServerSocket* server_;
  std::atomic<int32_t> timerVal_{0};
  int fd_ = -1;  // kept until destruction, see Disconnect
  std::unique_ptr<QObject> notifier_;
};

// What the three worker kinds share: a terminate request, the thread, and whether it ended.
class TASocketThread {
 public:
  virtual ~TASocketThread();
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_.load(); }
  bool Finished() const { return finished_.load(); }
  int LastError() const { return lastError_.load(); }
  TASocketError ErrorLevel() const { return errorLevel_.load(); }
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

class TAServerClientThread : public TASocketThread {
 public:
  TAServerClientSocket* Client() const { return client_.get(); }
  // Whether it has been through its connect handler, or will never come there.
  bool Greeted() const { return greeted_.load(); }

 private:
  friend class TAServerSocket;
  TAServerClientThread(TAServerSocket* server, std::shared_ptr<TAServerClientSocket> client)
      : TASocketThread(server), client_(std::move(client)) {}
  void Execute() override;
  std::shared_ptr<TAServerClientSocket> client_;
  std::atomic<bool> greeted_{false};
};

class TAServerListenThread : public TASocketThread {
 private:
  friend class TAServerSocket;
  using TASocketThread::TASocketThread;
  void Execute() override;
};

class TAServerDatagramThread : public TASocketThread {
 private:
  friend class TAServerSocket;
  using TASocketThread::TASocketThread;
  void Execute() override;
};

// A view of the one datagram waiting on a datagram server: it reads it and answers its
// sender through the server's socket. It lives only during OnDatagram.
class TAServerDatagramSocket {
 public:
  // A datagram the server's worker has already taken from the socket (it takes them in
  // batches); the view hands it over exactly as recvfrom would.
  struct TDatagram {
    const char* data;
    int length;
    sockaddr_in sender;
  };
  explicit TAServerDatagramSocket(TAServerSocket* server, const TDatagram* taken = nullptr)
      : server_(server), taken_(taken) {}
  // The datagram's bytes (at most size), -1 when the receive fails. Marks the view as
  // received whatever the result.
  int ReceiveBuf(char* buffer, int size);
  // sendto the sender; 0 before ReceiveBuf.
  int SendBuf(const char* data, int length);
  bool Received() const { return received_; }
  // The sender: "0.0.0.0" and 0 before a datagram was read.
  std::string RemoteAddress() const;
  int RemotePort() const;
  const sockaddr_in& RemoteEndpoint() const { return sender_; }
  TAServerSocket* Server() const { return server_; }

 private:
  TAServerSocket* server_;
  const TDatagram* taken_;
  bool received_ = false;
  sockaddr_in sender_{AF_INET, 0, {0}, {0}};
};

class TAServerSocket : public TASocket {
 public:
  using TNotifyEvent = std::function<void(TAServerSocket* Sender)>;
  using TDatagramEvent =
      std::function<void(TAServerSocket* Sender, TAServerDatagramSocket* Client)>;
  using TClientEvent = std::function<void(TAServerSocket* Sender, TAServerClientSocket* Client)>;
  using TAcceptExEvent =
      std::function<void(TAServerSocket* Sender, TAServerClientSocket* Client, bool& Accept)>;
  using TThreadEvent = std::function<void(TAServerSocket* Sender, TAServerClientThread* Thread)>;
  using TServerErrorEvent =
      std::function<void(TAServerSocket* Sender, TASocketError Error, int ErrorCode,
                         const std::string& ErrorText, TAServerClientSocket* Client)>;

  TAServerSocket();
  ~TAServerSocket() override;

  // Active and still holding its socket: false also for a server that a failure of its
  // worker closed (it stays Active until it is switched off, and serves no one).
  bool Serving() const { return Active() && RawHandle() >= 0; }

  // true opens, false closes; a close wakes and joins every worker thread before the port
  // is released.
  void SetActive(bool value) override;
  int AutoClose() const { return autoClose_; }
  void SetAutoClose(int seconds) { autoClose_ = seconds; }
  // Most connections served at once; a connection beyond it is closed as soon as it is
  // accepted. 0: no limit.
  int MaxClients() const { return maxClients_; }
  void SetMaxClients(int n) { maxClients_ = n; }
  // The receive buffer of a datagram server's socket in bytes, beyond the system's usual
  // limit where the process may (as root): a burst of requests waits there instead of being
  // dropped while the handler is busy. 0 (the default): the system's. Taken at the next open.
  int ReceiveBuffer() const { return receiveBuffer_; }
  void SetReceiveBuffer(int bytes) { receiveBuffer_ = bytes; }
  int NumClients();
  int NumThreads();
  // The connection at Index, nullptr when Index is out of range.
  TAServerClientSocket* Clients(int Index);

  void Open();
  void Close();

  TNotifyEvent OnListen;
  TDatagramEvent OnDatagram;
  TAcceptExEvent OnAcceptEx;
  TClientEvent OnAccept, OnClientConnect, OnClientDisconnect, OnClientRead, OnClientWrite,
      OnAutoClose;
  TThreadEvent OnThreadStart, OnThreadEnd;
  TServerErrorEvent OnError;

 private:
  friend class TAServerClientSocket;
  friend class TAServerClientThread;
  friend class TAServerListenThread;
  friend class TAServerDatagramThread;
  friend class TAServerDatagramSocket;
  friend class TASocketThread;

  void DoError(TASocketError Error, TAServerClientSocket* Client);
  void ListenStarted();
  // Lists the connection and serves it (in thread-blocking mode on a thread of its own); false,
  // with nothing listed, when no thread could be made for it.
  bool AddClient(std::shared_ptr<TAServerClientSocket> connection);
  void ClientConnected(TAServerClientSocket* connection);
  void ClientRead(TAServerClientSocket* connection);
  void ClientWrite(TAServerClientSocket* connection);
  void ClientDisconnected(TAServerClientSocket* connection);
  void ClientError(TAServerClientSocket* connection, TASocketError kind, int code);
  void RemoveClient(TAServerClientSocket* connection);
  void ClearClients();
  TAServerClientThread* FindThread(TAServerClientSocket* connection);
  void RemoveThread(TAServerClientThread* thread);
  void ClearThreads();
  // Offers one datagram (waiting on the socket, or already taken) to OnDatagram; false
  // when no handler read it.
  bool DatagramReceived(const TAServerDatagramSocket::TDatagram* taken = nullptr);
  void ThreadError(TASocketThread* worker);
  // Reports the worker's error without ending anything (a passing shortage).
  void ThreadWarning(TASocketThread* worker);
  void AutoCloseTimer();
  void ThreadEnded(TASocketThread* thread, const std::string& topic, std::exception_ptr e);
  bool FailOpen(TASocketError kind, int code);
  // Starts a worker and keeps it until it is joined; false (LastError set) when the system
  // could not make its thread.
  bool StartWorker(std::shared_ptr<TASocketThread> worker);
  // Joins the workers that have ended (all of them with everything set), except the caller.
  void JoinWorkers(bool everything);
  void StartTimer();
  // The timer that closes idle connections, where they close after AutoClose seconds; false
  // (LastError set) when the system could not make its thread.
  bool StartIdleTimer();
  void StopTimer();
  void AcceptNonBlocking();
  // The closing latch the workers poll beside their socket; -1 while closed.
  int WakeHandle() const { return wakeFd_.load(); }

  int autoClose_ = 0;
  int maxClients_ = 0;
  int receiveBuffer_ = 0;
  std::atomic<int> wakeFd_{-1};
  std::atomic<bool> closeRequested_{false};
  std::recursive_mutex listLock_;
  std::vector<std::shared_ptr<TAServerClientSocket>> clients_;
  std::vector<std::shared_ptr<TAServerClientThread>> threads_;
  std::mutex workersLock_;
  std::vector<std::shared_ptr<TASocketThread>> workers_;
  std::shared_ptr<TASocketThread> listenThread_;
  // The AutoClose timer runs on its own thread while the server listens.
  std::thread timer_;
  std::mutex timerLock_;
  std::condition_variable timerWake_;
  bool timerStop_ = false;
  std::unique_ptr<QObject> notifier_;
};

// Sends datagrams to one destination fixed at the first send: a host, or with Broadcast
// the limited broadcast address. Failures are recorded in LastError and LastErrorText.
class TADatagramSocket : public TASocket {
 public:
  using THostLookupEvent = std::function<void(TASocket* Sender, const std::string& Address)>;

  TADatagramSocket();
  ~TADatagramSocket() override;

  const std::string& Host() const { return host_; }
  void SetHost(const std::string& v) { host_ = v; }
  const std::string& Address() const { return address_; }
  void SetAddress(const std::string& v) { address_ = v; }
  const std::string& LastErrorText() const { return lastErrorText_; }
  bool Broadcast() const { return broadcast_; }
  void SetBroadcast(bool v) { broadcast_ = v; }

  // The bytes sent, 0 on any failure.
  int SendBuf(const char* data, int length);

  THostLookupEvent OnHostLookup;

 private:
  void SetErrorText(int code);
  bool Prepare();

  std::string host_, address_, lastErrorText_;
  bool broadcast_ = false;
  sockaddr_in destination_{};
};
