/*
 * Paints all of the wizard's pictures with QPainter instead of loading them from files: a tall
 * strip, a 55×55 picture per page, the server list's small icons and the window icon. Most of them
 * reuse one clock drawing and a shared blue-and-gold palette. Each function paints a new pixmap or
 * icon on every call and keeps no state between calls.
 */
#include "wizard/WizardImages.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>

namespace {

const QColor kDeepBlue(22, 58, 118);
const QColor kBlue(52, 120, 200);
const QColor kPaleBlue(214, 230, 248);
const QColor kGold(236, 178, 46);

// A clock face with its hands at ten past ten, the system's sign.
void drawClock(QPainter& p, QPointF centre, qreal radius, const QColor& rim, const QColor& face) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The gradient's centre sits a third of the radius up and left of the clock's centre and reaches
  // 1.4 radii, so the face is lightest toward the top left.
  QRadialGradient g(centre - QPointF(radius / 3, radius / 3), radius * 1.4);
  g.setColorAt(0, Qt::white);
  g.setColorAt(1, face);
  p.setBrush(g);
  // Pen widths scale with the radius but never drop below a floor; for a 6.5 radius icon, 6.5/8 is
  // about 0.81, so the rim stays 1 pixel wide.
  p.setPen(QPen(rim, std::max<qreal>(1.0, radius / 8)));
  p.drawEllipse(centre, radius, radius);
  p.setPen(QPen(rim, std::max<qreal>(1.0, radius / 18)));
  // Twelve ticks 30° (π/6) apart; ticks 0, 3, 6 and 9 start at 0.72 instead of 0.8 of the radius,
  // so the quarter marks are longer.
  for (int i = 0; i < 12; ++i) {
    const qreal a = i * M_PI / 6;
    const qreal inner = radius * (i % 3 == 0 ? 0.72 : 0.8);
    // Angles run clockwise from twelve o'clock, so x uses sin and y uses −cos, since screen y
    // grows downward.
    p.drawLine(centre + QPointF(std::sin(a) * inner, -std::cos(a) * inner),
               centre + QPointF(std::sin(a) * radius * 0.88, -std::cos(a) * radius * 0.88));
  }
  p.setPen(QPen(rim, std::max<qreal>(1.5, radius / 9), Qt::SolidLine, Qt::RoundCap));
  // The hour hand stands at 10 + 10/60 hours, which is 10.167 × 30° ≈ 305°; the minute hand stands
  // at 10 × 6° = 60°.
  const qreal hour = (10 + 10.0 / 60) * M_PI / 6, minute = 10 * M_PI / 30;
  p.drawLine(centre,
             centre + QPointF(std::sin(hour) * radius * 0.5, -std::cos(hour) * radius * 0.5));
  p.drawLine(centre,
             centre + QPointF(std::sin(minute) * radius * 0.75, -std::cos(minute) * radius * 0.75));
  p.setPen(QPen(QColor(200, 40, 40), std::max<qreal>(1.0, radius / 20)));
  // The red second hand points at 38 seconds, 38 × 6° = 228°.
  const qreal second = 38 * M_PI / 30;
  p.drawLine(centre,
             centre + QPointF(std::sin(second) * radius * 0.82, -std::cos(second) * radius * 0.82));
  // Restoring undoes the save above, so the caller's pen, brush and render hint come back
  // unchanged.
  p.restore();
}

// The stand (a 4 pixel neck and a 2 pixel foot) is drawn below r.bottom(), so the monitor reaches
// 6 pixels beyond r.
void drawMonitor(QPainter& p, QRectF r) {
  p.setBrush(QColor(60, 60, 70));
  p.setPen(QPen(QColor(30, 30, 40), 1));
  p.drawRoundedRect(r, 2, 2);
  QLinearGradient g(r.topLeft(), r.bottomRight());
  g.setColorAt(0, QColor(140, 200, 255));
  g.setColorAt(1, kBlue);
  p.setBrush(g);
  p.setPen(Qt::NoPen);
  p.drawRect(r.adjusted(2.5, 2.5, -2.5, -2.5));
  p.setBrush(QColor(90, 90, 100));
  p.drawRect(QRectF(r.center().x() - 3, r.bottom(), 6, 4));
  p.drawRect(QRectF(r.center().x() - 8, r.bottom() + 4, 16, 2));
}

