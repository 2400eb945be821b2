/*
 * Answers SNTP, Time and Daytime requests on five server sockets whose handlers the constructor
 * binds, and builds the SNTP packet that both replies and broadcasts use. Each request handler
 * reads the settings and clock status from the host at that moment, checks the sender with
 * MayAnswer, writes the answer and logs it through the host. SNTP broadcasts from other servers,
 * when the settings take them, go instead into a TKelvaneResultQueue. Its own thread hands them to
 * the host's HandleMulticastTime in arrival order. DeactivateServers closes the sockets before it
 * stops that queue, and the destructor relies on it.
 */
#include "service/TimeServers.h"

#include <arpa/inet.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"

namespace {

// The short month names the Daytime answers carry.
constexpr std::array<const char*, 12> kMonthNames{"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                  "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// The Time protocol also counts seconds from 1900, so TimeAnswer adds this to Unix seconds.
constexpr int64_t kNtpToUnixSeconds = 2'208'988'800LL;  // 1900-01-01 to 1970-01-01

// Requests of echo, daytime, chargen, time and NTP services: answering them could start an
// endless exchange between two servers.
constexpr std::array<int, 5> kLoopPorts{7, 13, 19, 37, 123};

// Fixed header fields of every reply and broadcast; poll and precision are signed powers of two in
// seconds, so 0xFA reads as -6.
constexpr uint8_t kStratum = 2;
constexpr uint8_t kPoll = 10;           // 1024 s
constexpr uint8_t kPrecision = 0xFA;    // 2^-6 s, 15.625 ms
constexpr double kDriftMsPerS = 0.015;  // 15 ppm: how fast an unsteered clock drifts away

// How exactly a protocol delivered the time of the last synchronization.
double SourceResolutionMs(int protocolIndex) {
  // This is the base of the root dispersion in BuildSntpReply: index 0 (SNTP) counts 1 ms, and
  // every other index counts 1000 ms.
  return protocolIndex == 0 ? 1.0 : 1000.0;  // SNTP in ms; Time, Daytime, NIST in seconds
}

// Writes network byte order regardless of the host's order.
void PutBe32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// The bias values are minutes west of UTC, hence the negation. Example: bias -330 with standard
// bias 0 gives east = 330, so the name is "+0530".
std::string LocalZoneName(int64_t utcMs) {
  platform::TimeZoneInfo z = platform::timeZoneInfoAt(utcMs);
  std::string name = z.daylightInForce ? z.daylightName : z.standardName;
  if (!name.empty()) return name;
  // A zone without an abbreviation: its offset, "+0530".
  int east = -(z.bias + (z.daylightInForce ? z.daylightBias : z.standardBias));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d%02d", east < 0 ? '-' : '+', std::abs(east) / 60,
                std::abs(east) % 60);
  return buf;
}

}  // namespace

void TimeAnswer(int64_t UtcUnixMs, unsigned char* Out) {
  // Rounds toward minus infinity: -1 ms gives -1 s, 1999 ms gives 1 s. The cast keeps the low 32
  // bits of the sum.
  int64_t sec = UtcUnixMs >= 0 ? UtcUnixMs / 1000 : -((-UtcUnixMs + 999) / 1000);
  PutBe32(Out, static_cast<uint32_t>(sec + kNtpToUnixSeconds));
}

std::string DaytimeAnswer(int64_t UnixMs, const std::string& Zone) {
  platform::DateTimeParts p = platform::unixMsToParts(UnixMs);
  char buf[64];
  // p.month must be 1 to 12 to index kMonthNames.
  std::snprintf(buf, sizeof buf, "%02d %s %04d %02d:%02d:%02d ", p.day,
                kMonthNames[static_cast<size_t>(p.month - 1)], p.year, p.hour, p.minute, p.second);
  return buf + Zone + "\r\n";
}

std::string FormatLogTime(int64_t UnixMs) {
  platform::DateTimeParts p = platform::unixMsToParts(UnixMs);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                p.minute, p.second);
  return buf;
}

