/*
 * Draws an LED lamp of several shapes, turned by an angle given in tenths of a degree. Geometry
 * changes run DefineWidthHeight, which sizes the widget to the turned frame and rebuilds the
 * outlines. DefinePointArrays produces four nested outlines: the body, the gap, the inner border
 * and the outer border. It then turns them and masks the widget to the outermost. GetPaintBitmap
 * renders everything into a cached RGB image, which paintEvent only copies. Colour and substance
 * setters skip the geometry step. A halo widget in the parent is shown, moved and hidden by
 * refreshHalo, and defining_ keeps resizeEvent from reacting to the control's own resizing.
 */
#include "components/controls/ALed.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <random>

#include "components/controls/detail/HaloWidget.h"
#include "components/controls/detail/RoundEven.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

using kv::controls::roundEven;

// Angles are tenths of a degree: 900 gives pi/2.
double radians(int tenths) {
  return tenths * kPi / 1800.0;
}

QRegion quadRegion(const QPoint& a, const QPoint& b, const QPoint& c, const QPoint& d) {
  return QRegion(QPolygon({a, b, c, d}), Qt::OddEvenFill);
}

// How a point of an outline moves outward by d: per shape, in the order of the body points.
QPointF moveOf(TALedClass cls, std::size_t index, std::size_t count, double t, int d) {
  switch (cls) {
    case ialcRound:
      return {d * std::sin(t), -d * std::cos(t)};
    case ialcRomb: {
      static const QPointF dirs[4] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
      return dirs[index % 4] * d;
    }
    case ialcHalfCircle:
      if (index + 2 == count) return {double(-d), double(d)};
      if (index + 1 == count) return {double(-d), double(-d)};
      return {d * std::sin(t), -d * std::cos(t)};
    case ialcTriangle: {
      static const QPointF dirs[3] = {{0, -1}, {1, 1}, {-1, 1}};
      return dirs[index % 3] * d;
    }
    case ialcTrapezium: {
      // d/2 is integer division: d 5 moves the top corners 2 sideways and 5 up.
      const QPointF moves[4] = {{double(-(d / 2)), double(-d)},
                                {double(d / 2), double(-d)},
                                {double(d), double(d)},
                                {double(-d), double(d)}};
      return moves[index % 4];
    }
    case ialcRect:
    default: {
      static const QPointF dirs[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
      return dirs[index % 4] * d;
    }
  }
}

}  // namespace

// Each channel drops by 32 and stops at 0; the result is built from RGB only, so any alpha becomes
// opaque.
QColor DarkenColor(const QColor& color) {
  const QColor c = color.toRgb();
  return QColor(std::max(c.red() - 32, 0), std::max(c.green() - 32, 0), std::max(c.blue() - 32, 0));
}

QColor LightenColor(const QColor& color) {
  const QColor c = color.toRgb();
  return QColor(std::min(c.red() + 32, 255), std::min(c.green() + 32, 255),
                std::min(c.blue() + 32, 255));
}

void DarkenBitmap(QImage& picture, int amount) {
  // Steps three bytes per pixel, so the image must be RGB888; makeCopies only passes copies of a
  // substance already converted to that format.
  for (int y = 0; y < picture.height(); ++y) {
    uchar* line = picture.scanLine(y);
    for (int i = 0; i < 3 * picture.width(); ++i) line[i] = uchar(std::max(line[i] - amount, 0));
  }
}

void LightenBitmap(QImage& picture, int amount) {
  for (int y = 0; y < picture.height(); ++y) {
    uchar* line = picture.scanLine(y);
    for (int i = 0; i < 3 * picture.width(); ++i) line[i] = uchar(std::min(line[i] + amount, 255));
  }
}

// Decides how a border edge is shaded from its direction, with y counted upwards. Directions from
// 135 degrees round to 315 degrees are dark, and the rest, through 0 and 90, are light. For
// example 0 and 900 are light, 1800 and 2700 dark.
bool AngleIsDark(int angle) {
  const double t = radians(angle);
  const double s = std::sin(t), c = std::cos(t);
  const double edge = 1 / std::sqrt(2.0);
  return (s > 0 && c <= -edge) || (s <= 0 && c <= edge);
}

