/*
 * Paints the hide button normally, then, only while it has focus, paints it over in reverse: its
 * text in the Button colour on a ButtonText ground.
 */
#include "panel/mainwindow/HideButton.h"

#include <QPainter>

void THideButton::paintEvent(QPaintEvent* event) {
  QToolButton::paintEvent(event);
  if (!hasFocus()) return;
  QPainter p(this);
  // The one-pixel inset leaves the outer edge of the base class's painting showing around the
  // fill.
  const QRect inside = rect().adjusted(1, 1, -1, -1);
  p.fillRect(inside, palette().color(QPalette::ButtonText));
  p.setPen(palette().color(QPalette::Button));
  p.setFont(font());
  p.drawText(inside, Qt::AlignCenter, text());
}
