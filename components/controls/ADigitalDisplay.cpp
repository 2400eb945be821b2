/*
 * Draws the label's text as segment characters: FindScheme gives each character a mask, each set
 * bit i picks the box SegmentRect places for segment i in the character's cell, and PaintDigitRect
 * fills that box in the chosen style. Paint fills the background and grid, then PaintDisplay
 * aligns the run by the width CalcDisplayWidth gives, draws the arrows first and steps x by the
 * width each PaintDigit call returns. Every setter goes through change, which repaints only on a
 * real change. Sizes are worked in 64 bits and narrowed just before they reach the painter.
 */
#include "components/controls/ADigitalDisplay.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>
#include <algorithm>
#include <initializer_list>

namespace {

// One row of kSchemes: a character and its mask, bit i meaning segment i in PaintDigit's loop.
struct TDigitScheme {
  char Character;
  uint32_t Mask;
};

// The characters that have segments, walked in this order by FindScheme.
constexpr TDigitScheme kSchemes[] = {
    {'0', 0x3F},     {'1', 0x0C},   {'2', 0x76},   {'3', 0x5E},  {'4', 0x4D},     {'5', 0x5B},
    {'6', 0x7B},     {'7', 0x0E},   {'8', 0x7F},   {'9', 0x5F},  {':', 0x4000},   {'.', 0x2000},
    {'-', 0x40},     {'+', 0x8040}, {'*', 0x16C0}, {'A', 0x6F},  {'B', 0x1F0061}, {'C', 0x33},
    {'D', 0x1F0021}, {'E', 0x73},   {'F', 0x63},   {'G', 0x7B},  {'H', 0x6D},     {'I', 0x0C},
    {'J', 0x3C},     {'K', 0x269},  {'L', 0x31},   {'M', 0x2AD}, {'N', 0x4AD},    {'O', 0x3F},
    {'P', 0x67},     {'Q', 0x43F},  {'R', 0x467},  {'S', 0x5B},  {'T', 0x902},    {'U', 0x3D},
    {'V', 0x1221},   {'W', 0x142D}, {'X', 0x1680}, {'Y', 0xA80}, {'Z', 0x1212},   {'<', 0x280},
    {'>', 0x1400},
};

// A mask holding either of these bits makes PaintDigit give the character a half-width cell.
constexpr uint32_t kPointBit = 1u << 13;
constexpr uint32_t kColonBit = 1u << 14;

// Sizes are the user's to set; the arithmetic stays in 64 bits and what reaches the painter
// is kept to a range it can draw, so absurd sizes draw nonsense but never overflow.
int narrow(int64_t v) {
  // Example: 1 << 28 is 268435456, so a computed width of 3000000000 reaches the painter as
  // 268435456, and -5000000000 as -268435456.
  constexpr int64_t kLimit = 1 << 28;
  return static_cast<int>(std::clamp<int64_t>(v, -kLimit, kLimit));
}

// Builds the shapes below from a braced list of points.
QPolygon polygon(std::initializer_list<QPoint> points) {
  return QPolygon(QList<QPoint>(points));
}

}  // namespace

TADigitalDisplay::TADigitalDisplay(QWidget* owner) : QLabel(owner) {
  setObjectName(QStringLiteral("ADigitalDisplay"));
  // The caption is never shown as a font: no rich text, no size following it.
  setTextFormat(Qt::PlainText);
  // PaintDisplay reads only the horizontal part of the alignment; the vertical position is always
  // centred.
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // A starting size only: the drawing is laid out inside whatever size the widget has at paint
  // time.
  resize(200, 60);
}

TADigitalDisplay::~TADigitalDisplay() = default;

// Shared by every setter; update() schedules a repaint rather than painting at once, and the
// equality test keeps repeated sets from queuing more.
template <typename T>
void TADigitalDisplay::change(T& field, const T& value) {
  if (field == value) return;
  field = value;
  update();
}

