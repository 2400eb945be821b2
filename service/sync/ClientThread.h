#pragma once
// The client side of the service on a thread of its own. Once a second it lets the service
// poll its settings (OnUpdate), asks the scheduler whether a synchronization cycle is due,
// runs the cycle and, once a minute, deletes outdated log files. A cycle asks the time
// servers of the host list in order until the first answers, or sends one anycast request,
// and reports every answer and failure through OnDateTime. Instead of asking, the thread can
// listen for SNTP broadcasts and multicasts; no cycle runs then, and a request that comes
// meanwhile waits until listening is switched off.
//
// The thread knows nothing of the service: it reports through its events, which are bound
// before Resume and fire on this thread (multicast results on the listener's thread, in
// arrival order). Its waits follow the monotonic clock and end at once on Terminate, which
// also ends the query in progress: the stop of the service never waits for a server.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "components/time/ATimeClient.h"
#include "service/dialup/Dialup.h"
#include "service/servers/KelvaneRequestLog.h"
#include "service/sync/ClockAdjust.h"
#include "service/sync/PacketLogBound.h"
#include "service/sync/Scheduler.h"
#include "service/sync/SyncClock.h"
#include "settings/AKelvaneSettings.h"
#include "settings/TimeClientProtocol.h"

class TKelvaneClientThread {
 public:
  using SettingsPtr = std::shared_ptr<const TAKelvaneSettings>;
  using TSettingsSource = std::function<SettingsPtr()>;
  using TNotifyEvent = std::function<void(TKelvaneClientThread* Sender)>;
  using TDateTimeEvent =
      std::function<void(TKelvaneClientThread* Sender, const TKelvaneSyncResult& Result)>;
  using TLogEvent = std::function<void(TKelvaneClientThread* Sender, int Level,
                                       const std::string& Service, const std::string& Host,
                                       const std::string& Topic, const std::string& Text)>;
  using TLogSntpEvent = std::function<void(TKelvaneClientThread* Sender, int Level,
                                           const std::string& Service, const std::string& Host,
                                           const std::string& Topic, const TASntpData& Data)>;

  // Created suspended: bind the events, then Resume. Tick is the length of one pass (a
  // second; shorter only in tests); the log clean-up comes every 60 passes.
  explicit TKelvaneClientThread(TSettingsSource Settings,
                                TKelvaneSyncClock& Clock = kelvane::SystemSyncClock(),
                                std::chrono::milliseconds Tick = std::chrono::seconds(1));
  ~TKelvaneClientThread();  // terminates and joins
  TKelvaneClientThread(const TKelvaneClientThread&) = delete;
  TKelvaneClientThread& operator=(const TKelvaneClientThread&) = delete;

  void Resume();
  // Asks the loop to end and cancels the query in progress (which is then not reported).
  void Terminate();
  bool Terminated() const;
  // Waits until the thread has ended; true when it has.
  bool WaitFor(std::chrono::milliseconds Timeout);
  bool Finished() const;

  // A cycle at the next pass; Force: its results set the clock whatever the settings say.
  // Requests that meet before their cycle are one cycle, forced when either was.
  void SetMustUpdate(bool Force);
  bool MustUpdate() const;
  bool MustUpdateForced() const;
  bool Listening() const;

  TNotifyEvent OnUpdate;
  TDateTimeEvent OnDateTime;
  TLogEvent OnLog;
  // The listener runs but hears broadcasts to 255.255.255.255 only (the group could not be
  // joined); without a handler the line goes to OnLog.
  std::function<void(TKelvaneClientThread* Sender, const std::string& Text)> OnListenProblem;
  TLogSntpEvent OnLogSntp;
  // Tells a broadcast this service sent itself by its transmit time (Unix ms); such a packet
  // that comes back to the listener is never time (the time client's gate drops it). Bound
  // before Resume.
  std::function<bool(int64_t TransmitUnixMs)> IsOwnBroadcast;
  // The bound the lines of refused packets pass; the result handling puts its lines about
  // results not applied through it too.
  std::shared_ptr<TKelvanePacketLogBound> PacketBound() const { return packetBound_; }

  // The operations of the thread; public for the service and for tests, which call them
  // on a thread that was not resumed.
  bool IsOnline();
  bool ShouldSync(bool Start);
  void SyncCycle();
  // Asks the sources; true when one answered.
  bool QueryServers(bool Forced);
  // Starts or stops listening as the settings say (at the start and after each reload).
  // MayOpen false only closes a listener the settings no longer want: a reload closes what
  // it replaces before anything binds. A listener that could not bind is tried again after
  // 1, 2, 4 ... up to 60 passes, quietly: its failure was said once.
  void SetListenMode(bool MayOpen = true);
  void CleanLogs();
  // Whether the cycle may ask the servers: true unless it needs a dial-up connection that
  // could not be had. After the cycle, DialupClose hangs up when the settings ask for it.
  bool DialupOpen();
  void DialupClose();

 private:
  void Execute();
  // Waits until the monotonic instant, or until terminated (true).
  bool WaitUntil(std::chrono::steady_clock::time_point At);
  SettingsPtr CurrentSettings() const { return settings_(); }
  void Log(int Level, const std::string& Service, const std::string& Host, const std::string& Topic,
           const std::string& Text);
  // Ends the pending request as its cycle starts; true when it asked to force the clock.
  bool ClearMustUpdate();
  void ReportFailure(int Index, const std::string& Service, const std::string& Host,
                     const std::string& Addr, bool Forced, bool Unsolicited);
  void ReportSuccess(int Index, const std::string& Service, const std::string& Host, bool Forced,
                     bool Unsolicited);
  std::string ErrorLine() const;
  void OnMulticastTime(TATimeClient* Sender);
  void OnMulticastError(TATimeClient* Sender);
  // Tries a listener that could not bind again when its wait is over (once a pass).
  void RetryListen();
  // Whether the lines of one more packet from Addr may be written now (else it is counted).
  bool AdmitPacket(const std::string& Addr);

  TSettingsSource settings_;
  TKelvaneSyncClock& clock_;
  std::chrono::milliseconds tick_;
  TKelvaneScheduler scheduler_;

  std::atomic<bool> listening_{false};
  // A listener wanted but not bound: the passes until the next try, and the wait after it.
  bool listenFailed_ = false;
  int listenWait_ = 0, listenDelay_ = 1;
  std::atomic<bool> listenRetry_{false};  // a retry in progress: its failure is not said again
  // The local address that requests are bound to (a dial-up connection's), or empty.
  std::string LocalIp;
  // The dial-up connection in use between cycles.
  TKelvaneDialup Dialup;
  // Monotonic instant at which the time client last accepted an answer.
  std::atomic<int64_t> receivedMono_{0};
  // Serializes the switching of the listener (client thread, reload) with itself.
  std::mutex listenLock_;
  // The lines of packets nobody asked for, within the bound of the servers' request log.
  std::shared_ptr<TKelvanePacketLogBound> packetBound_;

  mutable std::mutex lock_;  // the request, the termination and the end
  std::condition_variable wake_;
  bool mustUpdate_ = false;
  bool mustForce_ = false;
  bool terminated_ = false;
  bool finished_ = false;
  std::thread thread_;

  // Last: it goes first, so no event of it fires into a thread object half gone.
  TATimeClient TimeClient;
};
