// The main window's service control: the service's state, start and stop, immediate
// synchronization, the settings with the autostart entries, and the tray-clock program.
#include "panel/mainwindow/KelvanePanelServiceControl.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>

#include "components/language/AStringTable.h"
#include "components/system/AServiceHandler.h"
#include "panel/common/PanelTexts.h"
#include "panel/mainwindow/KelvanePanel.h"  // SiblingProgram
#include "panel/mainwindow/KelvanePanelDisplay.h"
#include "panel/mainwindow/SoundPlayer.h"
#include "panel/skinpack/SkinPack.h"
#include "platform/autostart/autostart.h"
#include "platform/core/paths.h"
#include "platform/registry/registry.h"
#include "platform/scm/scm.h"

namespace winmsg = platform::winmsg;

namespace {

// What the status bar says for each state of the service, and which command it offers.
struct TStateView {
  TAServiceStatus status;
  const char* textKey;  // nullptr: no text
  bool startEnabled, stopEnabled;
  enum { Unlit, Lit, Unchanged } active;
};
constexpr TStateView kStateViews[] = {
    {ssAccessDenied, "SERVICE_ACCESS_DENIED", false, false, TStateView::Unlit},
    {ssNotInstalled, "SERVICE_NOT_INSTALLED", false, false, TStateView::Unlit},
    {ssStopped, "SERVICE_STOPPED", true, false, TStateView::Unlit},
    {ssPaused, "SERVICE_STOPPED", true, false, TStateView::Unlit},
    {ssStartPending, "SERVICE_STARTING", false, false, TStateView::Unlit},
    {ssContinuePending, "SERVICE_STARTING", false, false, TStateView::Unlit},
    {ssStopPending, "SERVICE_STOPPING", false, false, TStateView::Unlit},
    {ssRunning, "SERVICE_STARTED", false, true, TStateView::Lit},
    {ssPausePending, nullptr, false, false, TStateView::Unchanged},
    // A service that does not answer (hung, or stopped by a signal) is no start: Stop stays
    // on offer, and ends its process once the stop's time is up.
    {ssNotResponding, "SERVICE_NOT_RESPONDING", false, true, TStateView::Unlit},
};

}  // namespace

void TKelvanePanelServiceControl::ServiceHandlerStatusChange() {
  ShowServiceState(w_.ServiceHandler->GetStatus());
}

void TKelvanePanelServiceControl::ShowServiceState(TAServiceStatus status) {
  // While a command waits, the service is being started or stopped whatever it answers
  // meanwhile.
  if (command_ == TServiceCommand::Start)
    status = ssStartPending;
  else if (command_ != TServiceCommand::None)
    status = ssStopPending;
  ServiceRunning = false;
  bool startEnabled = false, stopEnabled = false;
  QString text;
  serviceStateKey_ = nullptr;
  for (const TStateView& v : kStateViews) {
    if (v.status != status) continue;
    serviceStateKey_ = v.textKey;
    if (v.textKey) text = w_.Text(v.textKey);
    startEnabled = v.startEnabled;
    stopEnabled = v.stopEnabled;
    if (v.active != TStateView::Unchanged)
      w_.Display->SetLabelState(w_.ServerActiveLabel, v.active == v.Lit);
    ServiceRunning = status == ssRunning;
  }
  w_.ServiceStartItem->setEnabled(startEnabled);
  w_.ServiceStopItem->setEnabled(stopEnabled);
  w_.TrayServiceStartPopup->setEnabled(startEnabled);
  w_.TrayServiceStopPopup->setEnabled(stopEnabled);
  w_.ServiceStartBtn->setEnabled(startEnabled);
  w_.ServiceStopBtn->setEnabled(stopEnabled);
  serviceStateText_ = text;
  w_.SetStatusText(w_.StatusPanel1, serviceStateKey_, text);
  w_.UpdateView();
}

// The way back from the threads that call the service: the window takes itself out under
// the lock before it goes, so a result is either posted to a window that still exists (and a
// posted result dies with the window) or not posted at all.
struct TKelvanePanelServiceControl::TCallBack {
  std::mutex mutex;
  QObject* receiver = nullptr;
};

