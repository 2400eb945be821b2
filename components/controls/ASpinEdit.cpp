/*
 * Keeps the text a number in the locale's notation. Value parses it, falling back to MinValue, and
 * SetValue clamps through CheckValue and writes back Digits decimals. The embedded TASpinButton
 * and the Up and Down keys both step through UpClick and DownClick, which add or subtract
 * Increment unless the edit is read-only. Typed characters pass IsValidChar. While EditorEnabled
 * is false, paste, cut, drop and middle-button paste are refused as well, so only stepping changes
 * the text.
 */
#include "components/controls/ASpinEdit.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <algorithm>
#include <cmath>

namespace {

// The locale's number notation without group separators, as the class library formats.
QLocale numberLocale() {
  QLocale l;
  // Without group separators, a value formats as "1234.50", and a text written with separators
  // fails to parse.
  l.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
  return l;
}

}  // namespace

TASpinEdit::TASpinEdit(QWidget* parent) : QLineEdit(parent) {
  button_ = new TASpinButton(this);
  button_->setObjectName(QStringLiteral("SpinButton"));
  button_->resize(15, 17);
  // A press on the buttons sends keyboard focus to this edit.
  button_->SetFocusControl(this);
  button_->OnUpClick = [this](QObject* s) { UpClick(s); };
  button_->OnDownClick = [this](QObject* s) { DownClick(s); };
  button_->show();
  setText(QStringLiteral("0"));
  // The text keeps clear of the buttons.
  setTextMargins(0, 0, button_->width() + 2, 0);
}

QString TASpinEdit::format(double value) const {
  // A negative Digits counts as 0; with 2, the value 3 shows as "3.00".
  return numberLocale().toString(value, 'f', std::max(Digits, 0));
}

double TASpinEdit::CheckValue(double value) const {
  // Equal limits, as with both defaults of 0, mean no clamping at all.
  if (MaxValue == MinValue) return value;
  if (value < MinValue) return MinValue;
  if (value > MaxValue) return MaxValue;
  return value;
}

double TASpinEdit::Value() {
  bool ok = false;
  // Surrounding spaces are trimmed; a text that parses to infinity or NaN counts as no number.
  const double v = numberLocale().toDouble(text().trimmed(), &ok);
  if (ok && std::isfinite(v)) return v;
  // Value rewrites the text as a side effect.
  SetValue(MinValue);
  return MinValue;
}

void TASpinEdit::SetValue(double value) {
  const double v = CheckValue(value);
  // A non-finite value writes the clamped MinValue instead.
  setText(std::isfinite(v) ? format(v) : format(CheckValue(MinValue)));
}

bool TASpinEdit::IsValidChar(QChar key) const {
  const ushort c = key.unicode();
  const QString separator = numberLocale().decimalPoint();
  // The first character of the decimal point, signs, digits and control characters other than
  // carriage return pass; where a sign stands is not checked.
  bool ok = (!separator.isEmpty() && key == separator[0]) || key == u'+' || key == u'-' ||
            (key >= u'0' && key <= u'9') || (c < 32 && c != 13);
  // With the editor disabled, only control characters other than backspace still pass.
  if (!EditorEnabled && ok && (c >= 32 || c == 8)) ok = false;
  return ok;
}

void TASpinEdit::UpClick(QObject*) {
  if (ReadOnly()) {
    QApplication::beep();
    return;
  }
  // With text "1.50", Increment 1 and limits 0 to 2, the step gives 2.5, which is clamped and
  // shown as "2.00".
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
  // The arrows step and then still reach the base handler, since they carry no text.
  if (e->key() == Qt::Key_Up)
    UpClick(this);
  else if (e->key() == Qt::Key_Down)
    DownClick(this);
  if ((e->matches(QKeySequence::Paste) || e->matches(QKeySequence::Cut)) &&
      (!EditorEnabled || ReadOnly()))
    return;
  // Characters go through IsValidChar; keys without one (arrows, Delete) go on as they are.
  for (const QChar ch : e->text()) {
    // The Delete character is let through unchecked.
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
  // No select-all while the left button is held, so a click places the caret.
  if (AutoSelect && !(QApplication::mouseButtons() & Qt::LeftButton)) selectAll();
}

void TASpinEdit::focusOutEvent(QFocusEvent* e) {
  const double v = Value();
  // The text is rewritten only when clamping changes the value; invalid text was already replaced
  // by Value.
  if (CheckValue(v) != v) SetValue(v);
  QLineEdit::focusOutEvent(e);
}

int TASpinEdit::MinHeight() const {
  const int metrics = QFontMetrics(font()).height();
  const int system = std::min(QFontMetrics(QApplication::font()).height(), metrics);
  // For a font height of 16 in both fonts: 16 + 4 + 4 + 2 = 26.
  return metrics + system / 4 + 4 * 1 + 2;
}

void TASpinEdit::resizeEvent(QResizeEvent* e) {
  QLineEdit::resizeEvent(e);
  if (height() < MinHeight()) {
    // The resize raises resizeEvent again, and that pass lays the button out.
    resize(width(), MinHeight());
    return;
  }
  // The button sits 1 pixel inside the right, top and bottom edges.
  button_->setGeometry(width() - button_->width() - 1, 1, button_->width(), height() - 2);
}

void TASpinEdit::contextMenuEvent(QContextMenuEvent* e) {
  QMenu* menu = createStandardContextMenu();
  if (!EditorEnabled)
    for (QAction* a : menu->actions())
      if (a->objectName() == QLatin1String("edit-paste") ||
          a->objectName() == QLatin1String("edit-cut"))
        a->setEnabled(false);
  // The menu deletes itself once it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(e->globalPos());
}

void TASpinEdit::mouseReleaseEvent(QMouseEvent* e) {
  // The middle button pastes the selection: only into an editable spin edit.
  if (e->button() == Qt::MiddleButton && (!EditorEnabled || ReadOnly())) return;
  QLineEdit::mouseReleaseEvent(e);
}

void TASpinEdit::dropEvent(QDropEvent* e) {
  // Drops are ignored while the editor is disabled.
  if (!EditorEnabled) return;
  QLineEdit::dropEvent(e);
}