TALed::TALed(QWidget* parent) : QWidget(parent) {
  resize(24, 14);
  // A black image so that a paint before the first rendering still covers the widget;
  // WA_OpaquePaintEvent relies on paint_ filling every pixel.
  paint_ = QImage(24, 14, QImage::Format_RGB888);
  paint_.fill(Qt::black);
  setAttribute(Qt::WA_OpaquePaintEvent);
  // A control made in code is drawn at once, at the size its lamp needs.
  DefineWidthHeight();
  GetPaintBitmap();
}

TALed::~TALed() {
  delete halo_.data();
}

QWidget* TALed::Halo() const {
  // A halo that exists but is hidden counts as none.
  return halo_ && halo_->isVisible() ? halo_.data() : nullptr;
}

int TALed::Margin() const {
  return gap_ + (innerStyle_ != iablsNone ? innerDepth_ : 0) +
         (outerStyle_ != iablsNone ? outerDepth_ : 0);
}

bool TALed::rightAngle() const {
  // True only at multiples of 90 degrees; only then can the widget's size set the lamp's size.
  const double t = radians(angle_);
  return std::abs(std::cos(t)) < 0.0001 || std::abs(std::sin(t)) < 0.0001;
}

void TALed::geometryChanged() {
  DefineWidthHeight();
  GetPaintBitmap();
  update();
}

void TALed::lookChanged() {
  GetPaintBitmap();
  update();
}

// ---- sizes and outlines

void TALed::DefineWidthHeight() {
  const int m = Margin();
  const double t = radians(angle_);
  const double fw = 2 * m + ledWidth_, fh = 2 * m + ledHeight_;
  // The bounding box of the turned frame. Example: lamp 20x10 with margin 2 gives a 24x14 frame.
  // At 900 this becomes 14x24, and at 450 both sides are about 26.9, rounded to 27.
  computedWidth_ = roundEven(std::abs(std::cos(t) * fw) + std::abs(std::sin(t) * fh));
  computedHeight_ = roundEven(std::abs(fw * std::sin(t)) + std::abs(fh * std::cos(t)));
  // The flag makes resizeEvent ignore this resize, which would otherwise feed the size back into
  // the lamp.
  defining_ = true;
  setGeometry(x(), y(), computedWidth_, computedHeight_);
  defining_ = false;
  DefinePointArrays();
}