void RefIdFromAddress(const std::string& Addr, unsigned char* Out) {
  std::memset(Out, 0, 4);
  auto number = [](const std::string& part) -> unsigned char {
    // A part longer than 9 characters is taken as 0, so std::stoul never sees a number it cannot
    // hold.
    if (part.empty() || part.size() > 9) return 0;
    for (char c : part)
      if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    return static_cast<unsigned char>(std::stoul(part) & 0xFF);
  };
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    size_t dot = Addr.find('.', start);
    if (dot == std::string::npos) return;  // no "." follows: this and the rest stay 0
    Out[i] = number(Addr.substr(start, dot - start));
    start = dot + 1;
  }
  Out[3] = number(Addr.substr(start));
}

// The SNTP server passes false: it answers only client requests, so its mode check already
// prevents a reply to a reply.
bool MayAnswer(const sockaddr_in& Sender, bool LoopPorts) {
  uint32_t ip = ntohl(Sender.sin_addr.s_addr);
  int port = ntohs(Sender.sin_port);
  if (port == 0) return false;
  if ((ip >> 24) == 0) return false;    // "this network"
  if (ip >= 0xE0000000u) return false;  // multicast, reserved, limited broadcast
  if (LoopPorts)
    for (int p : kLoopPorts)
      if (port == p) return false;
  return true;
}

// ---------------------------------------------------------------------------------------
// TKelvaneResultQueue

TKelvaneResultQueue::TKelvaneResultQueue(std::function<void(const TKelvaneMulticastTime&)> Sink)
    : sink_(std::move(Sink)) {}

TKelvaneResultQueue::~TKelvaneResultQueue() {
  Stop();
}

// Setting stop_ makes Push refuse and tells Run to drain the queue and return. The thread is moved
// out under the lock but joined outside it, because Run needs the lock to finish. stop_ is reset
// afterwards so that a later Push starts a fresh thread.
void TKelvaneResultQueue::Stop() {
  std::thread t;
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
    // Stopped from its own result handling: the thread ends after this result; the next
    // Stop from elsewhere joins it.
    if (thread_.get_id() == std::this_thread::get_id()) return;
    t = std::move(thread_);
  }
  wake_.notify_all();
  if (t.joinable()) t.join();
  std::lock_guard<std::mutex> g(lock_);
  stop_ = false;
}

// Refuses while stopping or once MaxPending (16) results wait. The thread is started lazily, under
// the same lock, so two pushes cannot both start one.
bool TKelvaneResultQueue::Push(TKelvaneMulticastTime Time) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (stop_ || pending_.size() >= MaxPending) return false;
    pending_.push_back(std::move(Time));
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  wake_.notify_one();
  return true;
}

// The item is moved out and the lock dropped before the sink runs. This lets Push enqueue and Stop
// set its flag during a slow result handling. Stop does not cut the drain short: Run returns only
// when stop_ is set and pending_ is empty.
void TKelvaneResultQueue::Run() {
  std::unique_lock<std::mutex> lk(lock_);
  for (;;) {
    wake_.wait(lk, [this] { return stop_ || !pending_.empty(); });
    if (pending_.empty()) return;  // stopping, nothing left
    TKelvaneMulticastTime t = std::move(pending_.front());
    pending_.pop_front();
    lk.unlock();
    if (sink_) sink_(t);
    lk.lock();
  }
}

// ---------------------------------------------------------------------------------------
// TKelvaneTimeServers

