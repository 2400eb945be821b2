#pragma once
// The time the service serves to other computers: SNTP (RFC 4330) on UDP 123, Time
// (RFC 868) on TCP and UDP 37 and Daytime (RFC 867) on TCP and UDP 13, the SNTP reply that
// the broadcast sender shares, and the broadcast sender itself. While the client listens
// for multicasts, the SNTP server takes the broadcast packets of other servers as time for
// this computer and queues them to the result handling.
//
// The servers answer requests only: the SNTP server answers client requests (mode 3) of at
// least 48 bytes with 48 bytes, and no server answers a broadcast or multicast source; the
// UDP Time and Daytime servers ignore the ports of the time and echo services (7, 13, 19,
// 37, 123), so two servers can never keep each other busy.
//
// What the servers need from the service is the small interface TKelvaneServerHost: the
// settings and the clock status of the moment, the two logs and the result handling.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "components/socket/ASocket.h"
#include "components/time/ATimeClient.h"
#include "platform/datetime.h"

// The settings the servers and the broadcast thread read, at every request and pass.
struct TKelvaneServerSettings {
  bool ServerMode = false;        // fServerMode
  bool ServerSntp = false;        // fServerSntp
  bool ServerTimeTcp = false;     // fServerTimeTcp
  bool ServerTimeUdp = false;     // fServerTimeUdp
  bool ServerDaytimeTcp = false;  // fServerDaytimeTcp
  bool ServerDaytimeUdp = false;  // fServerDaytimeUdp
  bool ServerDaytimeLcl = false;  // fServerDaytimeLcl: Daytime answers in local time
  bool ClientMulticast = false;   // fClientMulticast: SNTP broadcasts are time for us
  bool ServerMulticast = false;   // fServerMulticast: send broadcasts
  int MulticastInterval = 60;     // seconds between broadcasts
};

// The last synchronization, as the SNTP replies describe it.
struct TKelvaneServerClock {
  bool Sync = false;                 // the clock counts as synchronized
  std::string Addr;                  // dotted address of the source
  platform::TDateTime DateTime = 0;  // server time (UTC) of the last success; 0 never
  int Mode = 0;                      // protocol index of that success (0 SNTP ... 5 NIST)
  int64_t RoundTripMs = -1;          // round trip of that success; -1 when not known
};

// A time that a broadcast packet brought for this computer.
struct TKelvaneMulticastTime {
  platform::TDateTime DateTime = 0;  // UTC, at the packet's arrival
  int64_t ReceivedMono = 0;          // monotonic milliseconds of the arrival
  std::string HostAddr;              // the sender's address, also its host name
  TASntpData Data;                   // the packet
};

class TKelvaneServerHost {
 public:
  virtual ~TKelvaneServerHost() = default;
  virtual TKelvaneServerSettings ServerSettings() = 0;
  virtual TKelvaneServerClock ServerClock() = 0;
  // Whether an entry of that level would be written to the log of Prefix ("c" or "s"), so
  // that no text is built for nothing.
  virtual bool LogWanted(int Level, const std::string& Prefix) = 0;
  virtual void LogServer(int Level, const std::string& Service, const std::string& Host,
                         const std::string& Topic, const std::string& Text) = 0;
  virtual void LogClient(int Level, const std::string& Service, const std::string& Host,
                         const std::string& Topic, const std::string& Text) = 0;
  virtual void DumpSntp(int Level, const std::string& Service, const std::string& Host,
                        const std::string& Topic, const TASntpData& Data,
                        const std::string& Prefix) = 0;
  // The result handling of a time taken from a broadcast (protocol index 0, no error). It
  // runs on the result queue's thread, never on a server's.
  virtual void HandleMulticastTime(const TKelvaneMulticastTime& Time) = 0;
};

// The ports of the servers and of the broadcasts; other ones only for tests and benchmarks.
struct TKelvaneServerPorts {
  int Sntp = 123;
  int Time = 37;
  int Daytime = 13;
  int Broadcast = 123;
};