void TALed::DefinePointArrays() {
  const int m = Margin();
  const int W = ledWidth_, H = ledHeight_;
  TAxyPoly body;
  std::vector<double> ts;
  auto add = [&](double x, double y, double t = 0) {
    body.emplace_back(x, y);
    ts.push_back(t);
  };
  // Sets how many points a curved outline gets. Example: 20x10 gives 40 points for the round lamp,
  // 9 degrees apart.
  const int a = std::max({W, H, 1});
  switch (ledClass_) {
    case ialcRound:
      for (int i = 0; i < 2 * a; ++i) {
        const double t = i * kPi / a;
        add(m + W / 2.0 + W / 2.0 * std::sin(t), m + H / 2.0 - H / 2.0 * std::cos(t), t);
      }
      break;
    case ialcRomb:
      add(m + W / 2, m);
      add(m + W, m + H / 2);
      add(m + W / 2, m + H);
      add(m, m + H / 2);
      break;
    case ialcHalfCircle:
      for (int i = 0; i < 2 * a; ++i) {
        // Dividing by 2a-1 makes the last arc point land at t = pi, the bottom of the bulge. The
        // two added corners then close the flat left side.
        const double t = i * kPi / (2 * a - 1);
        add(m + W * std::sin(t), m + H / 2.0 - H / 2.0 * std::cos(t), t);
      }
      add(m, m + H);
      add(m, m);
      break;
    case ialcTriangle:
      add(m + W / 2, m);
      add(m + W, m + H);
      add(m, m + H);
      break;
    case ialcTrapezium:
      add(m + W / 4, m);
      add(m + (3 * W) / 4, m);
      add(m + W, m + H);
      add(m, m + H);
      break;
    case ialcRect:
    default:
      add(m, m);
      add(m + W, m);
      add(m + W, m + H);
      add(m, m + H);
      break;
  }
  auto moved = [&](const TAxyPoly& from, int d) {
    TAxyPoly out(from.size());
    for (std::size_t i = 0; i < from.size(); ++i)
      out[i] = from[i] + moveOf(ledClass_, i, from.size(), ts[i], d);
    return out;
  };
  // Each outline is the previous one moved outward, so absent borders leave identical outlines and
  // empty rings between them.
  realPolys_[0] = body;
  realPolys_[1] = moved(body, gap_);
  realPolys_[2] = innerStyle_ != iablsNone ? moved(realPolys_[1], innerDepth_) : realPolys_[1];
  realPolys_[3] = outerStyle_ != iablsNone ? moved(realPolys_[2], outerDepth_) : realPolys_[2];

  // Turn the frame about its centre and put that centre at the control's centre.
  const double t = radians(angle_), c = std::cos(t), s = std::sin(t);
  const double fw = 2 * m + W, fh = 2 * m + H;
  // Chosen so that the frame's centre, after turning, lands on the widget's centre. Positive
  // angles turn the lamp counter-clockwise on screen.
  const double ox = width() / 2.0 - (c * fw / 2 + s * fh / 2);
  const double oy = height() / 2.0 - (-s * fw / 2 + c * fh / 2);
  for (int k = 0; k < 4; ++k) {
    intPolys_[k] = QPolygon(int(realPolys_[k].size()));
    for (std::size_t i = 0; i < realPolys_[k].size(); ++i) {
      const QPointF p = realPolys_[k][i];
      realPolys_[k][i] = QPointF(c * p.x() + s * p.y() + ox, -s * p.x() + c * p.y() + oy);
      intPolys_[k][int(i)] =
          QPoint(roundEven(realPolys_[k][i].x()), roundEven(realPolys_[k][i].y()));
    }
  }
  // Masking to the outermost outline makes everything outside the lamp's shape transparent to
  // painting and clicks.
  setMask(QRegion(intPolys_[3], Qt::OddEvenFill));
}

void TALed::SetWidth(int value) {
  // At other angles the size follows from the lamp, so a requested width is ignored.
  if (!rightAngle()) return;
  defining_ = true;
  resize(value, height());
  defining_ = false;
  computedWidth_ = value;
  // Called directly so that the new size is turned into the lamp's dimensions, as it would be for
  // an outside resize.
  resizeEvent(nullptr);
}

void TALed::SetHeight(int value) {
  if (!rightAngle()) return;
  defining_ = true;
  resize(width(), value);
  defining_ = false;
  computedHeight_ = value;
  resizeEvent(nullptr);
}

void TALed::resizeEvent(QResizeEvent*) {
  if (defining_) return;  // our own sizing
  if (!rightAngle()) {
    // At a slanted angle any outside resize is undone by snapping back to the computed size.
    if (size() != ComputedSize()) {
      defining_ = true;
      resize(ComputedSize());
      defining_ = false;
      refreshHalo();
      return;
    }
  } else {
    const int m = Margin();
    // Level means 0 or 1800. At 900 or -900 the widget's sides are swapped: a 14x30 widget with
    // margin 2 gives a lamp 26 wide and 10 high. Negative results are raised to 0.
    const bool level = std::abs(std::abs(std::cos(radians(angle_))) - 1) < 0.0001;
    ledWidth_ = (level ? width() : height()) - 2 * m;
    ledHeight_ = (level ? height() : width()) - 2 * m;
    if (ledWidth_ < 0 || ledHeight_ < 0) {
      ledWidth_ = std::max(ledWidth_, 0);
      ledHeight_ = std::max(ledHeight_, 0);
    }
  }
  DefineWidthHeight();
  GetPaintBitmap();
  update();
  refreshHalo();
}

