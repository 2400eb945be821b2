#include "service/servers/TimeServers.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <system_error>

#include "components/time/ATextTimeDecoder.h"
#include "components/time/ATimeClient.h"
#include "platform/clock/clock.h"
#include "platform/core/dottedaddress.h"
#include "platform/core/monthnames.h"
#include "platform/flatindex/flatindex.h"
#include "service/servers/ServerAddress.h"
#include "settings/Protocols.h"

namespace {

using kv::timeclient::kNtpEpochToUnixMs;
using kv::timeclient::PutBe32;

// The names the log gives the servers, as everywhere else.
constexpr const char* kSntp = ProtocolText(piSntp);
constexpr const char* kTimeTcp = ProtocolText(piTimeTcp);
constexpr const char* kTimeUdp = ProtocolText(piTimeUdp);
constexpr const char* kDaytimeTcp = ProtocolText(piDaytimeTcp);
constexpr const char* kDaytimeUdp = ProtocolText(piDaytimeUdp);

// Requests of echo, daytime, chargen, time and NTP services: answering them could start an
// endless exchange between two servers.
constexpr std::array<int, 5> kLoopPorts{7, 13, 19, 37, 123};
// Echo and chargen: no service speaks SNTP from there, and answering a request forged with
// such a source would aim our replies at them. NTP's own port stays answered (servers ask
// each other from 123).
constexpr std::array<int, 2> kEchoPorts{7, 19};

constexpr uint8_t kStratum = 2;
constexpr uint8_t kStratumUnsynchronized = 16;
constexpr uint8_t kPoll = 10;           // 1024 s
constexpr uint8_t kPrecision = 0xFA;    // 2^-6 s, 15.625 ms
constexpr double kDriftMsPerS = 0.015;  // 15 ppm: how fast an unsteered clock drifts away

// How exactly a protocol delivered the time of the last synchronization.
double SourceResolutionMs(int protocolIndex) {
  return protocolIndex == 0 ? 1.0 : 1000.0;  // SNTP in ms; Time, Daytime, NIST in seconds
}

std::string LocalZoneName(int64_t utcMs) {
  platform::TimeZoneInfo z = platform::timeZoneInfoAt(utcMs);
  std::string name = z.daylightInForce ? z.daylightName : z.standardName;
  int east = -z.currentBias();
  // The abbreviation only where a reader gets this very offset back from it (ours does not
  // guess at names that stand for several zones); else the offset, "+0530".
  if (!name.empty() && TATextTimeDecoder::DaytimeZone(name) == east) return name;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d%02d", east < 0 ? '-' : '+', std::abs(east) / 60,
                std::abs(east) % 60);
  return buf;
}

// "Listening to RFC868 Time TCP requests on port 37"
std::string ListenLine(const char* rfc, const char* service, int port) {
  return std::string("Listening to ") + rfc + " " + service + " requests on port " +
         std::to_string(port);
}

}  // namespace

void TimeAnswer(int64_t UtcUnixMs, unsigned char* Out) {
  int64_t sec = UtcUnixMs >= 0 ? UtcUnixMs / 1000 : -((-UtcUnixMs + 999) / 1000);
  PutBe32(Out, static_cast<uint32_t>(sec + kNtpEpochToUnixMs / 1000));
}

std::string DaytimeAnswer(int64_t UnixMs, const std::string& Zone) {
  platform::DateTimeParts p = platform::unixMsToParts(UnixMs);
  // The month in capitals, as Daytime servers have always written it ("10 DEC 2026").
  std::string month(platform::MonthAbbreviation(p.month));
  for (char& c : month) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d %s %04d %02d:%02d:%02d ", p.day, month.c_str(), p.year,
                p.hour, p.minute, p.second);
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

bool MayAnswer(const sockaddr_in& Sender, bool LoopPorts) {
  uint32_t ip = ntohl(Sender.sin_addr.s_addr);
  int port = ntohs(Sender.sin_port);
  if (port == 0) return false;
  if ((ip >> 24) == 0) return false;    // "this network"
  if (ip >= 0xE0000000u) return false;  // multicast, reserved, limited broadcast
  for (int p : kEchoPorts)
    if (port == p) return false;
  if (LoopPorts)
    for (int p : kLoopPorts)
      if (port == p) return false;
  return true;
}

// ---------------------------------------------------------------------------------------
// TKelvaneTimeServers

// The parts of a reply that stay the same until the clock status changes.
struct TKelvaneTimeServers::ReplyHeader {
  TKelvaneServerClock clock;  // what it was made from
  bool alarm = false;         // leap indicator 3: never or no longer synchronized
  // Bytes 1-23: stratum, poll, precision, root delay, root dispersion (as of the
  // synchronization itself), reference identifier and timestamp.
  unsigned char bytes[24] = {};
  int64_t refUnixMs = 0;    // the synchronization, for the dispersion grown since
  double resolutionMs = 0;  // how exact the source's time was
};

