#pragma once
// The base of the library's IPv4 socket components, TASocket (handle, endpoints, port by
// number or service name, time-outs, one lock per socket, caught exceptions), and the kinds
// the family shares. The family: the connected-socket operations of TAAbstractClientSocket,
// the client TAClientSocket, the server TAServerSocket with its connection objects, worker
// threads and datagram views, and the datagram sender TADatagramSocket, each in the header
// named after it. They hide the POSIX socket calls from the components built on them:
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
#include <initializer_list>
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
  // False, with the mode kept and LastError EINVAL, for a mode that the component owning
  // this socket cannot run it in (AllowModes).
  bool SetMode(TARunningMode m);
  // The modes SetMode takes from now on (all three at first): a component that runs its
  // socket one way only says so, and a caller's other choice is refused where it is made.
  void AllowModes(std::initializer_list<TARunningMode> Modes);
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
  uint8_t allowedModes_ = 7;  // a bit for each mode
  TASocketType type_ = stStream;
  sockaddr_in localEndpoint_{};
  sockaddr_in remoteEndpoint_{};
  std::recursive_mutex lock_;  // one per socket, re-entrant
};