// What the stop's thread hands back; cancelled tells it the window goes.
struct TKelvanePanelServiceControl::TStopWait {
  std::atomic<bool> cancelled{false};
  std::atomic<int> elapsedMs{0};
  int error = 0;               // the platform's error of the stop, 0 when the service stopped
  bool notResponding = false;  // the service did not answer when the stop's time was up
  int processId = 0;           // its process then
  TAServiceStatus status = ssAccessDenied;  // the state the stop ended in
};

namespace {

std::atomic<int> callsOut{0};

TAServiceStatus statusOf(platform::scm::ServiceState state) {
  using platform::scm::ServiceState;
  switch (state) {
    case ServiceState::Stopped:
      return ssStopped;
    case ServiceState::StartPending:
      return ssStartPending;
    case ServiceState::StopPending:
      return ssStopPending;
    case ServiceState::Running:
      return ssRunning;
    case ServiceState::ContinuePending:
      return ssContinuePending;
    case ServiceState::PausePending:
      return ssPausePending;
    case ServiceState::Paused:
      return ssPaused;
    case ServiceState::NotResponding:
      return ssNotResponding;
  }
  return ssAccessDenied;
}

// The state as a handler of this thread reads it.
TAServiceStatus readState(const std::string& name) {
  TAServiceHandler handler;
  handler.ServiceName = name;
  return handler.GetStatus();
}

}  // namespace

int TKelvanePanelServiceControl::ServiceCallsOut() {
  return callsOut.load();
}

TKelvanePanelServiceControl::TKelvanePanelServiceControl(TKelvanePanelServiceControlWindow window,
                                                         TPanelSyncRequestsWindow syncRequests,
                                                         TPanelSettingsApplyWindow settingsApply)
    : w_(std::move(window)),
      syncRequests_(std::move(syncRequests)),
      settingsApply_(std::move(settingsApply)) {
  callBack_ = std::make_shared<TCallBack>();
  callBack_->receiver = this;
  using Handler = void (TKelvanePanelServiceControl::*)();
  const struct {
    QToolButton* button;
    QAction* item;
    QAction* popup;
    Handler click;
  } commands[] = {{w_.ServiceStartBtn, w_.ServiceStartItem, w_.TrayServiceStartPopup,
                   &TKelvanePanelServiceControl::ServiceStartItemClick},
                  {w_.ServiceStopBtn, w_.ServiceStopItem, w_.TrayServiceStopPopup,
                   &TKelvanePanelServiceControl::ServiceStopItemClick}};
  for (const auto& c : commands) {
    connect(c.button, &QToolButton::clicked, this, [this, f = c.click] { (this->*f)(); });
    for (QAction* a : {c.item, c.popup})
      connect(a, &QAction::triggered, this, [this, f = c.click] { (this->*f)(); });
  }
}

TKelvanePanelServiceControl::~TKelvanePanelServiceControl() {
  // Calls still out end on their own (a stop's control to a service that does not answer
  // takes seconds); none of them reaches the window from now on.
  {
    std::lock_guard lock(callBack_->mutex);
    callBack_->receiver = nullptr;
  }
  if (stopWait_) stopWait_->cancelled = true;
}

void TKelvanePanelServiceControl::runOffWindow(std::function<void()> work,
                                               std::function<void()> done) {
  ++callsOut;
  std::thread([back = callBack_, work = std::move(work), done = std::move(done)]() mutable {
    work();
    {
      std::lock_guard lock(back->mutex);
      if (back->receiver)
        QMetaObject::invokeMethod(back->receiver, std::move(done), Qt::QueuedConnection);
    }
    work = nullptr;
    done = nullptr;
    back.reset();
    --callsOut;
  }).detach();
}

void TKelvanePanelServiceControl::commandEnded(TAServiceStatus status) {
  command_ = TServiceCommand::None;
  ++stateEpoch_;
  w_.Window->unsetCursor();
  w_.StatePollTimer->start();
  lastPolled_ = int(status);
  ShowServiceState(status);
}