namespace {

bool SameClock(const TKelvaneServerClock& a, const TKelvaneServerClock& b) {
  return a.Sync == b.Sync && a.Addr == b.Addr && a.DateTime == b.DateTime && a.Mode == b.Mode &&
         a.RoundTripMs == b.RoundTripMs;
}

// Root dispersion: how exact our last synchronization was plus how far the clock may have
// drifted since. A client drops a server whose sum of delay and dispersion grows too large.
uint32_t RootDispersion(bool synced, double resolutionMs, int64_t refUnixMs, int64_t nowUs) {
  if (!synced) return 0xFFFFFFFFu;
  int64_t since = nowUs / 1000 - refUnixMs;
  return TASntpData::MsToFixed16(
      resolutionMs + kDriftMsPerS * static_cast<double>(since > 0 ? since : 0) / 1000.0);
}

// The current time of the machine's clock (the one the kernel stamps arrivals with).
int64_t MachineNowUs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

// The version of a request, when it is one we answer (RFC 4330: the reply has the request's
// version; there is no version 0, and versions above 4 do not exist yet); else 0.
int AnsweredVersion(const unsigned char* packet) {
  const int version = (packet[0] >> 3) & 7;
  return version >= 1 && version <= 4 ? version : 0;
}

std::string DottedAddress(const sockaddr_in& a) {
  return platform::DottedAddress(a.sin_addr);
}

// A broadcast that could not go, in the words of the servers' own socket errors: the address
// it was to go from, where one is chosen, and the system's text, with no code before it.
std::string SendFailureText(const std::string& from, int code) {
  return (from.empty() ? std::string() : from + ": ") + SocketErrorText(code);
}

uint32_t SourceOf(const std::string& dotted) {
  return platform::ParseDottedAddress(dotted).value_or(in_addr{0}).s_addr;
}

}  // namespace

TKelvaneTimeServers::TKelvaneTimeServers(TKelvaneServerHost& Host, TKelvaneServerPorts Ports)
    : host_(Host),
      results_([&Host](const TKelvaneMulticastTime& t) { Host.HandleMulticastTime(t); }),
      requests_([&Host](const std::vector<kelvane::TKelvaneLogEntry>& e) { Host.LogEntries(e); }),
      broadcastPort_(Ports.Broadcast) {
  struct UdpSetup {
    TKelvaneUdpServer& server;
    int port;
    const char* service;
    void (TKelvaneTimeServers::*listen)(TKelvaneUdpServer*);
    void (TKelvaneTimeServers::*batch)(TKelvaneUdpServer*, TKelvaneUdpBatch&);
    void (TKelvaneTimeServers::*sent)(TKelvaneUdpServer*, TKelvaneUdpBatch&);
  };
  for (const UdpSetup& s :
       {UdpSetup{SntpServer, Ports.Sntp, kSntp, &TKelvaneTimeServers::OnSntpListen,
                 &TKelvaneTimeServers::OnSntpBatch, &TKelvaneTimeServers::OnSntpSent},
        UdpSetup{TimeUdpServer, Ports.Time, kTimeUdp, &TKelvaneTimeServers::OnTimeUdpListen,
                 &TKelvaneTimeServers::OnTimeUdpBatch, nullptr},
        UdpSetup{DaytimeUdpServer, Ports.Daytime, kDaytimeUdp,
                 &TKelvaneTimeServers::OnDaytimeUdpListen, &TKelvaneTimeServers::OnDaytimeUdpBatch,
                 nullptr}}) {
    s.server.SetPort(s.port);
    s.server.SetWorkers(Ports.UdpWorkers);
    s.server.OnListen = [this, f = s.listen](TKelvaneUdpServer* server) { (this->*f)(server); };
    s.server.OnBatch = [this, f = s.batch](TKelvaneUdpServer* server, TKelvaneUdpBatch& b) {
      (this->*f)(server, b);
    };
    if (s.sent)
      s.server.OnSent = [this, f = s.sent](TKelvaneUdpServer* server, TKelvaneUdpBatch& b) {
        (this->*f)(server, b);
      };
    s.server.OnError = [this, service = std::string(s.service)](TKelvaneUdpServer*, int,
                                                                const std::string& text) {
      OnServerError(service, nullptr, text);
    };
  }
  SntpServer.OnListenProblem = [this](TKelvaneUdpServer*, const std::string& text) {
    host_.ListenProblem(text);
  };

  struct Setup {
    TAServerSocket& server;
    TASocketType type;
    int port;
    const char* service;
  };
  for (const Setup& s : {Setup{TimeTcpServer, stStream, Ports.Time, kTimeTcp},
                         Setup{DaytimeTcpServer, stStream, Ports.Daytime, kDaytimeTcp}}) {
    s.server.SetTimeout(5000);
    s.server.SetType(s.type);
    s.server.SetPort(s.port);
    s.server.SetMode(rmThreadBlocking);
    s.server.SetMaxClients(MaxTcpClients);
    s.server.SetAutoClose(TcpIdleSeconds);
    std::string service = s.service;
    s.server.OnError = [this, service](TAServerSocket* server, TASocketError kind, int,
                                       const std::string& text, TAServerClientSocket* client) {
      // A port that could not be had is named with its address.
      if (!client && kind == seInvalidLocalAddress)
        OnServerError(service, client,
                      (server->UseIp().empty() ? std::string("0.0.0.0") : server->UseIp()) + ":" +
                          std::to_string(server->Port()) + ": " + text);
      else
        OnServerError(service, client, text);
    };
  }
  TimeTcpServer.OnListen = [this](TAServerSocket* s) { OnTimeTcpListen(s); };
  TimeTcpServer.OnClientConnect = [this](TAServerSocket* s, TAServerClientSocket* c) {
    OnTimeTcpConnect(s, c);
  };
  DaytimeTcpServer.OnListen = [this](TAServerSocket* s) { OnDaytimeTcpListen(s); };
  DaytimeTcpServer.OnClientConnect = [this](TAServerSocket* s, TAServerClientSocket* c) {
    OnDaytimeTcpConnect(s, c);
  };
}

