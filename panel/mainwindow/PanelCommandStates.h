#pragma once
// Which of the main window's commands can be used now: Update and Synchronize while the
// service runs, Settings and About while someone answers them.
#include <functional>

class QAction;
class QToolButton;
class TKelvanePanelServiceControl;

// What the command states reach of their window: the buttons and items they enable, and
// what decides.
struct TPanelCommandStatesWindow {
  QToolButton* UpdateBtn = nullptr;
  QAction* UpdateItem = nullptr;
  QAction* TrayUpdatePopup = nullptr;
  QAction* SyncItem = nullptr;
  QAction* TraySyncPopup = nullptr;
  QToolButton* OptionBtn = nullptr;
  QAction* OptionItem = nullptr;
  QAction* AboutItem = nullptr;
  const TKelvanePanelServiceControl* ServiceControl = nullptr;  // whether the service runs
  // Whether a settings dialog (an About box) answers the window's request for it.
  std::function<bool()> SettingsDialogAvailable;
  std::function<bool()> AboutBoxAvailable;
};

class TPanelCommandStates {
 public:
  explicit TPanelCommandStates(TPanelCommandStatesWindow window);

  // Enables each command as it can be used now.
  void Update();

 private:
  const TPanelCommandStatesWindow w_;
};
