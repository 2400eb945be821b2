#include "components/controls/ASpinEdit.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTimer>
#include <cmath>

namespace {

// The built-in glyphs: a filled triangle of 9 x 6 pixels pointing up or down.
QPixmap triangle(bool up) {
  QPixmap p(9, 6);
  p.fill(Qt::transparent);
  QPainter painter(&p);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  const QPolygon shape = up ? QPolygon({QPoint(4, 0), QPoint(9, 6), QPoint(-1, 6)})
                            : QPolygon({QPoint(-1, 0), QPoint(9, 0), QPoint(4, 6)});
  painter.drawPolygon(shape);
  return p;
}

// The locale's number notation without group separators, as the class library formats.
QLocale numberLocale() {
  QLocale l;
  l.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
  return l;
}

}  // namespace

// ---- TATimerSpeedButton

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

// ---- TASpinButton

TASpinButton::TASpinButton(QWidget* parent) : QWidget(parent) {
  upGlyph_ = triangle(true);
  downGlyph_ = triangle(false);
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
  focused_ = up_;
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
  resize(20, 25);
  AdjustSize();
}

void TASpinButton::SetUpGlyph(const QPixmap* glyph) {
  up_->setIcon(glyph && !glyph->isNull() ? *glyph : upGlyph_);
}

void TASpinButton::SetDownGlyph(const QPixmap* glyph) {
  down_->setIcon(glyph && !glyph->isNull() ? *glyph : downGlyph_);
}

void TASpinButton::AdjustSize() {
  const int w = std::max(width(), 15);
  const int h = height();
  const int upHeight = h / 2;
  up_->setGeometry(0, 0, w, upHeight);
  down_->setGeometry(0, upHeight - 1, w, h - upHeight + 1);
  if (w != width()) resize(w, h);
}

void TASpinButton::SetBounds(int x, int y, int w, int h) {
  setGeometry(x, y, w, h);
  AdjustSize();
}

void TASpinButton::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  AdjustSize();
}

void TASpinButton::buttonClick(TATimerSpeedButton* button) {
  if (button == up_ && OnUpClick) OnUpClick(this);
  if (button == down_ && OnDownClick) OnDownClick(this);
}

void TASpinButton::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Space:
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
  focused_->FocusRect = true;
  focused_->update();
}

void TASpinButton::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  focused_->FocusRect = false;
  focused_->update();
}

void TASpinButton::setFocusBtn(TATimerSpeedButton* button) {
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
  return QWidget::eventFilter(watched, e);
}

// ---- TASpinEdit

TASpinEdit::TASpinEdit(QWidget* parent) : QLineEdit(parent) {
  button_ = new TASpinButton(this);
  button_->setObjectName(QStringLiteral("SpinButton"));
  button_->resize(15, 17);
  button_->SetFocusControl(this);
  button_->OnUpClick = [this](QObject* s) { UpClick(s); };
  button_->OnDownClick = [this](QObject* s) { DownClick(s); };
  button_->show();
  setText(QStringLiteral("0"));
  // The text keeps clear of the buttons.
  setTextMargins(0, 0, button_->width() + 2, 0);
}

QString TASpinEdit::format(double value) const {
  return numberLocale().toString(value, 'f', std::max(Digits, 0));
}

double TASpinEdit::CheckValue(double value) const {
  if (MaxValue == MinValue) return value;
  if (value < MinValue) return MinValue;
  if (value > MaxValue) return MaxValue;
  return value;
}

double TASpinEdit::Value() {
  bool ok = false;
  const double v = numberLocale().toDouble(text().trimmed(), &ok);
  if (ok && std::isfinite(v)) return v;
  SetValue(MinValue);
  return MinValue;
}

void TASpinEdit::SetValue(double value) {
  const double v = CheckValue(value);
  setText(std::isfinite(v) ? format(v) : format(CheckValue(MinValue)));
}

bool TASpinEdit::IsValidChar(QChar key) const {
  const ushort c = key.unicode();
  const QString separator = numberLocale().decimalPoint();
  bool ok = (!separator.isEmpty() && key == separator[0]) || key == u'+' || key == u'-' ||
            (key >= u'0' && key <= u'9') || (c < 32 && c != 13);
  if (!EditorEnabled && ok && (c >= 32 || c == 8)) ok = false;
  return ok;
}

void TASpinEdit::UpClick(QObject*) {
  if (ReadOnly()) {
    QApplication::beep();
    return;
  }
  SetValue(Value() + Increment);
}

void TASpinEdit::DownClick(QObject*) {
  if (ReadOnly()) {
    QApplication::beep();
    return;
  }
  SetValue(Value() - Increment);
}

void TASpinEdit::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Up)
    UpClick(this);
  else if (e->key() == Qt::Key_Down)
    DownClick(this);
  if ((e->matches(QKeySequence::Paste) || e->matches(QKeySequence::Cut)) &&
      (!EditorEnabled || ReadOnly()))
    return;
  // Characters go through IsValidChar; keys without one (arrows, Delete) go on as they are.
  for (const QChar ch : e->text()) {
    if (ch.unicode() == 127) continue;
    if (!IsValidChar(ch)) {
      QApplication::beep();
      return;
    }
  }
  QLineEdit::keyPressEvent(e);
}

void TASpinEdit::focusInEvent(QFocusEvent* e) {
  QLineEdit::focusInEvent(e);
  if (AutoSelect && !(QApplication::mouseButtons() & Qt::LeftButton)) selectAll();
}

void TASpinEdit::focusOutEvent(QFocusEvent* e) {
  const double v = Value();
  if (CheckValue(v) != v) SetValue(v);
  QLineEdit::focusOutEvent(e);
}

int TASpinEdit::MinHeight() const {
  const int metrics = QFontMetrics(font()).height();
  const int system = std::min(QFontMetrics(QApplication::font()).height(), metrics);
  return metrics + system / 4 + 4 * 1 + 2;
}

void TASpinEdit::resizeEvent(QResizeEvent* e) {
  QLineEdit::resizeEvent(e);
  if (height() < MinHeight()) {
    resize(width(), MinHeight());
    return;
  }
  button_->setGeometry(width() - button_->width() - 1, 1, button_->width(), height() - 2);
}

void TASpinEdit::contextMenuEvent(QContextMenuEvent* e) {
  QMenu* menu = createStandardContextMenu();
  if (!EditorEnabled)
    for (QAction* a : menu->actions())
      if (a->objectName() == QLatin1String("edit-paste") ||
          a->objectName() == QLatin1String("edit-cut"))
        a->setEnabled(false);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(e->globalPos());
}

void TASpinEdit::mouseReleaseEvent(QMouseEvent* e) {
  // The middle button pastes the selection: only into an editable spin edit.
  if (e->button() == Qt::MiddleButton && (!EditorEnabled || ReadOnly())) return;
  QLineEdit::mouseReleaseEvent(e);
}

void TASpinEdit::dropEvent(QDropEvent* e) {
  if (!EditorEnabled) return;
  QLineEdit::dropEvent(e);
}
