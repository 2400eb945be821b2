#pragma once
// The settings the dialog changed, put in effect: saved, with the log-on entries of the panel
// and the tray clock written or removed as they say, and the tray-clock program started,
// refreshed or closed.
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "panel/common/CheckedHook.h"

class TAKelvaneSettings;
struct TKelvaneLogOnProgram;
namespace platform {
class Registry;
}

// What the settings' apply reaches of its window.
struct TPanelSettingsApplyWindow {
  // The window's own, not copies: the views replace the settings, and tests put their own
  // ways to find and start a program in after the window is made.
  TAKelvaneSettings& Settings;
  const std::function<QString(const char* name)>& FindProgram;
  const TCheckedHook<QString>& StartProgram;
  // A text of the window's string table.
  std::function<QString(const char* key)> Text;
  // A message box on the window that does not wait in a loop of its own.
  std::function<void(const QString& text, const QString& caption, bool error)> ShowMessage;
  // The commands and views follow the settings (the views' UpdateView).
  std::function<void()> UpdateView;
};

class TPanelSettingsApply {
 public:
  explicit TPanelSettingsApply(TPanelSettingsApplyWindow window);

  // Saves the settings (a failure is shown) and writes the autostart entries; true when the
  // settings were saved.
  bool ApplySettings();
  void UpdateTrayClock();

 private:
  // Saves the settings; a failure is shown. True when saved.
  [[nodiscard]] bool saveSettings();
  void writeRunValue(platform::Registry& reg, const TKelvaneLogOnProgram& program,
                     const std::vector<std::string>& arguments);
  void deleteRunValue(platform::Registry& reg, const char* value);

  const TPanelSettingsApplyWindow w_;
};