TKelvaneTimeServers::TKelvaneTimeServers(TKelvaneServerHost& Host, TKelvaneServerPorts Ports)
    : host_(Host),
      results_([&Host](const TKelvaneMulticastTime& t) { Host.HandleMulticastTime(t); }) {
  BroadcastSocket.SetPort(Ports.Broadcast);
  BroadcastSocket.SetBroadcast(true);

  struct Setup {
    TAServerSocket& server;
    TASocketType type;
    int port;
    const char* service;
  };
  // Time TCP and UDP share one port number, as do the two Daytime servers; the socket types keep
  // them apart.
  for (const Setup& s : {Setup{SntpServer, stDatagram, Ports.Sntp, "SNTP"},
                         Setup{TimeTcpServer, stStream, Ports.Time, "Time TCP"},
                         Setup{TimeUdpServer, stDatagram, Ports.Time, "Time UDP"},
                         Setup{DaytimeTcpServer, stStream, Ports.Daytime, "Daytime TCP"},
                         Setup{DaytimeUdpServer, stDatagram, Ports.Daytime, "Daytime UDP"}}) {
    s.server.SetTimeout(5000);
    s.server.SetType(s.type);
    s.server.SetPort(s.port);
    if (s.type == stStream) {
      s.server.SetMode(rmThreadBlocking);
      s.server.SetMaxClients(MaxTcpClients);
      s.server.SetAutoClose(TcpIdleSeconds);
    }
    std::string service = s.service;
    // OnError is the only handler set per server; the service name is captured so each log line
    // names its server.
    s.server.OnError = [this, service](TAServerSocket*, TASocketError, int, const std::string& text,
                                       TAServerClientSocket* client) {
      OnServerError(service, client, text);
    };
  }
  using namespace std::placeholders;
  SntpServer.OnListen = [this](TAServerSocket* s) { OnSntpListen(s); };
  SntpServer.OnDatagram = [this](TAServerSocket* s, TAServerDatagramSocket* c) {
    OnSntpDatagram(s, c);
  };
  TimeTcpServer.OnListen = [this](TAServerSocket* s) { OnTimeTcpListen(s); };
  TimeTcpServer.OnClientConnect = [this](TAServerSocket* s, TAServerClientSocket* c) {
    OnTimeTcpConnect(s, c);
  };
  TimeUdpServer.OnListen = [this](TAServerSocket* s) { OnTimeUdpListen(s); };
  TimeUdpServer.OnDatagram = [this](TAServerSocket* s, TAServerDatagramSocket* c) {
    OnTimeUdpDatagram(s, c);
  };
  DaytimeTcpServer.OnListen = [this](TAServerSocket* s) { OnDaytimeTcpListen(s); };
  DaytimeTcpServer.OnClientConnect = [this](TAServerSocket* s, TAServerClientSocket* c) {
    OnDaytimeTcpConnect(s, c);
  };
  DaytimeUdpServer.OnListen = [this](TAServerSocket* s) { OnDaytimeUdpListen(s); };
  DaytimeUdpServer.OnDatagram = [this](TAServerSocket* s, TAServerDatagramSocket* c) {
    OnDaytimeUdpDatagram(s, c);
  };
}

TKelvaneTimeServers::~TKelvaneTimeServers() {
  DeactivateServers();
}

void TKelvaneTimeServers::SetServers(const TKelvaneServerSettings& Settings) {
  SntpServer.SetActive(Settings.ServerSntp);
  TimeTcpServer.SetActive(Settings.ServerTimeTcp);
  TimeUdpServer.SetActive(Settings.ServerTimeUdp);
  DaytimeTcpServer.SetActive(Settings.ServerDaytimeTcp);
  DaytimeUdpServer.SetActive(Settings.ServerDaytimeUdp);
}

// The sockets close first, so no datagram can Push after Stop has reset stop_ and restart the
// queue's thread.
void TKelvaneTimeServers::DeactivateServers() {
  for (TAServerSocket* s :
       {&SntpServer, &TimeTcpServer, &TimeUdpServer, &DaytimeTcpServer, &DaytimeUdpServer})
    s->SetActive(false);
  results_.Stop();
}

bool TKelvaneTimeServers::AnyServerActive() const {
  return SntpServer.Active() || TimeTcpServer.Active() || TimeUdpServer.Active() ||
         DaytimeTcpServer.Active() || DaytimeUdpServer.Active();
}

