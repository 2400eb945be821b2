#include "service/KelvaneService.h"

#include <malloc.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

#include "components/system/AFileInfo.h"
#include "components/time/ATimeClient.h"
#include "kelvane_version.h"
#include "platform/clock/clock.h"
#include "platform/core/paths.h"
#include "platform/registry/registry.h"
#include "service/KelvaneServiceAdjustHost.h"
#include "service/KelvaneServiceMailHost.h"
#include "service/KelvaneServiceServerHost.h"
#include "service/log/KelvaneLog.h"
#include "service/mail/Notification.h"
#include "service/servers/MulticastThread.h"
#include "service/servers/TimeServers.h"
#include "service/sync/ClientThread.h"
#include "service/sync/ClockAdjust.h"
#include "service/sync/NotifyWindows.h"
#include "settings/Protocols.h"

namespace {

// How many records and mails may wait for their turn before more are dropped.
constexpr size_t kWindowNoticesWaiting = 256;
constexpr size_t kMailsWaiting = 16;
// The least time between two success mails for broadcasts.
constexpr int64_t kBroadcastMailGapMs = 60'000;
constexpr int64_t kTrimEveryMs = 60'000;

// A load that fails before its end leaves texts that have a derived default empty; a partial
// configuration still needs a place for its log.
void CompleteDefaults(TAKelvaneSettings& s) {
  const std::string base = s.InstallPath().empty() ? platform::programDir() : s.InstallPath();
  if (s.LogPath.empty()) s.LogPath = platform::defaultLogDir(base);
  if (s.SmtpSuccessTemplate.empty()) s.SmtpSuccessTemplate = base + "/Config/NotifySuccess.txt";
  if (s.SmtpErrorTemplate.empty()) s.SmtpErrorTemplate = base + "/Config/NotifyError.txt";
}

kelvane::TKelvaneLogGate GateOf(const TAKelvaneSettings& s) {
  kelvane::TKelvaneLogGate g;
  g.LogMode = s.Flags.test(fLogMode);
  g.LogPath = s.LogPath;
  g.ClientError = s.Flags.test(fLogClientError);
  g.ClientRequest = s.Flags.test(fLogClientRequest);
  g.ClientDetail = s.Flags.test(fLogClientDetail);
  g.ServerError = s.Flags.test(fLogServerError);
  g.ServerRequest = s.Flags.test(fLogServerRequest);
  g.ServerDetail = s.Flags.test(fLogServerDetail);
  return g;
}

// The "FileVersion" of the program's own version information.
std::string OwnFileVersion() {
  TAFileInfo info;
  info.SetFileName(platform::programPath());
  return info.FileVersion();
}

}  // namespace

TKelvaneService::TKelvaneService(TKelvaneSync* Owner)
    : owner_(Owner),
      fileVersion_(OwnFileVersion()),
      programFolder_(platform::programDir()),
      settings_(std::make_shared<const TAKelvaneSettings>()),
      windowNotices_(
          kWindowNoticesWaiting,
          [this](uint64_t n) {
            LogClient(1, "", "CLIENT", "ERR",
                      std::to_string(n) +
                          " result records were not sent: the windows did not take them as fast "
                          "as they came");
          },
          [this](const std::string& why) {
            LogClient(1, "", "CLIENT", "ERR", "A result record was not sent: " + why);
          }),
      mailNotices_(
          kMailsWaiting,
          [this](uint64_t n) {
            LogClient(1, "", "CLIENT", "ERR",
                      std::to_string(n) +
                          " notification mails were not sent: results came faster than the mail "
                          "server took them");
          },
          [this](const std::string& why) {
            LogClient(1, "", "CLIENT", "ERR", "A notification mail was not sent: " + why);
          }) {
  auto host = std::make_unique<TKelvaneServiceAdjustHost>(*this);
  adjust_ = std::make_unique<TKelvaneClockAdjust>(*host, kelvane::SystemSyncClock());
  approxTimer_ = std::make_unique<TKelvaneApproxTimer>([this] { ApproximationStep(); });
  host->SetTimer(approxTimer_.get());
  clockWatch_ = std::make_unique<TKelvaneApproxTimer>([this] { adjust_->WatchClock(); },
                                                      std::chrono::seconds(1));
  adjustHost_ = std::move(host);
  mailHost_ = std::make_unique<TKelvaneServiceMailHost>(*this);
  mail_ = std::make_unique<TKelvaneNotification>(*mailHost_, fileVersion_, programFolder_);
  serverHost_ = std::make_unique<TKelvaneServiceServerHost>(*this);
  servers_ = std::make_unique<TKelvaneTimeServers>(*serverHost_);
}

