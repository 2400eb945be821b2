#include "components/controls/ContextMenuKeys.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QWidget>

TContextMenuKeys::TContextMenuKeys(QObject* parent) : QObject(parent) {
  setObjectName(QStringLiteral("ContextMenuKeys"));
}

void TContextMenuKeys::Install() {
  if (!qApp || qApp->findChild<TContextMenuKeys*>(QString(), Qt::FindDirectChildrenOnly)) return;
  qApp->installEventFilter(new TContextMenuKeys(qApp));
}

bool TContextMenuKeys::IsMenuKey(const QKeyEvent& key) {
  const Qt::KeyboardModifiers mods = key.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier |
                                                        Qt::AltModifier | Qt::MetaModifier);
  return (key.key() == Qt::Key_Menu && mods == Qt::NoModifier) ||
         (key.key() == Qt::Key_F10 && mods == Qt::ShiftModifier);
}

void TContextMenuKeys::RequestMenu(QWidget* control) {
  // Where the keyboard is in the control: its current row, its text cursor; else its middle.
  const QRect cursor = control->inputMethodQuery(Qt::ImCursorRectangle).toRect();
  const QPoint at = cursor.isValid() && control->rect().contains(cursor.center())
                        ? cursor.center()
                        : control->rect().center();
  QContextMenuEvent request(QContextMenuEvent::Keyboard, at, control->mapToGlobal(at));
  QApplication::sendEvent(control, &request);
}

bool TContextMenuKeys::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<const QKeyEvent*>(event);
  if (!IsMenuKey(*key) || key->isAutoRepeat()) return false;
  // A menu that is open has the keys to itself.
  if (QApplication::activePopupWidget()) return false;
  // The key goes to the control with the focus, or to the window where none has it.
  auto* control = qobject_cast<QWidget*>(watched);
  if (!control || !control->isEnabled()) return false;
  RequestMenu(control);
  return true;
}
