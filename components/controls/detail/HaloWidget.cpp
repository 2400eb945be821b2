// The lamp's glow.
#include "components/controls/detail/HaloWidget.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "components/controls/ALed.h"
#include "components/controls/detail/RoundEven.h"

namespace kv::controls {

HaloWidget::HaloWidget(TALed* led, QWidget* parent) : QWidget(parent), led_(led) {
  // The glow lets mouse events through to the lamp and its siblings beneath it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
}

void HaloWidget::paintEvent(QPaintEvent*) {
  if (!led_) return;
  const int w = width(), h = height();
  if (w <= 0 || h <= 0) return;
  QImage glow(w, h, QImage::Format_ARGB32_Premultiplied);
  const QColor c = led_->LedPlasticColor();
  const int intensity = led_->GaloIntensity();
  for (int r = 0; r < h; ++r) {
    auto* line = reinterpret_cast<QRgb*>(glow.scanLine(r));
    // u and v map rows and columns to -1..1, so the ellipse at distance 1 touches the widget's
    // edges.
    const double u = 2.0 * r / h - 1;
    for (int col = 0; col < w; ++col) {
      const double v = 2.0 * col / w - 1;
      // The glow falls off linearly with distance from the centre. At intensity 10 it is 255 at
      // the centre and 0 at the rim; outside the ellipse the value is negative and clamps to 0.
      const double value = (255 - std::sqrt(u * u + v * v) * 255) * intensity / 10;
      const int a = std::isfinite(value) ? std::clamp(roundEven(value), 0, 255) : 0;
      // The colour is scaled by the glow, with opaque alpha; under Plus composition, black pixels
      // add nothing to what lies beneath.
      line[col] = qRgba(c.red() * a / 255, c.green() * a / 255, c.blue() * a / 255, 255);
    }
  }
  QPainter p(this);
  p.setCompositionMode(QPainter::CompositionMode_Plus);
  p.drawImage(0, 0, glow);
}

}  // namespace kv::controls