TKelvaneTimeServers::~TKelvaneTimeServers() {
  DeactivateServers();
}

void TKelvaneTimeServers::SetServers(const TKelvaneServerSettings& Settings) {
  {
    std::lock_guard<std::mutex> hold(activation_);
    wanted_ = Settings;
    if (const int refusal = ServerAddressError(Settings.ServerAddr)) {
      RefuseAddress(refusal);
    } else {
      addressRefused_ = false;
      ApplyLocked();
    }
  }
  {
    std::lock_guard<std::mutex> hold(broadcastLock_);
    // The sender keeps the address it was made with: a new address needs a new sender.
    if (broadcastSocket_ && broadcastSocket_->UseIp() != Settings.ServerAddr)
      broadcastSocket_.reset();
  }
  // The retry thread stays from one reload to the next: a reload in a shortage of threads
  // needs none to have its failed servers retried.
  std::lock_guard<std::mutex> hold(retryLock_);
  retryChanged_ = true;
  retryWake_.notify_all();
  if (retry_.joinable()) return;
  retryStop_ = false;
  try {
    retry_ = std::thread([this] { RetryFailed(); });
  } catch (const std::system_error& e) {
    host_.LogServer(1, "", "", "ERR",
                    "Servers that fail are tried again at the next reload: no thread to retry "
                    "them (" +
                        SocketErrorText(e.code().value()) + ")");
  }
}

void TKelvaneTimeServers::ApplyLocked() {
  const TKelvaneServerSettings& Settings = wanted_;
  refusedAddr_.clear();
  // A server stays bound unless its own settings changed: a reload for another reason (a
  // new log level, a rotated log) must not drop the requests that arrive meanwhile. The
  // address and whether the port takes broadcasts are settled when a server opens: a
  // change of them opens it anew.
  for (TAServerSocket* s : {&TimeTcpServer, &DaytimeTcpServer}) {
    if (s->UseIp() == Settings.ServerAddr) continue;
    s->SetActive(false);
    s->SetUseIp(Settings.ServerAddr);
  }
  for (TKelvaneUdpServer* s : {&SntpServer, &TimeUdpServer, &DaytimeUdpServer}) {
    const bool listen = s == &SntpServer && Settings.ClientMulticast;
    if (s->UseIp() != Settings.ServerAddr || s->ListenBroadcasts() != listen) s->SetActive(false);
    s->SetUseIp(Settings.ServerAddr);
    s->SetListenBroadcasts(listen);
  }
  SntpServer.SetActive(Settings.ServerSntp);
  TimeTcpServer.SetActive(Settings.ServerTimeTcp);
  TimeUdpServer.SetActive(Settings.ServerTimeUdp);
  DaytimeTcpServer.SetActive(Settings.ServerDaytimeTcp);
  DaytimeUdpServer.SetActive(Settings.ServerDaytimeUdp);
}

void TKelvaneTimeServers::RefuseAddress(int Error) {
  // Nothing binds to an address that is not this machine's. The refusal is said once for
  // each server while the address stays the same, not at every save and SIGHUP.
  if (!addressRefused_ || refusedAddr_ != wanted_.ServerAddr) refusedSaid_ = {};
  addressRefused_ = true;
  refusedAddr_ = wanted_.ServerAddr;
  struct Refused {
    bool wanted;
    const char* service;
    int port;
  };
  const Refused servers[] = {{wanted_.ServerSntp, kSntp, SntpServer.Port()},
                             {wanted_.ServerTimeTcp, kTimeTcp, TimeTcpServer.Port()},
                             {wanted_.ServerTimeUdp, kTimeUdp, TimeUdpServer.Port()},
                             {wanted_.ServerDaytimeTcp, kDaytimeTcp, DaytimeTcpServer.Port()},
                             {wanted_.ServerDaytimeUdp, kDaytimeUdp, DaytimeUdpServer.Port()}};
  for (TKelvaneUdpServer* s : {&SntpServer, &TimeUdpServer, &DaytimeUdpServer}) s->SetActive(false);
  for (TAServerSocket* s : {&TimeTcpServer, &DaytimeTcpServer}) s->SetActive(false);
  for (size_t i = 0; i < refusedSaid_.size(); ++i) {
    if (!servers[i].wanted || refusedSaid_[i]) continue;
    refusedSaid_[i] = true;
    OnServerError(servers[i].service, nullptr,
                  ServerAddressRefusal(wanted_.ServerAddr, servers[i].port, Error));
  }
}

bool TKelvaneTimeServers::DownForAShortage() {
  // Errors of a system short of threads, descriptors or memory: they pass as soon as other
  // programs (or our own connections) give some back.
  auto passing = [](int code) {
    return code == EAGAIN || code == ENOMEM || code == EMFILE || code == ENFILE || code == ENOBUFS;
  };
  const std::pair<bool, TKelvaneUdpServer*> udp[] = {{wanted_.ServerSntp, &SntpServer},
                                                     {wanted_.ServerTimeUdp, &TimeUdpServer},
                                                     {wanted_.ServerDaytimeUdp, &DaytimeUdpServer}};
  for (auto [wanted, server] : udp)
    if (wanted && !server->Active() && passing(server->LastError())) return true;
  const std::pair<bool, TAServerSocket*> tcp[] = {{wanted_.ServerTimeTcp, &TimeTcpServer},
                                                  {wanted_.ServerDaytimeTcp, &DaytimeTcpServer}};
  for (auto [wanted, server] : tcp)
    if (wanted && !server->Serving() && passing(server->LastError())) return true;
  return false;
}

