#pragma once
// The heart of the service: TKelvaneService holds the settings and the clock status, starts
// and stops the service's threads and servers, reloads the configuration when the panel has
// saved new settings, takes immediate-synchronization requests, and writes the client and
// server logs.
//
// Threads: the framework's service thread runs Start(true) and Stop; the client thread runs
// HandleUpdate once a second (and with it the reloading Start(false)) and its cycles; results
// arrive on the client thread, the multicast listener and the servers' threads, and the
// approximation ticks on a timer thread; the servers' and the broadcast thread's handlers log
// from their own threads. The settings every thread reads are an immutable snapshot
// (Settings()), replaced whole at a reload; the clock status and the approximation belong to
// the result handling, which serializes them. A value that cannot be read is logged and never
// ends the service.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/core/datetime.h"
#include "service/log/KelvaneLog.h"
#include "service/sync/NoticeQueue.h"
#include "settings/AKelvaneClockStatus.h"
#include "settings/AKelvaneSettings.h"

class TKelvaneSync;
class TKelvaneClientThread;
class TKelvanePacketLogBound;
class TKelvaneClockAdjust;
class TKelvaneApproxTimer;
class TKelvaneAdjustHost;
class TKelvaneTimeServers;
class TKelvaneMulticastThread;
class TKelvaneServiceServerHost;
class TKelvaneServiceMailHost;
class TKelvaneNotification;
class TASntpData;
struct TKelvaneSyncResult;
struct TKelvaneWalkEnd;

class TKelvaneService {
 public:
  using SettingsPtr = std::shared_ptr<const TAKelvaneSettings>;

  // How long Stop waits for the threads to end.
  static constexpr std::chrono::milliseconds StopTimeout{10000};

  explicit TKelvaneService(TKelvaneSync* Owner);
  ~TKelvaneService();
  TKelvaneService(const TKelvaneService&) = delete;
  TKelvaneService& operator=(const TKelvaneService&) = delete;

  TKelvaneSync* Owner() const { return owner_; }
  // The program's own version ("FileVersion" of its version information).
  const std::string& FileVersion() const { return fileVersion_; }
  // Folder of the program file, without a trailing slash.
  const std::string& ProgramFolder() const { return programFolder_; }

  // Start(true) starts the service; Start(false) reloads the configuration. Both return true,
  // except a start on a machine hive that cannot be read (damaged, or no access): that is
  // refused, with the reason in the log of the default settings and on standard error.
  [[nodiscard]] bool Start(bool Initial);
  // Loads the settings and the clock status and creates the log folder. A value that cannot
  // be read is logged; the settings (and status) in force stay.
  bool Prepare();
  // Asks every thread to end, cancelling the query and the mail in progress, deactivates the
  // servers, waits for the threads (at most StopTimeout) and logs the stop. A second call
  // finds nothing to do.
  void Stop();
  // Once a second on the client thread (Sender): reloads when the stored settings changed,
  // takes "MustUpdate" and hands it to the thread (without a Sender, to the running one).
  void HandleUpdate(TKelvaneClientThread* Sender = nullptr);
  // Asks for a reload of the settings whether or not they were saved since (SIGHUP): the
  // next HandleUpdate reloads, on the client thread like every reload.
  void RequestReload() { reloadRequested_ = true; }
  // The running client thread, null when stopped.
  TKelvaneClientThread* ClientThread();
  // Deletes the outdated log files (once a minute).
  void CleanLogs();
  // False while a thread that Stop asked to end has not ended yet (it outlived StopTimeout).
  bool ThreadsEnded() const;

  // The settings in force: an immutable snapshot, valid as long as the caller holds it.
  SettingsPtr Settings() const;
  // The settings as last saved, for the judgement of a result: a save that landed since the
  // last load (while a query waited, before the pass that reloads) is read for it now, and
  // the result is judged by what is in force when it arrives. The reload, with all it opens
  // and closes, stays the next pass's; a save that cannot be loaded leaves Settings() in
  // force, and that reload says why.
  SettingsPtr SettingsInForce();
  // The clock status; the result handling replaces it whole.
  TAKelvaneClockStatus ClockStatus() const;
  void SetClockStatus(const TAKelvaneClockStatus& Status);
  // The clock status as our time servers tell it: first a look whether the clock was
  // stepped by someone else, so a step counts at once, also while a cycle waits on a server.
  TAKelvaneClockStatus ServedClockStatus();