void TALed::moveEvent(QMoveEvent* e) {
  QWidget::moveEvent(e);
  refreshHalo();
}

void TALed::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  refreshHalo();
}

void TALed::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  refreshHalo();
}

// ---- setters

void TALed::SetLedClass(TALedClass value) {
  if (value == ledClass_) return;
  ledClass_ = value;
  geometryChanged();
}

void TALed::SetInnerBorderStyle(TABorderLedStyle value) {
  if (value == innerStyle_) return;
  innerStyle_ = value;
  geometryChanged();
}

void TALed::SetOuterBorderStyle(TABorderLedStyle value) {
  if (value == outerStyle_) return;
  outerStyle_ = value;
  geometryChanged();
}

void TALed::SetGap(int value) {
  if (value == gap_ || value < 0) return;
  gap_ = value;
  geometryChanged();
}

void TALed::SetInnerBorderDepth(int value) {
  if (value == innerDepth_ || value < 0) return;
  innerDepth_ = value;
  geometryChanged();
}

void TALed::SetOuterBorderDepth(int value) {
  if (value == outerDepth_ || value < 0) return;
  outerDepth_ = value;
  geometryChanged();
}

void TALed::SetLedWidth(int value) {
  if (value == ledWidth_ || value < 0) return;
  ledWidth_ = value;
  geometryChanged();
}

void TALed::SetLedHeight(int value) {
  if (value == ledHeight_ || value < 0) return;
  ledHeight_ = value;
  geometryChanged();
}

void TALed::SetAngle(int value) {
  if (value == angle_) return;
  while (value > 1800) value -= 3600;
  while (value <= -1800) value += 3600;
  angle_ = value;
  geometryChanged();
}

void TALed::SetBorderColor(const QColor& value) {
  if (value == borderColor_) return;
  borderColor_ = value;
  lookChanged();
}

void TALed::SetGapColor(const QColor& value) {
  if (value == gapColor_) return;
  gapColor_ = value;
  lookChanged();
}

void TALed::SetLedPlasticColor(const QColor& value) {
  if (value == plasticColor_) return;
  plasticColor_ = value;
  lookChanged();
  if (halo_) halo_->update();
}

void TALed::SetLedOn(bool value) {
  if (value == ledOn_) return;
  ledOn_ = value;
  lookChanged();
  refreshHalo();
}

void TALed::SetLedPlasticSubsMode(TAglSubstanceMode value) {
  if (value == plasticMode_) return;
  plasticMode_ = value;
  lookChanged();
}

void TALed::SetBorderSubsMode(TAglSubstanceMode value) {
  if (value == borderMode_) return;
  borderMode_ = value;
  lookChanged();
}

void TALed::SetLedPlasticDepth(int value) {
  // Out-of-range values, like the negative ones above, are ignored without notice.
  if (value == plasticDepth_ || value < 1 || value > 10) return;
  plasticDepth_ = value;
  lookChanged();
}

void TALed::SetGaloSize(int value) {
  if (value == galoSize_ || value < 0 || value > 49) return;
  galoSize_ = value;
  update();
  refreshHalo();
}

void TALed::SetGaloIntensity(int value) {
  if (value == galoIntensity_ || value < 1 || value > 10) return;
  galoIntensity_ = value;
  update();
  if (halo_) halo_->update();
}

void TALed::SetGaloON(bool value) {
  if (value == galoOn_) return;
  // Set only when an existing glow is switched off; paintEvent clears it.
  galoOff_ = galoOn_ && !value;
  galoOn_ = value;
  update();
  refreshHalo();
}

void TALed::makeCopies() {
  light_ = borderSubstance_.copy();
  dark_ = borderSubstance_.copy();
  LightenBitmap(light_, 64);
  DarkenBitmap(dark_, 64);
}

