#pragma once
// The main window's service control: shows the service's state and offers the commands it
// allows, and starts and stops the service; its parts ask the service to synchronize now, and
// save the settings with the autostart entries and start or refresh the tray-clock program. Every
// call to the service runs off the window's thread (a service that does not answer holds each call
// for a while); its result comes back to the window's thread, and none reaches a window that went.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "panel/mainwindow/PanelSettingsApply.h"
#include "panel/mainwindow/PanelSyncRequests.h"

class QAction;
class QLabel;
class QProgressBar;
class QTimer;
class QToolButton;
class QWidget;
class TAKelvaneSettings;
class TAServiceHandler;
class TKelvanePanelDisplay;
class TbsSkinStatusPanel;
enum TAServiceStatus : uint8_t;

// What the service control reaches of its window, and no more: the Start and Stop commands it
// enables, the status bar, the stop's progress, the state poll, the service's handler, the
// display it tells of a command, and the window's own ways out (messages, the question before
// ending a process). The window fills it in once its controls exist.
struct TKelvanePanelServiceControlWindow {
  QWidget* Window = nullptr;  // the busy cursor
  QAction* ServiceStartItem = nullptr;
  QAction* ServiceStopItem = nullptr;
  QAction* TrayServiceStartPopup = nullptr;
  QAction* TrayServiceStopPopup = nullptr;
  QToolButton* ServiceStartBtn = nullptr;
  QToolButton* ServiceStopBtn = nullptr;
  QLabel* ServerActiveLabel = nullptr;
  TbsSkinStatusPanel* StatusPanel1 = nullptr;
  QProgressBar* StopProgress = nullptr;
  QTimer* StatePollTimer = nullptr;
  TAServiceHandler* ServiceHandler = nullptr;
  TKelvanePanelDisplay* Display = nullptr;
  // The window's own, not a copy: tests put their own way out in after the window is made.
  const std::function<bool(const QString& question, const QString& title)>& AskEndProcess;
  // A text of the window's string table.
  std::function<QString(const char* key)> Text;
  // A message box on the window that does not wait in a loop of its own.
  std::function<void(const QString& text, const QString& caption, bool error)> ShowMessage;
  // Shows a text in a panel of the status bar (TPanelStatusBar::SetStatusText).
  std::function<void(QLabel* panel, const char* key, const QString& text)> SetStatusText;
  // The commands and views follow a change of state (the views' UpdateView).
  std::function<void()> UpdateView;
};

class TKelvanePanelServiceControl : public QObject {
 public:
  // Connects the Start and Stop buttons and items. The Update and Synchronize commands and the
  // settings put in effect are parts of their own, each given its own record.
  TKelvanePanelServiceControl(TKelvanePanelServiceControlWindow window,
                              TPanelSyncRequestsWindow syncRequests,
                              TPanelSettingsApplyWindow settingsApply);
  ~TKelvanePanelServiceControl() override;

  // Reads the service's state now, on the calling thread, and shows it. The window itself
  // never does: it asks off its thread.
  void ServiceHandlerStatusChange();
  // Shows a state of the service in the status bar and offers the commands it allows.
  void ShowServiceState(TAServiceStatus status);
  void ServiceStartItemClick();
  void ServiceStopItemClick();
  void UpdateBtnClick();
  void SyncItemClick();
  // Saves the settings (a failure is shown) and writes the autostart entries; true when the
  // settings were saved.
  bool ApplySettings();
  void UpdateTrayClock();
  // Asks the service's state off the window's thread and shows it when it changed (the
  // window's state poll, every second).
  void pollServiceState();

  // Whether the service runs, as last shown.
  bool ServiceRunning = false;
  // The state's text the status bar shows when no hint does, and its string-table key.
  const char* ServiceStateKey() const { return serviceStateKey_; }
  QString ServiceStateText() const { return serviceStateText_; }
  // Shows the state's text again in the language now loaded.
  void RetranslateState();

  // A stop is being waited for (off the window's thread).
  bool StopWaiting() const { return command_ == TServiceCommand::Stop; }
  // A start is being waited for (off the window's thread).
  bool StartWaiting() const { return command_ == TServiceCommand::Start; }
  // A command to the service (start, stop, or the end of its process) has not come back yet;
  // the state shows it pending and offers no other command meanwhile.
  bool ServiceCommandWaiting() const { return command_ != TServiceCommand::None; }
  // Calls to the service still out off the window's thread, of every panel: a window that
  // goes leaves its calls in flight to end on their own, and nothing of them reaches it.
  static int ServiceCallsOut();

  // What the stop's thread hands back.
  struct TStopWait;

 private:
  // pid: the process of the service that does not answer, as the stop read it.
  void offerToEndService(int pid);
  // The wait of a stop ended: the state, the offer to end a service that does not answer or
  // the stop's error.
  void stopEnded();
  // Runs work off the window's thread, then done on it; done is dropped when the window went
  // meanwhile. Nothing in work may touch the window.
  void runOffWindow(std::function<void()> work, std::function<void()> done);
  // The start, the stop or the end of the process came back with the service's state.
  void commandEnded(TAServiceStatus status);

  const TKelvanePanelServiceControlWindow w_;
  TPanelSyncRequests syncRequests_;
  TPanelSettingsApply settingsApply_;
  QString serviceStateText_;  // what StatusPanel1 shows when no hint does
  const char* serviceStateKey_ = nullptr;

  // Commands and state questions run on threads of their own, so the window answers
  // meanwhile; their results come back to the window's thread through callBack_.
  enum class TServiceCommand { None, Start, Stop, End };
  struct TCallBack;
  std::shared_ptr<TCallBack> callBack_;
  TServiceCommand command_ = TServiceCommand::None;
  std::shared_ptr<TStopWait> stopWait_;  // the stop out, if any
  bool statePollOut_ = false;            // a state question is out
  int stateEpoch_ = 0;                   // counts commands: an answer asked before one is stale
  int lastPolled_ = 0;                   // what the last one answered (ssAccessDenied at first)
};
