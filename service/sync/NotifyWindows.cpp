/*
 * Finds the panel's and the tray clock's windows by class and, when either exists, builds the
 * record once and sends it to the panel's window first, then to the tray clock's. It counts the
 * windows that took the record within Timeout.
 */
#include "service/sync/NotifyWindows.h"

#include <optional>

#include "platform/winmsg/winmsg.h"

namespace kelvane {

int NotifyWindows(const TKelvaneSyncResult& Notice, std::chrono::milliseconds Timeout) {
  namespace wm = platform::winmsg;
  const std::optional<wm::Window> panel = wm::findWindow(PanelWindowClass);
  const std::optional<wm::Window> tray = wm::findWindow(TrayWindowClass);
  // With neither window open, no record is built and 0 comes back.
  if (!panel && !tray) return 0;
  const SyncResultRecord record = MakeSyncResultRecord(Notice);
  int taken = 0;
  for (const std::optional<wm::Window>& w : {panel, tray})
    if (w && wm::sendCopyData(*w, 0, 0, record.data(), record.size(), nullptr, Timeout)) ++taken;
  return taken;
}

}  // namespace kelvane
