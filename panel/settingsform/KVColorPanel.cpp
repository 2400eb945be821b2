// The colour swatch of the Tray Clock page: its colour behind a caption that stays readable on
// it, grey while disabled, and a click report instead of a label's nothing.
#include "panel/settingsform/KVColorPanel.h"

#include <QEvent>
#include <QPainter>

TKVColorPanel::TKVColorPanel(QWidget* parent) : QLabel(parent) {
  setAlignment(Qt::AlignCenter);
  setFrameShape(QFrame::Box);
  setMinimumSize(60, 20);
  setCursor(Qt::PointingHandCursor);
}

void TKVColorPanel::SetColor(const QColor& color) {
  color_ = color;
  update();
}

void TKVColorPanel::mousePressEvent(QMouseEvent* event) {
  QLabel::mousePressEvent(event);
  if (isEnabled()) emit Clicked();
}

void TKVColorPanel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) update();
}

void TKVColorPanel::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  const QColor fill = isEnabled() ? color_ : palette().color(QPalette::Disabled, QPalette::Window);
  p.fillRect(rect(), fill);
  p.setPen(palette().color(QPalette::Mid));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  // The caption in whichever of black and white reads on the colour.
  p.setPen(qGray(fill.rgb()) < 128 ? Qt::white : Qt::black);
  p.drawText(rect(), Qt::AlignCenter, text());
}
