#include "wizard/SetupActions.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "components/language/AStringTable.h"
#include "components/system/AServiceHandler.h"
#include "platform/autostart/autostart.h"
#include "platform/core/paths.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"
#include "platform/scm/scm.h"
#include "platform/winmsg/winmsg.h"
#include "settings/LoadNotes.h"

namespace winmsg = platform::winmsg;
using platform::Hive;
using platform::Registry;

namespace {

// The built-in string table; a language file may replace every value. The texts of failures
// name the service (first "%s") and give the system's reason (the last "%s").
const char* const kBuiltInStrings[] = {
    "CANCEL_CAPTION=Cancel",
    "CANCEL_WIZARD=Are you sure that you want to cancel this wizard without completing the "
    "configuration?",
    "HOSTLIST_COL1=Name",
    "HOSTLIST_COL2=Description",
    "HOSTLIST_COL3=Protocol",
    "SERVICE_DESC=Network Time Synchronization Service",
    "SETTINGS_NOTES=Some stored settings could not be read; their defaults are used:",
    "PHONEBOOK_UNREADABLE=The phone book of dial-up profiles (%s) cannot be read: %s.",
    "DIALUP_PROFILE_KEPT=The dial-up profile \"%s\" stays chosen as it was stored.",
    "DIALUP_PROFILE_MISSING=The dial-up profile \"%s\" is not in the phone book. It stays "
    "chosen as it was stored until you choose another.",
    "FINISH_FAILED_CAPTION=Not Complete",
    "FINISH_FAILED=Kelvane could not be configured completely:",
    "FINISH_FAILED_HINT=Please correct the cause and run this wizard again.",
    "ERROR_SETTINGS=The settings could not be written: %s",
    "ERROR_AUTOSTART=The autostart entries could not be written: %s",
    "AUTOSTART_PANEL_ON=The configuration panel now starts in the tray at logon; it was set "
    "otherwise. The General page of its settings changes it.",
    "AUTOSTART_TRAY_ON=The tray clock is now shown and starts at logon; it was set otherwise. "
    "The Tray Clock page of the panel's settings changes it.",
    "ERROR_TIMESERVICE=The time service %s could not be stopped and disabled: %s",
    "ERROR_TIMESERVICE_ENABLE=The time service %s could not be enabled again: %s",
    "ERROR_TIMESERVICE_RECORD=The time service %s was stopped and disabled, but the uninstall "
    "could not be told to enable it again: %s",
    "ERROR_TIMESERVICE_FORGET=The time services enabled again (%s) are still recorded as "
    "disabled by Kelvane: %s",
    "ERROR_INSTALL=The service %s could not be installed: %s",
    "ERROR_START=The service %s could not be started: %s",
    "ERROR_STOP=The service %s could not be stopped: %s",
    "ERROR_UNINSTALL=The service %s could not be removed: %s",
    "ERROR_UNINSTALL_STOPPED=The service %s was stopped for its removal and stays stopped; "
    "\"kelvane-sc start %s\" starts it again.",
    "ERROR_NOT_INSTALLED=The service %s is not installed.",
};

// The reason a service step failed, as the service handler recorded it.
QString reasonOf(const std::string& errorText, int errorCode, int fallbackCode) {
  QString reason = QString::fromStdString(errorText).trimmed();
  if (reason.isEmpty())
    reason = QString::fromStdString(platform::scm::errorText(errorCode ? errorCode : fallbackCode));
  return reason;
}

}  // namespace

QStringList SetupBuiltInTexts() {
  QStringList lines;
  for (const char* line : kBuiltInStrings) lines << QString::fromUtf8(line);
  // What a load of the settings says of a value it cannot use, in the load's own words.
  for (const auto& [key, text] : kLoadNoteTexts)
    lines << QString::fromUtf8(key) + u'=' + QString::fromUtf8(text);
  return lines;
}

