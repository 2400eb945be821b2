/*
 * Paints the whole widget in Color; BorderWidth only steers the form's layout.
 */
#include "panel/popup/PopupPanel.h"

#include <QPainter>

TPopupPanel::TPopupPanel(QWidget* parent) : QWidget(parent) {}

void TPopupPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Color);
}