void TKelvaneTimeServers::RetryFailed() {
  // Runs while servers are active: a server can also fail long after it started (its
  // listener ended), and it is reopened like one that never got its port.
  std::unique_lock<std::mutex> lk(retryLock_);
  // A server kept down by a shortage is tried again soon, then less and less often, up to
  // the interval of the other failures: a port that another program holds stays refused for
  // a while, a shortage passes.
  std::chrono::milliseconds soon = ShortageRetry;
  for (;;) {
    retryChanged_ = false;
    std::chrono::milliseconds wait = retryInterval_;
    bool idle = false;
    {
      std::lock_guard<std::mutex> hold(activation_);
      // Nothing to retry without a server wanted, or with an address refused for good
      // ("::1", a host name, a broadcast address): its refusal was said once, and only new
      // settings can change it. An address that no link has yet may come.
      idle = (!wanted_.ServerSntp && !wanted_.ServerTimeTcp && !wanted_.ServerTimeUdp &&
              !wanted_.ServerDaytimeTcp && !wanted_.ServerDaytimeUdp) ||
             (addressRefused_ && !ServerAddressMayCome(wanted_.ServerAddr));
      // An address still to come and a socket for broadcasts that another program kept
      // out are tried like a shortage: soon, then less and less often.
      if (!idle && (DownForAShortage() || SntpServer.ListenerMissing() || addressRefused_)) {
        wait = std::min(soon, retryInterval_);
        soon = std::min(soon * 2, RetryInterval);
      } else {
        soon = ShortageRetry;
      }
    }
    const auto woken = [this] { return retryStop_ || retryChanged_; };
    if (idle)
      retryWake_.wait(lk, woken);
    else
      retryWake_.wait_for(lk, wait, woken);
    if (retryStop_) return;
    // New settings: the reload opened what it could; the waits start over.
    if (retryChanged_) continue;
    std::lock_guard<std::mutex> hold(activation_);
    // The address is looked at again as the settings' reload would: one that came as a
    // broadcast address stays refused, without another word.
    if (addressRefused_) {
      if (ServerAddressError(wanted_.ServerAddr) == 0) {
        addressRefused_ = false;
        ApplyLocked();
      }
      continue;
    }
    const std::pair<bool, TKelvaneUdpServer*> udp[] = {
        {wanted_.ServerSntp, &SntpServer},
        {wanted_.ServerTimeUdp, &TimeUdpServer},
        {wanted_.ServerDaytimeUdp, &DaytimeUdpServer}};
    for (auto [wanted, server] : udp)
      if (wanted && !server->Active()) server->SetActive(true);
    SntpServer.RetryListener();
    const std::pair<bool, TAServerSocket*> servers[] = {
        {wanted_.ServerTimeTcp, &TimeTcpServer}, {wanted_.ServerDaytimeTcp, &DaytimeTcpServer}};
    for (auto [wanted, server] : servers) {
      if (!wanted || server->Serving()) continue;
      // One that failed after its start still counts as active: switched off first, so
      // switching it on opens it again.
      if (server->Active()) server->SetActive(false);
      server->SetActive(true);
    }
  }
}

void TKelvaneTimeServers::StopRetries() {
  std::thread t;
  {
    std::lock_guard<std::mutex> hold(retryLock_);
    retryStop_ = true;
    t = std::move(retry_);
  }
  retryWake_.notify_all();
  if (t.joinable()) t.join();
}

void TKelvaneTimeServers::DeactivateServers() {
  StopRetries();
  {
    std::lock_guard<std::mutex> hold(activation_);
    wanted_ = {};
    // Switched on again later (server mode off and on), a refused address is said again:
    // nothing else would tell why no server listens.
    addressRefused_ = false;
    refusedAddr_.clear();
    refusedSaid_ = {};
    for (TKelvaneUdpServer* s : {&SntpServer, &TimeUdpServer, &DaytimeUdpServer})
      s->SetActive(false);
    for (TAServerSocket* s : {&TimeTcpServer, &DaytimeTcpServer}) s->SetActive(false);
  }
  results_.Stop();
  requests_.Stop();
}

bool TKelvaneTimeServers::AnyServerActive() const {
  return SntpServer.Active() || TimeTcpServer.Active() || TimeUdpServer.Active() ||
         DaytimeTcpServer.Active() || DaytimeUdpServer.Active();
}

std::shared_ptr<const TKelvaneTimeServers::ReplyHeader> TKelvaneTimeServers::CurrentHeader() {
  const TKelvaneServerClock clock = host_.ServerClock();
  std::shared_ptr<const ReplyHeader> h = std::atomic_load(&header_);
  if (h && SameClock(h->clock, clock)) return h;
  auto made = std::make_shared<ReplyHeader>();
  made->clock = clock;
  made->alarm = !clock.Sync;
  unsigned char* b = made->bytes;
  // RFC 4330: a server whose leap indicator says "alarm" is unsynchronized, stratum 16.
  b[TASntpData::OfsStratum] = made->alarm ? kStratumUnsynchronized : kStratum;
  b[TASntpData::OfsPoll] = kPoll;
  b[TASntpData::OfsPrecision] = kPrecision;
  // Root delay: the round trip of our own last synchronization.
  PutBe32(b + TASntpData::OfsRootDelay,
          TASntpData::MsToFixed16(clock.RoundTripMs > 0 ? static_cast<double>(clock.RoundTripMs)
                                                        : 0.0));
  made->refUnixMs = platform::dateTimeToUnixMs(clock.DateTime);
  made->resolutionMs = SourceResolutionMs(clock.Mode);
  RefIdFromAddress(clock.Addr, b + TASntpData::OfsRefId);
  unsigned char ref[TASntpData::PacketSize] = {};
  TASntpData::EncodeTimestamp(ref, TASntpData::OfsRefTime, clock.DateTime);
  std::memcpy(b + TASntpData::OfsRefTime, ref + TASntpData::OfsRefTime, 8);
  h = std::move(made);
  std::atomic_store(&header_, h);
  return h;
}