TKelvaneSetupActions::TKelvaneSetupActions() {
  auto makeHandler = [](const char* name, const char* service, const char* display) {
    auto* h = new TAServiceHandler;
    h->setObjectName(QLatin1String(name));
    h->ServiceName = service;
    h->DisplayName = display;
    h->Flags = {sfAutoStart, sfInteractive};
    // No handler is bound to the status, so the polling costs nothing; it is set as the
    // panel sets it.
    h->SetInterval(1000);
    return h;
  };
  ServiceHandler = makeHandler("ServiceHandler", "KelvaneSync", "Kelvane");
  W32TimeHandler = makeHandler("W32TimeHandler", "W32Time", "Kelvane");
  ScheduleServiceHandler =
      makeHandler("ScheduleServiceHandler", "KelvaneSchedule", "KVS Task Scheduler");
  TimeServices = CreateSystemTimeServices();
  Pause = [] { usleep(500'000); };
  builtIn_ = std::make_unique<TAStringTable>();
  builtIn_->SetStrings(SetupBuiltInTexts());
}

TKelvaneSetupActions::~TKelvaneSetupActions() {
  delete ServiceHandler;
  delete W32TimeHandler;
  delete ScheduleServiceHandler;
}

void TKelvaneSetupActions::SetInstallDir(const std::string& dir) {
  InstallDir = dir;
  ServiceHandler->BinaryPath = InstallDir + "/KelvaneSync";
  ScheduleServiceHandler->BinaryPath = InstallDir + "/KelvaneSchedule";
  ScheduleFilePresent = platform::fileExists(InstallDir + "/KelvaneSchedule");
}

QString TKelvaneSetupActions::text(const char* key) const {
  return (Texts ? Texts : builtIn_.get())->Values(QLatin1String(key));
}

QString TKelvaneSetupActions::failureText(const char* key, const QStringList& args) const {
  QVariantList values;
  for (const QString& a : args) values << a;
  return FormatText(text(key), values);
}

bool TKelvaneSetupActions::TrayProgramPresent() const {
  return ::access((InstallDir + "/KelvaneTray").c_str(), X_OK) == 0;
}

void TKelvaneSetupActions::HandOverTimeServices() {
  if (W32TimeHandler->GetStatus() != ssNotInstalled) {
    if (W32TimeHandler->GetStatus() == ssRunning) {
      W32TimeHandler->Stop();
      const std::string error = W32TimeHandler->ErrorText();
      const int code = W32TimeHandler->LastError();
      Pause();
      if (W32TimeHandler->GetStatus() == ssRunning)
        Failures << failureText("ERROR_STOP",
                                {QString::fromStdString(W32TimeHandler->ServiceName),
                                 reasonOf(error, code, platform::scm::error::Timeout)});
    }
    Registry reg(Hive::LocalMachine);
    try {
      if (reg.openKey(W32TimeKey, false)) reg.writeInteger("Start", 3);
    } catch (const platform::RegistryError&) {
      // Without write access the start type stays; the save below reports the missing right.
    }
  }
  if (!TimeServices) return;
  std::vector<std::string> disabled = DisabledTimeServices();
  for (const std::string& name : TimeServices->RunningServices()) {
    std::string reason;
    if (!TimeServices->StopAndDisable(name, reason)) {
      Failures << failureText("ERROR_TIMESERVICE",
                              {QString::fromStdString(name), QString::fromStdString(reason)});
      continue;
    }
    // Kept at once: whatever fails later, "-uninst" must know what to give back.
    if (std::find(disabled.begin(), disabled.end(), name) == disabled.end()) {
      disabled.push_back(name);
      std::string why;
      if (!SetDisabledTimeServices(disabled, &why))
        Failures << failureText("ERROR_TIMESERVICE_RECORD",
                                {QString::fromStdString(name), QString::fromStdString(why)});
    }
  }
}

std::vector<std::string> TKelvaneSetupActions::DisabledTimeServices() {
  std::vector<std::string> names;
  Registry reg(Hive::LocalMachine);
  try {
    if (!reg.openKeyReadOnly(SetupKey) || !reg.valueExists(DisabledTimeServicesValue)) return names;
    std::istringstream words(reg.readString(DisabledTimeServicesValue));
    for (std::string name; words >> name;) names.push_back(name);
  } catch (const platform::RegistryError&) {
    // A list stored as no text names no service the wizard stopped: nothing to start again.
  }
  return names;
}

bool TKelvaneSetupActions::SetDisabledTimeServices(const std::vector<std::string>& names,
                                                   std::string* why) {
  Registry reg(Hive::LocalMachine);
  // Why a key would not open: the hive's fault where it has one, else the missing right.
  const auto refused = [&] {
    std::string cause = platform::hiveProblem(Hive::LocalMachine);
    if (cause.empty()) cause = reg.failure();
    if (cause.empty()) cause = platform::systemErrorText(EACCES);
    if (why) *why = cause;
    return false;
  };
  try {
    if (names.empty()) {
      if (!reg.openKey(SetupKey, false)) {
        // No key, no record to clear; a key there that would not open keeps a stale one.
        if (platform::hiveProblem(Hive::LocalMachine).empty() && !reg.keyExists(SetupKey))
          return true;
        return refused();
      }
      if (!reg.deleteValue(DisabledTimeServicesValue) && !reg.failure().empty()) {
        if (why) *why = reg.failure();
        return false;
      }
      return true;
    }
    if (!reg.openKey(SetupKey, true)) return refused();
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : " ") + n;
    reg.writeString(DisabledTimeServicesValue, text);
    return true;
  } catch (const platform::RegistryError& e) {
    if (why) *why = e.what();
    return false;
  }
}

void TKelvaneSetupActions::giveBackTimeServices() {
  // Where the machine's services cannot be reached (a stage), the record waits for a run that
  // can.
  if (!TimeServices) return;
  const std::vector<std::string> records = DisabledTimeServices();
  std::vector<std::string> left;
  for (const std::string& name : records) {
    std::string reason;
    if (!TimeServices->EnableAndStart(name, reason)) {
      Failures << failureText("ERROR_TIMESERVICE_ENABLE",
                              {QString::fromStdString(name), QString::fromStdString(reason)});
      left.push_back(name);
    }
  }
  std::string why;
  if (!SetDisabledTimeServices(left, &why) && left.size() < records.size()) {
    QStringList given;
    for (const std::string& name : records)
      if (std::find(left.begin(), left.end(), name) == left.end())
        given << QString::fromStdString(name);
    Failures << failureText("ERROR_TIMESERVICE_FORGET",
                            {given.join(QLatin1String(", ")), QString::fromStdString(why)});
  }
}

void TKelvaneSetupActions::WriteAutostart(bool trayChosen) {
  // The tray clock starts at logon only where its program is: an entry for a program that is
  // not there would fail at every logon.
  const bool tray = trayChosen && TrayProgramPresent();
  // The key always exists where the platform keeps it; a fresh registry here starts without
  // it, so it is made.
  Registry reg(Hive::LocalMachine);
  try {
    if (!reg.openKey(RunKey, true)) {
      const std::string why = reg.failure();
      Failures << failureText(
          "ERROR_AUTOSTART",
          {QString::fromStdString(why.empty() ? platform::systemErrorText(EACCES) : why)});
      return;
    }
    // The desktop starts what its autostart folder lists: each Run value has its entry there.
    std::string error;
    if (!WriteLogOnEntry(reg, LogOnPanel, InstallDir, {"-tray"}, &error) ||
        (tray && !WriteLogOnEntry(reg, LogOnTrayClock, InstallDir, {}, &error)))
      Failures << failureText("ERROR_AUTOSTART", {QString::fromStdString(error)});
  } catch (const platform::RegistryError& e) {
    Failures << failureText("ERROR_AUTOSTART", {QString::fromUtf8(e.what())});
  }
}

bool TKelvaneSetupActions::installService(TAServiceHandler* handler, const char* descriptionKey) {
  const QString name = QString::fromStdString(handler->ServiceName);
  handler->Description = text(descriptionKey).toStdString();
  // One installed before is left as it is: neither reinstalled nor started.
  if (handler->GetStatus() != ssNotInstalled) return true;
  handler->Install(true);
  std::string error = handler->ErrorText();
  int code = handler->LastError();
  Pause();
  if (handler->GetStatus() == ssNotInstalled) {
    Failures << failureText(
        "ERROR_INSTALL", {name, reasonOf(error, code, platform::scm::error::ServiceDoesNotExist)});
    return false;
  }
  handler->Start();
  error = handler->ErrorText();
  code = handler->LastError();
  Pause();
  if (handler->GetStatus() != ssRunning) {
    Failures << failureText("ERROR_START",
                            {name, reasonOf(error, code, platform::scm::error::ServiceNotActive)});
    return false;
  }
  return true;
}

void TKelvaneSetupActions::SaveSettings(TAKelvaneSettings& settings) {
  try {
    if (!settings.Save())
      Failures << failureText("ERROR_SETTINGS", {QString::fromStdString(settings.LastError())});
  } catch (const std::exception& e) {
    Failures << failureText("ERROR_SETTINGS", {QString::fromUtf8(e.what())});
  }
}

void TKelvaneSetupActions::InstallServices() {
  installService(ServiceHandler, "SERVICE_DESC");
  if (ScheduleFilePresent) installService(ScheduleServiceHandler, "SCHEDULE_DESC");
}

void TKelvaneSetupActions::RemoveInstallation() {
  Failures.clear();
  // A machine hive that cannot be read hides what was installed, and nothing may be written
  // into it: the services still running are stopped (they answer on their own sockets), and
  // the hive's fault is the failure.
  if (const std::string hive = platform::hiveProblem(Hive::LocalMachine); !hive.empty()) {
    StopServices();
    Failures << QString::fromStdString(hive);
    return;
  }
  if (auto panel = winmsg::findWindow(PanelWindowClass))
    winmsg::postMessage(*panel, winmsg::WM_QUIT, 0, 0);
  if (auto tray = winmsg::findWindow(TrayClockWindowClass))
    winmsg::postMessage(*tray, winmsg::WM_CLOSE, 0, 0);

  // The panel's and the tray clock's entries: what the finish wrote goes.
  Registry reg(Hive::LocalMachine);
  const bool runKey = reg.openKey(RunKey, false);
  for (const char* value : {RunPanelValue, RunTrayClockValue}) {
    // The hive's own reason; an entry gone meanwhile is no failure.
    if (runKey && reg.valueExists(value) && !reg.deleteValue(value) && !reg.failure().empty())
      Failures << failureText("ERROR_AUTOSTART", {QString::fromStdString(reg.failure())});
    std::string autostartError;
    if (!platform::autostart::removeEntry(value, &autostartError))
      Failures << failureText("ERROR_AUTOSTART", {QString::fromStdString(autostartError)});
  }
  reg.closeKey();

  auto remove = [this](TAServiceHandler* handler) {
    const QString name = QString::fromStdString(handler->ServiceName);
    if (handler->GetStatus() == ssNotInstalled) return;
    std::string error;
    int code = 0;
    const bool wasRunning = handler->GetStatus() == ssRunning;
    if (wasRunning) {
      handler->Stop();
      error = handler->ErrorText();
      code = handler->LastError();
      Pause();
    }
    // One that still runs stays installed: removing it would leave a service nobody can
    // control.
    if (handler->GetStatus() == ssRunning) {
      Failures << failureText("ERROR_STOP",
                              {name, reasonOf(error, code, platform::scm::error::Timeout)});
      return;
    }
    handler->Uninstall();
    error = handler->ErrorText();
    code = handler->LastError();
    Pause();
    if (handler->GetStatus() == ssNotInstalled) return;
    Failures << failureText(
        "ERROR_UNINSTALL",
        {name, reasonOf(error, code, platform::scm::error::ServiceMarkedForDelete)});
    // The stop for the removal stays: whoever reads the failure learns the state it left.
    if (wasRunning && handler->GetStatus() == ssStopped)
      Failures << failureText("ERROR_UNINSTALL_STOPPED", {name, name});
  };
  remove(ServiceHandler);
  if (ScheduleFilePresent) remove(ScheduleServiceHandler);
  // The machine's own time service again, once ours is gone: never two on one clock.
  if (ServiceHandler->GetStatus() == ssNotInstalled) giveBackTimeServices();
}

void TKelvaneSetupActions::StartServices() {
  Failures.clear();
  auto start = [this](TAServiceHandler* handler) {
    const QString name = QString::fromStdString(handler->ServiceName);
    const TAServiceStatus status = handler->GetStatus();
    if (status == ssNotInstalled) {
      Failures << failureText("ERROR_NOT_INSTALLED", {name});
      return;
    }
    if (status == ssRunning) return;
    handler->Start();
    const std::string error = handler->ErrorText();
    const int code = handler->LastError();
    Pause();
    if (handler->GetStatus() != ssRunning)
      Failures << failureText(
          "ERROR_START", {name, reasonOf(error, code, platform::scm::error::ServiceNotActive)});
  };
  start(ServiceHandler);
  if (ScheduleFilePresent) start(ScheduleServiceHandler);
}

void TKelvaneSetupActions::StopServices() {
  Failures.clear();
  if (auto panel = winmsg::findWindow(PanelWindowClass))
    winmsg::postMessage(*panel, winmsg::WM_QUIT, 0, 0);
  // A paused service, one that does not answer, or one caught between states is running
  // too: only a stopped one, or none at all, needs no stop.
  const auto stopped = [](TAServiceStatus status) {
    return status == ssStopped || status == ssNotInstalled;
  };
  auto stop = [this, stopped](TAServiceHandler* handler) {
    const QString name = QString::fromStdString(handler->ServiceName);
    if (stopped(handler->GetStatus())) return;
    handler->Stop();
    const std::string error = handler->ErrorText();
    const int code = handler->LastError();
    Pause();
    if (!stopped(handler->GetStatus()))
      Failures << failureText("ERROR_STOP",
                              {name, reasonOf(error, code, platform::scm::error::Timeout)});
  };
  stop(ServiceHandler);
  if (ScheduleFilePresent) stop(ScheduleServiceHandler);
  // Stopped or not, an installer must learn that the hive is damaged.
  if (const std::string hive = platform::hiveProblem(Hive::LocalMachine); !hive.empty())
    Failures << QString::fromStdString(hive);
}
