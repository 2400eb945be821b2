/*
 * Draws the pictures of the server and test lists at run time. Each one is painted with
 * antialiasing onto a transparent 16×16 pixmap and wrapped in a QIcon. HostListImages returns them
 * in a fixed order that the image indices of the lists refer to, so an entry cannot be moved or
 * removed without changing those indices.
 */
#include "panel/serverlist/HostImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <functional>

namespace {

QIcon paintIcon(const std::function<void(QPainter&)>& draw) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  draw(p);
  return QIcon(pm);
}

QIcon arrowIcon(bool up) {
  return paintIcon([up](QPainter& p) {
    QPainterPath path;
    if (up) {
      // The up triangle points at the top edge and the down one at the bottom; both sit inside the
      // 16-pixel square and are filled in the same mid grey.
      path.moveTo(8, 4), path.lineTo(13, 11), path.lineTo(3, 11);
    } else {
      path.moveTo(3, 5), path.lineTo(13, 5), path.lineTo(8, 12);
    }
    path.closeSubpath();
    p.fillPath(path, QColor(90, 90, 90));
  });
}

QIcon letterIcon(const QColor& colour, const char* letter) {
  return paintIcon([colour, letter](QPainter& p) {
    // The frame is the fill colour made darker by the factor 150 (1.5 times), and the white bold
    // 10-pixel letter is centred in the whole square, not in the rounded rectangle.
    p.setPen(colour.darker(150));
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 3, 3);
    QFont f = p.font();
    f.setPixelSize(10);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QString::fromLatin1(letter));
  });
}

QIcon runningIcon() {
  return paintIcon([](QPainter& p) {
    // A yellow face with two hands drawn from its centre at (8, 8): one up towards 12 and one down
    // to the right.
    p.setPen(QPen(QColor(160, 120, 0), 1.2));
    p.setBrush(QColor(255, 215, 80));
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.setPen(QPen(QColor(90, 60, 0), 1.5));
    p.drawLine(QPointF(8, 8), QPointF(8, 3.5));
    p.drawLine(QPointF(8, 8), QPointF(11.5, 9.5));
  });
}

QIcon answeredIcon() {
  return paintIcon([](QPainter& p) {
    p.setPen(QPen(QColor(0, 130, 40), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
  });
}

QIcon failedIcon() {
  return paintIcon([](QPainter& p) {
    p.setPen(QPen(QColor(210, 0, 0), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4, 4), QPointF(12, 12));
    p.drawLine(QPointF(12, 4), QPointF(4, 12));
  });
}

}  // namespace

QList<QIcon> HostListImages() {
  // Index order: ascending arrow, descending arrow, the four protocol-family letters, then
  // running, answered and failed.
  return {arrowIcon(true),
          arrowIcon(false),
          letterIcon(QColor(30, 110, 200), "S"),
          letterIcon(QColor(0, 140, 120), "T"),
          letterIcon(QColor(200, 120, 0), "D"),
          letterIcon(QColor(120, 60, 170), "N"),
          runningIcon(),
          answeredIcon(),
          failedIcon()};
}
