#pragma once
// Control of one service through the platform's service control (platform/scm/scm.h): install and
// remove it, start, stop, pause, continue and interrogate it, read its state and the process id
// of its program, and poll the state on a timer, reporting each change. The panel and the
// wizard call it on their user-interface thread, so every wait for a service to leave a pending
// state is bounded by PendingTimeout. Failures are recorded in LastError and ErrorText and
// reported through OnError and OnErrorEx; nothing is thrown.
#include <QObject>
#include <cstdint>
#include <functional>
#include <string>

#include "components/system/AServiceFlags.h"

class QTimer;

enum TAServiceStatus : uint8_t {
  ssAccessDenied = 0,  // no manager, the state unreadable, or a state not listed here
  ssNotInstalled = 1,  // the service does not open
  ssStopped = 2,
  ssStartPending = 3,
  ssStopPending = 4,
  ssRunning = 5,
  ssContinuePending = 6,
  ssPausePending = 7,
  ssPaused = 8,
  // The service's process runs but does not answer (stopped by a signal, or hung); a stop
  // sent to it is carried out when it goes on.
  ssNotResponding = 9,
};

class TAServiceHandler : public QObject {
  Q_OBJECT

 public:
  using TNotifyEvent = std::function<void(TAServiceHandler* Sender)>;
  using TErrorEvent =
      std::function<void(TAServiceHandler* Sender, int ErrorCode, const std::string& ErrorText)>;
  using TErrorExEvent =
      std::function<void(TAServiceHandler* Sender, int ErrorCode, const std::string& ErrorText,
                         const std::string& Command)>;

  explicit TAServiceHandler(QObject* owner = nullptr);
  ~TAServiceHandler() override;

  // ---- properties
  std::string ServiceName;  // the service's key name
  std::string DisplayName;  // given at installation
  // The command line given at installation. A program path that is the whole text and names an
  // existing file is registered in double quotes, so a blank in it cannot split it.
  std::string BinaryPath;
  std::string StartName;  // the account; empty: the system account
  // That account's password. Services here run under their account without one, so the
  // platform takes none; the value is kept for callers that set it.
  std::string Password;
  std::string Description;  // stored at installation when not empty
  TAServiceFlags Flags;
  // Longest wait, in milliseconds, for a service to leave its pending state after Start, Stop,
  // Pause, Continue and Uninstall; the service is then reported as not answering in time.
  int PendingTimeout = 30000;

  // The last status query could open the manager with full access.
  bool FullPermission() const { return fullPermission_; }
  // The platform's error code recorded by the last failed step, 0 after a clean operation.
  int LastError() const { return lastError_; }
  // The platform's message text for LastError with its line end; empty for 0 and 997.
  const std::string& ErrorText() const { return errorText_; }
  // Status polling period in milliseconds; 0 (the default) polls nothing.
  int Interval() const { return GetInterval(); }
  int ProcessId() { return GetProcessId(); }
  TAServiceStatus Status() { return GetStatus(); }

  // ---- events
  TNotifyEvent OnStatusChange;  // the polled state differs from the one last reported
  TErrorEvent OnError;
  TErrorExEvent OnErrorEx;  // Command: "Install", "Uninstall", "Start", "Stop", ...

  // ---- operations
  // Registers the service (automatic start when AutoStart or sfAutoStart).
  void Install(bool AutoStart);
  // Stops the service when it runs, waits while it stops, removes it; then waits 2 s.
  void Uninstall();
  // Each sends its request and waits (bounded) while the service is in the matching pending
  // state; Start records an error when the service does not end up running, Stop when it does
  // not end up stopped. Each ends with DoStatusChange.
  void Start();
  void Stop();
  void Pause();
  void Continue();
  void Interrogate();
  // The state and the process id (0 when there is none) as the manager reports them now.
  // Neither records nor clears an error: LastError stays that of the last operation.
  TAServiceStatus GetStatus();
  int GetProcessId();
  // Records the calling thread's last platform error for Command and, unless it is 0 or 997,
  // reports it.
  void SetError(const std::string& Command);
  void SetInterval(int Value);
  int GetInterval() const { return interval_; }
  void OnTimer(QObject* Sender);
  // When OnStatusChange is assigned: fires it if the state differs from the one last reported.
  void DoStatusChange();

 private:
  void clearError();
  void request(const char* command, uint32_t access, int control, int pendingState,
               int targetState);
  void sleepMs(int ms);

  bool fullPermission_ = false;
  int lastError_ = 0;
  std::string errorText_;
  int interval_ = 0;
  QTimer* timer_ = nullptr;
  TAServiceStatus lastReported_ = ssAccessDenied;
};