void TADigitalDisplay::SetDigitStyle(TADigitStyle value) {
  change(digitStyle_, value);
}
void TADigitalDisplay::SetDigitColor(const QColor& value) {
  change(digitColor_, value);
}
void TADigitalDisplay::SetDigitHeight(int value) {
  change(digitHeight_, value);
}
void TADigitalDisplay::SetDigitWidth(int value) {
  change(digitWidth_, value);
}
void TADigitalDisplay::SetDigitSpace(int value) {
  change(digitSpacing_, value);
}
void TADigitalDisplay::SetDigitWeight(int value) {
  change(digitWeight_, value);
}
void TADigitalDisplay::SetDigitCorner(int value) {
  change(digitCornerSize_, value);
}
void TADigitalDisplay::SetGridColor(const QColor& value) {
  change(gridColor_, value);
}
void TADigitalDisplay::SetGridSize(int value) {
  change(gridSize_, value);
}
void TADigitalDisplay::SetShowGrid(bool value) {
  change(showGrid_, value);
}
void TADigitalDisplay::SetUpArrow(bool value) {
  change(upArrow_, value);
}
void TADigitalDisplay::SetDownArrow(bool value) {
  change(downArrow_, value);
}
void TADigitalDisplay::SetColor(const QColor& value) {
  change(color_, value);
}
void TADigitalDisplay::SetTransparent(bool value) {
  change(transparent_, value);
}

namespace {
// A decimal comma is drawn with the point's segment, in a cell of its own width: numbers
// formatted with a comma ("1:00,000") keep their decimal mark instead of showing a gap.
QChar cellCharacter(QChar c) {
  return c == u',' ? QChar(u'.') : c;
}
}  // namespace

// Lower case is folded to upper before the linear search, so 'q' finds Q's row; any other code
// unit missing from kSchemes, including all non-ASCII ones, gives 0 and an empty cell.
uint32_t TADigitalDisplay::FindScheme(QChar character) {
  char16_t c = character.unicode();
  if (c >= u'a' && c <= u'z') c = c - u'a' + u'A';
  for (const auto& scheme : kSchemes)
    if (c == static_cast<char16_t>(scheme.Character)) return scheme.Mask;
  return 0;
}

// isLetterOrNumber also passes letters and digits outside A to Z and 0 to 9, which stay as they
// are and still draw as empty cells; only other marks without a mask become '-'.
QString TADigitalDisplay::DrawableText(const QString& text) {
  QString out = text;
  for (QChar& c : out)
    if (!c.isLetterOrNumber() && !c.isSpace() && FindScheme(c) == 0) c = u'-';
  return out;
}

// Example with the defaults (width 16, spacing 6): "12.5" sums 22 + 22 + (8 + 6) + 22 = 80, then
// drops the trailing 6 to give 74.
int TADigitalDisplay::CalcDisplayWidth() const {
  const int64_t w = digitWidth_, s = digitSpacing_;
  int64_t width = 0;
  for (QChar c : text()) width += (c == u'.' || c == u':' ? w / 2 : w) + s;
  if (upArrow_ || downArrow_) width += w + s;
  return narrow(width - s);
}

