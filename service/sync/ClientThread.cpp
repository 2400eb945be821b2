#include "service/sync/ClientThread.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/clock/clock.h"
#include "service/log/KelvaneLog.h"
#include "service/servers/ServerAddress.h"
#include "settings/Protocols.h"
#include "settings/ServerListLine.h"

namespace {

constexpr const char* kBroadcastAddress = "255.255.255.255";
// Anycast and broadcasts speak SNTP only.
constexpr const char* kSntp = ProtocolText(piSntp);

// "yyyy-mm-dd hh:nn:ss"
std::string FormatTime(platform::TDateTime Time) {
  const platform::DateTimeParts p = platform::unixMsToParts(platform::dateTimeToUnixMs(Time));
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                p.minute, p.second);
  return text;
}

}  // namespace

TKelvaneClientThread::TKelvaneClientThread(TSettingsSource Settings, TKelvaneSyncClock& Clock,
                                           std::chrono::milliseconds Tick)
    : settings_(std::move(Settings)),
      clock_(Clock),
      tick_(Tick),
      scheduler_(Clock),
      packetBound_(std::make_shared<TKelvanePacketLogBound>(
          [this](const std::string& Sender, const std::string& Text) {
            Log(1, kSntp, Sender, "ERR", Text);
          })) {
  TimeClient.SetSetTime(false);
  TimeClient.SetForcePort(false);
  TimeClient.SetInterval(1000);
  TimeClient.OnTime = [this](TATimeClient* Sender) {
    // Dated when it arrived, however long it waited to be read and decoded.
    receivedMono_ = clock_.MonotonicMs() -
                    std::max<int64_t>(0, platform::clockMonotonicMs() - Sender->AnsweredAtMono());
    OnMulticastTime(Sender);
  };
  TimeClient.OnError = [this](TATimeClient* Sender) { OnMulticastError(Sender); };
  TimeClient.OnListenProblem = [this](TATimeClient*, const std::string& Text) {
    if (OnListenProblem)
      OnListenProblem(this, Text);
    else
      Log(1, kSntp, "", "ERR", Text);
  };
  // Bound before Resume, like IsOwnBroadcast, so the listener never runs without it.
  TimeClient.IsOwnBroadcast = [this](int64_t Transmit) {
    return IsOwnBroadcast && IsOwnBroadcast(Transmit);
  };
  // Said in the words of the query's protocol; through the proxy it names the sender the
  // relay's header names, and the relay beside it.
  TimeClient.OnPassedOver = [this](TATimeClient* Sender, const TATimePassedOver& What) {
    if (!AdmitPacket(What.From)) return;
    std::string text = "Reply passed over (" +
                       (What.Reason.empty() ? TATimeGate::RefusalName(What.Why) : What.Reason) +
                       ")";
    if (!What.Relay.empty()) text += " relayed by the proxy " + What.Relay;
    Log(1, ProtocolText(ProtocolIndexOf(Sender->Protocol())), What.From, "ERR",
        text + "; waiting on");
  };
  Dialup.OnLog = [this](int Level, const std::string& Topic, const std::string& Text) {
    Log(Level, "", "", Topic, Text);
  };
  // A connection that could not be had is a failed result like a failed server.
  Dialup.OnFailure = [this](const std::string& Text) {
    TKelvaneSyncResult r;
    r.DateTime = platform::nowLocal();
    r.ErrorCode = esSocketError;
    r.ErrorText = Text;
    if (OnDateTime) OnDateTime(this, r);
  };
}

TKelvaneClientThread::~TKelvaneClientThread() {
  Terminate();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(listenLock_);
  TimeClient.SetActive(false);
}

void TKelvaneClientThread::Resume() {
  thread_ = std::thread([this] {
    Execute();
    std::lock_guard<std::mutex> lock(lock_);
    finished_ = true;
    wake_.notify_all();
  });
}

void TKelvaneClientThread::Terminate() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    terminated_ = true;
    wake_.notify_all();
  }
  TimeClient.Abort();
}

bool TKelvaneClientThread::Terminated() const {
  std::lock_guard<std::mutex> lock(lock_);
  return terminated_;
}

bool TKelvaneClientThread::WaitFor(std::chrono::milliseconds Timeout) {
  {
    std::unique_lock<std::mutex> lock(lock_);
    if (!wake_.wait_for(lock, Timeout, [this] { return finished_; })) return false;
  }
  if (thread_.joinable()) thread_.join();
  return true;
}

bool TKelvaneClientThread::Finished() const {
  std::lock_guard<std::mutex> lock(lock_);
  return finished_;
}

bool TKelvaneClientThread::WaitUntil(std::chrono::steady_clock::time_point At) {
  std::unique_lock<std::mutex> lock(lock_);
  return wake_.wait_until(lock, At, [this] { return terminated_; });
}

