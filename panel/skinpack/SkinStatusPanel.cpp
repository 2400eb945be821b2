/*
 * A status-bar label that draws its own text. paintEvent draws the skin's frame, then the string
 * from ShownText. Unless word wrap is on, that string is elided to fit the contents width less the
 * margins on both sides.
 */
#include "panel/skinpack/SkinStatusPanel.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>

#include "panel/skinpack/SkinData.h"

TbsSkinStatusPanel::TbsSkinStatusPanel(QWidget* parent) : QLabel(parent) {
  SetSkinDataName(this, "statuspanel");
  setTextFormat(Qt::PlainText);
  // SetWholeText keeps this the opposite of wordWrap, so a style sheet can tell the two modes
  // apart.
  setProperty("elides", true);
}

QString TbsSkinStatusPanel::ShownText() const {
  if (wordWrap()) return text();
  const int room = contentsRect().width() - 2 * margin();
  // Clamped so that a panel narrower than its margins passes 0, never a negative width.
  return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(room, 0));
}

void TbsSkinStatusPanel::SetWholeText(bool whole) {
  setWordWrap(whole);
  setProperty("elides", !whole);
  update();
}

void TbsSkinStatusPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QStyleOptionFrame frame;
  initStyleOption(&frame);
  style()->drawControl(QStyle::CE_ShapedFrame, &frame, &p, this);
  // The same margin-reduced width that ShownText elided to, so the elided text fits exactly.
  const QRect r = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  const int wrap = wordWrap() ? int(Qt::TextWordWrap) : 0;
  style()->drawItemText(&p, r, int(alignment()) | wrap, palette(), isEnabled(), ShownText(),
                        foregroundRole());
}
