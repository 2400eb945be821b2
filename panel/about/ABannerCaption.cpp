/*
 * Draws one line of caption, left-aligned and vertically centred, letting mouse events pass to the
 * widget beneath, and redraws whenever the caption is set.
 */
#include "panel/about/ABannerCaption.h"

#include <QFont>
#include <QPainter>

TABannerCaption::TABannerCaption(const QString& caption, QWidget* parent)
    : QWidget(parent), caption_(caption) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont sub(QStringLiteral("Arial"));
  sub.setPixelSize(14);
  setFont(sub);
}

void TABannerCaption::SetCaption(const QString& value) {
  caption_ = value;
  update();
}

void TABannerCaption::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(QColor(210, 226, 242));
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, caption_);
}