// With the defaults (W 16, H 30, K 3, C 2): g = 12, f = 12 and lower = 16, so segment 1 spans x+2
// to x+14 along the top, segment 0 covers y+2 to y+14 and segment 5 covers y+16 to y+28.
TDigitRect TADigitalDisplay::SegmentRect(int segment, int x, int y) const {
  const int64_t W = digitWidth_, H = digitHeight_, K = digitWeight_, C = digitCornerSize_;
  const int64_t g = W - 2 * C;         // a horizontal bar
  const int64_t f = (H - 3 * C) / 2;   // a vertical bar
  const int64_t diag = g / 2 - K / 2;  // width of a diagonal's box
  const int64_t lower = f + 2 * C;     // top of the lower half
  const int64_t shortBar = (2 * W) / 4 - 2 * C;
  const int64_t bowHeight = (3 * H) / 11 + C;
  const int64_t bowWidth = W / 2 + C + K - 1;
  int64_t left = 0, top = 0, width = 0, height = 0;
  switch (segment) {
    case 0:
      left = 0, top = C, width = K, height = f;
      break;
    case 1:
      left = C, top = 0, width = g, height = K;
      break;
    case 2:
      left = W - K, top = C, width = K, height = f;
      break;
    case 3:
      left = W - K, top = lower, width = K, height = f;
      break;
    case 4:
      left = C, top = H - K, width = g, height = K;
      break;
    case 5:
      left = 0, top = lower, width = K, height = f;
      break;
    case 6:
      // Centres the middle bar on the gap between the halves: the defaults give a top of 12 + 2 +
      // 1 - 1 = 14.
      left = C, top = f + C + C / 2 - K / 2, width = g, height = K;
      break;
    case 7:
      // Diagonal boxes sit between an edge bar and the centre; the defaults make diag 6 - 1 = 5
      // wide.
      left = C, top = C, width = diag, height = f;
      break;
    case 8:
      left = W / 2 - K / 2, top = C, width = K, height = f;
      break;
    case 9:
      left = W - C - diag, top = C, width = diag, height = f;
      break;
    case 10:
      left = W - C - diag, top = lower, width = diag, height = f;
      break;
    case 11:
      left = W / 2 - K / 2, top = lower, width = K, height = f;
      break;
    case 12:
      left = C, top = lower, width = diag, height = f;
      break;
    case 13:
      left = W / 4 - K / 2, top = H - K, width = K, height = K;
      break;
    // The colon's upper square; PaintDigit adds the lower one.
    case 14:
      left = W / 4 - K / 2, top = C + f / 2, width = K, height = K;
      break;
    case 15:
      left = W / 2 - K / 2, top = H / 2 - f / 2, width = K, height = f;
      break;
    // Segments 16 to 20 are a short top bar, two bows, a short right bar and a short bottom bar;
    // with the defaults shortBar is 4 and bowWidth 12, so a bow reaches the cell's right edge
    // exactly (4 + 12 = 16).
    case 16:
      left = C, top = 0, width = shortBar, height = K;
      break;
    case 17:
      left = shortBar, top = 0, width = bowWidth, height = bowHeight;
      break;
    case 18:
      // The short right bar is 5H/11 tall and centred: the defaults give 13 rows starting at y+8.
      left = W - K, top = (H - (5 * H) / 11) / 2, width = K, height = (5 * H) / 11;
      break;
    case 19:
      left = shortBar, top = H - bowHeight, width = bowWidth, height = bowHeight;
      break;
    case 20:
      left = C, top = H - K, width = shortBar, height = K;
      break;
    default:
      break;
  }
  // The offset is added in 64 bits and each edge is narrowed on its own; an unknown segment number
  // yields an empty rectangle at (x, y).
  const int64_t x1 = int64_t(x) + left, y1 = int64_t(y) + top;
  return {narrow(x1), narrow(y1), narrow(x1 + width), narrow(y1 + height)};
}

// Paint takes any painter; here it draws onto the widget itself.
void TADigitalDisplay::paintEvent(QPaintEvent*) {
  QPainter canvas(this);
  Paint(canvas);
}

void TADigitalDisplay::Paint(QPainter& canvas) {
  // Paint changes pen, brush and hints, so the caller's painter state is saved and restored around
  // it.
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, false);
  canvas.setPen(QPen(Qt::black, 1));
  canvas.setBrush(Qt::NoBrush);
  const TDigitRect r{0, 0, width(), height()};
  // A transparent control draws neither background nor grid, only the segments.
  if (!transparent_) {
    canvas.fillRect(QRect(0, 0, width(), height()), color_);
    if (showGrid_ && gridSize_ > 0) PaintGrid(canvas, r);
  }
  PaintDisplay(canvas, r);
  canvas.restore();
}

void TADigitalDisplay::PaintGrid(QPainter& canvas, const TDigitRect& r) {
  canvas.setPen(QPen(gridColor_, 1, Qt::SolidLine));
  // A line ends just before its end point, as the platform draws lines.
  for (int64_t x = int64_t(r.Left) + gridSize_; x < r.Right; x += gridSize_)
    canvas.drawLine(int(x), r.Top, int(x), r.Bottom - 1);
  for (int64_t y = int64_t(r.Top) + gridSize_; y < r.Bottom; y += gridSize_)
    canvas.drawLine(r.Left, int(y), r.Right - 1, int(y));
}