TKelvaneService::~TKelvaneService() {
  Stop();
  // A thread that outlived Stop's wait is joined here, before the object it uses goes.
  lingeringThread_.reset();
}

TKelvaneService::SettingsPtr TKelvaneService::Settings() const {
  std::lock_guard<std::mutex> lock(stateLock_);
  return settings_;
}

TKelvaneService::SettingsPtr TKelvaneService::SettingsInForce() {
  // Taken before the load, as the reload takes it: a save landing during the load is read
  // again at the next result.
  const auto stamp = TAKelvaneSettings::StoredStamp();
  SettingsPtr s = Settings();
  if (!s->IsModified()) return s;
  std::lock_guard<std::mutex> lock(inForceLock_);
  if (inForce_ && inForceStamp_ == stamp) return inForce_;
  if (inForceFailed_ && inForceFailed_ == stamp) return s;
  auto next = std::make_shared<TAKelvaneSettings>(*s);
  try {
    next->Load();
  } catch (const std::exception&) {
    // The reload of the next pass meets the same fault and logs it; until then the settings
    // loaded last are the ones in force.
    inForceFailed_ = stamp;
    return s;
  }
  inForce_ = next;
  inForceStamp_ = stamp;
  return inForce_;
}

TAKelvaneClockStatus TKelvaneService::ClockStatus() const {
  return adjust_->ClockStatus();
}

TAKelvaneClockStatus TKelvaneService::ServedClockStatus() {
  adjust_->WatchClock();
  return adjust_->ClockStatus();
}

void TKelvaneService::SetClockStatus(const TAKelvaneClockStatus& Status) {
  adjust_->SetClockStatus(Status);
}

TKelvaneClientThread* TKelvaneService::ClientThread() {
  std::lock_guard<std::mutex> lock(lifecycleLock_);
  return clientThread_.get();
}

bool TKelvaneService::Prepare() {
  const LoadOutcome loaded = LoadSettings();
  loadFault_ = loaded.Fault;
  SayLoaded(loaded);
  return true;
}

TKelvaneService::LoadOutcome TKelvaneService::LoadSettings() {
  const bool first = !running_;
  LoadOutcome out;
  // Taken before the load: a save landing during it must not count as the one that failed.
  const auto stamp = TAKelvaneSettings::StoredStamp();
  auto next = std::make_shared<TAKelvaneSettings>(*Settings());
  try {
    next->Load();
    failedStamp_.reset();
    loadToRetry_ = false;
    // Values the load could not use: said once a load, as each load finds them.
    out.Errors = platform::englishTexts(next->Notes);
  } catch (const std::exception& e) {
    out.Fault = e.what();
    // A damaged hive stays so until someone saves again; a hive that could not be opened
    // (no descriptor left, no memory) is read again as soon as it opens, so a save made
    // during the shortage is applied when it ends.
    bool damaged = false;
    platform::hiveProblem(platform::Hive::LocalMachine, &damaged);
    loadToRetry_ = !damaged;
    if (damaged) failedStamp_ = stamp;
    // Keep what is in force; at the first start that is what the load got, completed with
    // the defaults it did not reach.
    if (first)
      CompleteDefaults(*next);
    else
      next.reset();
  }
  if (next) {
    std::lock_guard<std::mutex> lock(stateLock_);
    settings_ = next;
  }

  TAKelvaneClockStatus status = ClockStatus();
  try {
    status.ReadStatus();
    SetClockStatus(status);
  } catch (const std::exception& e) {
    out.Errors.push_back(e.what());
  }
  return out;
}

void TKelvaneService::SayLoaded(const LoadOutcome& Loaded) {
  // The folder comes first, so the errors have somewhere to go.
  platform::forceDirectories(Settings()->LogPath);
  if (!Loaded.Fault.empty()) LogClient(1, "", "CLIENT", "ERR", Loaded.Fault);
  for (const std::string& text : Loaded.Errors) LogClient(1, "", "CLIENT", "ERR", text);
}