// In a reply, the request's transmit timestamp is copied to the originate field before the
// transmit field is overwritten at the end. Moving the last line up would break the client's
// matching and round-trip computation.
void TKelvaneTimeServers::BuildSntpReply(unsigned char* Packet, bool Broadcast,
                                         int64_t ReceiveUnixUs) {
  const TKelvaneServerClock clock = host_.ServerClock();
  if (Broadcast)
    TASntpData::EncodeTimestampMs(Packet, TASntpData::OfsOrigTime, platform::nowUtcMs());
  else
    std::memcpy(Packet + TASntpData::OfsOrigTime, Packet + TASntpData::OfsTransTime, 8);
  // Leap indicator "alarm" while the clock is not synchronized; version 3.
  Packet[0] = TASntpData::HeaderByte(clock.Sync ? liNoWarning : liAlarm, 3,
                                     Broadcast ? smBroadcast : smServer);
  Packet[1] = kStratum;
  Packet[2] = kPoll;
  Packet[3] = kPrecision;
  // Root delay and dispersion tell a client how far to trust us: the round trip of our own
  // last synchronization, and how exact that was plus how far the clock may have drifted
  // since. A client drops a server whose sum grows too large.
  double delayMs = clock.RoundTripMs > 0 ? static_cast<double>(clock.RoundTripMs) : 0.0;
  // Clamped at 0 so that a clock behind its last sync adds no negative drift.
  int64_t since = ReceiveUnixUs / 1000 - platform::dateTimeToUnixMs(clock.DateTime);
  // Example: last SNTP sync 600 s ago gives 1 + 0.015 × 600 = 10 ms; the same age after a Time
  // sync gives 1009 ms. A clock never synchronized reports 1e12 ms, which no client accepts.
  double dispMs = clock.DateTime == 0
                      ? 1e12
                      : SourceResolutionMs(clock.Mode) +
                            kDriftMsPerS * static_cast<double>(since > 0 ? since : 0) / 1000.0;
  PutBe32(Packet + TASntpData::OfsRootDelay, TASntpData::MsToFixed16(delayMs));
  PutBe32(Packet + TASntpData::OfsRootDisp, TASntpData::MsToFixed16(dispMs));
  RefIdFromAddress(clock.Addr, Packet + TASntpData::OfsRefId);
  TASntpData::EncodeTimestamp(Packet, TASntpData::OfsRefTime, clock.DateTime);
  TASntpData::EncodeTimestampUs(Packet, TASntpData::OfsRecvTime, ReceiveUnixUs);
  // Taken last, as close to the send as possible.
  TASntpData::EncodeTimestampUs(Packet, TASntpData::OfsTransTime, platform::nowUtcUs());
}

// One moment t serves as the packet's receive timestamp and as the logged time. Only a send of
// more than 0 bytes counts as success; a failure is logged at level 1 with its error code.
void TKelvaneTimeServers::SendBroadcast() {
  static const std::string kTarget = "255.255.255.255";
  const int64_t t = platform::nowUtcUs();
  unsigned char packet[TASntpData::PacketSize] = {};
  BuildSntpReply(packet, true, t);
  if (BroadcastSocket.SendBuf(reinterpret_cast<const char*>(packet), sizeof packet) > 0) {
    if (host_.LogWanted(4, "s")) {
      TASntpData data;
      data.Decode(packet);
      host_.DumpSntp(4, "SNTP", kTarget, "<--", data, "s");
      host_.LogServer(4, "SNTP", kTarget, "<--",
                      "Sent time: " + FormatLogTime(t / 1000) + " UTC to multicast address");
    }
  } else {
    host_.LogServer(
        1, "SNTP", kTarget, "ERR",
        "[" + std::to_string(BroadcastSocket.LastError()) + "] " + BroadcastSocket.LastErrorText());
  }
}

