// Which of the main window's commands can be used now.
#include "panel/mainwindow/PanelCommandStates.h"

#include <QAction>
#include <QToolButton>

#include "panel/mainwindow/KelvanePanelServiceControl.h"

TPanelCommandStates::TPanelCommandStates(TPanelCommandStatesWindow window)
    : w_(std::move(window)) {}

void TPanelCommandStates::Update() {
  // ServiceRunning is the state last shown, not asked now, so Update reflects the service only
  // after ShowServiceState has run.
  const bool running = w_.ServiceControl->ServiceRunning;
  w_.UpdateBtn->setEnabled(running);
  for (QAction* a : {w_.UpdateItem, w_.TrayUpdatePopup, w_.SyncItem, w_.TraySyncPopup})
    a->setEnabled(running);
  // Asked on each Update; the button and the menu item share one answer.
  const bool settings = w_.SettingsDialogAvailable();
  w_.OptionBtn->setEnabled(settings);
  w_.OptionItem->setEnabled(settings);
  w_.AboutItem->setEnabled(w_.AboutBoxAvailable());
}