bool TKelvaneService::Start(bool Initial) {
  std::lock_guard<std::mutex> lock(lifecycleLock_);
  if (Initial) {
    if (running_) return true;
    // A machine hive that cannot be read would pass for an empty one: the service would run
    // on defaults as if nothing had been configured.
    if (const std::string problem = platform::hiveProblem(platform::Hive::LocalMachine);
        !problem.empty()) {
      RefuseStart(problem);
      return false;
    }
    // Whatever the stored status says, this run serves unsynchronized until it has applied
    // a result of its own.
    adjust_->BeginRun();
    Prepare();
    running_ = true;
    mail_->SetCancelled(false);
    SettingsPtr s = Settings();
    platform::forceDirectories(s->LogPath);

    clientThread_ = std::make_unique<TKelvaneClientThread>([this] { return Settings(); });
    {
      std::lock_guard<std::mutex> hold(packetBoundLock_);
      packetBound_ = clientThread_->PacketBound();
    }
    clientThread_->OnLog = [this](TKelvaneClientThread* Sender, int Level,
                                  const std::string& Service, const std::string& Host,
                                  const std::string& Topic, const std::string& Text) {
      HandleLog(Sender, Level, Service, Host, Topic, Text);
    };
    clientThread_->OnLogSntp = [this](TKelvaneClientThread* Sender, int Level,
                                      const std::string& Service, const std::string& Host,
                                      const std::string& Topic, const TASntpData& Data) {
      HandleLogSntp(Sender, Level, Service, Host, Topic, Data);
    };
    clientThread_->OnUpdate = [this](TKelvaneClientThread* Sender) { HandleUpdate(Sender); };
    clientThread_->OnListenProblem = [this](TKelvaneClientThread*, const std::string& Text) {
      ListenProblem(Text);
    };
    clientThread_->IsOwnBroadcast = [this](int64_t Transmit) {
      return servers_->SentByUs(Transmit);
    };
    clientThread_->OnDateTime = [this](TKelvaneClientThread*, const TKelvaneSyncResult& Result) {
      HandleDateTime(Result);
    };
    clientThread_->Resume();
    LogClient(1, "", "CLIENT", "***", "Kelvane Client (v" + FileVersion() + ") started");

    if (s->Flags.test(fServerMode)) {
      LogServer(1, "", "SERVER", "***", "Kelvane Server (v" + FileVersion() + ") started");
      SetServers(*s);
    }
    StartBroadcastThread();
    clockWatch_->SetEnabled(true);
    return true;
  }

  Reload();
  return true;
}

void TKelvaneService::RefuseStart(const std::string& Reason) {
  auto defaults = std::make_shared<TAKelvaneSettings>(*Settings());
  CompleteDefaults(*defaults);
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    settings_ = defaults;
  }
  platform::forceDirectories(defaults->LogPath);
  LogClient(1, "", "CLIENT", "ERR", Reason);
  std::fprintf(stderr, "KelvaneSync: %s\n", Reason.c_str());
}

void TKelvaneService::Reload() {
  if (!running_) return;  // a reload that comes after the stop has nothing to do
  SettingsPtr old = Settings();
  const LoadOutcome loaded = LoadSettings();
  // A load that keeps failing for one reason (a descriptor shortage, a damaged hive) is said
  // when it starts failing and when it works again; the retries between are quiet.
  const bool again = !loaded.Fault.empty() && loaded.Fault == loadFault_;
  const bool mended = !loadFault_.empty() && loaded.Fault.empty();
  loadFault_ = loaded.Fault;
  if (again) return;
  LogClient(1, "", "CLIENT", "***", "Updating configuration data");
  if (old->Flags.test(fServerMode))
    LogServer(1, "", "SERVER", "***", "Updating configuration data");
  if (mended) LogClient(1, "", "CLIENT", "***", "The stored settings can be read again");
  SayLoaded(loaded);
  if (!loaded.Fault.empty()) return;  // the settings in force stay, and so do their servers
  SettingsPtr now = Settings();
  // What the new settings replace is closed before anything binds: the listener hands UDP
  // port 123 to the SNTP server, a server switched off hands it to the listener. The reload
  // runs on the client thread itself.
  if (clientThread_) clientThread_->SetListenMode(false);
  // The servers answer on through the reload: only those whose own settings changed are
  // closed and opened again.
  if (now->Flags.test(fServerMode))
    SetServers(*now);
  else if (old->Flags.test(fServerMode))
    DeactivateServers();
  if (clientThread_) clientThread_->SetListenMode();
}