void TKelvaneTimeServers::OnSntpDatagram(TAServerSocket*, TAServerDatagramSocket* Client) {
  if (!Client) return;
  // Room for a request with extension fields or a key; only the first 48 bytes count.
  unsigned char packet[1024] = {};
  int n = Client->ReceiveBuf(reinterpret_cast<char*>(packet), sizeof packet);
  if (n < 0 || !MayAnswer(Client->RemoteEndpoint(), false)) return;
  const int mode = packet[0] & 7;

  // When ClientMulticast is off, a server or broadcast packet falls through to the mode check
  // below and is dropped.
  if ((mode == smServer || mode == smBroadcast) && host_.ServerSettings().ClientMulticast) {
    // Time for this computer only from a broadcast that the client's own rule takes; a
    // server packet nobody asked for, or an unsynchronized one, is dropped unanswered.
    if (!TATimeClient::SntpAcceptable(packet, n, smBroadcast)) return;
    const std::string sender = Client->RemoteAddress();
    TKelvaneMulticastTime t;
    t.ReceivedMono = platform::monotonicMs();  // the queue may hold it a while
    t.Data.Decode(packet);
    t.DateTime = t.Data.DateTime();
    t.HostAddr = sender;
    host_.LogClient(2, "SNTP", sender, "-->", "Multicast packet received");
    host_.DumpSntp(4, "SNTP", sender, "-->", t.Data, "c");
    host_.LogClient(2, "SNTP", sender, "-->",
                    "Received time: " + FormatLogTime(t.Data.DateTimeMs()) + " UTC");
    // A full queue drops the result silently.
    results_.Push(std::move(t));
    return;
  }
  // Only client requests are answered, and never with more bytes than they had.
  if (mode != smClient || n < TASntpData::PacketSize) return;
  // The receive time is taken before building the reply, since the reply's transmit time is set
  // later.
  int64_t received = platform::nowUtcUs();
  // The reply is built in the request's own buffer; only the first 48 bytes are sent back,
  // whatever the request held after them.
  BuildSntpReply(packet, false, received);
  Client->SendBuf(reinterpret_cast<const char*>(packet), TASntpData::PacketSize);
  const bool dump = host_.LogWanted(4, "s"), line = host_.LogWanted(2, "s");
  if (!dump && !line) return;  // the busy path: nothing to write, nothing to format
  const std::string sender = Client->RemoteAddress();
  if (dump) {
    TASntpData data;
    data.Decode(packet);
    host_.DumpSntp(4, "SNTP", sender, "<--", data, "s");
  }
  if (line)
    host_.LogServer(2, "SNTP", sender, "<--",
                    "Sent time: " + FormatLogTime(received / 1000) + " UTC");
}

namespace {

// The common course of a Time or Daytime request: log it, answer it, log the answer.
struct Answer {
  // The answer's bytes as sent.
  std::string bytes;
  std::string detail;  // the level-4 line
  int64_t shown;       // the time of the level-2 line
};

// detail shows the four answer bytes read least significant first. For example, the bytes 00 00 00
// 01 log as 16777216.
Answer TimeOf(int64_t utcMs) {
  unsigned char b[4];
  TimeAnswer(utcMs, b);
  uint32_t lsbFirst = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  return {std::string(reinterpret_cast<char*>(b), 4), std::to_string(lsbFirst), utcMs};
}

// The zone name is looked up at the UTC moment, while the text is formatted from the shifted time.
// For an answer in UTC, detail and shown equal the answer and the UTC time.
Answer DaytimeOf(bool local) {
  int64_t utc = platform::nowUtcMs();
  int64_t shown = local ? platform::utcToLocalMs(utc) : utc;
  std::string text = DaytimeAnswer(shown, local ? LocalZoneName(utc) : "UTC");
  return {text, text, shown};
}

}  // namespace

// The connection itself is the request: nothing is read. The address is copied before Close,
// because Client may not be touched after it.
void TKelvaneTimeServers::OnTimeTcpConnect(TAServerSocket*, TAServerClientSocket* Client) {
  if (!Client) return;
  const std::string a = Client->RemoteAddress();
  host_.LogServer(2, "Time TCP", a, "-->", "Time TCP Client request");
  Answer ans = TimeOf(platform::nowUtcMs());
  Client->SendBuf(ans.bytes.data(), static_cast<int>(ans.bytes.size()));
  Client->Close();  // Client is gone from here on
  host_.LogServer(4, "Time TCP", a, "<--", ans.detail);
  host_.LogServer(2, "Time TCP", a, "<--", "Sent time: " + FormatLogTime(ans.shown) + " UTC");
}

