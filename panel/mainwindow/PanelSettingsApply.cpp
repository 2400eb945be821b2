// The settings the dialog changed, put in effect. What fails on the way is said in a box
// titled as the save the user asked for.
#include "panel/mainwindow/PanelSettingsApply.h"

#include <exception>

#include "components/language/AStringTable.h"
#include "panel/mainwindow/KelvanePanel.h"  // SiblingProgram
#include "platform/autostart/autostart.h"
#include "platform/core/paths.h"
#include "platform/registry/registry.h"
#include "platform/winmsg/winmsg.h"
#include "settings/AKelvaneSettings.h"
#include "settings/Programs.h"

namespace winmsg = platform::winmsg;

TPanelSettingsApply::TPanelSettingsApply(TPanelSettingsApplyWindow window)
    : w_(std::move(window)) {}

// Two kinds of failure are reported the same way: Save returning false, shown with LastError, and
// an exception, shown with its message. The result is true only when Save returned true.
bool TPanelSettingsApply::saveSettings() {
  try {
    if (w_.Settings.Save()) return true;
    w_.ShowMessage(w_.Text("SAVE_ERROR") + u' ' + QString::fromStdString(w_.Settings.LastError()),
                   w_.Text("SAVE_CAPTION"), true);
  } catch (const std::exception& e) {
    w_.ShowMessage(w_.Text("SAVE_ERROR") + u' ' + QString::fromUtf8(e.what()),
                   w_.Text("SAVE_CAPTION"), true);
  }
  return false;
}

void TPanelSettingsApply::writeRunValue(platform::Registry& reg,
                                        const TKelvaneLogOnProgram& program,
                                        const std::vector<std::string>& arguments) {
  std::string error;
  if (!WriteLogOnEntry(reg, program, platform::programDir(), arguments, &error))
    w_.ShowMessage(w_.Text("AUTOSTART_ERROR") + u' ' + QString::fromStdString(error),
                   w_.Text("SAVE_CAPTION"), true);
}

// Both the registry value and the platform's autostart entry are removed. Each failure is shown on
// its own, and the second removal is tried even when the first failed.
void TPanelSettingsApply::deleteRunValue(platform::Registry& reg, const char* value) {
  // A value that stays would start the program still; one gone meanwhile is no failure.
  if (reg.valueExists(value) && !reg.deleteValue(value) && !reg.failure().empty())
    w_.ShowMessage(w_.Text("AUTOSTART_ERROR") + u' ' + QString::fromStdString(reg.failure()),
                   w_.Text("SAVE_CAPTION"), true);
  std::string error;
  if (!platform::autostart::removeEntry(value, &error))
    w_.ShowMessage(w_.Text("AUTOSTART_ERROR") + u' ' + QString::fromStdString(error),
                   w_.Text("SAVE_CAPTION"), true);
}

// The autostart entries are written even when saving failed, and the result reports only the save.
// When the Run key cannot be opened, the entries are left as they are and nothing is shown.
// UpdateView runs in every case.
bool TPanelSettingsApply::ApplySettings() {
  const bool saved = saveSettings();
  platform::Registry reg(platform::Hive::LocalMachine);
  if (reg.openKey(RunKey, false)) {
    try {
      // The panel's entry is removed when autostart is off. Otherwise it is written with "-tray"
      // when it should start in the tray, or with no arguments.
      if (!w_.Settings.Flags.test(fAutoStart))
        deleteRunValue(reg, RunPanelValue);
      else if (w_.Settings.Flags.test(fAutoStartTray))
        writeRunValue(reg, LogOnPanel, {"-tray"});
      else
        writeRunValue(reg, LogOnPanel, {});
      // The tray clock's entry follows its own flag, whether the panel's autostart is on or off.
      if (w_.Settings.Flags.test(fAutoStartTrayClock))
        writeRunValue(reg, LogOnTrayClock, {});
      else
        deleteRunValue(reg, RunTrayClockValue);
    } catch (const std::exception& e) {
      // An exception here stops the remaining entries, so one after the failing step is neither
      // written nor removed.
      w_.ShowMessage(w_.Text("AUTOSTART_ERROR") + u' ' + QString::fromUtf8(e.what()),
                     w_.Text("SAVE_CAPTION"), true);
    }
  }
  w_.UpdateView();
  return saved;
}

void TPanelSettingsApply::UpdateTrayClock() {
  const auto window = winmsg::findWindow(TrayClockWindowClass);
  // A tray clock already running is sent WM_WININICHANGE. When the tray is off, a running one is
  // sent WM_CLOSE; when none runs, nothing happens.
  if (w_.Settings.Flags.test(fTrayEnabled)) {
    if (window) {
      winmsg::sendMessage(*window, winmsg::WM_WININICHANGE, 0, 0);
    } else {
      // A tray clock that is not installed simply does not start; one that is and does not
      // start is said.
      const QString program = w_.FindProgram ? w_.FindProgram("KelvaneTray") : QString();
      if (!program.isEmpty() && !w_.StartProgram(program))
        w_.ShowMessage(FormatText(w_.Text("PROGRAM_FAILED"), {program}), w_.Text("SAVE_CAPTION"),
                       true);
    }
  } else if (window) {
    winmsg::sendMessage(*window, winmsg::WM_CLOSE, 0, 0);
  }
}
