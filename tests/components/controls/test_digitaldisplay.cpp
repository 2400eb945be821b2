// The segment-digit label: its width arithmetic, its character table, and where the segments,
// arrows and cells land on a rendered image.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <climits>
#include <vector>

#include "components/controls/ADigitalDisplay.h"

namespace {

const QColor kInk(255, 0, 0);

// A box of pixels, right and bottom exclusive.
struct Box {
  int left, top, right, bottom;
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

QImage render(TADigitalDisplay& d) {
  QImage img(d.width(), d.height(), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  d.Paint(p);
  return img;
}

bool inked(const QImage& img, int x, int y) {
  return img.pixelColor(x, y) == kInk;
}

// The smallest box around every inked pixel; empty (all zero) when nothing is inked.
Box inkBox(const QImage& img) {
  Box b{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (inked(img, x, y)) {
        b.left = std::min(b.left, x);
        b.top = std::min(b.top, y);
        b.right = std::max(b.right, x + 1);
        b.bottom = std::max(b.bottom, y + 1);
      }
  if (b.left == INT_MAX) return {0, 0, 0, 0};
  return b;
}

int inkCount(const QImage& img) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) n += inked(img, x, y);
  return n;
}

// Inked exactly where one of the boxes is (shifted by dx, dy), nowhere else.
void expectInkExactly(const QImage& img, const std::vector<Box>& boxes, int dx, int dy) {
  int wrong = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      bool want = false;
      for (const Box& b : boxes) want = want || b.contains(x - dx, y - dy);
      if (want != inked(img, x, y) && ++wrong <= 5)
        ADD_FAILURE() << "pixel " << x << "," << y << (want ? " not inked" : " inked");
    }
  EXPECT_EQ(wrong, 0);
}

struct Display {
  TADigitalDisplay d;
  explicit Display(const QString& caption, int width = 200, int height = 60) {
    d.resize(width, height);
    d.SetDigitColor(kInk);
    d.SetTransparent(true);
    d.SetCaption(caption);
  }
};

// The cell boxes with the defaults (W 16, H 30, K 3, C 2: bars 12 long).
const Box kSeg[] = {
    {0, 2, 3, 14},     // 0 upper left
    {2, 0, 14, 3},     // 1 top
    {13, 2, 16, 14},   // 2 upper right
    {13, 16, 16, 28},  // 3 lower right
    {2, 27, 14, 30},   // 4 bottom
    {0, 16, 3, 28},    // 5 lower left
    {2, 14, 14, 17},   // 6 middle
    {2, 2, 7, 14},     // 7 upper left diagonal
    {},
    {9, 2, 14, 14},   // 9 upper right diagonal
    {9, 16, 14, 28},  // 10 lower right diagonal
    {},
    {2, 16, 7, 28},  // 12 lower left diagonal
};

}  // namespace

TEST(DigitalDisplay, DefaultsAsDesigned) {
  TADigitalDisplay d;
  EXPECT_EQ(d.DigitStyle(), dsRectangle);
  EXPECT_EQ(d.DigitWidth(), 16);
  EXPECT_EQ(d.DigitHeight(), 30);
  EXPECT_EQ(d.DigitSpacing(), 6);
  EXPECT_EQ(d.DigitWeight(), 3);
  EXPECT_EQ(d.DigitCornerSize(), 2);
  EXPECT_EQ(d.GridSize(), 3);
  EXPECT_FALSE(d.ShowGrid());
  EXPECT_FALSE(d.Transparent());
  EXPECT_EQ(d.Color(), QColor(242, 226, 172));
  EXPECT_EQ(d.DigitColor(), QColor(Qt::black));
  EXPECT_EQ(d.size(), QSize(200, 60));
  EXPECT_EQ(d.DisplayHeight(), 30);
  // The size never follows the caption.
  d.SetCaption(QStringLiteral("88888888888888"));
  EXPECT_EQ(d.size(), QSize(200, 60));
}

