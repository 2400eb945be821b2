// The colour swatch of the Tray Clock page: its colour behind a caption that stays readable on
// it, grey while disabled, and a click report instead of a label's nothing.
#include "panel/settingsform/KVColorPanel.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

TKVColorPanel::TKVColorPanel(QWidget* parent) : QLabel(parent) {
  setAlignment(Qt::AlignCenter);
  setFrameShape(QFrame::Box);
  setMinimumSize(60, 20);
  setCursor(Qt::PointingHandCursor);
  // Its "Select" is a button to the user: Tab reaches it.
  setFocusPolicy(Qt::StrongFocus);
}

void TKVColorPanel::SetColor(const QColor& color) {
  color_ = color;
  update();
}

void TKVColorPanel::mousePressEvent(QMouseEvent* event) {
  QLabel::mousePressEvent(event);
  if (isEnabled()) emit Clicked();
}

void TKVColorPanel::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
    if (isEnabled()) emit Clicked();
    return;
  }
  QLabel::keyPressEvent(event);
}

void TKVColorPanel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) update();
}

void TKVColorPanel::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  const QColor fill = isEnabled() ? color_ : palette().color(QPalette::Disabled, QPalette::Window);
  p.fillRect(rect(), fill);
  p.setPen(palette().color(QPalette::Mid));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  // The caption in whichever of black and white reads on the colour; greyed as every other
  // caption while disabled, so it reads as a button that cannot be pressed.
  if (isEnabled())
    p.setPen(qGray(fill.rgb()) < 128 ? Qt::white : Qt::black);
  else
    p.setPen(palette().color(QPalette::Disabled, QPalette::WindowText));
  p.drawText(rect(), Qt::AlignCenter, text());
  // The focus shows as a dotted frame inside the swatch's edge.
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = rect().adjusted(3, 3, -3, -3);
    focus.backgroundColor = fill;
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
  }
}