void TKelvaneTimeServers::BuildSntpReply(unsigned char* Packet, bool Broadcast,
                                         int64_t ReceiveUnixUs) {
  const std::shared_ptr<const ReplyHeader> h = CurrentHeader();
  if (Broadcast)
    TASntpData::EncodeTimestampMs(Packet, TASntpData::OfsOrigTime, platform::nowUtcMs());
  else
    std::memcpy(Packet + TASntpData::OfsOrigTime, Packet + TASntpData::OfsTransTime, 8);
  const int version = Broadcast ? 3 : AnsweredVersion(Packet);
  std::memcpy(Packet + 1, h->bytes + 1, 23);
  Packet[0] = TASntpData::HeaderByte(h->alarm ? liAlarm : liNoWarning, version ? version : 3,
                                     Broadcast ? smBroadcast : smServer);
  PutBe32(Packet + TASntpData::OfsRootDisp,
          RootDispersion(h->clock.DateTime != 0, h->resolutionMs, h->refUnixMs, ReceiveUnixUs));
  TASntpData::EncodeTimestampUs(Packet, TASntpData::OfsRecvTime, ReceiveUnixUs);
  TASntpData::EncodeTimestampUs(Packet, TASntpData::OfsTransTime, platform::nowUtcUs());
}

void TKelvaneTimeServers::SendBroadcast() {
  std::lock_guard<std::mutex> hold(broadcastLock_);
  SendBroadcastLocked();
}

void TKelvaneTimeServers::SendBroadcastLocked() {
  static const std::string kTarget = "255.255.255.255";
  if (!broadcastSocket_) {
    std::string address;
    {
      std::lock_guard<std::mutex> hold(activation_);
      address = wanted_.ServerAddr;
      // The sender binds to the servers' address only when they may.
      if (addressRefused_) {
        if (broadcastFailure_ != EADDRNOTAVAIL)
          host_.LogServer(1, kSntp, kTarget, "ERR", SendFailureText(address, EADDRNOTAVAIL));
        broadcastFailure_ = EADDRNOTAVAIL;
        return;
      }
    }
    broadcastSocket_ = std::make_unique<TADatagramSocket>();
    broadcastSocket_->SetPort(broadcastPort_);
    broadcastSocket_->SetBroadcast(true);
    broadcastSocket_->SetUseIp(address);
  }
  TADatagramSocket& socket = *broadcastSocket_;
  const int64_t t = platform::nowUtcUs();
  unsigned char packet[TASntpData::PacketSize] = {};
  BuildSntpReply(packet, true, t);
  {
    std::lock_guard<std::mutex> hold(sentLock_);
    sentStamps_[sentNext_++ % sentStamps_.size()] =
        TASntpData::DecodeTimestampMs(packet, TASntpData::OfsTransTime);
  }
  if (socket.SendBuf(reinterpret_cast<const char*>(packet), sizeof packet) > 0) {
    if (host_.LogWanted(4, "s")) {
      TASntpData data;
      data.Decode(packet);
      host_.DumpSntp(4, kSntp, kTarget, "<--", data, "s");
      host_.LogServer(4, kSntp, kTarget, "<--",
                      "Sent time: " + FormatLogTime(t / 1000) + " UTC to multicast address");
    }
    broadcastFailure_ = 0;
  } else {
    // Said once for each cause, then tried again quietly at every interval, with a fresh
    // socket (an address that comes back, a route that appears).
    const int code = socket.LastError();
    if (code != broadcastFailure_) {
      broadcastFailure_ = code;
      host_.LogServer(1, kSntp, kTarget, "ERR", SendFailureText(socket.UseIp(), code));
    }
    broadcastSocket_.reset();
  }
}

bool TKelvaneTimeServers::SentByUs(int64_t TransmitUnixMs) const {
  std::lock_guard<std::mutex> hold(sentLock_);
  // Within a millisecond: a reader that went through TDateTime may round the last one.
  for (int64_t sent : sentStamps_)
    if (sent != 0 && TransmitUnixMs >= sent - 1 && TransmitUnixMs <= sent + 1) return true;
  return false;
}

bool TKelvaneTimeServers::AdmitRequest(uint32_t Source, const std::string& Prefix) {
  if (!host_.LogWanted(2, Prefix) && !host_.LogWanted(4, Prefix)) return false;
  return requests_.Admit(Source, Prefix);
}

std::optional<bool> TKelvaneTimeServers::AdmitClientPacket(uint32_t Source,
                                                           const std::string& Sender) {
  if (!host_.LogWanted(2, "c") && !host_.LogWanted(4, "c")) return std::nullopt;
  if (const std::optional<bool> admitted = host_.AdmitClientPacket(Sender)) return *admitted;
  return requests_.Admit(Source, "c");
}

kelvane::TKelvaneLogEntry TKelvaneTimeServers::RequestEntry(int Level, const std::string& Service,
                                                            const std::string& Host,
                                                            const std::string& Topic,
                                                            std::string Text,
                                                            const std::string& Prefix) {
  kelvane::TKelvaneLogEntry e;
  e.Level = Level;
  e.Prefix = Prefix;
  e.Service = Service;
  e.Host = Host;
  e.Topic = Topic;
  e.Text = std::move(Text);
  e.LocalMs = platform::utcToLocalMs(platform::nowUtcMs());
  return e;
}

