/*
 * Wraps a QSystemTrayIcon, owned as a Qt child, together with the main window it shows and hides.
 * IconList, IconIndex and PopupMenu are public fields that SetIconVisible reads only when it makes
 * the icon visible, so they must be set before that call.
 */
#include "panel/skinpack/TrayIcon.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

TbsTrayIcon::TbsTrayIcon(QWidget* mainForm, QObject* owner)
    : QObject(owner), mainForm_(mainForm), tray_(new QSystemTrayIcon(this)) {
  // Read once, at construction; SetIconVisible and HideMainForm rely on this value.
  TrayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    // Only a double click acts, and only while the menu still exists and has a default action.
    if (r == QSystemTrayIcon::DoubleClick && PopupMenu && PopupMenu->defaultAction())
      PopupMenu->defaultAction()->trigger();
  });
}

TbsTrayIcon::~TbsTrayIcon() = default;

void TbsTrayIcon::SetIconVisible(bool visible) {
  if (visible) {
    // An index out of range leaves the current icon as it was.
    if (IconIndex >= 0 && IconIndex < IconList.size()) tray_->setIcon(IconList[IconIndex]);
    tray_->setContextMenu(PopupMenu);
  }
  // Without a tray there is nothing to show; Qt would only warn.
  if (TrayAvailable) tray_->setVisible(visible);
}

bool TbsTrayIcon::IconVisible() const {
  return tray_->isVisible();
}

void TbsTrayIcon::SetHint(const QString& hint) {
  tray_->setToolTip(hint);
}

QString TbsTrayIcon::Hint() const {
  return tray_->toolTip();
}

void TbsTrayIcon::ShowMainForm() {
  if (!mainForm_) return;
  // Clears only the minimized flag, so a maximized window comes back maximized.
  mainForm_->setWindowState(mainForm_->windowState() & ~Qt::WindowMinimized);
  mainForm_->show();
  mainForm_->raise();
  mainForm_->activateWindow();
}

void TbsTrayIcon::HideMainForm() {
  if (!mainForm_) return;
  if (TrayAvailable)
    mainForm_->hide();
  else
    mainForm_->showMinimized();
}