  // Every answer and failure of a time source, from any thread: records it, corrects the
  // clock as the settings say, stores the status and tells the windows.
  void HandleDateTime(const TKelvaneSyncResult& Result);
  // The end of an approximation (from the result handling): mails what it did.
  void WalkEnded(const TKelvaneWalkEnd& End);
  // Whether a line about one more result from Sender nobody asked for may be written now:
  // the bound of the client thread's refused packets, shared by every listening path.
  bool AdmitResultLine(const std::string& Sender);
  // The same, nothing while the service keeps no such bound (not running).
  std::optional<bool> AdmitPacketLine(const std::string& Sender);
  // What keeps broadcasts from the listening socket, the client's or the SNTP server's (the
  // group could not be joined): said once a run, in the one wording both use, however often
  // the socket is opened again.
  void ListenProblem(const std::string& Text);
  // The outcome of each save of the clock status: a failure is said once (log and standard
  // error) when the saves start failing, and once more when they work again.
  void ReportStatusSave(bool Saved, const std::string& Why);
  // One tick of a successive approximation (the approximation timer calls it).
  void ApproximationStep();
  // Local time to UTC (ToLocal false) or back, by the zone's bias in force now.
  static platform::TDateTime NowUtc(bool ToLocal, platform::TDateTime Time);
  // Sends the result record to the panel's and the tray clock's windows: queued, so a window
  // that is slow to take it holds up no result.
  void NotifyWindows(const TKelvaneSyncResult& Notice);
  // Waits until the queued records and mails are out (tests); false when Timeout passed.
  bool WaitNotices(std::chrono::milliseconds Timeout);
  // Mails one result, an error mail when Error is set, else a success mail (HandleDateTime
  // queues it as fSuccessEmail and fErrorEmail say). LeftAlone is why a success left the
  // clock alone (empty: it was set); WalkStepMs, above 0, that it was walked there in steps
  // of that many ms. Blocks the caller for the exchange with the mail server; mails go out
  // one at a time.
  void SendNotification(const std::string& HostName, const std::string& HostAddr, bool Error,
                        const std::string& ErrorText, int64_t Diff, int32_t Mode,
                        platform::TDateTime DateTime, bool Unsolicited = false,
                        const std::string& LeftAlone = "", int64_t WalkStepMs = 0);
  // The mail objects: sender, date and template.
  TKelvaneNotification& Mail() { return *mail_; }

  // The log.
  void LogClient(int Level, const std::string& Service, const std::string& Host,
                 const std::string& Topic, const std::string& Text);
  void LogServer(int Level, const std::string& Service, const std::string& Host,
                 const std::string& Topic, const std::string& Text);
  void WriteLog(int Level, const std::string& Service, const std::string& Host,
                const std::string& Topic, const std::string& Text, const std::string& Prefix);
  // Whether an entry of that level would be written to the log of Prefix now.
  bool LogWanted(int Level, const std::string& Prefix) const;
  // Which entries are written now, by the settings in force.
  kelvane::TKelvaneLogGate LogGate() const;
  // The 16 lines of one SNTP packet, each an entry of its own.
  void DumpSntp(int Level, const std::string& Service, const std::string& Host,
                const std::string& Topic, const TASntpData& Data, const std::string& Prefix);
  static std::string FormatMsDateTime(platform::TDateTime DateTime);
  // Relays of the client thread's log events into the client log.
  void HandleLog(const void* Sender, int Level, const std::string& Service, const std::string& Host,
                 const std::string& Topic, const std::string& Text);
  void HandleLogSntp(const void* Sender, int Level, const std::string& Service,
                     const std::string& Host, const std::string& Topic, const TASntpData& Data);

  // The time servers: each is switched on by its flag while fServerMode is on.
  void SetServers(const TAKelvaneSettings& Settings);
  void DeactivateServers();
  bool AnyServerActive() const;
  // The five servers and the broadcast socket.
  TKelvaneTimeServers& TimeServers() { return *servers_; }