TEST(DigitalDisplay, CalcDisplayWidth) {
  struct Case {
    const char* caption;
    int width, spacing;
    bool up, down;
    int expected;
  } cases[] = {
      {"12:34", 16, 6, false, false, 96},  // the colon takes half a cell
      {"", 16, 6, false, false, -6},
      {"", 16, 6, true, false, 16},
      {"", 16, 6, true, true, 16},  // one arrow cell for both arrows
      {"1.5", 16, 6, false, false, 52},
      {"8", 16, 6, true, false, 38},
      {"  ", 16, 6, false, false, 38},  // blanks take full cells
      {"ab", 16, 6, false, false, 38},
      {"12:34:56", 12, 3, false, false, 105},  // the panel's time display
      {"+1:05,250", 12, 3, false, false, 8 * 15 + 6 + 3 - 3},
      {":", 15, 0, false, false, 7},  // W div 2 truncates
  };
  for (const auto& c : cases) {
    TADigitalDisplay d;
    d.SetDigitWidth(c.width);
    d.SetDigitSpace(c.spacing);
    d.SetUpArrow(c.up);
    d.SetDownArrow(c.down);
    d.SetCaption(QString::fromLatin1(c.caption));
    EXPECT_EQ(d.CalcDisplayWidth(), c.expected) << '"' << c.caption << '"';
    EXPECT_EQ(d.DisplayWidth(), c.expected);
  }
  // Absurd sizes give a large width, never an overflow.
  TADigitalDisplay huge;
  huge.SetDigitWidth(INT_MAX);
  huge.SetCaption(QStringLiteral("8888"));
  EXPECT_GT(huge.CalcDisplayWidth(), 0);
}

TEST(DigitalDisplay, CharacterTable) {
  struct Entry {
    char c;
    uint32_t mask;
  } table[] = {
      {'0', 0x3F},     {'1', 0x0C},   {'2', 0x76},   {'3', 0x5E},  {'4', 0x4D},     {'5', 0x5B},
      {'6', 0x7B},     {'7', 0x0E},   {'8', 0x7F},   {'9', 0x5F},  {':', 0x4000},   {'.', 0x2000},
      {'-', 0x40},     {'+', 0x8040}, {'*', 0x16C0}, {'A', 0x6F},  {'B', 0x1F0061}, {'C', 0x33},
      {'D', 0x1F0021}, {'E', 0x73},   {'F', 0x63},   {'G', 0x7B},  {'H', 0x6D},     {'I', 0x0C},
      {'J', 0x3C},     {'K', 0x269},  {'L', 0x31},   {'M', 0x2AD}, {'N', 0x4AD},    {'O', 0x3F},
      {'P', 0x67},     {'Q', 0x43F},  {'R', 0x467},  {'S', 0x5B},  {'T', 0x902},    {'U', 0x3D},
      {'V', 0x1221},   {'W', 0x142D}, {'X', 0x1680}, {'Y', 0xA80}, {'Z', 0x1212},   {'<', 0x280},
      {'>', 0x1400},
  };
  for (const auto& e : table) {
    EXPECT_EQ(TADigitalDisplay::FindScheme(QChar(e.c)), e.mask) << e.c;
    if (e.c >= 'A' && e.c <= 'Z') {
      EXPECT_EQ(TADigitalDisplay::FindScheme(QChar(e.c + 32)), e.mask) << char(e.c + 32);
    }
  }
  for (QChar c : QStringLiteral(" ,/=_?!\u00e9\u00c4\t"))
    EXPECT_EQ(TADigitalDisplay::FindScheme(c), 0u) << int(c.unicode());
}

// Date separators the cells have no segments for become dashes; everything else stays.
TEST(DigitalDisplay, DrawableTextMapsMarksWithoutSegmentsToADash) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"12/12/26", "12-12-26"}, {"12.12.26", "12.12.26"},     {"2026-12-12", "2026-12-12"},
      {"12,12 26", "12-12 26"}, {"SAT 12 DEC", "SAT 12 DEC"}, {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TADigitalDisplay::DrawableText(QString::fromUtf8(c.in)), QString::fromUtf8(c.out))
        << c.in;
  EXPECT_EQ(TADigitalDisplay::DrawableText(QStringLiteral("M\u00c4R")), QStringLiteral("M\u00c4R"));
}

TEST(DigitalDisplay, EightInRectanglesIsSevenBoxesInTheCell) {
  Display s("8");
  // Left-justified, centred vertically: the cell starts at (0, 15).
  expectInkExactly(render(s.d), {kSeg[0], kSeg[1], kSeg[2], kSeg[3], kSeg[4], kSeg[5], kSeg[6]}, 0,
                   15);
}