void TADigitalDisplay::PaintDisplay(QPainter& canvas, const TDigitRect& r) {
  // Without a cell there is nothing to draw, and the slant of the diagonals divides by the
  // width.
  if (digitWidth_ <= 0 || digitHeight_ <= 0) return;
  const int64_t d = CalcDisplayWidth();
  // Vertical centring: a widget 60 high and digits 30 high give y = 15.
  int64_t y = r.Top + (int64_t(r.Bottom) - r.Top - digitHeight_) / 2;
  int64_t x = r.Left;
  const Qt::Alignment h = alignment() & Qt::AlignHorizontal_Mask;
  // Right alignment leaves one pixel spare: width 200 and d = 74 start the run at x = 125.
  if (h & Qt::AlignRight)
    x = r.Right - d - 1;
  else if (h & Qt::AlignHCenter)
    x = r.Left + (int64_t(r.Right) - r.Left - d) / 2;
  // On a grid, the start snaps back to a grid line so that segments line up with it: with grid 3,
  // x = 64 becomes 63 and x = 63 stays 63.
  if (showGrid_ && gridSize_ > 0) {
    x = r.Left + ((x - r.Left) / gridSize_) * gridSize_;
    y = r.Top + ((y - r.Top) / gridSize_) * gridSize_;
  }
  canvas.setBrush(QBrush(digitColor_, Qt::SolidPattern));
  canvas.setPen(QPen(digitColor_, 1, Qt::SolidLine));
  int64_t pos = x;
  // The arrow cell comes before the first character, as CalcDisplayWidth counts it.
  if (upArrow_ || downArrow_) pos += PaintArrows(canvas, narrow(pos), narrow(y));
  for (QChar c : text()) pos += PaintDigit(canvas, c, narrow(pos), narrow(y));
}

int TADigitalDisplay::PaintArrows(QPainter& canvas, int x, int y) {
  const int64_t W = digitWidth_, H = digitHeight_, S = digitSpacing_;
  // Each arrow is a triangle with its tip at the middle of the cell's top or bottom edge; the
  // defaults give a = (30 - 6) / 2 = 12, so the up arrow's base lies at y+12 and the down arrow's
  // at y+18.
  const int a = narrow((H - S) / 2), m = narrow(x + W / 2);
  const int right = narrow(x + W), bottom = narrow(y + H);
  if (upArrow_)
    canvas.drawPolygon(
        polygon({{m, y}, {right, narrow(int64_t(y) + a)}, {x, narrow(int64_t(y) + a)}}));
  if (downArrow_)
    canvas.drawPolygon(polygon(
        {{m, bottom}, {right, narrow(int64_t(bottom) - a)}, {x, narrow(int64_t(bottom) - a)}}));
  return narrow(W + S);
}

int TADigitalDisplay::PaintDigit(QPainter& canvas, QChar character, int x, int y) {
  const uint32_t mask = FindScheme(cellCharacter(character));
  for (int i = 0; i < SegmentCount; ++i) {
    if (!(mask & (1u << i))) continue;
    PaintDigitRect(canvas, SegmentRect(i, x, y), i);
    if (i == 14) {
      // The colon's lower square sits as far into the lower half as the upper one into the
      // upper half.
      const int64_t f = (int64_t(digitHeight_) - 3 * int64_t(digitCornerSize_)) / 2;
      // The defaults give a shift of 12 + 2 = 14, putting the upper square at y+8 and the lower
      // one at y+22.
      const int64_t shift = f + digitCornerSize_;
      TDigitRect lower = SegmentRect(i, x, y);
      lower.Top = narrow(lower.Top + shift);
      lower.Bottom = narrow(lower.Bottom + shift);
      PaintDigitRect(canvas, lower, i);
    }
  }
  // Half a cell for the point and colon, e.g. 16 / 2 + 6 = 14, else 16 + 6 = 22.
  const int64_t cell = (mask & (kPointBit | kColonBit)) ? digitWidth_ / 2 : digitWidth_;
  return narrow(cell + digitSpacing_);
}