// Results taken from broadcasts, handed to the result handling in arrival order on a thread
// of their own, so a slow result handling (a mail) never holds up the SNTP server. A flood
// of packets cannot grow it without bound: beyond MaxPending the newest are dropped. The
// thread starts with the first result and ends at Stop.
class TKelvaneResultQueue {
 public:
  static constexpr size_t MaxPending = 16;
  explicit TKelvaneResultQueue(std::function<void(const TKelvaneMulticastTime&)> Sink);
  ~TKelvaneResultQueue();  // Stop
  // False when the packet was dropped.
  bool Push(TKelvaneMulticastTime Time);
  // Hands over what is queued, then ends the thread; a later Push starts it again.
  void Stop();

 private:
  void Run();
  std::function<void(const TKelvaneMulticastTime&)> sink_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<TKelvaneMulticastTime> pending_;
  bool stop_ = false;
  std::thread thread_;
};

class TKelvaneTimeServers {
 public:
  explicit TKelvaneTimeServers(TKelvaneServerHost& Host, TKelvaneServerPorts Ports = {});
  ~TKelvaneTimeServers();  // every server closed, every thread joined
  TKelvaneTimeServers(const TKelvaneTimeServers&) = delete;
  TKelvaneTimeServers& operator=(const TKelvaneTimeServers&) = delete;

  TAServerSocket SntpServer;        // UDP
  TAServerSocket TimeTcpServer;     // TCP, a thread per connection
  TAServerSocket TimeUdpServer;     // UDP
  TAServerSocket DaytimeTcpServer;  // TCP, a thread per connection
  TAServerSocket DaytimeUdpServer;  // UDP
  TADatagramSocket BroadcastSocket;

  // Each server follows its flag, in the order SNTP, Time TCP, Time UDP, Daytime TCP,
  // Daytime UDP (the caller calls this only while server mode is on).
  void SetServers(const TKelvaneServerSettings& Settings);
  // Closes all five, then hands over the results still queued: no thread is left.
  void DeactivateServers();
  bool AnyServerActive() const;

  // Fills a 48-byte packet in place: a reply to the request it holds, or a broadcast.
  void BuildSntpReply(unsigned char* Packet, bool Broadcast, int64_t ReceiveUnixUs);
  // One SNTP broadcast to 255.255.255.255 (handler of the broadcast thread's OnMulticast).
  void SendBroadcast();

  // The handlers of the servers' events.
  void OnSntpListen(TAServerSocket* Sender);
  void OnSntpDatagram(TAServerSocket* Sender, TAServerDatagramSocket* Client);
  void OnTimeTcpListen(TAServerSocket* Sender);
  void OnTimeTcpConnect(TAServerSocket* Sender, TAServerClientSocket* Client);
  void OnTimeUdpListen(TAServerSocket* Sender);
  void OnTimeUdpDatagram(TAServerSocket* Sender, TAServerDatagramSocket* Client);
  void OnDaytimeTcpListen(TAServerSocket* Sender);
  void OnDaytimeTcpConnect(TAServerSocket* Sender, TAServerClientSocket* Client);
  void OnDaytimeUdpListen(TAServerSocket* Sender);
  void OnDaytimeUdpDatagram(TAServerSocket* Sender, TAServerDatagramSocket* Client);
  void OnServerError(const std::string& Service, TAServerClientSocket* Client,
                     const std::string& ErrorText);

  // Most Time and Daytime connections served at once, and the idle seconds after which
  // one is closed.
  static constexpr int MaxTcpClients = 64;
  static constexpr int TcpIdleSeconds = 10;

 private:
  TKelvaneServerHost& host_;
  TKelvaneResultQueue results_;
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
// "this network" address, nor from port 0; with LoopPorts also not from the ports of the
// time and echo services.
bool MayAnswer(const sockaddr_in& Sender, bool LoopPorts);
