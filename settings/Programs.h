#pragma once
// How the programs of the system find each other: the window classes the service's results
// and the wizard's requests go to, and the entries that start the panel and the tray clock
// at log-on.
#include <string>
#include <vector>

namespace platform {
class Registry;
}

inline constexpr const char* PanelWindowClass = "TKelvanePanel";
inline constexpr const char* TrayClockWindowClass = "TKelvaneTrayClock";
// HKLM key of the programs started at log-on, and the values the system keeps there.
inline constexpr const char* RunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* RunPanelValue = "KelvaneSync";
inline constexpr const char* RunTrayClockValue = "KelvaneTray";

// A program started at log-on: its Run value, its file in the program folder and the name
// the desktop shows for its entry.
struct TKelvaneLogOnProgram {
  const char* Value;
  const char* File;
  const char* Title;
};
inline constexpr TKelvaneLogOnProgram LogOnPanel{RunPanelValue, "KelvaneCfg", "Kelvane"};
inline constexpr TKelvaneLogOnProgram LogOnTrayClock{RunTrayClockValue, "KelvaneTray",
                                                     "Kelvane Tray Clock"};

// The one writer of a log-on entry, which the panel and the wizard both call: the Run value
// in RunKeyOpen (the registry object with RunKey open for writing) gets the program's path in
// Folder in double quotes, then Arguments; the desktop's autostart entry mirrors it. A Run
// value that cannot be written throws the registry's RegistryError; an entry that cannot be
// written returns false with the reason in *Error.
[[nodiscard]] bool WriteLogOnEntry(platform::Registry& RunKeyOpen,
                                   const TKelvaneLogOnProgram& Program, const std::string& Folder,
                                   const std::vector<std::string>& Arguments,
                                   std::string* Error = nullptr);
