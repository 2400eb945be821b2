#pragma once
// The time client: asks one time server for the time by one of the time protocols (Time,
// RFC 868, over TCP or UDP; Daytime, RFC 867, over TCP or UDP; the NIST daytime format; SNTP,
// RFC 4330, to one server or to the local broadcast address), decodes the answer into UTC and
// can set the clock from it; or it listens on UDP port 123 for SNTP broadcast and multicast
// packets. It talks to the network through plain POSIX sockets, blocking the calling thread
// for at most 10 seconds per wait.
//
// TASntpData is one SNTP packet: it decodes server and broadcast packets, writes the client
// request, and offers the timestamp encoding that the time servers use to build replies.
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/datetime.h"

// ---------------------------------------------------------------------------------------------
// SNTP packet

enum TASntpLeapIndicator : uint8_t { liNoWarning, liLastMinute61, liLastMinute59, liAlarm };
enum TASntpMode : uint8_t { smUnknown, smSymActive, smSymPassive, smClient, smServer, smBroadcast };
enum TASntpStratum : uint8_t { ssUnspecified, ssPrimary, ssSecondary, ssUnknown };

class TASntpData {
 public:
  using TDateTime = platform::TDateTime;

  // Layout of the 48-byte packet (multi-byte fields big-endian).
  static constexpr int PacketSize = 48;
  static constexpr int OfsHeader = 0;  // leap (bits 7-6), version (5-3), mode (2-0)
  static constexpr int OfsStratum = 1;
  static constexpr int OfsPoll = 2;
  static constexpr int OfsPrecision = 3;
  static constexpr int OfsRootDelay = 4;  // 16.16 fixed point seconds
  static constexpr int OfsRootDisp = 8;   // 16.16 fixed point seconds
  static constexpr int OfsRefId = 12;
  static constexpr int OfsRefTime = 16;
  static constexpr int OfsOrigTime = 24;
  static constexpr int OfsRecvTime = 32;
  static constexpr int OfsTransTime = 40;

  TASntpData() = default;

  // Writes a client request into `packet` (48 bytes, bytes 4-39 zeroed by the caller): header
  // 0x1B (version 3, client), transmit timestamp = now; InitTimeStamp records that time.
  void BuildRequest(unsigned char* packet);
  // Decodes a server (mode 4) or broadcast (mode 5) packet of 48 bytes, taking the current
  // UTC time as its arrival (DestTimeStamp). False for any other mode; then only the leap
  // indicator, version, mode and arrival time change. Offset and delay are worked out to the
  // microsecond and given in whole milliseconds, rounded.
  bool Decode(const unsigned char* packet);
  // The same with the arrival time given, in Unix milliseconds or microseconds.
  bool Decode(const unsigned char* packet, int64_t destUnixMs);
  bool DecodeAtUs(const unsigned char* packet, int64_t destUnixUs);

  // Timestamp at `offset`, UTC. Seconds with the top bit clear belong to the era after
  // 2036-02-07 (RFC 4330); an all-zero timestamp means "not set" and decodes as 0.
  static TDateTime DecodeTimestamp(const unsigned char* packet, int offset,
                                   bool withFraction = true);
  static int64_t DecodeTimestampMs(const unsigned char* packet, int offset,
                                   bool withFraction = true);                 // Unix milliseconds
  static int64_t DecodeTimestampUs(const unsigned char* packet, int offset);  // Unix us
  // Writes a UTC time as a timestamp with millisecond resolution; times before 1900 (the
  // never-set TDateTime 0 among them) are written as 0.
  static void EncodeTimestamp(unsigned char* packet, int offset, TDateTime utc);
  static void EncodeTimestampMs(unsigned char* packet, int offset, int64_t unixMs);
  static void EncodeTimestampUs(unsigned char* packet, int offset, int64_t unixUs);
  // The current UTC time (real or simulated clock) to the microsecond, for timestamps that
  // are to be compared with a server's.
  static int64_t NowUtcUs();
  // Byte 0 of a packet.
  static uint8_t HeaderByte(TASntpLeapIndicator leap, int version, TASntpMode mode);
  // 16.16 fixed point seconds from milliseconds (root delay, root dispersion), truncated.
  static uint32_t MsToFixed16(double ms);

