/*
 * Fills the widget with Color, then draws Picture unscaled at the top left.
 */
#include "panel/popup/PopupImage.h"

#include <QPainter>

TPopupImage::TPopupImage(QWidget* parent) : QWidget(parent) {}

void TPopupImage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Color);
  p.drawPixmap(0, 0, Picture);
}