void TKelvaneTimeServers::OnSntpBatch(TKelvaneUdpServer*, TKelvaneUdpBatch& Batch) {
  std::shared_ptr<const ReplyHeader> h;
  int answered = 0;
  for (int i = 0; i < Batch.Count; ++i) {
    TKelvaneUdpBatch::Item& item = Batch.Items[i];
    const unsigned char* request = item.Data;
    // Only client requests are answered, never with more bytes than they had, and only in
    // a version that exists.
    if (!Batch.ListenOnly && !item.Copy && item.Length >= TASntpData::PacketSize &&
        (request[0] & 7) == smClient && MayAnswer(item.Sender, false)) {
      const int version = AnsweredVersion(request);
      if (!version) continue;
      if (!h) h = CurrentHeader();
      unsigned char* reply = item.Reply;
      reply[0] = TASntpData::HeaderByte(h->alarm ? liAlarm : liNoWarning, version, smServer);
      std::memcpy(reply + 1, h->bytes + 1, 23);
      std::memcpy(reply + TASntpData::OfsOrigTime, request + TASntpData::OfsTransTime, 8);
      item.ReplyLength = TASntpData::PacketSize;
      item.Answer = true;
      ++answered;
      continue;
    }
    // Everything else (broadcasts while listening among it) is the business of the handler
    // of single datagrams.
    TAServerDatagramSocket::TDatagram taken{reinterpret_cast<const char*>(item.Data), item.Length,
                                            item.Sender};
    TAServerDatagramSocket view(nullptr, &taken);
    OnSntpDatagram(nullptr, &view, item.ArrivalNs);
  }
  if (!answered) return;

  // One reading of the clock for the whole batch, taken last, right before the replies go:
  // the transmit time. The arrival times are the kernel's, on the machine's clock, moved by the
  // same offset.
  const int64_t offsetUs = platform::machineOffsetUs();
  const int64_t sentUs = MachineNowUs() + offsetUs;
  unsigned char stamps[TASntpData::PacketSize];
  TASntpData::EncodeTimestampUs(stamps, TASntpData::OfsTransTime, sentUs);
  const bool synced = h->clock.DateTime != 0;
  uint32_t dispersion = 0;
  int64_t dispersionAt = INT64_MIN;
  for (int i = 0; i < Batch.Count; ++i) {
    TKelvaneUdpBatch::Item& item = Batch.Items[i];
    if (!item.Answer) continue;
    const int64_t receivedUs = item.ArrivalNs ? item.ArrivalNs / 1000 + offsetUs : sentUs;
    // The dispersion grows by the millisecond at most: worked out again only when that moved.
    if (receivedUs / 1000 != dispersionAt) {
      dispersionAt = receivedUs / 1000;
      dispersion = RootDispersion(synced, h->resolutionMs, h->refUnixMs, receivedUs);
    }
    PutBe32(item.Reply + TASntpData::OfsRootDisp, dispersion);
    TASntpData::EncodeTimestampUs(item.Reply, TASntpData::OfsRecvTime, receivedUs);
    std::memcpy(item.Reply + TASntpData::OfsTransTime, stamps + TASntpData::OfsTransTime, 8);
  }
}

// The log of the requests a batch answered, once the replies went: a request it cannot take
// costs a count, nothing more, and what it does take costs the client no time between the
// transmit stamp and the reply's departure (an offset error of half of it).
void TKelvaneTimeServers::OnSntpSent(TKelvaneUdpServer*, TKelvaneUdpBatch& Batch) {
  const bool line = host_.LogWanted(2, "s"), dump = host_.LogWanted(4, "s");
  if (!line && !dump) return;
  const int64_t offsetUs = platform::machineOffsetUs();
  uint32_t sources[TKelvaneUdpBatch::Size];
  bool admitted[TKelvaneUdpBatch::Size];
  int count = 0;
  for (int i = 0; i < Batch.Count; ++i)
    if (Batch.Items[i].Answer) sources[count++] = Batch.Items[i].Sender.sin_addr.s_addr;
  if (!count || !requests_.Admit(sources, count, admitted, "s")) return;
  for (int i = 0, k = 0; i < Batch.Count; ++i) {
    TKelvaneUdpBatch::Item& item = Batch.Items[i];
    if (!item.Answer || !admitted[k++]) continue;
    const std::string sender = DottedAddress(item.Sender);
    std::vector<kelvane::TKelvaneLogEntry> entries;
    if (dump) {
      auto data = std::make_shared<TASntpData>();
      data->Decode(item.Reply);
      kelvane::TKelvaneLogEntry e = RequestEntry(4, kSntp, sender, "<--", "");
      e.Dump = std::move(data);
      entries.push_back(std::move(e));
    }
    if (line) {
      const int64_t receivedMs =
          item.ArrivalNs ? (item.ArrivalNs / 1000 + offsetUs) / 1000
                         : TASntpData::DecodeTimestampMs(item.Reply, TASntpData::OfsTransTime);
      entries.push_back(RequestEntry(2, kSntp, sender, "<--",
                                     "Sent time: " + FormatLogTime(receivedMs) + " UTC"));
    }
    requests_.Push(item.Sender.sin_addr.s_addr, std::move(entries));
  }
}

