/*
 * Draws a one-pixel, non-antialiased frame in the button's text colour, with the painter's state
 * saved and restored around it.
 */
#include "panel/skinpack/FocusFrame.h"

#include <QPainter>
#include <QPen>
#include <QWidget>

void DrawFocusFrame(QPainter& painter, const QWidget& button, const QRect& rect) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(button.palette().color(QPalette::ButtonText), 1, Qt::SolidLine));
  painter.drawRect(rect);
  painter.restore();
}
