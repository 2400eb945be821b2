#pragma once
// Ping and trace route: ICMP echo requests to one host, one per timer tick, with an event
// for every answer or time-out; in trace-route mode with a time-to-live of 1, 2, 3 ... and
// an event for each router or the host that answers. Each request gets a fresh ICMP socket:
// a raw one where the process may open it, else the kernel's unprivileged ICMP datagram
// socket (net.ipv4.ping_group_range), whose answers are presented the same way. Every tick,
// with its bounded wait for the answer, and every event run on the thread that owns the
// component.
//
// Failures: a request that cannot be sent, or a host that cannot be resolved, fires OnError
// with the code and the text; nothing is thrown.
#include <netinet/in.h>

#include <QObject>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QTimer;

enum TAPingError : uint8_t {
  peNoError = 0,
  peTimeout,
  peOtherType,
  peForeignReply,
  peTooShort,
  peUnreachable,
};

class TAPing : public QObject {
 public:
  using TPingEvent = std::function<void(TAPing* Sender, const std::string& Address, int Bytes,
                                        int MilliSeconds, int TTL, TAPingError Status)>;
  using TErrorEvent =
      std::function<void(TAPing* Sender, int ErrorCode, const std::string& ErrorText)>;
  using TOpenEvent = std::function<void(TAPing* Sender, const std::string& Address,
                                        const std::string& Hostname, int Blocksize)>;
  using TNotifyEvent = std::function<void(TAPing* Sender)>;
  using TTraceRouteEvent =
      std::function<void(TAPing* Sender, const std::string& Address, const std::string& HostName,
                         int MilliSeconds, TAPingError Status)>;

  explicit TAPing(QObject* Owner = nullptr);
  ~TAPing() override;

  bool Active() const { return active_; }
  void SetActive(bool Value);
  const std::string& ResolvedHostname() const { return resolvedHostname_; }
  // Size parameter of a request (12..1012): a request is Blocksize + 12 bytes long.
  int Blocksize = 64;
  int Count = 4;
  int Delay = 1000;
  const std::string& Host() const { return host_; }
  void SetHost(const std::string& Value) { host_ = Value; }
  bool ResolveHostname = false;
  bool TraceRoute() const { return traceRoute_; }
  void SetTraceRoute(bool Value);
  int Tag = 0;
  unsigned Timeout = 1000;
  int TimeToLive = 30;

  TPingEvent OnPing;
  TErrorEvent OnError;
  TOpenEvent OnOpen;
  TNotifyEvent OnClose;
  TTraceRouteEvent OnTraceRoute;

 private:
  void Activate(bool Value);
  void DoOpen();
  void DoClose();
  // A negative code is the component's own failure with Text; 0 or more an errno value.
  void DoError(int ErrorCode, const std::string& Text);
  void DoTimer();
  bool OpenSocket();
  void CloseSocket();
  bool SendEcho(int Sequence);
  // Waits for the next message; its length, 0 on time-out, -1 on failure (errno set).
  int Receive(uint32_t start, bool& timedOut);
  int ReceiveOne(uint32_t start, bool& timedOut);
  void TimedOut();
  void HandlePingReply(int Length, int Elapsed);
  void HandleTraceReply(int Length, int Elapsed);
  std::string SourceText() const;

  bool active_ = false;
  bool traceRoute_ = false;
  std::string host_, resolvedHostname_;
  int socket_ = -1;
  bool datagram_ = false;  // the unprivileged ICMP socket: no IP header, its own identifier
  uint16_t ident_ = 0;     // the identifier our requests carry, as it sits in memory
  bool goOn_ = true;
  int counter_ = 0;
  sockaddr_in destination_{};
  sockaddr_in source_{};
  std::vector<uint8_t> request_, receive_;
  QTimer* timer_;
};