void TKelvaneService::Stop() {
  // The lifecycle lock is not held while waiting: a reload on the update thread takes it, and
  // the thread must be able to finish that reload to end. Nothing waits for a peer: the mail
  // in progress is cancelled here, the query in progress by the thread's Terminate.
  mail_->SetCancelled(true);
  clockWatch_->SetEnabled(false);
  // The walk's mail is refused as the others are (the log says it was not sent); the walk
  // itself must not go on moving the clock of a stopped service.
  adjust_->EndRun();
  StopBroadcastThread();
  std::unique_ptr<TKelvaneClientThread> thread;
  {
    std::lock_guard<std::mutex> lock(lifecycleLock_);
    running_ = false;
    thread = std::move(clientThread_);
  }
  const bool hadThread = thread != nullptr;
  if (thread) {
    thread->Terminate();
    if (!thread->WaitFor(StopTimeout)) {
      LogClient(1, "", "CLIENT", "ERR", "Client thread did not stop within 10 seconds");
      lingeringThread_ = std::move(thread);
    }
  }

  std::lock_guard<std::mutex> lock(lifecycleLock_);
  // The servers close first and hand over what their request log still holds (the count of
  // a flood's last second), so the stop line is the last of the server log.
  const bool serversActive = AnyServerActive();
  DeactivateServers();
  // Without a client thread there was nothing running to report, servers or not.
  if (hadThread) LogClient(1, "", "CLIENT", "***", "Kelvane Client stopped");
  if (hadThread && serversActive) LogServer(1, "", "SERVER", "***", "Kelvane Server stopped");
}

bool TKelvaneService::ThreadsEnded() const {
  return !lingeringThread_ || lingeringThread_->Finished();
}

void TKelvaneService::HandleUpdate(TKelvaneClientThread* Sender) {
  // Once a pass: a step of the clock that was not ours is seen within a second.
  adjust_->WatchClock();
  // Once a minute the allocator gives back the pages it holds free: what a burst (a flood of
  // requests, a mail, a reload) took is not kept for good.
  if (const int64_t now = platform::monotonicMs(); now - lastTrimMono_.load() >= kTrimEveryMs) {
    lastTrimMono_ = now;
    malloc_trim(0);
  }
  {
    // The test and the reload are one step, so one save gives one reload.
    std::lock_guard<std::mutex> lock(lifecycleLock_);
    // Settings of a damaged hive are tried again after the next save, not every second.
    const bool asked = reloadRequested_.exchange(false);
    // A load that failed for a passing reason is tried once the hive opens again: silently
    // until then, not a line every second.
    const bool retry = loadToRetry_ && platform::hiveProblem(platform::Hive::LocalMachine).empty();
    if (running_ && (asked || retry ||
                     (Settings()->IsModified() &&
                      (!failedStamp_ || TAKelvaneSettings::StoredStamp() != failedStamp_))))
      Reload();
  }
  // A request that is no number is dropped by the take, and reported.
  std::string why;
  const int32_t request = TAKelvaneSettings::TakeStoredMustUpdate(&why);
  if (!why.empty()) LogClient(1, "", "CLIENT", "ERR", why);
  if (request <= 0) return;
  // 2 and above: this request's cycle sets the clock whatever the settings say.
  if (Sender) {
    Sender->SetMustUpdate(request > 1);
    return;
  }
  std::lock_guard<std::mutex> lock(lifecycleLock_);
  if (clientThread_) clientThread_->SetMustUpdate(request > 1);
}

// ---------------------------------------------------------------------------------------------
// Results

void TKelvaneService::ListenProblem(const std::string& Text) {
  {
    std::lock_guard<std::mutex> lock(listenProblemLock_);
    // Our own texts, one for each cause: a handful at most.
    if (listenProblemsSaid_.size() >= 16 || !listenProblemsSaid_.insert(Text).second) return;
  }
  LogClient(1, ProtocolText(piSntp), "", "ERR", Text);
}

void TKelvaneService::ReportStatusSave(bool Saved, const std::string& Why) {
  {
    std::lock_guard<std::mutex> lock(statusSaveLock_);
    if (statusSaveFailing_ == !Saved) return;
    statusSaveFailing_ = !Saved;
  }
  // The panel and the SNTP server go on from the status last stored: someone has to learn
  // that it is no longer the last one. Once when the saves start failing, once when they
  // work again.
  const std::string text =
      Saved ? "The clock status can be saved again" : "The clock status cannot be saved: " + Why;
  LogClient(1, "", "CLIENT", Saved ? "***" : "ERR", text);
  std::fprintf(stderr, "KelvaneSync: %s\n", text.c_str());
  std::fflush(stderr);
}

