// The plain panel the tray clock preview is built of: a filled box with a border and a child
// kept inside that border.
#include "panel/settingsform/KVPlainPanel.h"

#include <QPainter>

TKVPlainPanel::TKVPlainPanel(QWidget* parent) : QWidget(parent) {}

void TKVPlainPanel::SetBorderWidth(int width) {
  borderWidth_ = width < 0 ? 0 : width;
  placeChild();
  update();
}

void TKVPlainPanel::placeChild() {
  if (ClientChild)
    ClientChild->setGeometry(
        rect().adjusted(borderWidth_, borderWidth_, -borderWidth_, -borderWidth_));
}

void TKVPlainPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeChild();
}

void TKVPlainPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (OnPaint) {
    OnPaint(p, rect());
    return;
  }
  p.fillRect(rect(), Color);
  if (!Caption.isEmpty()) {
    p.setFont(font());
    p.setPen(FontColor);
    p.drawText(rect(), Qt::AlignCenter, Caption);
  }
}