void TKelvanePanelServiceControl::ServiceStartItemClick() {
  if (command_ != TServiceCommand::None) return;
  // The start waits while the service starts (a second at least, up to the pending time-out
  // with a service that does not come up) on a thread of its own, and reads the state it
  // ended in there too. The window shows the service starting meanwhile.
  struct TStart {
    int error = 0;
    std::string errorText;
    TAServiceStatus status = ssAccessDenied;
  };
  auto start = std::make_shared<TStart>();
  command_ = TServiceCommand::Start;
  ++stateEpoch_;
  w_.StatePollTimer->stop();
  w_.Window->setCursor(Qt::BusyCursor);
  ShowServiceState(ssStartPending);
  runOffWindow(
      [start, name = w_.ServiceHandler->ServiceName,
       timeoutMs = w_.ServiceHandler->PendingTimeout] {
        TAServiceHandler handler;
        handler.ServiceName = name;
        handler.PendingTimeout = timeoutMs;
        handler.Start();
        start->error = handler.LastError();
        start->errorText = handler.ErrorText();
        start->status = handler.GetStatus();
      },
      [this, start] {
        commandEnded(start->status);
        if (start->error != 0)
          w_.ShowMessage(w_.Text("SERVICE_START_ERROR") + u' ' +
                             QString::fromStdString(start->errorText).trimmed(),
                         CommandTitle(w_.ServiceStartItem->text()), false);
      });
}

namespace {

// Sends the stop and waits, bounded by timeoutMs, while the service stops (or, with the stop
// queued, while it does not answer); the same rules as the service handler's own stop.
void stopService(const std::string& name, int timeoutMs,
                 TKelvanePanelServiceControl::TStopWait& wait) {
  namespace scm = platform::scm;
  using Clock = std::chrono::steady_clock;
  const auto begin = Clock::now();
  auto manager = scm::Manager::open(scm::ManagerAccess::Connect);
  auto service =
      manager ? manager->openService(name, scm::access::Stop | scm::access::QueryStatus) : nullptr;
  if (!service) {
    wait.error = scm::lastError();
    wait.status = readState(name);
    return;
  }
  const bool accepted = service->control(scm::Control::Stop);
  const bool queued = !accepted && scm::lastError() == scm::error::IoPending;
  if (!accepted && !queued) {
    wait.error = scm::lastError();
    wait.status = readState(name);
    return;
  }
  const auto deadline = begin + std::chrono::milliseconds(std::max(timeoutMs, 0));
  scm::ServiceStatus status;
  bool read = false, timedOut = false;
  for (;;) {
    for (int i = 0; i < 5 && !wait.cancelled; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wait.elapsedMs =
        int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count());
    if (wait.cancelled) return;
    read = service->queryStatus(status);
    const bool waiting = status.state == scm::ServiceState::StopPending ||
                         (queued && status.state == scm::ServiceState::NotResponding);
    if (!read || !waiting) break;
    if (Clock::now() >= deadline) {
      timedOut = true;
      break;
    }
  }
  wait.status = read ? statusOf(status.state) : readState(name);
  if (read && status.state == scm::ServiceState::Stopped) return;
  wait.notResponding = read && status.state == scm::ServiceState::NotResponding;
  if (wait.notResponding) wait.processId = int(status.processId);
  if (!read)
    wait.error = scm::lastError();
  else if (timedOut || status.state == scm::ServiceState::NotResponding)
    wait.error = scm::error::ServiceRequestTimeout;
  else
    wait.error = scm::error::ServiceCannotAcceptCtrl;
}

}  // namespace

void TKelvanePanelServiceControl::ServiceStopItemClick() {
  if (command_ != TServiceCommand::None) return;
  // The wait runs off this thread: the window keeps drawing, the tray keeps its menu, and
  // results keep coming. The state is not polled here meanwhile (a service that does not
  // answer holds each question for a while); the bar shows the stop's time running.
  stopWait_ = std::make_shared<TStopWait>();
  command_ = TServiceCommand::Stop;
  ++stateEpoch_;
  const int timeoutMs = std::max(w_.ServiceHandler->PendingTimeout, 0);
  w_.StatePollTimer->stop();
  w_.StopProgress->setRange(0, std::max(timeoutMs, 1));
  w_.StopProgress->setValue(0);
  w_.StopProgress->show();
  w_.Window->setCursor(Qt::BusyCursor);
  ShowServiceState(ssStopPending);
  auto* ticker = new QTimer(w_.StopProgress);
  ticker->setInterval(100);
  connect(ticker, &QTimer::timeout, w_.StopProgress, [this, ticker] {
    if (!stopWait_) return ticker->deleteLater();
    w_.StopProgress->setValue(std::min(stopWait_->elapsedMs.load(), w_.StopProgress->maximum()));
  });
  ticker->start();
  runOffWindow([wait = stopWait_, name = w_.ServiceHandler->ServiceName,
                timeoutMs] { stopService(name, timeoutMs, *wait); },
               [this] { stopEnded(); });
}

