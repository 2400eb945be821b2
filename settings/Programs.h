#pragma once
// How the programs of the system find each other: the window classes the service's results
// and the wizard's requests go to, and the entries that start the panel and the tray clock
// at log-on.
inline constexpr const char* PanelWindowClass = "TKelvanePanel";
inline constexpr const char* TrayClockWindowClass = "TKelvaneTrayClock";
// HKLM key of the programs started at log-on, and the values the system keeps there.
inline constexpr const char* RunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* RunPanelValue = "KelvaneSync";
inline constexpr const char* RunTrayClockValue = "KelvaneTray";