  // Local time <-> UTC by the zone's current bias (GetTimeZoneInformation's rule).
  static TDateTime LocalToUtc(TDateTime local);
  static TDateTime UtcToLocal(TDateTime utc);

  TASntpLeapIndicator LeapIndicator() const { return leap_; }
  int Version() const { return version_; }
  TASntpMode Mode() const { return mode_; }
  TASntpStratum Stratum() const { return stratum_; }
  uint32_t PollInterval() const { return pollInterval_; }  // seconds
  double Precision() const { return precision_; }          // milliseconds
  double RootDelay() const { return rootDelay_; }          // milliseconds
  double RootDisp() const { return rootDisp_; }            // milliseconds
  const std::string& RefID() const { return refId_; }
  TDateTime InitTimeStamp() const { return initTime_; }
  TDateTime RefTimeStamp() const { return refTime_; }
  TDateTime OrigTimeStamp() const { return origTime_; }           // T1
  TDateTime RecTimeStamp() const { return recTime_; }             // T2
  TDateTime TransTimeStamp() const { return transTime_; }         // T3
  TDateTime DestTimeStamp() const { return destTime_; }           // T4
  TDateTime DateTime() const { return dateTime_; }                // server time at T4
  int64_t RoundTripDelay() const { return roundTripDelay_; }      // milliseconds
  int64_t LocalClockOffset() const { return localClockOffset_; }  // ms, + = local clock behind

  // The same instants in Unix milliseconds (rounded), offset and delay also in microseconds.
  int64_t InitTimeStampMs() const { return initMs_; }
  int64_t DestTimeStampMs() const { return destMs_; }
  int64_t DateTimeMs() const { return dateTimeMs_; }
  int64_t LocalClockOffsetUs() const { return localClockOffsetUs_; }
  int64_t RoundTripDelayUs() const { return roundTripDelayUs_; }
  // Raw transmit timestamp of the last request; a reply must echo it as its originate.
  const unsigned char* RequestTransmit() const { return sentTransmit_; }

 private:
  TASntpLeapIndicator leap_ = liNoWarning;
  int version_ = 0;
  TASntpMode mode_ = smUnknown;
  TASntpStratum stratum_ = ssUnspecified;
  uint32_t pollInterval_ = 0;
  double precision_ = 0, rootDelay_ = 0, rootDisp_ = 0;
  std::string refId_;
  TDateTime initTime_ = 0, refTime_ = 0, origTime_ = 0, recTime_ = 0, transTime_ = 0, destTime_ = 0,
            dateTime_ = 0;
  int64_t roundTripDelay_ = 0, localClockOffset_ = 0;
  int64_t initMs_ = 0, destMs_ = 0, dateTimeMs_ = 0;
  int64_t localClockOffsetUs_ = 0, roundTripDelayUs_ = 0;
  unsigned char sentTransmit_[8] = {};
};

// ---------------------------------------------------------------------------------------------
// Time client

// How a query is made; the service and the panel map their protocol index onto it.
enum TATimeProtocol : uint8_t {
  tpTimeTcp,        // port 37, TCP
  tpTimeUdp,        // port 37, UDP
  tpDayTimeTcp,     // port 13, TCP
  tpDayTimeUdp,     // port 13, UDP
  tpSntp,           // port 123, UDP
  tpMulticastSntp,  // listening on UDP port 123 (group 224.0.1.1)
  tpAnycastSntp,    // port 123, UDP to 255.255.255.255
  tpNist            // port 13, TCP
};

enum TAErrorStatus : uint8_t {
  esNoError,
  esSocketError,
  esInvalidHost,
  esConnectFailed,
  esTimeout,
  esInvalidFormat,
  esInvalidProxy,
  esProxyTimeout,
  esProxyDenied,
  esProxyLoginFailed
};

class TATimeClient {
 public:
  using TDateTime = platform::TDateTime;
  using TNotifyEvent = std::function<void(TATimeClient* Sender)>;

  // Longest wait for a connection or an answer, milliseconds.
  static constexpr int AnswerTimeoutMs = 10000;
  // The group that SNTP multicast servers send to (RFC 4330).
  static constexpr const char* MulticastGroup = "224.0.1.1";

  TATimeClient();
  ~TATimeClient();
  TATimeClient(const TATimeClient&) = delete;
  TATimeClient& operator=(const TATimeClient&) = delete;