void TKelvaneClientThread::SetMustUpdate(bool Force) {
  // While the client listens for broadcasts no cycle runs, and a request waits until
  // listening is switched off, perhaps days later. One that asks to set the clock whatever
  // the limits would then set it past SyncMaxDiff on the strength of a later settings
  // change: it is refused now, and said so.
  if (Force && CurrentSettings()->Flags.test(fClientMulticast)) {
    Log(1, "", "CLIENT", "ERR",
        "Clock adjustment request refused: the client listens for broadcasts, no server is "
        "asked");
    return;
  }
  std::lock_guard<std::mutex> lock(lock_);
  mustUpdate_ = true;
  mustForce_ = mustForce_ || Force;
}

bool TKelvaneClientThread::MustUpdate() const {
  std::lock_guard<std::mutex> lock(lock_);
  return mustUpdate_;
}

bool TKelvaneClientThread::MustUpdateForced() const {
  std::lock_guard<std::mutex> lock(lock_);
  return mustUpdate_ && mustForce_;
}

bool TKelvaneClientThread::ClearMustUpdate() {
  std::lock_guard<std::mutex> lock(lock_);
  const bool forced = mustUpdate_ && mustForce_;
  mustUpdate_ = false;
  mustForce_ = false;
  return forced;
}

bool TKelvaneClientThread::Listening() const {
  return listening_;
}

void TKelvaneClientThread::Log(int Level, const std::string& Service, const std::string& Host,
                               const std::string& Topic, const std::string& Text) {
  if (OnLog) OnLog(this, Level, Service, Host, Topic, Text);
}

// ---------------------------------------------------------------------------------------------
// The loop

void TKelvaneClientThread::Execute() {
  using clock = std::chrono::steady_clock;
  // Whatever an event throws is logged; it never ends the client.
  auto guarded = [this](auto&& step) {
    try {
      step();
    } catch (const std::exception& e) {
      Log(1, "", "CLIENT", "ERR", e.what());
    }
  };

  scheduler_.Start();
  guarded([&] {
    if (scheduler_.StartDue(TKelvaneScheduleSettings::From(*CurrentSettings()))) SyncCycle();
  });
  scheduler_.Started();
  guarded([&] { SetListenMode(); });

  // A minute of the loop is 60 passes (a minute of the monotonic clock at the normal tick).
  const auto minuteLength = tick_ * 60;
  auto next = clock::now();
  auto nextMinute = next + minuteLength;
  for (;;) {
    next += tick_;
    if (WaitUntil(next)) break;
    // The count lines of refused packets come when their second ends, not with the next one.
    packetBound_->EndSecond();
    guarded([&] {
      if (OnUpdate) OnUpdate(this);
      if (Terminated()) return;
      RetryListen();
      const bool minute = clock::now() >= nextMinute;
      if (minute) nextMinute = clock::now() + minuteLength;
      if (scheduler_.PassDue(TKelvaneScheduleSettings::From(*CurrentSettings()), MustUpdate()))
        SyncCycle();
      if (minute) CleanLogs();
    });
    // A pass that ran long (a cycle) does not make the next ones come back to back.
    if (clock::now() > next + tick_) next = clock::now();
  }

  {
    std::lock_guard<std::mutex> lock(listenLock_);
    TimeClient.SetActive(false);
    listening_ = false;
  }
  packetBound_->Flush();
}

bool TKelvaneClientThread::IsOnline() {
  return clock_.IsOnline();
}

bool TKelvaneClientThread::ShouldSync(bool Start) {
  return scheduler_.ShouldSync(Start, TKelvaneScheduleSettings::From(*CurrentSettings()));
}

void TKelvaneClientThread::SyncCycle() {
  const bool forced = ClearMustUpdate();
  LocalIp.clear();
  // Without the connection it needs, no server is asked and nothing is hung up.
  if (DialupOpen()) {
    QueryServers(forced);
    DialupClose();
  }
  scheduler_.CycleEnded();
}

bool TKelvaneClientThread::DialupOpen() {
  return Dialup.DialupOpen(*CurrentSettings(), LocalIp);
}

void TKelvaneClientThread::DialupClose() {
  Dialup.DialupClose(*CurrentSettings());
}

void TKelvaneClientThread::CleanLogs() {
  const SettingsPtr s = CurrentSettings();
  kelvane::CleanLogFolder(s->LogPath, s->MaxLogTime, kelvane::LocalNowMs());
}

// ---------------------------------------------------------------------------------------------
// Asking the servers

std::string TKelvaneClientThread::ErrorLine() const {
  const int code = TimeClient.LastError();
  const std::string text = TimeClient.LastErrorText();
  return code != 0 ? '[' + std::to_string(code) + "] " + text : text;
}

