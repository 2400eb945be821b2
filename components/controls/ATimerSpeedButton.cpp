// A flat button that repeats its click while it is held down.
#include "components/controls/ATimerSpeedButton.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTimer>

TATimerSpeedButton::TATimerSpeedButton(QWidget* parent) : QToolButton(parent) {
  setAutoRaise(true);
  setFocusPolicy(Qt::NoFocus);
}

void TATimerSpeedButton::Click() {
  Q_EMIT clicked();
}

void TATimerSpeedButton::mousePressEvent(QMouseEvent* e) {
  QToolButton::mousePressEvent(e);
  if (!TimeBtnState || e->button() != Qt::LeftButton) return;
  if (!timer_) {
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &TATimerSpeedButton::timerExpired);
  }
  timer_->start(RepeatDelay);
}

void TATimerSpeedButton::mouseReleaseEvent(QMouseEvent* e) {
  QToolButton::mouseReleaseEvent(e);
  if (timer_) timer_->stop();
}

void TATimerSpeedButton::timerExpired() {
  timer_->setInterval(RepeatInterval);
  // Only while the button is shown pressed: a pointer dragged off it lets it go up.
  if (isDown()) Click();
}

void TATimerSpeedButton::paintEvent(QPaintEvent* e) {
  QToolButton::paintEvent(e);
  if (!FocusRect) return;
  QPainter p(this);
  QStyleOptionFocusRect opt;
  opt.initFrom(this);
  opt.rect = rect().adjusted(3, 3, -3, -3);
  if (isDown()) opt.rect.translate(1, 1);
  style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
}