QPixmap blank(int w, int h) {
  // A new QPixmap's contents are undefined, so filling it with transparent leaves only what is
  // painted visible.
  QPixmap pm(w, h);
  pm.fill(Qt::transparent);
  return pm;
}

}  // namespace

QPixmap WizardStripPicture(QSize size) {
  // There is no transparent fill here, because the gradient below covers the whole pixmap.
  QPixmap pm(size);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, size.height());
  g.setColorAt(0, kDeepBlue);
  g.setColorAt(1, kBlue);
  p.fillRect(pm.rect(), g);
  // Waves of a signal running down the strip.
  p.setPen(QPen(QColor(255, 255, 255, 40), 2));
  for (int k = 0; k < 6; ++k) {
    QPainterPath path;
    // Six waves start 45% of the way down and lie 9% apart, so the last one is at 90%; each has an
    // 8 pixel amplitude and is shifted by k×23 pixels.
    const qreal y0 = size.height() * (0.45 + k * 0.09);
    path.moveTo(0, y0);
    for (int x = 0; x <= size.width(); x += 4)
      path.lineTo(x, y0 + 8 * std::sin((x + k * 23) / 18.0));
    p.drawPath(path);
  }
  // For a strip 164 wide, the radius is 49.2 and the centre lies at y 77.2, which leaves 28 pixels
  // above the clock.
  const qreal radius = size.width() * 0.3;
  drawClock(p, QPointF(size.width() / 2.0, radius + 28), radius, kDeepBlue, kPaleBlue);
  p.end();
  return pm;
}

