#pragma once
// Sending the record of one synchronization result (settings/SyncResultRecord.h) to the
// windows showing it: the panel's main window (class "TKelvanePanel") and the tray clock
// (class "TKelvaneTrayClock"). A window that does not answer in time is skipped, so a hung
// receiver holds the service up for a bounded time only.
#include <chrono>

#include "settings/Programs.h"
#include "settings/SyncResultRecord.h"

inline constexpr const char* TrayWindowClass = TrayClockWindowClass;

namespace kelvane {

// The longest wait for one window to take a record.
inline constexpr std::chrono::milliseconds kNotifyTimeout{2000};

// Sends the record to the panel's window, then to the tray clock's, where each exists.
// Returns how many windows took it.
int NotifyWindows(const TKelvaneSyncResult& Notice,
                  std::chrono::milliseconds Timeout = kNotifyTimeout);

}  // namespace kelvane