void TKelvaneService::HandleDateTime(const TKelvaneSyncResult& Result) {
  std::string why;
  const TKelvaneOutcome outcome = adjust_->HandleDateTime(Result, &why);
  // The mail goes out once the result has been handled, so the exchange with the mail
  // server holds up neither the approximation nor the windows. A failure carries the
  // difference of the last success, as the status does. An answer that was not trusted, or
  // that could not be set, set nothing: it is an error to report, held back for unsolicited
  // results like the others, and it says what the log says of it. A success mail says so when
  // the clock was left alone. An approximation has done nothing yet: its mail comes when it
  // ends (WalkEnded), saying whether it arrived. A broadcast nobody listens for any more is
  // no result: nothing to mail.
  if (outcome == TKelvaneOutcome::Walking || outcome == TKelvaneOutcome::Unheard) return;
  const SettingsPtr s = SettingsInForce();
  const int64_t diff = adjust_->ClockStatus().Diff;
  const bool notApplied = Result.ErrorCode == 0 && outcome == TKelvaneOutcome::NotApplied;
  const bool error = Result.ErrorCode > 0 || notApplied;
  TKelvaneSyncResult r = Result;
  if (notApplied) r.ErrorText = why;
  QueueMail(*s, r, error, diff, error ? std::string() : why, 0);
}

void TKelvaneService::WalkEnded(const TKelvaneWalkEnd& End) {
  const SettingsPtr s = Settings();
  const bool error = !End.Error.empty();
  TKelvaneSyncResult r = End.Origin;
  r.ErrorText = End.Error;
  // A walk that stopped tells the difference still to go, as the status does; one that
  // arrived, the difference it walked off. Called under the adjustment's lock: it only queues.
  QueueMail(*s, r, error, End.Diff, "", error ? 0 : End.StepMs);
}

void TKelvaneService::QueueMail(const TAKelvaneSettings& S, const TKelvaneSyncResult& R, bool Error,
                                int64_t Diff, const std::string& LeftAlone, int64_t WalkStepMs) {
  const bool mail = Error ? S.Flags.test(fErrorEmail)
                          : R.ErrorCode == 0 && S.Flags.test(fSuccessEmail) &&
                                (!R.Broadcast || BroadcastMailDue(S));
  if (!mail) return;
  mailNotices_.Post([this, R, Diff, Error, LeftAlone, WalkStepMs] {
    SendNotification(R.HostName, R.HostAddr, Error, R.ErrorText, Diff, R.Mode, R.DateTime,
                     R.Unsolicited, LeftAlone, WalkStepMs);
  });
}

bool TKelvaneService::AdmitResultLine(const std::string& Sender) {
  return AdmitPacketLine(Sender).value_or(true);
}

std::optional<bool> TKelvaneService::AdmitPacketLine(const std::string& Sender) {
  std::shared_ptr<TKelvanePacketLogBound> bound;
  {
    std::lock_guard<std::mutex> hold(packetBoundLock_);
    bound = packetBound_;
  }
  if (!bound) return std::nullopt;
  return bound->Admit(Sender);
}

bool TKelvaneService::BroadcastMailDue(const TAKelvaneSettings& Settings) {
  const int64_t gap =
      std::max<int64_t>(kBroadcastMailGapMs, int64_t{Settings.MulticastInterval} * 1000);
  const int64_t now = platform::monotonicMs();
  std::lock_guard<std::mutex> lock(broadcastMailLock_);
  if (lastBroadcastMailMono_ != 0 && now - lastBroadcastMailMono_ < gap) return false;
  lastBroadcastMailMono_ = now;
  return true;
}

bool TKelvaneService::WaitNotices(std::chrono::milliseconds Timeout) {
  const auto end = std::chrono::steady_clock::now() + Timeout;
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(end - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{}));
  };
  return windowNotices_.WaitIdle(left()) && mailNotices_.WaitIdle(left()) &&
         windowNotices_.WaitIdle(left());
}

void TKelvaneService::SendNotification(const std::string& HostName, const std::string& HostAddr,
                                       bool Error, const std::string& ErrorText, int64_t Diff,
                                       int32_t Mode, platform::TDateTime DateTime, bool Unsolicited,
                                       const std::string& LeftAlone, int64_t WalkStepMs) {
  mail_->SendNotification(HostName, HostAddr, Error, ErrorText, Diff, Mode, DateTime, Unsolicited,
                          LeftAlone, WalkStepMs);
}