void TKelvaneTimeServers::OnDaytimeTcpConnect(TAServerSocket*, TAServerClientSocket* Client) {
  if (!Client) return;
  const std::string a = Client->RemoteAddress();
  host_.LogServer(2, "Daytime TCP", a, "-->", "Daytime TCP Client request");
  Answer ans = DaytimeOf(host_.ServerSettings().ServerDaytimeLcl);
  Client->SendText(ans.bytes);
  Client->Close();
  host_.LogServer(4, "Daytime TCP", a, "<--", ans.detail);
  host_.LogServer(2, "Daytime TCP", a, "<--", "Sent time: " + FormatLogTime(ans.shown) + " UTC");
}

// The datagram's content is ignored. It is received only to take it off the socket, then answered
// to its sender unless MayAnswer refuses, here also for the loop ports.
void TKelvaneTimeServers::OnTimeUdpDatagram(TAServerSocket*, TAServerDatagramSocket* Client) {
  if (!Client) return;
  char request[100];
  if (Client->ReceiveBuf(request, sizeof request) < 0) return;
  if (!MayAnswer(Client->RemoteEndpoint(), true)) return;
  const std::string a = Client->RemoteAddress();
  host_.LogServer(2, "Time UDP", a, "-->", "Time UDP Client request");
  Answer ans = TimeOf(platform::nowUtcMs());
  Client->SendBuf(ans.bytes.data(), static_cast<int>(ans.bytes.size()));
  host_.LogServer(4, "Time UDP", a, "<--", ans.detail);
  host_.LogServer(2, "Time UDP", a, "<--", "Sent time: " + FormatLogTime(ans.shown) + " UTC");
}

// Same course as the Time UDP handler, with the text answer of DaytimeOf.
void TKelvaneTimeServers::OnDaytimeUdpDatagram(TAServerSocket*, TAServerDatagramSocket* Client) {
  if (!Client) return;
  char request[100];
  if (Client->ReceiveBuf(request, sizeof request) < 0) return;
  if (!MayAnswer(Client->RemoteEndpoint(), true)) return;
  const std::string a = Client->RemoteAddress();
  host_.LogServer(2, "Daytime UDP", a, "-->", "Daytime UDP Client request");
  Answer ans = DaytimeOf(host_.ServerSettings().ServerDaytimeLcl);
  Client->SendBuf(ans.bytes.data(), static_cast<int>(ans.bytes.size()));
  host_.LogServer(4, "Daytime UDP", a, "<--", ans.detail);
  host_.LogServer(2, "Daytime UDP", a, "<--", "Sent time: " + FormatLogTime(ans.shown) + " UTC");
}

// Logged at level 1 with the port the socket actually listens on.
void TKelvaneTimeServers::OnSntpListen(TAServerSocket* Sender) {
  host_.LogServer(1, "SNTP", "SERVER", "***",
                  "Listening to RFC2030 SNTP requests on port " + std::to_string(Sender->Port()));
}

void TKelvaneTimeServers::OnTimeTcpListen(TAServerSocket* Sender) {
  host_.LogServer(
      1, "Time TCP", "SERVER", "***",
      "Listening to RFC868 Time TCP requests on port " + std::to_string(Sender->Port()));
}

void TKelvaneTimeServers::OnTimeUdpListen(TAServerSocket* Sender) {
  host_.LogServer(
      1, "Time UDP", "SERVER", "***",
      "Listening to RFC868 Time UDP requests on port " + std::to_string(Sender->Port()));
}

void TKelvaneTimeServers::OnDaytimeTcpListen(TAServerSocket* Sender) {
  host_.LogServer(
      1, "Daytime TCP", "SERVER", "***",
      "Listening to RFC867 Daytime TCP requests on port " + std::to_string(Sender->Port()));
}

void TKelvaneTimeServers::OnDaytimeUdpListen(TAServerSocket* Sender) {
  host_.LogServer(
      1, "Daytime UDP", "SERVER", "***",
      "Listening to RFC867 Daytime UDP requests on port " + std::to_string(Sender->Port()));
}

void TKelvaneTimeServers::OnServerError(const std::string& Service, TAServerClientSocket* Client,
                                        const std::string& ErrorText) {
  // Errors of a server's own socket carry no connection: the host column stays empty.
  host_.LogServer(1, Service, Client ? Client->RemoteAddress() : "", "ERR", ErrorText);
}
