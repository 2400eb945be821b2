#pragma once
#include <array>
// The time the service serves to other computers: SNTP (RFC 4330) on UDP 123, Time
// (RFC 868) on TCP and UDP 37 and Daytime (RFC 867) on TCP and UDP 13, the SNTP reply that
// the broadcast sender shares, and the broadcast sender itself. While the client listens
// for multicasts, the SNTP server takes the broadcast packets of other servers as time for
// this computer and queues them to the result handling.
//
// The servers answer requests only: the SNTP server answers client requests (mode 3) of
// versions 1 to 4 and at least 48 bytes with 48 bytes of the request's version, and no server
// answers a broadcast or multicast source; the UDP Time and Daytime servers ignore the ports
// of the time and echo services (7, 13, 19, 37, 123), so two servers can never keep each
// other busy. When the settings name a local address, every server and the broadcast sender
// bind to it; a server that cannot bind is tried again every minute and at the next reload, one
// that a shortage keeps down soon after (TKelvaneTimeServers::ShortageRetry).
//
// The three servers on UDP take their requests in batches on several threads
// (KelvaneUdpServer.h) and read the clock once per batch; the SNTP server builds each reply
// from a header prepared once per change of the clock status. Request log
// lines go through the request log (KelvaneRequestLog.h): written on a thread of their own,
// and only as many a second as it allows.
//
// What the servers need from the service is the small interface TKelvaneServerHost: the
// settings and the clock status of the moment, the two logs and the result handling.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "components/socket/ADatagramSocket.h"
#include "components/socket/AServerSocket.h"
#include "components/time/ATimeClient.h"
#include "platform/core/datetime.h"
#include "service/servers/KelvaneRequestLog.h"
#include "service/servers/KelvaneResultQueue.h"
#include "service/servers/KelvaneServerHost.h"
#include "service/servers/KelvaneUdpServer.h"

// The ports of the servers and of the broadcasts; other ones only for tests and benchmarks.
struct TKelvaneServerPorts {
  int Sntp = 123;
  int Time = 37;
  int Daytime = 13;
  int Broadcast = 123;
  int UdpWorkers = 0;  // threads of each server on UDP; 0: as the machine allows
};

class TKelvaneTimeServers {
 public:
  explicit TKelvaneTimeServers(TKelvaneServerHost& Host, TKelvaneServerPorts Ports = {});
  ~TKelvaneTimeServers();  // every server closed, every thread joined
  TKelvaneTimeServers(const TKelvaneTimeServers&) = delete;
  TKelvaneTimeServers& operator=(const TKelvaneTimeServers&) = delete;

  // The servers on UDP take batches on worker threads of their own; the TCP ones have a
  // thread per connection.
  TKelvaneUdpServer SntpServer;
  TAServerSocket TimeTcpServer;
  TKelvaneUdpServer TimeUdpServer;
  TAServerSocket DaytimeTcpServer;
  TKelvaneUdpServer DaytimeUdpServer;