void TKelvaneService::ApproximationStep() {
  adjust_->ApproximationStep();
}

platform::TDateTime TKelvaneService::NowUtc(bool ToLocal, platform::TDateTime Time) {
  const int bias = platform::timeZoneInfo().currentBias();
  return ToLocal ? Time - bias / 1440.0 : Time + bias / 1440.0;
}

void TKelvaneService::NotifyWindows(const TKelvaneSyncResult& Notice) {
  windowNotices_.Post([Notice] { kelvane::NotifyWindows(Notice); });
}

void TKelvaneService::CleanLogs() {
  SettingsPtr s = Settings();
  kelvane::CleanLogFolder(s->LogPath, s->MaxLogTime, kelvane::LocalNowMs());
}

// ---------------------------------------------------------------------------------------------
// Log

void TKelvaneService::LogClient(int Level, const std::string& Service, const std::string& Host,
                                const std::string& Topic, const std::string& Text) {
  WriteLog(Level, Service, Host, Topic, Text, "c");
}

void TKelvaneService::LogServer(int Level, const std::string& Service, const std::string& Host,
                                const std::string& Topic, const std::string& Text) {
  WriteLog(Level, Service, Host, Topic, Text, "s");
}

void TKelvaneService::WriteLog(int Level, const std::string& Service, const std::string& Host,
                               const std::string& Topic, const std::string& Text,
                               const std::string& Prefix) {
  kelvane::WriteLogEntry(GateOf(*Settings()), Level, Service, Host, Topic, Text, Prefix);
}

bool TKelvaneService::LogWanted(int Level, const std::string& Prefix) const {
  return GateOf(*Settings()).Allows(Level, Prefix);
}

kelvane::TKelvaneLogGate TKelvaneService::LogGate() const {
  return GateOf(*Settings());
}

std::string TKelvaneService::FormatMsDateTime(platform::TDateTime DateTime) {
  return kelvane::FormatMsDateTime(DateTime);
}

void TKelvaneService::DumpSntp(int Level, const std::string& Service, const std::string& Host,
                               const std::string& Topic, const TASntpData& Data,
                               const std::string& Prefix) {
  const kelvane::TKelvaneLogGate gate = GateOf(*Settings());
  for (const std::string& line : kelvane::SntpDumpLines(Data, kelvane::SentTopic(Topic)))
    kelvane::WriteLogEntry(gate, Level, Service, Host, Topic, line, Prefix);
}

void TKelvaneService::HandleLog(const void* /*Sender*/, int Level, const std::string& Service,
                                const std::string& Host, const std::string& Topic,
                                const std::string& Text) {
  LogClient(Level, Service, Host, Topic, Text);
}

void TKelvaneService::HandleLogSntp(const void* /*Sender*/, int Level, const std::string& Service,
                                    const std::string& Host, const std::string& Topic,
                                    const TASntpData& Data) {
  DumpSntp(Level, Service, Host, Topic, Data, "c");
}

// ---------------------------------------------------------------------------------------------
// Servers and broadcasting

void TKelvaneService::SetServers(const TAKelvaneSettings& Settings) {
  // Each of the five servers follows its flag: fServerSntp, fServerTimeTcp, fServerTimeUdp,
  // fServerDaytimeTcp, fServerDaytimeUdp, in this order.
  servers_->SetServers(TKelvaneServiceServerHost::ServerSettingsOf(Settings));
}

void TKelvaneService::DeactivateServers() {
  servers_->DeactivateServers();
}

bool TKelvaneService::AnyServerActive() const {
  return servers_->AnyServerActive();
}

void TKelvaneService::StartBroadcastThread() {
  std::lock_guard<std::mutex> lock(broadcastLock_);
  if (broadcastThread_) return;
  // It runs whatever the flags say and sends only while server mode and its broadcast are on.
  broadcastThread_ = std::make_unique<TKelvaneMulticastThread>(
      [this] { return TKelvaneServiceServerHost::ServerSettingsOf(*Settings()); });
  broadcastThread_->OnMulticast = [this](TKelvaneMulticastThread*) { servers_->SendBroadcast(); };
  broadcastThread_->Resume();
}

void TKelvaneService::StopBroadcastThread() {
  std::unique_ptr<TKelvaneMulticastThread> thread;
  {
    std::lock_guard<std::mutex> lock(broadcastLock_);
    thread = std::move(broadcastThread_);
  }
  thread.reset();  // wakes it and waits for it
}
