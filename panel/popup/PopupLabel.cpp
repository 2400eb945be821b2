/*
 * Draws its text itself, line by line a font height apart, broken as MeasureText breaks it, so
 * what is drawn and the form's height agree.
 */
#include "panel/popup/PopupLabel.h"

#include <QFontMetrics>
#include <QPainter>

#include "panel/popup/KVPanelPopupForm.h"

TPopupLabel::TPopupLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
}

QStringList TPopupLabel::Lines() const {
  if (!WordWrap) return {text()};
  return TKVPanelPopupForm::BreakLines(text(), QFontMetrics(Font), width());
}

void TPopupLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Color);
  p.setFont(Font);
  p.setPen(FontColor);
  const QFontMetrics metrics(Font);
  // The baseline starts one ascent down, so the first line's top meets the label's top edge.
  int y = metrics.ascent();
  for (const QString& line : Lines()) {
    // drawText with a point never interprets markup or mnemonics.
    p.drawText(QPoint(0, y), line);
    y += metrics.height();
  }
}