void TALed::SetBorderSubstance(const QImage* picture) {
  // An absent or empty picture clears the substance and both of its shaded copies together.
  if (picture && picture->width() > 0 && picture->height() > 0) {
    borderSubstance_ = picture->convertToFormat(QImage::Format_RGB888);
    makeCopies();
  } else {
    borderSubstance_ = light_ = dark_ = QImage();
  }
  lookChanged();
}

void TALed::SetLedPlasticSubstance(const QImage* picture) {
  if (picture && picture->width() > 0 && picture->height() > 0)
    plasticSubstance_ = picture->convertToFormat(QImage::Format_RGB888);
  else
    plasticSubstance_ = QImage();
  lookChanged();
}

void TALed::Loaded() {
  // Rebuilds the light and dark copies when a border substance is present.
  if (!borderSubstance_.isNull()) makeCopies();
}

// ---- rendering

void TALed::drawPicture(QImage& target, const QImage& picture, TAglSubstanceMode mode,
                        const QRegion& clip) const {
  if (picture.isNull()) return;
  QPainter p(&target);
  p.setClipRegion(clip);
  // Stretch fills the whole image. Otherwise the picture is tiled from the top-left corner, and
  // the clip limits either to its region.
  if (mode == iasmStretch) {
    p.drawImage(target.rect(), picture);
    return;
  }
  for (int y = 0; y < target.height(); y += picture.height())
    for (int x = 0; x < target.width(); x += picture.width()) p.drawImage(x, y, picture);
}

