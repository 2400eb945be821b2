#pragma once
// The time client: asks one time server for the time by one of the time protocols (Time,
// RFC 868, over TCP or UDP; Daytime, RFC 867, over TCP or UDP; the NIST daytime format; SNTP,
// RFC 4330, to one server or to the local broadcast address), decodes the answer into UTC and
// can set the clock from it; or it listens on UDP port 123 for SNTP broadcast and multicast
// packets. It talks to the network through plain POSIX sockets, blocking the calling thread
// for at most 10 seconds per wait.
//
// The SNTP packet itself (TASntpData) has a header of its own, ASntpData.h, and so have the
// thread that runs the periodic queries and the listening, ATimeQueryWorker.h, the readers of
// the Time, Daytime and NIST answers, ATextTimeDecoder.h, and the SOCKS5 client that proxied
// queries go through, ASocks5Client.h.
//
// Failures: a query that fails sets ErrorStatus and LastErrorText and fires OnError; nothing
// is thrown to the caller.
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "components/time/ASntpData.h"
#include "components/time/ATextTimeDecoder.h"
#include "components/time/ATimeGate.h"
#include "components/time/ATimeQueryWorker.h"
#include "platform/core/datetime.h"

namespace kv::timeclient {
class Fd;
}
class TASocks5Client;
class TATimeAnswer;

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

// A reply that a query passed over while it waited on for a good answer.
struct TATimePassedOver {
  // Its sender; through the proxy, the one the relay's header names (only the proxy vouches
  // for it), or the relay itself when the header names none.
  std::string From;
  std::string Relay;  // through the proxy: the relay that passed it on; else empty
  TATimeRefusal Why = trMalformed;
  std::string Reason;  // the reader's own words for a Time, Daytime or NIST answer, if any
};

class TATimeClient {
 public:
  using TDateTime = platform::TDateTime;
  using TNotifyEvent = std::function<void(TATimeClient* Sender)>;

  // Longest wait for a connection or an answer, milliseconds.
  static constexpr int AnswerTimeoutMs = 10000;
  // The group that SNTP multicast servers send to (RFC 4330).
  static constexpr const char* MulticastGroup = "224.0.1.1";
  // What keeps the group's broadcasts out (Error: the errno of the join) while those to
  // 255.255.255.255 still come: the same words wherever a socket joins it.
  static std::string GroupJoinFailureText(int Error);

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
  // A datagram the query passed over while it waits on for a good answer (a reply that does
  // not match the request; a Time or Daytime answer that is refused; for anycast, any refused
  // answer): who sent it and why. Protocol() is the query's.
  std::function<void(TATimeClient* Sender, const TATimePassedOver& What)> OnPassedOver;
  // The listening socket could not join the group and hears broadcasts to 255.255.255.255
  // only (GroupJoinFailureText); no error: the listener runs.
  std::function<void(TATimeClient* Sender, const std::string& Text)> OnListenProblem;
  // Tells a broadcast this computer sent by its transmit time; the listener drops such a
  // packet without a word. Set before Active.
  TATimeGate::TOwnBroadcast IsOwnBroadcast;

  // ---- results read after a query
  std::string ServerAddress() const;  // dotted address asked or answering
  std::string ReceivedText() const;   // last Daytime or NIST answer as received
  uint32_t RawTime() const;           // last Time answer, seconds since 1900
  int32_t TimeDiff() const;           // ms between local clock and the answer (saturated)
  int LastError() const;              // errno (or resolver code) of the last failure
  TASntpData SntpData() const;        // last SNTP request and answer
  uint16_t ProxyRelayPort() const;
  // The time server's dotted address: ServerAddress, except through a proxy, where that
  // names the proxy. Then the server asked when it was given as an address, never an
  // address the proxy reports; empty when only the proxy knows it.
  std::string TimeServerAddress() const;
  // Monotonic ms (platform::clockMonotonicMs) at which the accepted answer arrived, as far as
  // it stands for a moment: a datagram as a whole, a TCP answer by its first byte, a NIST line
  // by its on-time mark. UtcTime is the server's time at that instant. Worked out as the
  // answer was read, so a step of the system clock before it was accepted moves nothing.
  int64_t AnsweredAtMono() const;
  // The server's time when the accepted answer arrived (Unix ms UTC), as well as the answer
  // can tell it. A Time or Daytime server names the second that has begun, anywhere in it:
  // the middle of that second is half a second closer on average than its start. A NIST
  // line is sent to arrive at the second it names, and SNTP carries milliseconds: their
  // time as decoded. UtcTime itself stays the time the answer names.
  int64_t AnswerUtcMs() const;
  // What a Time or Daytime answer's second adds to the time it names.
  static constexpr int64_t WholeSecondMiddleMs = 500;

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
  // Minutes east of UTC of a zone abbreviation (any letter case), -1 when unknown
  // (TATextTimeDecoder::FindTimeZone).
  static int FindTimeZone(const std::string& abbreviation);
  // Why the last datagram or answer was not taken (ATimeGate.h), trNone when it was.
  TATimeRefusal LastRefusal() const;