TEST(DigitalDisplay, ColonAndPointInHalfCells) {
  // "8:8." — the colon's two squares and the point in cells half as wide.
  Display s("8:8.");
  const QImage img = render(s.d);
  // Colon cell at x = 22: squares K wide at W div 4 - K div 2 = 3, tops C + f div 2 = 8 and
  // f + 2C + f div 2 = 22.
  const Box colonUp{22 + 3, 15 + 8, 22 + 6, 15 + 11}, colonDown{22 + 3, 15 + 22, 22 + 6, 15 + 25};
  // Second 8 at 22 + 8 + 6 = 36; point cell at 58, its square at the bottom.
  const Box point{58 + 3, 15 + 27, 58 + 6, 15 + 30};
  std::vector<Box> boxes;
  for (int i = 0; i <= 6; ++i) {
    boxes.push_back({kSeg[i].left, kSeg[i].top + 15, kSeg[i].right, kSeg[i].bottom + 15});
    boxes.push_back({kSeg[i].left + 36, kSeg[i].top + 15, kSeg[i].right + 36, kSeg[i].bottom + 15});
  }
  boxes.insert(boxes.end(), {colonUp, colonDown, point});
  expectInkExactly(img, boxes, 0, 0);
}

TEST(DigitalDisplay, BlankAndUnknownCharactersTakeAFullEmptyCell) {
  Display blank("8 8"), unknown("8?8");
  for (Display* s : {&blank, &unknown}) {
    const Box b = inkBox(render(s->d));
    EXPECT_EQ(b.left, 0);
    EXPECT_EQ(b.right, 2 * 22 + 16);  // the second 8 in the third cell
  }
  EXPECT_EQ(render(blank.d), render(unknown.d));
}

TEST(DigitalDisplay, LowerCaseDrawsLikeUpperCase) {
  Display lower("abcdefghijklm"), upper("ABCDEFGHIJKLM");
  lower.d.resize(400, 60);
  upper.d.resize(400, 60);
  for (TADigitStyle style : {dsRectangle, dsRound, dsPolygon}) {
    lower.d.SetDigitStyle(style);
    upper.d.SetDigitStyle(style);
    EXPECT_EQ(render(lower.d), render(upper.d)) << style;
  }
  Display lower2("nopqrstuvwxyz"), upper2("NOPQRSTUVWXYZ");
  lower2.d.resize(400, 60);
  upper2.d.resize(400, 60);
  EXPECT_EQ(render(lower2.d), render(upper2.d));
}

TEST(DigitalDisplay, AlignmentPlacesTheDrawing) {
  Display right("8"), centre("8");
  right.d.setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  centre.d.setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  // Right: the cell's right edge lies one pixel left of the control's right edge.
  EXPECT_EQ(inkBox(render(right.d)).right, 200 - 1);
  EXPECT_EQ(inkBox(render(centre.d)).left, (200 - 16) / 2);
}

TEST(DigitalDisplay, ArrowsTakeOneCellInFront) {
  Display none("8"), up("8"), both("8"), arrowsOnly("");
  up.d.SetUpArrow(true);
  both.d.SetUpArrow(true);
  both.d.SetDownArrow(true);
  arrowsOnly.d.SetUpArrow(true);
  arrowsOnly.d.SetDownArrow(true);

  // The characters move right by W + S with one arrow, and no further with two.
  const QImage plain = render(none.d), one = render(up.d), two = render(both.d);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 16; ++x) {
      EXPECT_EQ(inked(plain, x, y), inked(one, x + 22, y)) << x << "," << y;
      EXPECT_EQ(inked(plain, x, y), inked(two, x + 22, y)) << x << "," << y;
    }

  // A = (H - S) div 2 = 12: the up triangle from the cell's top down 12, the down triangle
  // from its bottom up 12, S pixels apart; apex in the middle of the cell.
  const QImage arrows = render(arrowsOnly.d);
  const Box box = inkBox(arrows);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.top, 15);
  EXPECT_EQ(box.bottom, 15 + 30 + 1);  // a polygon's outline includes its last point
  EXPECT_TRUE(inked(arrows, 8, 15));
  EXPECT_FALSE(inked(arrows, 0, 16));
  EXPECT_TRUE(inked(arrows, 8, 15 + 12));
  for (int y = 15 + 13; y < 15 + 30 - 12; ++y)
    for (int x = 0; x < 17; ++x) EXPECT_FALSE(inked(arrows, x, y)) << x << "," << y;
  EXPECT_TRUE(inked(arrows, 8, 15 + 30));
}

