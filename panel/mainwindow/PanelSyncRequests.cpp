// The main window's Update and Synchronize commands.
#include "panel/mainwindow/PanelSyncRequests.h"

#include <QAction>
#include <QToolButton>

#include "panel/common/PanelTexts.h"
#include "panel/mainwindow/KelvanePanelDisplay.h"
#include "panel/skinpack/SkinPack.h"
#include "settings/AKelvaneSettings.h"

TPanelSyncRequests::TPanelSyncRequests(TPanelSyncRequestsWindow window) : w_(std::move(window)) {
  QObject::connect(w_.UpdateBtn, &QToolButton::clicked, w_.UpdateBtn, [this] { UpdateBtnClick(); });
  for (QAction* a : {w_.UpdateItem, w_.TrayUpdatePopup})
    QObject::connect(a, &QAction::triggered, a, [this] { UpdateBtnClick(); });
  for (QAction* a : {w_.SyncItem, w_.TraySyncPopup})
    QObject::connect(a, &QAction::triggered, a, [this] { SyncItemClick(); });
}

void TPanelSyncRequests::requestSync(bool adjust) {
  // The request is written first, so the status bar never claims a connection that was
  // never asked for.
  if (!w_.Settings.SetMustUpdate(adjust)) {
    const QString text = w_.Text("UPDATE_ERROR");
    w_.SetStatusText(w_.StatusPanel2, "UPDATE_ERROR", text);
    // Titled with the command as the user chose it.
    w_.ShowMessage(text, CommandTitle(adjust ? w_.SyncItem->text() : w_.TrayUpdatePopup->text()),
                   true);
    return;
  }
  // Set whatever the thresholds say: the result that answers this request counts as set.
  w_.Display->AdjustRequested = adjust;
  w_.SetStatusText(w_.StatusPanel2, "MSG_CONNECTING", w_.Text("MSG_CONNECTING"));
  // Until the result comes (or the state shows again): one request at a time.
  for (QAction* a : {w_.UpdateItem, w_.TrayUpdatePopup, w_.SyncItem, w_.TraySyncPopup})
    a->setEnabled(false);
  w_.UpdateBtn->setEnabled(false);
}

void TPanelSyncRequests::UpdateBtnClick() {
  requestSync(false);
}

void TPanelSyncRequests::SyncItemClick() {
  requestSync(true);
}
