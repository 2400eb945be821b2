#pragma once
// The main window's Update and Synchronize commands: each asks the service to synchronize now
// (Synchronize also to set the clock whatever the thresholds say), says so in the status bar,
// and offers neither command again until the result comes or the state shows again.
#include <QString>
#include <functional>

class QAction;
class QLabel;
class QToolButton;
class TAKelvaneSettings;
class TKelvanePanelDisplay;
class TbsSkinStatusPanel;

// What the sync requests reach of their window: the commands' button and items, the status
// bar's second panel, the settings the request is written to, and the display that takes the
// result.
struct TPanelSyncRequestsWindow {
  QToolButton* UpdateBtn = nullptr;
  QAction* UpdateItem = nullptr;
  QAction* TrayUpdatePopup = nullptr;
  QAction* SyncItem = nullptr;
  QAction* TraySyncPopup = nullptr;
  TbsSkinStatusPanel* StatusPanel2 = nullptr;
  TKelvanePanelDisplay* Display = nullptr;
  // The window's own, not a copy: the views replace the settings.
  TAKelvaneSettings& Settings;
  // A text of the window's string table.
  std::function<QString(const char* key)> Text;
  // A message box on the window that does not wait in a loop of its own.
  std::function<void(const QString& text, const QString& caption, bool error)> ShowMessage;
  // Shows a text in a panel of the status bar (TPanelStatusBar::SetStatusText).
  std::function<void(QLabel* panel, const char* key, const QString& text)> SetStatusText;
};

class TPanelSyncRequests {
 public:
  // Connects the commands' button and items.
  explicit TPanelSyncRequests(TPanelSyncRequestsWindow window);

  void UpdateBtnClick();
  void SyncItemClick();

 private:
  void requestSync(bool adjust);

  const TPanelSyncRequestsWindow w_;
};
