#pragma once
// What the setup wizard does to the machine, without a window: the steps of its finish
// (handing the machine's other time services over, saving the settings, the autostart
// entries, installing and starting the services) and its command-line modes (removing,
// starting and stopping the services). Every step that fails adds a text to Failures, in
// the words of the wizard's string table; nothing is asked and nothing is shown, so a test
// or an installer's script can drive them alone.
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "settings/AKelvaneSettings.h"
#include "settings/Programs.h"
#include "wizard/SystemTimeServices.h"

class TAServiceHandler;
class TAStringTable;

// The wizard's built-in string table as "KEY=text" lines; a language file may replace every
// value. The texts of failures name the service (first "%s") and give the system's reason
// (the last "%s").
QStringList SetupBuiltInTexts();

class TKelvaneSetupActions {
 public:
  // Where the programs find each other (settings/Programs.h).
  static constexpr const char* PanelWindowClass = ::PanelWindowClass;
  static constexpr const char* TrayClockWindowClass = ::TrayClockWindowClass;
  static constexpr const char* RunKey = ::RunKey;
  // HKLM key of the system's own time service (its value "Start").
  static constexpr const char* W32TimeKey = "System\\CurrentControlSet\\Services\\W32Time";
  // HKLM key of what the wizard did to the machine that "-uninst" undoes: the value names the
  // machine's time services the finish stopped and disabled, separated by blanks.
  static constexpr const char* SetupKey = "Software\\KelvaneSync\\Setup";
  static constexpr const char* DisabledTimeServicesValue = "DisabledTimeServices";

  TKelvaneSetupActions();
  virtual ~TKelvaneSetupActions();
  TKelvaneSetupActions(const TKelvaneSetupActions&) = delete;
  TKelvaneSetupActions& operator=(const TKelvaneSetupActions&) = delete;

  // The folder of the programs: the services' program files are found there.
  void SetInstallDir(const std::string& dir);

  // ---- the steps of the finish, in their order
  // Stops the system's own time service and sets it to manual start; stops and disables the
  // machine's other time services, recording them for "-uninst".
  void HandOverTimeServices();
  void SaveSettings(TAKelvaneSettings& settings);
  // The panel's entry, and the tray clock's when it is chosen and its program is there.
  void WriteAutostart(bool tray);
  // Installs and starts the service (and the scheduler's, when its program is there); one
  // installed before is left as it is.
  void InstallServices();

  // ---- the command-line modes; each starts with no failures
  void RemoveInstallation();
  void StartServices();
  void StopServices();

  // What went wrong in the last finish or mode action, one text each; empty when all went
  // through.
  QStringList Failures;
  // The machine's time services that the finish stopped and disabled, as recorded for
  // "-uninst". Setting it is false, with the reason in *why, when the record could not be
  // written (the steps above add that to Failures).
  static std::vector<std::string> DisabledTimeServices();
  static bool SetDisabledTimeServices(const std::vector<std::string>& names,
                                      std::string* why = nullptr);
  // The tray clock's program is in the installation folder.
  bool TrayProgramPresent() const;

  std::string InstallDir;
  bool ScheduleFilePresent = false;
  // The machine's other time services; null where there are none to hand over.
  std::unique_ptr<SystemTimeServices> TimeServices;
  TAServiceHandler* ServiceHandler = nullptr;
  TAServiceHandler* W32TimeHandler = nullptr;
  TAServiceHandler* ScheduleServiceHandler = nullptr;
  // The texts of failures; the built-in ones unless set.
  const TAStringTable* Texts = nullptr;
  // The wait between a request to the service control and the look at its outcome.
  std::function<void()> Pause;

 protected:
  QString text(const char* key) const;
  QString failureText(const char* key, const QStringList& args) const;

 private:
  bool installService(TAServiceHandler* handler, const char* descriptionKey);
  // Enables and starts again the time services the finish had disabled.
  void giveBackTimeServices();

  std::unique_ptr<TAStringTable> builtIn_;
};