bool TKelvaneClientThread::QueryServers(bool Forced) {
  const SettingsPtr s = CurrentSettings();
  TimeClient.SetLocalIp(LocalIp);
  TimeClient.SetAddress("");

  if (s->Flags.test(fClientAnycast)) {
    Log(2, "", "", "<--", "Sending anycast request to local broadcast address");
    TimeClient.SetProtocol(tpAnycastSntp);
    receivedMono_ = 0;
    // Whoever answers is the host; an answer nobody was asked for by name is never forced.
    if (!TimeClient.GetTime()) {
      if (Terminated()) return false;  // cancelled by the stop: nothing failed
      // Nobody answered: the address asked is the broadcast address.
      ReportFailure(piSntp, kSntp, kBroadcastAddress, kBroadcastAddress, false, true);
      return false;
    }
    ReportSuccess(piSntp, kSntp, TimeClient.ServerAddress(), false, true);
    return true;
  }

  if (s->Flags.test(fProxyMode)) {
    TimeClient.SetProxyHost(s->ProxyAddr);
    TimeClient.SetProxyPort(s->ProxyPort);
    TimeClient.SetProxyLogin(s->ProxyLogin);
    TimeClient.SetProxyPassword(s->ProxyPassword);
  } else {
    TimeClient.SetProxyHost("");
    TimeClient.SetProxyPort(0);
    TimeClient.SetProxyLogin("");
    TimeClient.SetProxyPassword("");
  }

  bool asked = false;
  for (const std::string& line : s->HostList) {
    if (Terminated()) return false;
    const TKelvaneServerLine server = ReadServerLine(line);
    if (!server.HasProtocol) continue;
    const std::string& host = server.Host;
    const int index = server.Protocol;
    if (!ValidProtocolIndex(index)) {
      Log(1, "", host, "ERR",
          "Unknown protocol index '" + line.substr(line.find('=') + 1) + "'; line skipped");
      continue;
    }
    asked = true;
    const char* service = ProtocolText(index);
    TimeClient.SetProtocol(TimeClientProtocol(index));
    TimeClient.SetHost(host);
    Log(2, service, host, "<--", "Requesting time from '" + host + "'");
    receivedMono_ = 0;
    if (TimeClient.GetTime()) {
      // The first answer wins: no averaging, no further server.
      ReportSuccess(index, service, host, Forced, false);
      return true;
    }
    if (Terminated()) return false;  // cancelled by the stop: nothing failed
    // A name that did not resolve has no address; the client still holds the last one.
    ReportFailure(index, service, host,
                  TimeClient.ErrorStatus() != esInvalidHost ? TimeClient.TimeServerAddress() : "",
                  Forced, false);
  }
  if (!asked) Log(1, "", "CLIENT", "ERR", "The server list holds no time server to ask");
  return false;
}

void TKelvaneClientThread::ReportFailure(int Index, const std::string& Service,
                                         const std::string& Host, const std::string& Addr,
                                         bool Forced, bool Unsolicited) {
  // A text that was refused is shown as it came, beside the line that says why.
  if (TimeClient.ErrorStatus() == esInvalidFormat &&
      (Index == piDaytimeTcp || Index == piDaytimeUdp || Index == piNist))
    Log(4, Service, Host, "-->", TimeClient.ReceivedText());
  Log(1, Service, Host, "ERR", ErrorLine());
  TKelvaneSyncResult r;
  r.DateTime = platform::nowLocal();
  r.HostName = Host;
  r.HostAddr = Addr;
  r.Mode = Index;
  // A failure is never reported as success, whatever value the client gave it.
  r.ErrorCode = TimeClient.ErrorStatus() != esNoError ? TimeClient.ErrorStatus() : esSocketError;
  r.ErrorText = TimeClient.LastErrorText();
  r.Forced = Forced;
  r.Unsolicited = Unsolicited;
  if (OnDateTime) OnDateTime(this, r);
}

void TKelvaneClientThread::ReportSuccess(int Index, const std::string& Service,
                                         const std::string& Host, bool Forced, bool Unsolicited) {
  const platform::TDateTime utc = TimeClient.UtcTime();
  const std::string received = "Received time: " + FormatTime(utc) + " UTC [";
  TASntpData data;
  if (Index == piSntp) {
    data = TimeClient.SntpData();
    if (OnLogSntp) OnLogSntp(this, 4, Service, Host, "-->", data);
    Log(2, Service, Host, "<--", received + std::to_string(data.LocalClockOffset()) + " ms]");
  } else {
    if (Index == piTimeTcp || Index == piTimeUdp)
      Log(4, Service, Host, "-->", std::to_string(TimeClient.RawTime()));
    else
      Log(4, Service, Host, "-->", TimeClient.ReceivedText());
    const int64_t ms = platform::dateTimeToUnixMs(TimeClient.LocalTime()) -
                       platform::dateTimeToUnixMs(platform::nowLocal());
    Log(2, Service, Host, "<--", received + std::to_string(ms) + " ms]");
  }

  TKelvaneSyncResult r;
  r.DateTime = platform::unixMsToDateTime(TimeClient.AnswerUtcMs());
  r.HostName = Host;
  r.HostAddr = TimeClient.TimeServerAddress();
  r.Mode = Index;
  if (Index == piSntp) r.Data = data;
  r.ReceivedMono = receivedMono_ > 0 ? receivedMono_.load() : clock_.MonotonicMs();
  r.Forced = Forced;
  r.Unsolicited = Unsolicited;
  if (OnDateTime) OnDateTime(this, r);
}