  // Each server follows its flag, in the order SNTP, Time TCP, Time UDP, Daytime TCP,
  // Daytime UDP, bound to the settings' ServerAddr (the caller calls this only while server
  // mode is on). A server that runs and whose flag, address (and for SNTP, whether it takes
  // broadcasts) stay the same is not touched. A server whose flag is on but that could not
  // bind, or that failed later, is opened again every RetryInterval while the servers are
  // active.
  void SetServers(const TKelvaneServerSettings& Settings);
  // Closes all five, then hands over the results and log entries still queued: no thread is
  // left.
  void DeactivateServers();
  bool AnyServerActive() const;
  static constexpr std::chrono::milliseconds RetryInterval{60'000};
  // The first retry of a server that a shortage (of threads, descriptors, memory) keeps down;
  // each next one waits twice as long, up to RetryInterval.
  static constexpr std::chrono::milliseconds ShortageRetry{1'000};
  // Shorter retries for tests.
  void SetRetryInterval(std::chrono::milliseconds Interval) { retryInterval_ = Interval; }

  // Fills a 48-byte packet in place: a reply to the request it holds, or a broadcast.
  void BuildSntpReply(unsigned char* Packet, bool Broadcast, int64_t ReceiveUnixUs);
  // One SNTP broadcast to 255.255.255.255 (handler of the broadcast thread's OnMulticast).
  void SendBroadcast();
  // Whether a broadcast with this transmit time (Unix ms) is one this service sent: ours
  // come back to us (to our own SNTP server or listener) and are never time.
  bool SentByUs(int64_t TransmitUnixMs) const;

  // The handlers of the servers' events. OnSntpBatch answers the client requests of a batch
  // and hands every other datagram to OnSntpDatagram; OnSntpSent logs the answered requests.
  void OnSntpListen(TKelvaneUdpServer* Sender);
  void OnSntpBatch(TKelvaneUdpServer* Sender, TKelvaneUdpBatch& Batch);
  void OnSntpSent(TKelvaneUdpServer* Sender, TKelvaneUdpBatch& Batch);
  // ArrivalNs: the kernel's stamp of its arrival (CLOCK_REALTIME ns), 0 when not known.
  void OnSntpDatagram(TAServerSocket* Sender, TAServerDatagramSocket* Client,
                      int64_t ArrivalNs = 0);
  void OnTimeTcpListen(TAServerSocket* Sender);
  void OnTimeTcpConnect(TAServerSocket* Sender, TAServerClientSocket* Client);
  void OnTimeUdpListen(TKelvaneUdpServer* Sender);
  void OnTimeUdpBatch(TKelvaneUdpServer* Sender, TKelvaneUdpBatch& Batch);
  void OnDaytimeTcpListen(TAServerSocket* Sender);
  void OnDaytimeTcpConnect(TAServerSocket* Sender, TAServerClientSocket* Client);
  void OnDaytimeUdpListen(TKelvaneUdpServer* Sender);
  void OnDaytimeUdpBatch(TKelvaneUdpServer* Sender, TKelvaneUdpBatch& Batch);
  void OnServerError(const std::string& Service, TAServerClientSocket* Client,
                     const std::string& ErrorText);

  // Most Time and Daytime connections served at once, and the idle seconds after which
  // one is closed.
  static constexpr int MaxTcpClients = 64;
  static constexpr int TcpIdleSeconds = 10;

 private:
  struct ReplyHeader;
  // The header of the replies for the clock status of the moment: the one prepared before,
  // or a new one when the status changed.
  std::shared_ptr<const ReplyHeader> CurrentHeader();
  // Asks the request log whether a request of Source may be logged (when the log wants any
  // of its lines at all).
  bool AdmitRequest(uint32_t Source, const std::string& Prefix = "s");
  // The same for the client-log lines of an accepted broadcast from Source: by the host's
  // bound of such lines when it keeps one; none when the log wants none of them.
  std::optional<bool> AdmitClientPacket(uint32_t Source, const std::string& Sender);
  // The three lines of an admitted Time or Daytime request: the request, the answer's
  // bytes (level 4) and the time sent.
  void LogExchange(const std::string& Service, const std::string& Address,
                   const std::string& Detail, int64_t ShownMs);
  kelvane::TKelvaneLogEntry RequestEntry(int Level, const std::string& Service,
                                         const std::string& Host, const std::string& Topic,
                                         std::string Text, const std::string& Prefix = "s");
  // Time or Daytime answers for the requests of a batch, made once for all of them.
  void AnswerTimeBatch(TKelvaneUdpBatch& Batch, bool Daytime);
  void SendBroadcastLocked();
  // The caller holds activation_. Opens and closes the servers as wanted_ says, or keeps
  // them all closed when its address is refused (said once for each server and address).
  void ApplyLocked();
  void RefuseAddress(int Error);
  // The servers whose flag is on but that do not run: tried again until they do.
  void RetryFailed();
  // Whether a server that is wanted is down for an error that passes (called under
  // activation_).
  bool DownForAShortage();
  void StopRetries();

  TKelvaneServerHost& host_;
  TKelvaneResultQueue results_;
  kelvane::TKelvaneRequestLog requests_;
  std::shared_ptr<const ReplyHeader> header_;  // read and replaced with atomic operations

  // Activation, from the reload and from the retries, one at a time.
  std::mutex activation_;
  TKelvaneServerSettings wanted_;      // the flags and the address of the last SetServers
  bool addressRefused_ = false;        // wanted_.ServerAddr is no address of this machine
  std::string refusedAddr_;            // the refused address whose refusals were said
  std::array<bool, 5> refusedSaid_{};  // for each server, in the order of SetServers
  std::chrono::milliseconds retryInterval_ = RetryInterval;
  std::mutex retryLock_;
  std::condition_variable retryWake_;
  bool retryStop_ = false;
  bool retryChanged_ = false;  // a SetServers since the retry thread last looked
  std::thread retry_;

  // Each SNTP worker socket shares the port and takes its own copy of a broadcast: the last
  // broadcasts taken (sender and the datagram's digest) let the copies go, so a broadcast
  // gives one result or one refusal. A refused one is a copy only within CopyWindowMs of the
  // first: the same packet sent again later is refused, and said, again.
  static constexpr int64_t CopyWindowMs = 1000;
  bool FirstCopyOfBroadcast(uint32_t Sender, const unsigned char* Packet, int Length, bool Refused);
  // The transmit times of the last broadcasts sent, Unix ms (0: none).
  mutable std::mutex sentLock_;
  std::array<int64_t, 8> sentStamps_{};
  size_t sentNext_ = 0;
  // The last broadcasts taken, by a keyed digest of sender and datagram (a sender cannot make
  // its packet pass for another's copy), the taken and the refused apart, so that a flood of
  // refused ones never pushes out a broadcast whose copies are still to come. Every worker
  // socket gets its copy of a broadcast, and the workers take them in any order and at their
  // own pace: the copies of one broadcast lie up to a socket's whole queue apart (a few
  // hundred of these datagrams at the kernel's default size), so CopyRing of them are kept,
  // found through an index rather than a walk.
  static constexpr size_t CopyRing = 4096;
  struct TakenBroadcasts {
    // Digest -> when it was first seen (monotonic ms, never 0) and its place in order. The
    // digests are SipHash outputs under the process key already: their own bits index them.
    std::unordered_map<uint64_t, std::pair<int64_t, size_t>> seen;
    std::vector<uint64_t> order = std::vector<uint64_t>(CopyRing);  // oldest at next
    size_t next = 0;
  };
  std::mutex lastBroadcastLock_;
  TakenBroadcasts taken_, refused_;

  // The broadcast sender, made anew when the address to bind to changes.
  std::mutex broadcastLock_;
  int broadcastPort_ = 123;
  std::unique_ptr<TADatagramSocket> broadcastSocket_;
  int broadcastFailure_ = 0;  // the error last said of the broadcasts, 0 while they go out
};

// The four bytes of a Time answer: whole seconds since 1900, low 32 bits, big-endian.
void TimeAnswer(int64_t UtcUnixMs, unsigned char* Out);
// "10 DEC 2026 14:05:09 UTC\r\n"; Zone is written after the time ("UTC", or the local zone's
// abbreviation for local time).
std::string DaytimeAnswer(int64_t UnixMs, const std::string& Zone);
// The reference identifier of a dotted address: a number counts only when a "." follows it,
// the fourth is the rest after the third "."; a part that is no number gives 0; low 8 bits.
void RefIdFromAddress(const std::string& Addr, unsigned char* Out);
// "yyyy-mm-dd hh:nn:ss"
std::string FormatLogTime(int64_t UnixMs);
// Whether a datagram from this sender may be answered: not from a broadcast, multicast or
// "this network" address, nor from port 0 or the echo and chargen ports; with LoopPorts also
// not from the ports of the time services.
bool MayAnswer(const sockaddr_in& Sender, bool LoopPorts);
