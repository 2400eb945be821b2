#include "settings/gui/ScreenFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace {

const QScreen* screenOf(const QWidget* window) {
  const QWidget* parent = window->parentWidget();
  const QScreen* on = parent ? parent->screen() : window->screen();
  return on ? on : QGuiApplication::primaryScreen();
}

}  // namespace

QSize FrameAllowance(const QWidget* window) {
  const QSize known = window->frameGeometry().size() - window->geometry().size();
  // Within its first showing a window counts as visible before the window manager has
  // framed it: a frame of nothing is not known yet.
  if (known.height() <= 0) return QSize(16, 40);
  // At a scale such as 150 % each side of the frame is rounded to whole pixels of the
  // window's own: together they can come to up to a pixel less than the frame really takes.
  const qreal scale = window->devicePixelRatioF();
  return scale == std::floor(scale) ? known : known + QSize(1, 1);
}

QSize RoomOnScreen(const QWidget* window) {
  const QScreen* on = screenOf(window);
  if (!on) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  return on->availableGeometry().size() - FrameAllowance(window);
}

void FitToScreen(QWidget* window, const QSize& designed, const QSize& least, const QSize& largest) {
  const QSize room = RoomOnScreen(window);
  window->setMinimumSize(least.boundedTo(room));
  window->setMaximumSize(largest);
  window->resize(designed.boundedTo(room).boundedTo(largest));
  KeepOnScreen(window);
}

QRect PlaceInside(const QRect& outer, const QRect& area) {
  const QSize size = outer.size().boundedTo(area.size());
  const int x = std::clamp(outer.x(), area.left(), area.right() + 1 - size.width());
  const int y = std::clamp(outer.y(), area.top(), area.bottom() + 1 - size.height());
  return QRect(QPoint(x, y), size);
}

void KeepOnScreen(QWidget* window) {
  const QScreen* on = screenOf(window);
  if (!on) return;
  const QSize frame = FrameAllowance(window);
  // A window's position is that of its frame.
  const QRect outer(window->pos(), window->size() + frame);
  const QRect placed = PlaceInside(outer, on->availableGeometry());
  if (placed.size() != outer.size()) window->resize(placed.size() - frame);
  if (placed.topLeft() != outer.topLeft()) window->move(placed.topLeft());
}