TEST(DigitalDisplay, GridSnapsTheDrawingAlsoWhenTransparent) {
  Display s("8", 200, 62);
  s.d.setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  s.d.SetShowGrid(true);
  s.d.SetGridSize(3);
  s.d.SetGridColor(QColor(0, 255, 0));
  // Centred the cell would start at (92, 16); on the grid it starts at (90, 15).
  const QImage img = render(s.d);
  const Box b = inkBox(img);
  EXPECT_EQ(b.left, 90);
  EXPECT_EQ(b.top, 15);
  // Transparent: no grid lines.
  EXPECT_EQ(img.pixelColor(3, 0), QColor(Qt::transparent));

  s.d.SetTransparent(false);
  const QImage opaque = render(s.d);
  EXPECT_EQ(opaque.pixelColor(3, 0), QColor(0, 255, 0));
  EXPECT_EQ(opaque.pixelColor(0, 3), QColor(0, 255, 0));
  EXPECT_EQ(opaque.pixelColor(1, 1), QColor(242, 226, 172));
  EXPECT_EQ(inkBox(opaque).left, 90);
}

TEST(DigitalDisplay, DiagonalsAreBoxesInRectanglesAndSlantedInPolygons) {
  Display x("X");
  const std::vector<Box> diagonals{kSeg[7], kSeg[9], kSeg[10], kSeg[12]};
  expectInkExactly(render(x.d), diagonals, 0, 15);

  x.d.SetDigitStyle(dsPolygon);
  const QImage img = render(x.d);
  // Segment 7 runs from its box's top-left corner to its bottom-right; the other two corners
  // stay empty (Q = K·H div W = 5 of slant).
  const Box s7{kSeg[7].left, kSeg[7].top + 15, kSeg[7].right, kSeg[7].bottom + 15};
  EXPECT_TRUE(inked(img, s7.left, s7.top));
  EXPECT_TRUE(inked(img, s7.right - 1, s7.bottom - 1));
  EXPECT_FALSE(inked(img, s7.right - 1, s7.top));
  EXPECT_FALSE(inked(img, s7.left, s7.bottom - 1));
  // Segment 9 the other way round.
  const Box s9{kSeg[9].left, kSeg[9].top + 15, kSeg[9].right, kSeg[9].bottom + 15};
  EXPECT_TRUE(inked(img, s9.right, s9.top));
  EXPECT_TRUE(inked(img, s9.left, s9.bottom - 1));
  EXPECT_FALSE(inked(img, s9.left, s9.top));
  EXPECT_FALSE(inked(img, s9.right - 1, s9.bottom - 1));
  // Four slanted bars have less ink than four boxes, and stay within the boxes' outline.
  EXPECT_LT(inkCount(img), 4 * 5 * 12);
  const Box b = inkBox(img);
  EXPECT_GE(b.left, 2);
  EXPECT_LE(b.right, 15);
  EXPECT_GE(b.top, 17);
  EXPECT_LE(b.bottom, 15 + 29);
}

TEST(DigitalDisplay, PolygonBarsKeepToTheirBoxes) {
  // Each character of bars only, drawn as polygons: the ink reaches the edges of the segments'
  // box and nothing outside it but the outline's last row and column.
  struct Case {
    const char* caption;
    Box box;
  } cases[] = {
      {"-", kSeg[6]}, {"1", {13, 2, 16, 28}},  // segments 2 and 3
  };
  for (const auto& c : cases) {
    Display s(c.caption);
    s.d.SetDigitStyle(dsPolygon);
    const Box b = inkBox(render(s.d));
    EXPECT_EQ(b.left, c.box.left) << c.caption;
    EXPECT_EQ(b.top, c.box.top + 15) << c.caption;
    EXPECT_GE(b.right, c.box.right) << c.caption;
    EXPECT_LE(b.right, c.box.right + 1) << c.caption;
    EXPECT_GE(b.bottom, c.box.bottom + 15) << c.caption;
    EXPECT_LE(b.bottom, c.box.bottom + 15 + 1) << c.caption;
  }
  // The middle bar has pointed ends: its box's corners stay empty.
  Display minus("-");
  minus.d.SetDigitStyle(dsPolygon);
  const QImage img = render(minus.d);
  EXPECT_FALSE(inked(img, 2, 14 + 15));
  EXPECT_TRUE(inked(img, 2, 15 + 15));
  EXPECT_TRUE(inked(img, 8, 14 + 15));
}