void TKelvanePanelServiceControl::stopEnded() {
  if (!stopWait_) return;
  const auto wait = std::move(stopWait_);
  w_.StopProgress->hide();
  w_.Display->Approximating = false;
  commandEnded(wait->status);
  if (wait->notResponding)
    offerToEndService(wait->processId);
  else if (wait->error != 0)
    w_.ShowMessage(w_.Text("SERVICE_STOP_ERROR") + u' ' +
                       QString::fromStdString(platform::scm::errorText(wait->error)).trimmed(),
                   CommandTitle(w_.ServiceStopItem->text()), false);
}

void TKelvanePanelServiceControl::pollServiceState() {
  if (statePollOut_ || command_ != TServiceCommand::None) return;
  statePollOut_ = true;
  auto answer = std::make_shared<std::atomic<int>>(int(ssAccessDenied));
  runOffWindow(
      [answer, name = w_.ServiceHandler->ServiceName] { *answer = int(readState(name)); },
      [this, answer, epoch = stateEpoch_] {
        statePollOut_ = false;
        // A command that began meanwhile shows its own state, and what it ended in.
        const auto status = TAServiceStatus(answer->load());
        if (epoch != stateEpoch_ || command_ != TServiceCommand::None || int(status) == lastPolled_)
          return;
        lastPolled_ = int(status);
        ShowServiceState(status);
      });
}

void TKelvanePanelServiceControl::offerToEndService(int pid) {
  // The stop stays queued with a service that does not answer, and its time is up: only
  // ending the process stops it now. That is the user's decision.
  if (pid <= 0 || !w_.AskEndProcess ||
      !w_.AskEndProcess(w_.Text("SERVICE_KILL"), CommandTitle(w_.ServiceStopItem->text())))
    return;
  // A process held by a signal takes no other signal before it goes on.
  if (::kill(pid, SIGKILL) != 0) {
    w_.ShowMessage(w_.Text("SERVICE_STOP_ERROR") + u' ' +
                       QString::fromStdString(platform::systemErrorText(errno)),
                   CommandTitle(w_.ServiceStopItem->text()), false);
    return;
  }
  // The state reads stopped once the process is gone, which takes a moment; until then the
  // service shows as being stopped.
  command_ = TServiceCommand::End;
  ++stateEpoch_;
  w_.StatePollTimer->stop();
  ShowServiceState(ssStopPending);
  auto answer = std::make_shared<std::atomic<int>>(int(ssAccessDenied));
  runOffWindow(
      [answer, name = w_.ServiceHandler->ServiceName] {
        TAServiceStatus status = readState(name);
        for (int i = 0; i < 50 && status == ssNotResponding; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          status = readState(name);
        }
        *answer = int(status);
      },
      [this, answer] { commandEnded(TAServiceStatus(answer->load())); });
}

void TKelvanePanelServiceControl::UpdateBtnClick() {
  syncRequests_.UpdateBtnClick();
}

void TKelvanePanelServiceControl::SyncItemClick() {
  syncRequests_.SyncItemClick();
}

bool TKelvanePanelServiceControl::ApplySettings() {
  return settingsApply_.ApplySettings();
}

void TKelvanePanelServiceControl::UpdateTrayClock() {
  settingsApply_.UpdateTrayClock();
}

void TKelvanePanelServiceControl::RetranslateState() {
  if (!serviceStateKey_) return;
  serviceStateText_ = w_.Text(serviceStateKey_);
  w_.SetStatusText(w_.StatusPanel1, serviceStateKey_, serviceStateText_);
}