// ---------------------------------------------------------------------------------------------
// Listening for multicasts

void TKelvaneClientThread::SetListenMode(bool MayOpen) {
  std::lock_guard<std::mutex> lock(listenLock_);
  const SettingsPtr s = CurrentSettings();
  // With its SNTP server on, the service owns UDP port 123 and takes the broadcasts there;
  // at an address the servers refuse for good it binds nowhere, and the port is the
  // listener's. One that no link has yet is the server's when it comes.
  const bool serverListens =
      s->Flags.test(fServerMode) && s->Flags.test(fServerSntp) &&
      (ServerAddressError(s->ServerAddr) == 0 || ServerAddressMayCome(s->ServerAddr));
  if (!s->Flags.test(fClientMulticast) || serverListens) {
    listenFailed_ = false;
    if (listening_) {
      listening_ = false;
      TimeClient.SetActive(false);
    }
    return;
  }
  if (listening_ || !MayOpen) return;
  TimeClient.SetActive(false);
  if (!listenRetry_) Log(2, kSntp, "", "***", "Initializing multicast listen mode");
  TimeClient.SetLocalIp("");
  TimeClient.SetProtocol(tpMulticastSntp);
  // Set first: a packet may come before SetActive returns.
  listening_ = true;
  TimeClient.SetActive(true);
  // A port that could not be had is logged (OnMulticastError) and tried again.
  if (TimeClient.Active()) {
    if (listenFailed_ && listenRetry_)
      Log(2, kSntp, "", "***", "Initializing multicast listen mode");
    listenFailed_ = false;
    listenDelay_ = 1;
    return;
  }
  listening_ = false;
  if (!listenFailed_) listenDelay_ = 1;
  listenFailed_ = true;
  listenWait_ = listenDelay_;
  listenDelay_ = std::min(listenDelay_ * 2, 60);
}

void TKelvaneClientThread::RetryListen() {
  {
    std::lock_guard<std::mutex> lock(listenLock_);
    if (!listenFailed_ || --listenWait_ > 0) return;
  }
  listenRetry_ = true;
  SetListenMode();
  listenRetry_ = false;
}

void TKelvaneClientThread::OnMulticastTime(TATimeClient* Sender) {
  // The answers of the cycle's queries pass here as well.
  if (!listening_ || !CurrentSettings()->Flags.test(fClientMulticast)) return;
  const std::string from = Sender->ServerAddress();
  const platform::TDateTime utc = Sender->UtcTime();
  // A flood of broadcasts, good or not, writes no more than the bound.
  const bool admitted = AdmitPacket(from);
  if (admitted) {
    Log(2, kSntp, from, "-->", "Multicast packet received");
    if (OnLogSntp) OnLogSntp(this, 4, kSntp, from, "-->", Sender->SntpData());
    Log(2, kSntp, from, "-->", "Received time: " + FormatTime(utc) + " UTC");
  }
  TKelvaneSyncResult r;
  r.DateTime = utc;
  r.HostName = from;
  r.HostAddr = from;
  r.Mode = piSntp;
  r.ReceivedMono = receivedMono_;
  r.Unsolicited = true;
  r.Broadcast = true;
  // The packet was counted once in the bound: its result's line follows that admission.
  r.LinesAdmitted = admitted;
  if (OnDateTime) OnDateTime(this, r);
}

void TKelvaneClientThread::OnMulticastError(TATimeClient* Sender) {
  if (!listening_ || !CurrentSettings()->Flags.test(fClientMulticast)) return;
  const std::string from = Sender->ServerAddress();
  // A refused packet comes from whoever sends one; a failure of the socket itself (no
  // sender) is said every time.
  if (from.empty()) {
    if (!listenRetry_) Log(1, kSntp, from, "ERR", ErrorLine());
    return;
  }
  if (AdmitPacket(from)) Log(1, kSntp, from, "ERR", ErrorLine());
}

bool TKelvaneClientThread::AdmitPacket(const std::string& Addr) {
  return packetBound_->Admit(Addr);
}