void TALed::GetPaintBitmap() {
  // Copies missing while a substance is set are rebuilt here, before any border is drawn with
  // them.
  if (!borderSubstance_.isNull() && (light_.isNull() || dark_.isNull())) makeCopies();
  const int wb = std::max(width(), 0), hb = std::max(height(), 0);
  paint_ = QImage(wb, hb, QImage::Format_RGB888);
  if (paint_.isNull()) return;
  // q halves the colour while the lamp is off: base 200 gives 200 lit and 100 unlit, before
  // shading.
  const int q = ledOn_ ? 2 : 1;
  const int m = Margin();
  const int depth = plasticDepth_;

  // The body: brightest at the centre, darker with the distance, with a fine grain. The grain
  // is the same at every rendering, so the lamp does not flicker as it is redrawn.
  const bool picture = !plasticSubstance_.isNull();
  if (picture) drawPicture(paint_, plasticSubstance_, plasticMode_, QRegion(paint_.rect()));
  // Deeper plastic shrinks cx+cy and so steepens the fall-off. Example: 24x14, margin 2, depth 5
  // gives l 1.25 and cx+cy 12.5. The corner is then about 19*127/12.5 below 255, near 62, and the
  // centre is always clamped to 255.
  const double l = std::min(hb / 2.0 - m, wb / 2.0 - m) * depth / 20;
  const double cx = wb / 2.0 - m - l, cy = hb / 2.0 - m - l;
  std::minstd_rand grain(1);
  std::uniform_int_distribution<int> noise(0, 3 * depth - 1);
  const QColor color = plasticColor_.toRgb();
  const int rgb[3] = {color.red(), color.green(), color.blue()};
  for (int y = 0; y < hb; ++y) {
    uchar* line = paint_.scanLine(y);
    for (int x = 0; x < wb; ++x) {
      double k = 0;
      if (cx + cy != 0)
        k = 255 - (std::abs(x - wb / 2.0) + std::abs(y - hb / 2.0)) * 127 / (cx + cy);
      if (!std::isfinite(k)) k = 0;
      // The clamp before rounding keeps the conversion to int in range when cx+cy is tiny; the
      // noise of up to 3*depth-1 gives the grain.
      const int shade = std::clamp(roundEven(std::clamp(k, -1e6, 1e6)) + 15 - noise(grain), 0, 255);
      for (int ch = 0; ch < 3; ++ch) {
        const int base = picture ? line[3 * x + ch] : rgb[ch];
        line[3 * x + ch] = uchar(((base * q) / 2) * shade / 255);
      }
    }
  }

  const TAglPoly& body = intPolys_[0];
  const TAglPoly& gapLine = intPolys_[1];
  const TAglPoly& inner = intPolys_[2];
  const TAglPoly& outer = intPolys_[3];
  const int n = int(body.size());
  auto next = [n](int i) { return (i + 1) % n; };

  // n > 0 keeps next() from dividing by zero when there are no outline points.
  if (gap_ != 0 && n > 0) {
    QRegion ring;
    for (int i = 0; i < n; ++i)
      ring += quadRegion(body[i], gapLine[i], gapLine[next(i)], body[next(i)]);
    if (!borderSubstance_.isNull()) {
      drawPicture(paint_, borderSubstance_, borderMode_, ring);
    } else {
      QPainter p(&paint_);
      p.setClipRegion(ring);
      p.fillRect(paint_.rect(), gapColor_);
    }
  }

  // A bevelled border: each quadrilateral is light or dark by the direction of its edge.
  auto border = [&](const TAglPoly& from, const TAglPoly& to, TABorderLedStyle style) {
    QRegion lightRegion, darkRegion;
    // A sunken border adds 1800 to every edge direction, swapping light and dark. Example for a
    // raised, unturned rectangle: the top edge runs rightwards (angle 0, light) and the left edge
    // upwards (900, light). The bottom edge runs leftwards (1800, dark) and the right edge
    // downwards (-900, dark).
    const int base = style == iablsUp ? 0 : 1800;
    for (int i = 0; i < n; ++i) {
      const int dx = to[next(i)].x() - to[i].x();
      const int dy = to[i].y() - to[next(i)].y();  // y counted upwards
      bool dark;
      if (dx == 0 && dy == 0)
        dark = AngleIsDark(base);
      else if (dx == 0)
        dark = AngleIsDark(base + (dy > 0 ? 900 : -900));
      else
        dark = AngleIsDark(base + roundEven(std::atan2(double(dy), double(dx)) * 1800 / kPi));
      (dark ? darkRegion : lightRegion) += quadRegion(from[i], to[i], to[next(i)], from[next(i)]);
    }
    if (!borderSubstance_.isNull() && !light_.isNull() && !dark_.isNull()) {
      drawPicture(paint_, light_, borderMode_, lightRegion);
      drawPicture(paint_, dark_, borderMode_, darkRegion);
    } else {
      QPainter p(&paint_);
      p.setClipRegion(lightRegion);
      p.fillRect(paint_.rect(), LightenColor(borderColor_));
      p.setClipRegion(darkRegion);
      p.fillRect(paint_.rect(), DarkenColor(borderColor_));
    }
  };
  if (outerStyle_ != iablsNone && n > 0) border(inner, outer, outerStyle_);
  if (innerStyle_ != iablsNone && n > 0) border(gapLine, inner, innerStyle_);
}

void TALed::paintEvent(QPaintEvent*) {
  // A glow switched off went with its widget; the parent has redrawn beneath it.
  galoOff_ = false;
  QPainter p(this);
  // Only the cached image is drawn; the mask keeps it inside the lamp's shape.
  p.drawImage(0, 0, paint_);
}

void TALed::refreshHalo() {
  QWidget* parent = parentWidget();
  // The halo needs a parent to live in, the glow and the lamp both on, a positive size and a
  // visible lamp. Otherwise it is only hidden and kept for later reuse.
  const bool wanted = parent && galoOn_ && ledOn_ && galoSize_ > 0 && isVisible();
  if (!wanted) {
    if (halo_) halo_->hide();
    return;
  }
  if (!halo_) halo_ = new kv::controls::HaloWidget(this, parent);
  // The halo covers the lamp's rectangle widened by the glow size on every side.
  halo_->setGeometry(geometry().adjusted(-galoSize_, -galoSize_, galoSize_, galoSize_));
  halo_->raise();
  halo_->show();
  halo_->update();
}