  // "yyyy-mm-dd hh:nn:ss,zzz"
  static std::string FormatDateTimeString(TDateTime value);

 private:
  bool RunQuery();
  // Waits for fd as PollUntil does, ending the query when it is aborted.
  bool Await(int fd, short events, int64_t deadlineMs);
  bool QueryTcp(const std::vector<in_addr>& addresses, uint16_t port);
  bool QueryUdp(const sockaddr_in& remote, bool anycast);
  bool QueryThroughProxy(const std::string& target, uint16_t port);
  bool ReadTcpAnswer(int fd);
  // Waits until deadlineMs (monotonic) for one datagram on fd; its whole length (more than
  // size when it was cut to fit buf), with the sender and the arrival time (Unix
  // microseconds, and the monotonic ms it stands for). -1 once the failure is reported; -2
  // for the time-out when quietTimeout asks the caller to report it.
  int ReceiveDatagram(int fd, unsigned char* buf, size_t size, sockaddr_in& from,
                      int64_t& arrivalUs, int64_t& arrivalMonoMs, int64_t deadlineMs,
                      bool quietTimeout = false);
  // The wait for the answer of a UDP query on sock (through the proxy: its relay, with the
  // control connection that holds the association and the client that reads the relay's
  // headers), its decoding, and the end of the query.
  bool AwaitUdpAnswer(kv::timeclient::Fd& sock, kv::timeclient::Fd* control,
                      const TASocks5Client* relay, const sockaddr_in& remote, bool anycast);
  // Tells OnPassedOver of a datagram the query passed over: its sender (through the proxy,
  // as the relay's header names it), why, and for a text its reader's reason.
  void PassOver(const sockaddr_in& from, const TASocks5Client* relay, const unsigned char* datagram,
                int length, TATimeRefusal why, const std::string& reason);
  // A Time, Daytime or NIST answer as its reader found it, through the gate; timeCount: a
  // Time answer's count; arrivalMonoMs: when the byte it stands for arrived (monotonic ms),
  // 0 when that is now.
  void AcceptText(const TATextTime& read, int64_t timeCount = -1, int64_t arrivalMonoMs = 0);
  // The one reading of a Time, Daytime or NIST answer on every transport, direct or through
  // the proxy (TATimeAnswer): a text becomes ReceivedText. stream: read from a connection,
  // where a text must show its own end; a datagram is whole as it came. timeCount: a Time
  // answer's count, else -1.
  TATextTime ReadWholeAnswer(TATimeProtocol protocol, const TATimeAnswer& answer, bool stream,
                             int64_t& timeCount);
  bool ResolveTarget(const std::string& target, std::vector<in_addr>& addresses);
  bool Complete();
  bool Fail(TAErrorStatus status, int code, const std::string& text = "");
  void Fire(const TNotifyEvent& event);
  // arrivalMonoMs: when the answer arrived (monotonic ms, worked out when it was read, so a
  // step of the system clock since moves nothing), 0 when that is now.
  void Accept(int64_t utcMs, int32_t timeDiff, int serverZone, int64_t arrivalMonoMs = 0);
  // Records why an answer was not taken; returns false for the caller.
  bool Refuse(TATimeRefusal why);
  void ApplyClock();
  void ResetError();
  // The text of an answer that was not accepted: the kiss code when the server sent one.
  std::string RefusedText() const;
  void RecordUnexpected(const std::string& text);
  // arrivalUs: the arrival on this process's clock (Unix us), for the offset; arrivalMonoMs:
  // the same moment on the monotonic clock, 0 when that is now.
  void DecodeSntp(const unsigned char* data, int length, bool listening, int64_t arrivalUs,
                  int64_t arrivalMonoMs);
  // DecodeSntp without the acceptance: the time (Unix ms) and the offset of an answer that
  // passes the rules, nothing for one to refuse. The round trip of a reply is taken from the
  // monotonic clock when the system clock was stepped while the request was out.
  std::optional<std::pair<int64_t, int32_t>> ReadSntp(const unsigned char* data, int length,
                                                      bool listening, int64_t arrivalUs,
                                                      int64_t arrivalMonoMs);
  void ReadDatagram(int fd);

  mutable std::mutex mu_;      // guards the properties and results below
  bool proxied_ = false;       // the last query went through the proxy
  std::string proxiedServer_;  // its time server's address, as far as known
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
  std::string kissCode_;    // of the last refused answer with stratum 0, until the next query
  std::string textReason_;  // why the last Time, Daytime or NIST answer named no time
  TATimeRefusal refusal_ = trNone;
  uint32_t rawTime_ = 0;
  int32_t timeDiff_ = 0;
  int lastError_ = 0;
  TASntpData sntpData_;
  uint16_t proxyRelayPort_ = 0;
  int64_t acceptedAtMono_ = 0;  // monotonic ms at which the last accepted answer arrived

  int cancelFd_ = -1;  // readable once aborted
  std::atomic<bool> aborted_{false};

  std::recursive_mutex activeMu_;  // serializes SetActive (also from the events it fires)
  TATimeQueryWorker worker_;       // started and stopped under activeMu_
};