  // ---- properties (getter Name(), setter SetName(v))
  bool Active() const { return active_; }
  // For tpMulticastSntp: listen for SNTP packets on UDP port 123 (on a thread of the
  // component's own, which delivers them in arrival order and fires the events there).
  // For the other protocols: query every Interval milliseconds on that thread.
  void SetActive(bool value);
  bool TimeValid() const;
  int Interval() const;
  void SetInterval(int ms);
  bool ForcePort() const;
  void SetForcePort(bool value);
  int ServerTimeZone() const;  // minutes east of UTC of the last Daytime answer, else 0
  int PresetTimeZone() const;
  void SetPresetTimeZone(int minutesEast);
  TAErrorStatus ErrorStatus() const;
  std::string LastErrorText() const;
  TATimeProtocol Protocol() const;
  void SetProtocol(TATimeProtocol value);
  std::string Address() const;  // dotted address or name; wins over Host when not empty
  void SetAddress(const std::string& value);
  std::string Host() const;
  void SetHost(const std::string& value);
  TDateTime UtcTime() const;
  TDateTime LocalTime() const;
  bool SetTime() const;  // set the clock after each accepted answer
  void SetSetTime(bool value);
  std::string ProxyHost() const;
  void SetProxyHost(const std::string& value);
  int ProxyPort() const;
  void SetProxyPort(int value);
  std::string ProxyLogin() const;
  void SetProxyLogin(const std::string& value);
  std::string ProxyPassword() const;
  void SetProxyPassword(const std::string& value);
  std::string LocalIp() const;  // dotted local address for UDP queries and listening
  void SetLocalIp(const std::string& value);

  // ---- events: fire on the thread that runs the query (the listening thread while Active)
  TNotifyEvent OnTime;        // an answer was accepted (before the clock is set)
  TNotifyEvent OnError;       // an operation failed; the error properties are already set
  TNotifyEvent OnConnect;     // the request is out and the wait begins
  TNotifyEvent OnDisconnect;  // the answer was received and the socket closed

  // ---- results read after a query
  std::string ServerAddress() const;  // dotted address asked or answering
  std::string ReceivedText() const;   // last Daytime or NIST answer as received
  uint32_t RawTime() const;           // last Time answer, seconds since 1900
  int32_t TimeDiff() const;           // ms between local clock and the answer (saturated)
  int LastError() const;              // errno (or resolver code) of the last failure
  TASntpData SntpData() const;        // last SNTP request and answer
  uint16_t ProxyRelayPort() const;

  // ---- operations
  // One query with the current properties; true when an answer was accepted.
  bool GetTime();
  // Ends the query in progress at once, from any thread, and every later one: for an owner
  // that is going away (the service stopping). Such a query fails with esTimeout and "The
  // query was cancelled".
  void Abort();
  // One tick of the activity: a periodic query, or one waiting datagram while listening.
  void OnTimer();
  // Records a failure from errno (no event).
  void SetError(TAErrorStatus status);
  // True when `socket` has something to read (data, end of stream or a pending error)
  // within `timeoutMs`.
  static bool WaitForSocket(int socket, int timeoutMs);

  // Decoders; each fills the results and fires OnTime when it accepts the answer.
  void CalcSntp(const unsigned char* data, int length);
  void CalcTime(const unsigned char* data, int length);
  void CalcTime(uint32_t number);
  void CalcDayTime(const unsigned char* data, int length);
  void CalcDayTime(const std::string& text);
  void CalcNist(const unsigned char* data, int length);
  void CalcNist(const std::string& text);
  // Minutes east of UTC of a zone abbreviation (any letter case), -1 when unknown.
  static int FindTimeZone(const std::string& abbreviation);
  // Whether an SNTP packet may set a clock: exactly 48 bytes of the mode expected (smServer
  // for an answer, smBroadcast for a broadcast), version 1 to 4, from a server that is
  // synchronized (leap indicator not 3, stratum 1 to 15) and says what time it sent. An
  // answer must also echo our request, which the query checks. Every path that takes time
  // from a packet (queries, listening, the SNTP server's broadcasts) applies this one rule.
  static bool SntpAcceptable(const unsigned char* data, int length, TASntpMode mode);
  // The earliest year a Time answer may name: the year this program was built. Earlier
  // counts, and the counts 0 and 0xFFFFFFFF, are refused.
  static int EarliestYear();