TEST(DigitalDisplay, RoundStyleRoundsBarsButNotBows) {
  TADigitalDisplay d;
  d.resize(60, 80);
  d.SetDigitWidth(40);
  d.SetDigitHeight(70);
  d.SetDigitWeight(8);
  d.SetDigitCorner(8);
  auto segment = [&d](TADigitStyle style, int seg) {
    d.SetDigitStyle(style);
    d.SetDigitColor(kInk);
    QImage img(60, 80, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setBrush(kInk);
    p.setPen(kInk);
    d.PaintDigitRect(p, d.SegmentRect(seg, 5, 5), seg);
    return img;
  };
  // A bar: the rounded box leaves its corners empty, the plain box does not.
  const QImage roundBar = segment(dsRound, 16), plainBar = segment(dsRectangle, 16);
  const TDigitRect r = d.SegmentRect(16, 5, 5);
  EXPECT_TRUE(inked(plainBar, r.Left, r.Top));
  EXPECT_FALSE(inked(roundBar, r.Left, r.Top));
  EXPECT_TRUE(inked(roundBar, (r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2));
  // The bows are the polygon's in both.
  for (int seg : {17, 19}) EXPECT_EQ(segment(dsRound, seg), segment(dsPolygon, seg)) << seg;
  EXPECT_NE(segment(dsRound, 17), segment(dsRectangle, 17));

  // A whole "B" in each style stays within its cell.
  for (TADigitStyle style : {dsRectangle, dsRound, dsPolygon}) {
    Display b("B");
    b.d.SetDigitStyle(style);
    const Box box = inkBox(render(b.d));
    EXPECT_GE(box.left, 0) << style;
    EXPECT_LE(box.right, 16 + 1) << style;
    EXPECT_GE(box.top, 15) << style;
    EXPECT_LE(box.bottom, 45 + 1) << style;
    EXPECT_GT(inkCount(render(b.d)), 50) << style;
  }
}

TEST(DigitalDisplay, NothingDrawnForZeroOrNegativeDigitSize) {
  struct Case {
    int width, height;
  } cases[] = {{0, 30}, {16, 0}, {-16, 30}, {16, -30}, {0, 0}, {INT_MIN, INT_MIN}};
  for (const auto& c : cases) {
    for (TADigitStyle style : {dsRectangle, dsRound, dsPolygon}) {
      Display s("8:8.B");
      s.d.SetUpArrow(true);
      s.d.SetDownArrow(true);
      s.d.SetDigitStyle(style);
      s.d.SetDigitWidth(c.width);
      s.d.SetDigitHeight(c.height);
      EXPECT_EQ(inkCount(render(s.d)), 0) << c.width << "x" << c.height << " style " << style;
      // An opaque control still shows its background.
      s.d.SetTransparent(false);
      const QImage img = render(s.d);
      EXPECT_EQ(img.pixelColor(100, 30), QColor(242, 226, 172));
      EXPECT_EQ(inkCount(img), 0);
    }
  }
}

TEST(DigitalDisplay, AbsurdSizesDrawWithoutFault) {
  for (int v : {INT_MAX, INT_MAX / 2, 1 << 20}) {
    for (TADigitStyle style : {dsRectangle, dsRound, dsPolygon}) {
      Display s("8B:X.");
      s.d.SetUpArrow(true);
      s.d.SetDigitStyle(style);
      s.d.SetDigitWidth(v);
      s.d.SetDigitHeight(v);
      s.d.SetDigitWeight(v);
      s.d.SetDigitCorner(v);
      s.d.SetDigitSpace(v);
      render(s.d);
      s.d.SetDigitWeight(-v);
      s.d.SetDigitCorner(-v);
      render(s.d);
    }
  }
}

TEST(DigitalDisplay, WidgetPaintsThroughItsPaintEvent) {
  Display s("12:34");
  s.d.SetTransparent(false);
  QImage img(200, 60, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::white);
  s.d.render(&img);
  EXPECT_EQ(img, render(s.d));
  EXPECT_GT(inkCount(img), 100);
}

// A difference of minutes is formatted with a decimal comma ("15:00,000"); the comma is drawn
// as the point, not left as a gap between the seconds and the milliseconds.
TEST(DigitalDisplay, DecimalCommaIsDrawnAsThePoint) {
  Display comma(",", 300), point(".", 300), gap("15:00 000", 300), full("15:00,000", 300);
  EXPECT_GT(inkCount(render(comma.d)), 0);
  EXPECT_EQ(inkBox(render(comma.d)).bottom, inkBox(render(point.d)).bottom);
  EXPECT_EQ(inkCount(render(comma.d)), inkCount(render(point.d)));
  EXPECT_EQ(inkCount(render(full.d)), inkCount(render(gap.d)) + inkCount(render(point.d)));
}