 private:
  // What a load of the settings and the clock status found: the reason it failed (empty when
  // it worked) and what it could not use.
  struct LoadOutcome {
    std::string Fault;
    std::vector<std::string> Errors;
  };
  LoadOutcome LoadSettings();
  void SayLoaded(const LoadOutcome& Loaded);
  // The reloading start; the caller holds lifecycleLock_.
  void Reload();
  // Writes why the start is refused where an operator looks: the log (of the default
  // settings, as none can be read) and standard error (the journal under systemd).
  void RefuseStart(const std::string& Reason);
  void StartBroadcastThread();
  void StopBroadcastThread();
  // Whether a success mail for a broadcast may go out now: one per MulticastInterval, and
  // never more than one a minute, whoever sends the broadcasts and how many.
  bool BroadcastMailDue(const TAKelvaneSettings& Settings);
  // Queues the mail of one outcome as fSuccessEmail and fErrorEmail say.
  void QueueMail(const TAKelvaneSettings& S, const TKelvaneSyncResult& R, bool Error, int64_t Diff,
                 const std::string& LeftAlone, int64_t WalkStepMs);

  TKelvaneSync* owner_;
  std::string fileVersion_;
  std::string programFolder_;

  mutable std::mutex stateLock_;  // settings_
  SettingsPtr settings_;

  // Start, reload and stop run one at a time; running_ and failedStamp_ go with them.
  std::mutex lifecycleLock_;
  bool running_ = false;
  std::atomic<bool> reloadRequested_{false};
  std::mutex statusSaveLock_;
  bool statusSaveFailing_ = false;
  // The stored stamp whose settings could not be loaded (a damaged hive): no new attempt
  // until the next save.
  std::optional<TAKelvaneSaveStamp> failedStamp_;
  // The last load failed for a reason that passes (a shortage of descriptors or memory, a
  // lock): loaded again once the hive opens, whether or not anything is saved meanwhile.
  bool loadToRetry_ = false;
  // Why the last load failed; empty when it worked.
  std::string loadFault_;

  // The settings SettingsInForce read ahead of the reload, and the stored stamp they were
  // read at; the stamp of a save that could not be read there (tried again at the next save).
  std::mutex inForceLock_;
  SettingsPtr inForce_;
  std::optional<TAKelvaneSaveStamp> inForceStamp_, inForceFailed_;

  // The windows' records, in the order of the decisions; it outlives everything that posts.
  TKelvaneNoticeQueue windowNotices_;
  // The result handling outlives the threads that deliver results to it.
  std::unique_ptr<TKelvaneAdjustHost> adjustHost_;
  std::unique_ptr<TKelvaneClockAdjust> adjust_;
  std::unique_ptr<TKelvaneApproxTimer> approxTimer_;
  // Looks at the clock once a second while the service runs. The client thread looks once a
  // pass as well, but not while a cycle waits on its servers: a step by someone else must
  // reach the stored status (the panel) then too, not when the last server has timed out.
  std::unique_ptr<TKelvaneApproxTimer> clockWatch_;
  // The notification mails, sent from the result handling.
  std::unique_ptr<TKelvaneServiceMailHost> mailHost_;
  std::unique_ptr<TKelvaneNotification> mail_;
  // The notification mails, one at a time, after the results they report; it goes before
  // the mail objects its mails use.
  TKelvaneNoticeQueue mailNotices_;
  std::mutex listenProblemLock_;
  std::set<std::string> listenProblemsSaid_;
  std::mutex broadcastMailLock_;
  int64_t lastBroadcastMailMono_ = 0;     // 0: none yet
  std::atomic<int64_t> lastTrimMono_{0};  // when the allocator last gave back what is free

  std::unique_ptr<TKelvaneClientThread> clientThread_;
  // Its log bound, which the result handling uses from other threads as well.
  std::mutex packetBoundLock_;
  std::shared_ptr<TKelvanePacketLogBound> packetBound_;
  // A thread that outlived Stop's wait; it still uses this object.
  std::unique_ptr<TKelvaneClientThread> lingeringThread_;

  // Declared last, so they go first: the broadcast thread before the servers it sends
  // through, the servers before anything they use.
  std::unique_ptr<TKelvaneServiceServerHost> serverHost_;
  std::unique_ptr<TKelvaneTimeServers> servers_;
  std::mutex broadcastLock_;
  std::unique_ptr<TKelvaneMulticastThread> broadcastThread_;
};