bool TKelvaneTimeServers::FirstCopyOfBroadcast(uint32_t Sender, const unsigned char* Packet,
                                               int Length, bool Refused) {
  platform::TextHash h;
  for (int i = 0; i < 4; ++i) h.add(static_cast<unsigned char>(Sender >> (8 * i)));
  for (int i = 0; i < Length; ++i) h.add(Packet[i]);
  const uint64_t digest = h.finish();
  const int64_t now = std::max<int64_t>(1, platform::monotonicMs());
  std::lock_guard<std::mutex> hold(lastBroadcastLock_);
  TakenBroadcasts& ring = Refused ? refused_ : taken_;
  const auto found = ring.seen.find(digest);
  if (found != ring.seen.end() && (!Refused || now - found->second.first < CopyWindowMs))
    return false;
  // The oldest makes room, unless the digest has come round again since it was put there.
  const auto oldest = ring.seen.find(ring.order[ring.next]);
  if (oldest != ring.seen.end() && oldest->second.second == ring.next) ring.seen.erase(oldest);
  ring.seen[digest] = {now, ring.next};
  ring.order[ring.next] = digest;
  ring.next = (ring.next + 1) % ring.order.size();
  return true;
}

void TKelvaneTimeServers::OnSntpDatagram(TAServerSocket*, TAServerDatagramSocket* Client,
                                         int64_t ArrivalNs) {
  if (!Client) return;
  // Room for a request with extension fields or a key; only the first 48 bytes count.
  unsigned char packet[1024] = {};
  int n = Client->ReceiveBuf(reinterpret_cast<char*>(packet), sizeof packet);
  if (n < 0 || !MayAnswer(Client->RemoteEndpoint(), false)) return;
  const int mode = packet[0] & 7;

  if ((mode == smServer || mode == smBroadcast) && host_.ServerSettings().ClientMulticast) {
    // Time for this computer only from a broadcast that passes the gate every time passes; a
    // server packet nobody asked for, an unsynchronized one or our own is dropped unanswered.
    TATimeSample sample;
    sample.Packet = packet;
    sample.Length = n;
    sample.Mode = smBroadcast;
    const TATimeRefusal why =
        TATimeGate::Judge(sample, [this](int64_t sent) { return SentByUs(sent); });
    const uint32_t from = Client->RemoteEndpoint().sin_addr.s_addr;
    if (why != trNone) {
      if (why != trOwnBroadcast && FirstCopyOfBroadcast(from, packet, n, true))
        host_.RefusedBroadcast(Client->RemoteAddress(), why);
      return;
    }
    if (!FirstCopyOfBroadcast(from, packet, n, false)) return;
    const std::string sender = Client->RemoteAddress();
    TKelvaneMulticastTime t;
    // Dated by its arrival (the kernel's stamp), as the queue may hold it a while.
    t.ReceivedMono = platform::clockMonotonicMs();
    if (ArrivalNs) {
      timespec now;
      clock_gettime(CLOCK_REALTIME, &now);
      const int64_t ageMs =
          (static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec - ArrivalNs) / 1'000'000;
      t.ReceivedMono -= std::clamp<int64_t>(ageMs, 0, 60'000);
    }
    t.Data.Decode(packet);
    t.DateTime = t.Data.DateTime();
    t.HostAddr = sender;
    // A flood of broadcasts must not fill the client's log either: the packet's lines pass
    // the bound the client keeps for every packet nobody asked for (so one sender gets one
    // count line a second), and its result's line follows the same admission.
    const uint32_t source = Client->RemoteEndpoint().sin_addr.s_addr;
    t.LinesAdmitted = AdmitClientPacket(source, sender);
    if (t.LinesAdmitted.value_or(false)) {
      kelvane::TKelvaneLogEntry dump = RequestEntry(4, kSntp, sender, "-->", "", "c");
      dump.Dump = std::make_shared<TASntpData>(t.Data);
      requests_.Push(
          source,
          {RequestEntry(2, kSntp, sender, "-->", "Multicast packet received", "c"), std::move(dump),
           RequestEntry(2, kSntp, sender, "-->",
                        "Received time: " + FormatLogTime(t.Data.DateTimeMs()) + " UTC", "c")});
    }
    results_.Push(std::move(t));
    return;
  }
  // Nothing else gets an answer: the client requests were answered with their batch.
}

namespace {

// The common course of a Time or Daytime request: log it, answer it, log the answer.
struct Answer {
  std::string bytes;
  std::string detail;  // the level-4 line
  int64_t shown;       // the time of the level-2 line
};

Answer TimeOf(int64_t utcMs) {
  unsigned char b[4];
  TimeAnswer(utcMs, b);
  // The number as it goes out: seconds since 1900, most significant byte first.
  const uint32_t seconds = (static_cast<uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
  return {std::string(reinterpret_cast<char*>(b), 4), std::to_string(seconds), utcMs};
}

Answer DaytimeOf(bool local) {
  int64_t utc = platform::nowUtcMs();
  int64_t shown = local ? platform::utcToLocalMs(utc) : utc;
  std::string text = DaytimeAnswer(shown, local ? LocalZoneName(utc) : "UTC");
  return {text, text, shown};
}

}  // namespace

void TKelvaneTimeServers::LogExchange(const std::string& Service, const std::string& Address,
                                      const std::string& Detail, int64_t ShownMs) {
  requests_.Push(
      SourceOf(Address),
      {RequestEntry(2, Service, Address, "-->", Service + " Client request"),
       RequestEntry(4, Service, Address, "<--", Detail),
       RequestEntry(2, Service, Address, "<--", "Sent time: " + FormatLogTime(ShownMs) + " UTC")});
}

void TKelvaneTimeServers::OnTimeTcpConnect(TAServerSocket*, TAServerClientSocket* Client) {
  if (!Client) return;
  const std::string a = Client->RemoteAddress();
  const bool logged = AdmitRequest(SourceOf(a));
  Answer ans = TimeOf(platform::nowUtcMs());
  const bool sent = Client->SendBuf(ans.bytes.data(), static_cast<int>(ans.bytes.size())) ==
                    static_cast<int>(ans.bytes.size());
  if (!sent && logged) OnServerError(kTimeTcp, Client, SocketErrorText(Client->LastError()));
  Client->Close();  // Client is gone from here on
  if (sent && logged) LogExchange(kTimeTcp, a, ans.detail, ans.shown);
}

void TKelvaneTimeServers::OnDaytimeTcpConnect(TAServerSocket*, TAServerClientSocket* Client) {
  if (!Client) return;
  const std::string a = Client->RemoteAddress();
  const bool logged = AdmitRequest(SourceOf(a));
  Answer ans = DaytimeOf(host_.ServerSettings().ServerDaytimeLcl);
  // An answer that did not go out is said (as often as a request is: a flood of connections
  // that end before their answer logs no more than the requests would).
  const bool sent = Client->SendText(ans.bytes) == static_cast<int>(ans.bytes.size());
  if (!sent && logged) OnServerError(kDaytimeTcp, Client, SocketErrorText(Client->LastError()));
  Client->Close();
  if (sent && logged) LogExchange(kDaytimeTcp, a, ans.detail, ans.shown);
}

void TKelvaneTimeServers::OnTimeUdpBatch(TKelvaneUdpServer*, TKelvaneUdpBatch& Batch) {
  AnswerTimeBatch(Batch, false);
}

void TKelvaneTimeServers::OnDaytimeUdpBatch(TKelvaneUdpServer*, TKelvaneUdpBatch& Batch) {
  AnswerTimeBatch(Batch, true);
}

void TKelvaneTimeServers::AnswerTimeBatch(TKelvaneUdpBatch& Batch, bool Daytime) {
  // The answer names a whole second: one reading of the clock serves the batch.
  std::optional<Answer> ans;
  int answered = 0;
  for (int i = 0; i < Batch.Count; ++i) {
    TKelvaneUdpBatch::Item& item = Batch.Items[i];
    if (item.Copy || !MayAnswer(item.Sender, true)) continue;
    if (!ans) {
      ans = Daytime ? DaytimeOf(host_.ServerSettings().ServerDaytimeLcl)
                    : TimeOf(platform::nowUtcMs());
      // A Daytime line with the longest zone name the answers use is some 30 bytes.
      if (ans->bytes.size() > TKelvaneUdpBatch::ReplyRoom) return;
    }
    std::memcpy(item.Reply, ans->bytes.data(), ans->bytes.size());
    item.ReplyLength = static_cast<int>(ans->bytes.size());
    item.Answer = true;
    ++answered;
  }
  if (!answered || (!host_.LogWanted(2, "s") && !host_.LogWanted(4, "s"))) return;
  uint32_t sources[TKelvaneUdpBatch::Size];
  bool admitted[TKelvaneUdpBatch::Size];
  int count = 0;
  for (int i = 0; i < Batch.Count; ++i)
    if (Batch.Items[i].Answer) sources[count++] = Batch.Items[i].Sender.sin_addr.s_addr;
  if (!requests_.Admit(sources, count, admitted, "s")) return;
  const char* service = Daytime ? kDaytimeUdp : kTimeUdp;
  for (int i = 0, k = 0; i < Batch.Count; ++i) {
    const TKelvaneUdpBatch::Item& item = Batch.Items[i];
    if (item.Answer && admitted[k++])
      LogExchange(service, DottedAddress(item.Sender), ans->detail, ans->shown);
  }
}

void TKelvaneTimeServers::OnSntpListen(TKelvaneUdpServer* Sender) {
  host_.LogServer(1, kSntp, "SERVER", "***", ListenLine("RFC2030", kSntp, Sender->Port()));
}

void TKelvaneTimeServers::OnTimeTcpListen(TAServerSocket* Sender) {
  host_.LogServer(1, kTimeTcp, "SERVER", "***", ListenLine("RFC868", kTimeTcp, Sender->Port()));
}

void TKelvaneTimeServers::OnTimeUdpListen(TKelvaneUdpServer* Sender) {
  host_.LogServer(1, kTimeUdp, "SERVER", "***", ListenLine("RFC868", kTimeUdp, Sender->Port()));
}

void TKelvaneTimeServers::OnDaytimeTcpListen(TAServerSocket* Sender) {
  host_.LogServer(1, kDaytimeTcp, "SERVER", "***",
                  ListenLine("RFC867", kDaytimeTcp, Sender->Port()));
}

void TKelvaneTimeServers::OnDaytimeUdpListen(TKelvaneUdpServer* Sender) {
  host_.LogServer(1, kDaytimeUdp, "SERVER", "***",
                  ListenLine("RFC867", kDaytimeUdp, Sender->Port()));
}

void TKelvaneTimeServers::OnServerError(const std::string& Service, TAServerClientSocket* Client,
                                        const std::string& ErrorText) {
  // Errors of a server's own socket carry no connection: the host column stays empty.
  host_.LogServer(1, Service, Client ? Client->RemoteAddress() : "", "ERR", ErrorText);
}
