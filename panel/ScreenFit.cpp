/*
 * Sizes a window to the screen it opens on: RoomOnScreen takes that screen's available area less
 * the frame, and FitToScreen caps the minimum and starting size at that room.
 */
#include "panel/ScreenFit.h"

#include <QScreen>
#include <QWidget>

QSize RoomOnScreen(const QWidget* window) {
  const QWidget* parent = window->parentWidget();
  const QScreen* on = parent ? parent->screen() : window->screen();
  if (!on) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  // Example: a 1920x1040 available area and a window not yet shown give 1904x1000.
  const QSize frame =
      window->isVisible() ? window->frameGeometry().size() - window->geometry().size()
                          : QSize(16, 40);
  return on->availableGeometry().size() - frame;
}

void FitToScreen(QWidget* window, const QSize& designed, const QSize& least,
                 const QSize& largest) {
  const QSize room = RoomOnScreen(window);
  window->setMinimumSize(least.boundedTo(room));
  window->setMaximumSize(largest);
  window->resize(designed.boundedTo(room).boundedTo(largest));
}