void TADigitalDisplay::PaintDigitRect(QPainter& canvas, const TDigitRect& r, int segment) {
  const int64_t x1 = r.Left, y1 = r.Top, x2 = r.Right, y2 = r.Bottom;
  const int64_t K = digitWeight_;
  // Segments 17 and 19 are the bows, which every style handles on its own.
  const bool bow = segment == 17 || segment == 19;
  auto pt = [](int64_t x, int64_t y) { return QPoint(narrow(x), narrow(y)); };
  // A filled rectangle covers the pixels from its left and top up to, not including, its right
  // and bottom.
  auto box = [&] {
    if (x2 > x1 && y2 > y1) canvas.fillRect(QRect(pt(x1, y1), pt(x2 - 1, y2 - 1)), digitColor_);
  };

  if (digitStyle_ == dsRectangle) {
    if (!bow) return box();
    canvas.save();
    // The rectangle style draws a bow as one thick round-capped stroke, at least 1 pixel wide,
    // across its box.
    canvas.setPen(QPen(digitColor_, narrow(std::max<int64_t>(K, 1)), Qt::SolidLine, Qt::RoundCap,
                       Qt::RoundJoin));
    if (segment == 17)
      canvas.drawLine(pt(x1 + 4, y1 + 2), pt(x2 - K, y2 - K - 2));
    else
      canvas.drawLine(pt(x2 - K, y1 + 2), pt(x1 + 4, y2 - K - 2));
    canvas.restore();
    return;
  }
  if (digitStyle_ == dsRound && !bow) {
    if (x2 <= x1 || y2 <= y1) return;
    // The round style rounds corners by half the corner size: the default of 2 gives a radius of
    // 1.
    const qreal radius = digitCornerSize_ / 2.0;
    // The outline runs on the last pixel inside, like the filled rectangle's edge.
    if (radius > 0)
      canvas.drawRoundedRect(QRectF(QPointF(pt(x1, y1)), QPointF(pt(x2 - 1, y2 - 1))), radius,
                             radius);
    else
      box();
    return;
  }

  // dsPolygon, and the bows of dsRound.
  const int64_t Q = K * digitHeight_ / digitWidth_;
  // Q, just above, is a diagonal's vertical thickness for a stroke K wide, scaled by height over
  // width (3 * 30 / 16 = 5 with the defaults); PaintDisplay returns before drawing when the width
  // is 0 or less.
  const int64_t k2 = K / 2;
  QPolygon shape;
  switch (segment) {
    case 0:
    case 5:
      // Bevelled bar: full length on its outer edge and K shorter at each end on its inner edge,
      // so bars meet the horizontals at a slant.
      shape = polygon({pt(x1, y1), pt(x2, y1 + K), pt(x2, y2 - K), pt(x1, y2)});
      break;
    case 2:
    case 3:
    case 18:
      shape = polygon({pt(x1, y1 + K), pt(x2, y1), pt(x2, y2), pt(x1, y2 - K)});
      break;
    case 1:
    case 16:
      shape = polygon({pt(x1, y1), pt(x2, y1), pt(x2 - K, y2), pt(x1 + K, y2)});
      break;
    case 4:
    case 20:
      shape = polygon({pt(x1 + K, y1), pt(x2 - K, y1), pt(x2, y2), pt(x1, y2)});
      break;
    case 6:
      // The middle bar is a hexagon, pointed at both ends by half the stroke.
      shape = polygon({pt(x1 + k2, y1), pt(x2 - k2, y1), pt(x2, y1 + k2), pt(x2 - k2, y2),
                       pt(x1 + k2, y2), pt(x1, y1 + k2)});
      break;
    case 7:
    case 10:
      // A parallelogram along the box's diagonal, Q tall at each end.
      shape = polygon({pt(x1, y1), pt(x2, y2 - Q), pt(x2, y2), pt(x1, y1 + Q)});
      break;
    case 9:
    case 12:
      shape = polygon({pt(x2, y1), pt(x2, y1 + Q), pt(x1, y2), pt(x1, y2 - Q)});
      break;
    case 17:
      shape = polygon({pt(x1 + 1, y1 + K + 1), pt(x2 - K - 1, y2 - 1), pt(x2 - 1, y2 - K - 1),
                       pt(x1 + K + 1, y1 + 1)});
      break;
    case 19:
      shape = polygon({pt(x2 - K - 1, y1 + 1), pt(x1 + 1, y2 - K - 1), pt(x1 + K + 1, y2 - 1),
                       pt(x2 - 1, y1 + K + 1)});
      break;
    default:
      return box();  // 8, 11, 13, 14, 15
  }
  canvas.drawPolygon(shape);
}