  // "yyyy-mm-dd hh:nn:ss,zzz"
  static std::string FormatDateTimeString(TDateTime value);

  // SOCKS5 (RFC 1928) through ProxyHost:ProxyPort, with user name and password (RFC 1929)
  // when ProxyLogin is set. Opens the control connection and asks for a CONNECT (udp false)
  // or a UDP ASSOCIATE (udp true) for host and port. Returns the connected socket (CONNECT)
  // or the one that holds the association open (UDP ASSOCIATE), with ServerAddress and
  // ProxyRelayPort holding what the proxy named; -1 with the failure recorded and no event.
  // Every exchange waits at most 10 seconds.
  int OpenSocks5Connection(const std::string& host, int port, bool udp);
  // Sends `length` bytes of `data` for host and port through the proxy's UDP relay
  // (ProxyHost:ProxyRelayPort) from a UDP socket bound to local port `port`, filled into
  // `local`, or to any port when that one is taken. Returns that socket, on which the
  // answer comes; -1 with the failure recorded.
  int SendSocks5UdpData(const std::string& host, int port, const unsigned char* data, int length,
                        sockaddr_in& local);

 private:
  struct Worker;  // the activity thread's own state
  bool RunQuery();
  // Waits for fd as PollUntil does, ending the query when it is aborted.
  bool Await(int fd, short events, int64_t deadlineMs);
  bool QueryTcp(const sockaddr_in& remote);
  bool QueryUdp(const sockaddr_in& remote, bool anycast);
  bool QueryThroughProxy(const std::string& target, uint16_t port);
  bool ReadTcpAnswer(int fd);
  bool DecodeUdpAnswer(const unsigned char* data, int length, int64_t arrivalUs);
  // Records a failure without an event; returns -1 for the SOCKS operations.
  int RecordError(TAErrorStatus status, int code, const std::string& text);
  bool ResolveProxy(sockaddr_in& proxy);
  bool ResolveTarget(const std::string& target, sockaddr_in& remote);
  bool Complete();
  bool Fail(TAErrorStatus status, int code, const std::string& text = "");
  void Fire(const TNotifyEvent& event);
  void Accept(int64_t utcMs, int32_t timeDiff, int serverZone);
  void AcceptTextTime(int64_t utcMs, int serverZone);
  void ApplyClock();
  void ResetError();
  void RecordUnexpected(const std::string& text);
  std::shared_ptr<Worker> CurrentWorker() const;
  void DecodeSntp(const unsigned char* data, int length, bool listening, int64_t arrivalUs);
  bool StartWorker(bool listening);
  void StopWorker();
  void WorkerLoop(std::shared_ptr<Worker> w);
  void ReadDatagram(int fd);

  mutable std::mutex mu_;  // guards the properties and results below
  std::atomic<bool> active_{false};
  std::atomic<bool> busy_{false};
  bool timeValid_ = false;
  int interval_ = 0;
  bool forcePort_ = false;
  int serverTimeZone_ = 0, presetTimeZone_ = 0;
  TAErrorStatus errorStatus_ = esNoError;
  std::string lastErrorText_;
  TATimeProtocol protocol_ = tpTimeTcp;
  std::string address_, host_;
  int64_t utcMs_ = 0;
  TDateTime utcTime_ = 0, localTime_ = 0;
  bool setTime_ = false;
  std::string proxyHost_;
  int proxyPort_ = 0;
  std::string proxyLogin_, proxyPassword_;
  std::string localIp_;
  std::string serverAddress_, receivedText_;
  uint32_t rawTime_ = 0;
  int32_t timeDiff_ = 0;
  int lastError_ = 0;
  TASntpData sntpData_;
  uint16_t proxyRelayPort_ = 0;
  int64_t acceptedAtMono_ = 0;  // monotonic ms at which the last answer was decoded

  int cancelFd_ = -1;  // readable once aborted
  std::atomic<bool> aborted_{false};

  std::shared_ptr<Worker> worker_;  // guarded by mu_
  std::thread workerThread_;        // guarded by activeMu_
  std::recursive_mutex activeMu_;   // serializes SetActive (also from the events it fires)
};