QPixmap WizardPagePicture(TWizardPicture picture) {
  // Every page picture is 55×55; a value not handled by the switch yields a blank transparent
  // pixmap.
  QPixmap pm = blank(55, 55);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  switch (picture) {
    case wpNetwork:
      drawMonitor(p, QRectF(3, 6, 26, 20));
      drawMonitor(p, QRectF(26, 24, 26, 20));
      p.setPen(QPen(kGold, 2, Qt::DashLine));
      p.drawLine(QPointF(16, 33), QPointF(16, 48));
      p.drawLine(QPointF(16, 48), QPointF(26, 48));
      break;
    case wpSource: {
      p.setPen(QPen(kDeepBlue, 3));
      p.drawLine(QPointF(27.5, 24), QPointF(27.5, 52));
      p.drawLine(QPointF(27.5, 52), QPointF(18, 52));
      p.drawLine(QPointF(27.5, 52), QPointF(37, 52));
      p.setBrush(kGold);
      p.setPen(Qt::NoPen);
      p.drawEllipse(QPointF(27.5, 22), 4, 4);
      p.setBrush(Qt::NoBrush);
      for (int r = 9; r <= 21; r += 6) {
        p.setPen(QPen(kBlue, 2.2));
        // Qt arc angles are in sixteenths of a degree, counted anticlockwise from three o'clock;
        // 35°–145° and 215°–325° make arcs centred above and below the mast's tip at radii 9, 15
        // and 21.
        p.drawArc(QRectF(27.5 - r, 22 - r, 2 * r, 2 * r), 35 * 16, 110 * 16);
        p.drawArc(QRectF(27.5 - r, 22 - r, 2 * r, 2 * r), 215 * 16, 110 * 16);
      }
      break;
    }
    case wpHost: {
      QRadialGradient g(QPointF(22, 20), 30);
      g.setColorAt(0, QColor(170, 215, 255));
      g.setColorAt(1, kBlue);
      p.setBrush(g);
      p.setPen(QPen(kDeepBlue, 1.5));
      p.drawEllipse(QPointF(24, 27), 21, 21);
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(QColor(255, 255, 255, 170), 1.2));
      // The narrow ellipse is a meridian and the three lines are latitudes, giving the globe; the
      // small clock overlaps its lower right.
      p.drawEllipse(QPointF(24, 27), 9, 21);
      p.drawLine(QPointF(3, 27), QPointF(45, 27));
      p.drawLine(QPointF(7, 16), QPointF(41, 16));
      p.drawLine(QPointF(7, 38), QPointF(41, 38));
      drawClock(p, QPointF(42, 42), 11, kDeepBlue, Qt::white);
      break;
    }
    case wpTray: {
      QLinearGradient g(0, 34, 0, 52);
      g.setColorAt(0, QColor(90, 110, 150));
      g.setColorAt(1, QColor(40, 55, 90));
      p.setBrush(g);
      p.setPen(Qt::NoPen);
      p.drawRoundedRect(QRectF(2, 36, 51, 16), 3, 3);
      p.setPen(Qt::white);
      QFont f = p.font();
      f.setPixelSize(9);
      f.setBold(true);
      p.setFont(f);
      // The text sits in the bar's right part, x 20 to 53.
      p.drawText(QRectF(20, 36, 33, 16), Qt::AlignCenter, QStringLiteral("10:10"));
      drawClock(p, QPointF(24, 18), 15, kDeepBlue, kPaleBlue);
      break;
    }
    case wpServer: {
      for (int i = 0; i < 3; ++i) {
        // Three racks 13 high at 15 pixel steps (y 6, 21 and 36); only the top one gets a green
        // lamp.
        QRectF r(12, 6 + i * 15, 32, 13);
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, QColor(120, 130, 150));
        g.setColorAt(1, QColor(60, 66, 80));
        p.setBrush(g);
        p.setPen(QPen(QColor(30, 30, 40), 1));
        p.drawRoundedRect(r, 2, 2);
        p.setBrush(i == 0 ? QColor(80, 220, 90) : kGold);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(r.right() - 5, r.center().y()), 2, 2);
        p.setPen(QPen(QColor(200, 205, 215), 1));
        p.drawLine(QPointF(r.left() + 4, r.center().y()), QPointF(r.left() + 16, r.center().y()));
      }
      drawClock(p, QPointF(42, 42), 11, kDeepBlue, Qt::white);
      break;
    }
  }
  p.end();
  return pm;
}

QList<QIcon> WizardListImages() {
  // The order is the index THostListView takes pictures by, so inserting an icon would shift every
  // later number.
  QList<QIcon> images;
  // 0 and 1: the sort direction of a column.
  for (bool up : {true, false}) {
    QPixmap pm = blank(16, 16);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(90, 90, 90));
    p.setPen(Qt::NoPen);
    QPolygonF tri = up ? QPolygonF({QPointF(4, 11), QPointF(12, 11), QPointF(8, 5)})
                       : QPolygonF({QPointF(4, 5), QPointF(12, 5), QPointF(8, 11)});
    p.drawPolygon(tri);
    p.end();
    images << QIcon(pm);
  }
  // 2 to 5: SNTP, Time, Daytime, NIST, each a clock of its own colour.
  const QColor colours[] = {kBlue, QColor(40, 150, 80), kGold, QColor(190, 50, 50)};
  for (const QColor& c : colours) {
    QPixmap pm = blank(16, 16);
    QPainter p(&pm);
    // Each rim is the protocol colour darkened by darker(140), which sets it apart from the white
    // face.
    drawClock(p, QPointF(8, 8), 6.5, c.darker(140), Qt::white);
    p.end();
    images << QIcon(pm);
  }
  return images;
}

QIcon WizardWindowIcon() {
  QIcon icon;
  // The three sizes go into one icon, so the platform can choose the closest one for each use.
  for (int size : {16, 32, 48}) {
    QPixmap pm = blank(size, size);
    QPainter p(&pm);
    drawClock(p, QPointF(size / 2.0, size / 2.0), size * 0.44, kDeepBlue, kPaleBlue);
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}
