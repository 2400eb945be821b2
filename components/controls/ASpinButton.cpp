// A pair of small up/down buttons that step a number.
#include "components/controls/ASpinButton.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace {

// The built-in glyphs: a filled triangle of 9 x 6 pixels pointing up or down.
QPixmap triangle(bool up) {
  QPixmap p(9, 6);
  p.fill(Qt::transparent);
  QPainter painter(&p);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  // The base runs from x -1 to 9, past both edges of the 9-pixel pixmap, so the filled shape spans
  // the whole width with its point at column 4.
  const QPolygon shape = up ? QPolygon({QPoint(4, 0), QPoint(9, 6), QPoint(-1, 6)})
                            : QPolygon({QPoint(-1, 0), QPoint(9, 0), QPoint(4, 6)});
  painter.drawPolygon(shape);
  return p;
}

}  // namespace

TASpinButton::TASpinButton(QWidget* parent) : QWidget(parent) {
  upGlyph_ = triangle(true);
  downGlyph_ = triangle(false);
  // Each button repeats while held (TimeBtnState), reports its presses to this widget's
  // eventFilter so the focus mark can follow, and routes its clicks through buttonClick.
  auto make = [this](const QPixmap& glyph, const char* name) {
    auto* b = new TATimerSpeedButton(this);
    b->setObjectName(QLatin1String(name));
    b->TimeBtnState = true;
    b->setIcon(glyph);
    b->setIconSize(glyph.size());
    b->installEventFilter(this);
    connect(b, &QToolButton::clicked, this, [this, b] { buttonClick(b); });
    return b;
  };
  up_ = make(upGlyph_, "UpButton");
  down_ = make(downGlyph_, "DownButton");
  // The up button carries the focus mark first.
  focused_ = up_;
  setAttribute(Qt::WA_OpaquePaintEvent);
  // No tab focus until SetTabStop turns it on; until then setFocusBtn leaves the mark where it is.
  setFocusPolicy(Qt::NoFocus);
  resize(20, 25);
  AdjustSize();
}

void TASpinButton::SetUpGlyph(const QPixmap* glyph) {
  // A null or empty pixmap brings back the built-in triangle.
  up_->setIcon(glyph && !glyph->isNull() ? *glyph : upGlyph_);
}

void TASpinButton::SetDownGlyph(const QPixmap* glyph) {
  down_->setIcon(glyph && !glyph->isNull() ? *glyph : downGlyph_);
}

void TASpinButton::AdjustSize() {
  const int w = std::max(width(), 15);
  const int h = height();
  // The halves overlap by one row; at height 25 the up button covers rows 0 to 11 and the down
  // button starts at row 11 with height 14.
  const int upHeight = h / 2;
  up_->setGeometry(0, 0, w, upHeight);
  down_->setGeometry(0, upHeight - 1, w, h - upHeight + 1);
  // Resizing raises resizeEvent, which calls AdjustSize again; that pass finds the width unchanged
  // and stops.
  if (w != width()) resize(w, h);
}

void TASpinButton::SetBounds(int x, int y, int w, int h) {
  setGeometry(x, y, w, h);
  // Laid out at once because a hidden widget gets its resize event only when shown.
  AdjustSize();
}

void TASpinButton::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  AdjustSize();
}

void TASpinButton::buttonClick(TATimerSpeedButton* button) {
  // Only the handler of the pressed button runs; an unset handler is skipped.
  if (button == up_ && OnUpClick) OnUpClick(this);
  if (button == down_ && OnDownClick) OnDownClick(this);
}

void TASpinButton::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Space:
      // Space clicks whichever button holds the focus mark.
      buttonClick(focused_);
      break;
    case Qt::Key_Up:
      setFocusBtn(up_);
      buttonClick(up_);
      break;
    case Qt::Key_Down:
      setFocusBtn(down_);
      buttonClick(down_);
      break;
    default:
      QWidget::keyPressEvent(e);
  }
}

void TASpinButton::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  // The focus mark is drawn only while the control itself has focus.
  focused_->FocusRect = true;
  focused_->update();
}

void TASpinButton::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  focused_->FocusRect = false;
  focused_->update();
}

void TASpinButton::setFocusBtn(TATimerSpeedButton* button) {
  // While the control is no tab stop or is disabled, the mark stays put.
  if (!TabStop() || !isEnabled() || button == focused_) return;
  focused_->FocusRect = false;
  focused_->update();
  focused_ = button;
  if (hasFocus()) {
    focused_->FocusRect = true;
    focused_->update();
  }
}

bool TASpinButton::eventFilter(QObject* watched, QEvent* e) {
  // A left press moves the mark, then hands focus to the focus control (the spin edit) when that
  // can take it, else to this control when it is a tab stop.
  if (e->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton &&
      (watched == up_ || watched == down_)) {
    setFocusBtn(static_cast<TATimerSpeedButton*>(watched));
    QWidget* target = focusControl_;
    if (target && target->focusPolicy() != Qt::NoFocus && target->isEnabled() &&
        !target->hasFocus())
      target->setFocus(Qt::MouseFocusReason);
    else if (!target && TabStop() && !hasFocus() && isEnabled())
      setFocus(Qt::MouseFocusReason);
  }
  // The press is not consumed, so the button still goes down.
  return QWidget::eventFilter(watched, e);
}
