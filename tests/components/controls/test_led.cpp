// The LED control: its size from the lamp and the angle, resizing at right and other angles,
// the outlines of the shapes and the mask, the ranges of its settings; the rendered body,
// gap and bevels, pictures in place of colours, and the glow around it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "components/controls/ALed.h"

namespace {

QColor at(const QImage& img, int x, int y) {
  return img.pixelColor(x, y);
}

TEST(Led, SizeFollowsTheLampAndTheAngle) {
  TALed led;
  EXPECT_EQ(led.size(), QSize(26, 16));
  led.SetAngle(900);
  EXPECT_EQ(led.size(), QSize(16, 26));
  led.resize(30, 20);  // at a right angle the new size sets the body, less the margins
  QApplication::sendPostedEvents();
  led.show();
  QApplication::processEvents();
  EXPECT_EQ(led.LedHeight(), 26);
  EXPECT_EQ(led.LedWidth(), 16);
  EXPECT_EQ(led.size(), QSize(30, 20));

  TALed turned;
  turned.show();
  turned.SetAngle(450);
  const QSize computed = turned.size();
  EXPECT_EQ(computed, QSize(30, 30));  // round(|cos|*26 + |sin|*16) both ways: 29.7 -> 30
  turned.resize(60, 20);
  QApplication::processEvents();
  EXPECT_EQ(turned.size(), computed) << "at 45 degrees a resize is refused";
  EXPECT_EQ(turned.LedWidth(), 22);
  turned.SetWidth(80);
  EXPECT_EQ(turned.size(), computed);

  TALed w;
  w.SetWidth(40);  // right angle: the body follows
  EXPECT_EQ(w.LedWidth(), 36);
  EXPECT_EQ(w.width(), 40);

  for (auto [in, out] : {std::pair{1900, -1700}, {-1800, 1800}, {3600, 0}, {-1799, -1799}}) {
    TALed a;
    a.SetAngle(in);
    EXPECT_EQ(a.Angle(), out) << in;
  }
}

TEST(Led, OutlinesAndMask) {
  struct {
    TALedClass cls;
    int points;
  } shapes[] = {{ialcRect, 4},        {ialcRound, 44},   {ialcRomb, 4},
                {ialcHalfCircle, 46}, {ialcTriangle, 3}, {ialcTrapezium, 4}};
  for (const auto& s : shapes) {
    TALed led;
    led.SetLedClass(s.cls);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(led.IntOutline(k).size(), s.points) << s.cls;
  }
  TALed led;
  EXPECT_EQ(led.IntOutline(3), QPolygon({{0, 0}, {26, 0}, {26, 16}, {0, 16}}));
  EXPECT_EQ(led.IntOutline(0), QPolygon({{2, 2}, {24, 2}, {24, 14}, {2, 14}}));
  led.SetOuterBorderStyle(iablsNone);
  EXPECT_EQ(led.size(), QSize(22, 12));
  for (int k = 1; k < 4; ++k) EXPECT_EQ(led.IntOutline(k), led.IntOutline(0));
  EXPECT_EQ(led.mask(), QRegion(led.IntOutline(0), Qt::OddEvenFill));
  led.SetLedClass(ialcTriangle);
  EXPECT_FALSE(led.mask().contains(QPoint(0, 0))) << "the corner outside the triangle is cut";
  EXPECT_TRUE(led.mask().contains(QPoint(11, 8)));
  led.SetGap(3);
  EXPECT_EQ(led.Margin(), 3);
  EXPECT_EQ(led.IntOutline(1)[0], led.IntOutline(0)[0] + QPoint(0, -3));
}

TEST(Led, SettingsOutsideTheirRangesAreIgnored) {
  TALed led;
  led.SetLedPlasticDepth(0);
  led.SetLedPlasticDepth(11);
  EXPECT_EQ(led.LedPlasticDepth(), 5);
  led.SetGaloSize(50);
  EXPECT_EQ(led.GaloSize(), 10);
  led.SetGaloIntensity(0);
  EXPECT_EQ(led.GaloIntensity(), 5);
  led.SetGap(-1);
  led.SetLedWidth(-4);
  EXPECT_EQ(led.Gap(), 0);
  EXPECT_EQ(led.LedWidth(), 22);
}

TEST(Led, RenderedBodyAndBevels) {
  TALed led;
  led.SetOuterBorderStyle(iablsUp);
  led.SetLedOn(true);
  const QImage on = led.PaintBitmap();
  led.SetLedOn(false);
  const QImage off = led.PaintBitmap();
  // The body at half brightness when off, grain and all.
  for (QPoint p : {QPoint(13, 8), QPoint(5, 5), QPoint(20, 11)}) {
    // On: 255 * K / 255; off: (255 div 2) * K / 255.
    EXPECT_EQ(at(off, p.x(), p.y()).red(), 127 * at(on, p.x(), p.y()).red() / 255) << p.x();
    EXPECT_EQ(at(on, p.x(), p.y()).green(), 0);
  }
  EXPECT_GT(at(on, 13, 8).red(), at(on, 4, 3).red()) << "brightest at the centre";

  // A raised border is light above and left, dark below and right; a sunken one the reverse.
  const QColor light(160, 160, 160), dark(96, 96, 96);
  EXPECT_EQ(at(on, 13, 0), light);
  EXPECT_EQ(at(on, 0, 8), light);
  EXPECT_EQ(at(on, 13, 15), dark);
  EXPECT_EQ(at(on, 25, 8), dark);
  led.SetOuterBorderStyle(iablsDown);
  EXPECT_EQ(at(led.PaintBitmap(), 13, 0), dark);
  EXPECT_EQ(at(led.PaintBitmap(), 25, 8), light);
  // At any angle the light falls from the upper left of the screen.
  led.SetAngle(1800);
  led.SetOuterBorderStyle(iablsUp);
  EXPECT_EQ(at(led.PaintBitmap(), 13, 0), light);
  EXPECT_EQ(at(led.PaintBitmap(), 13, 15), dark);

  EXPECT_EQ(DarkenColor(QColor(10, 128, 40)), QColor(0, 96, 8));
  EXPECT_EQ(LightenColor(QColor(230, 128, 223)), QColor(255, 160, 255));

  // The gap ring in its colour, only when there is a gap; an inner border inside it.
  TALed ring;
  ring.SetGap(2);
  ring.SetGapColor(QColor(0, 0, 200));
  EXPECT_EQ(at(ring.PaintBitmap(), 13, 3), QColor(0, 0, 200));
  ring.SetInnerBorderStyle(iablsDown);
  ring.SetInnerBorderDepth(1);
  EXPECT_EQ(ring.size(), QSize(32, 22));
  EXPECT_EQ(at(ring.PaintBitmap(), 16, 2), QColor(96, 96, 96));
}

TEST(Led, PicturesInPlaceOfColours) {
  TALed led;
  led.SetLedOn(true);
  QImage plastic(4, 4, QImage::Format_RGB888);
  plastic.fill(QColor(0, 0, 255));
  for (int y = 0; y < 4; ++y) plastic.setPixelColor(0, y, QColor(255, 0, 0));
  led.SetLedPlasticSubstance(&plastic);
  const QImage img = led.PaintBitmap();
  for (int x : {4, 8, 12, 16, 20}) {  // copies at every whole multiple of the picture's width
    EXPECT_GT(at(img, x, 8).red(), 0) << x;
    EXPECT_EQ(at(img, x, 8).blue(), 0) << x;
    EXPECT_GT(at(img, x + 1, 8).blue(), 0) << x;
  }

  QImage border(2, 2, QImage::Format_RGB888);
  border.fill(QColor(100, 30, 240));
  led.SetBorderSubstance(&border);
  EXPECT_EQ(at(led.LightCopy(), 0, 0), QColor(164, 94, 255));
  EXPECT_EQ(at(led.DarkCopy(), 0, 0), QColor(36, 0, 176));
  led.SetOuterBorderStyle(iablsUp);
  EXPECT_EQ(at(led.PaintBitmap(), 13, 0), QColor(164, 94, 255));
  EXPECT_EQ(at(led.PaintBitmap(), 13, 15), QColor(36, 0, 176));
  led.SetBorderSubstance(nullptr);
  EXPECT_TRUE(led.LightCopy().isNull());
  EXPECT_EQ(at(led.PaintBitmap(), 13, 0), QColor(160, 160, 160));
}

TEST(Led, GlowAroundTheLitLamp) {
  QWidget parent;
  parent.resize(200, 120);
  parent.setAutoFillBackground(true);
  QPalette pal;
  pal.setColor(QPalette::Window, Qt::black);
  parent.setPalette(pal);
  auto* led = new TALed(&parent);
  led->move(80, 50);
  parent.show();
  led->SetGaloON(true);
  EXPECT_EQ(led->Halo(), nullptr) << "no glow while the lamp is off";
  led->SetLedOn(true);
  ASSERT_NE(led->Halo(), nullptr);
  EXPECT_EQ(led->Halo()->geometry(), QRect(70, 40, 46, 36));
  const QImage shot = parent.grab().toImage();
  // Beside the lamp, on the black parent: the lamp's red, fading outward; no green.
  const QColor nearLamp = shot.pixelColor(77, 58), farther = shot.pixelColor(71, 58);
  EXPECT_GT(nearLamp.red(), farther.red());
  EXPECT_GT(nearLamp.red(), 0);
  EXPECT_EQ(nearLamp.green(), 0);
  EXPECT_EQ(shot.pixelColor(70, 40).red(), 0) << "nothing at the ellipse's corner";
  led->move(10, 10);
  EXPECT_EQ(led->Halo()->geometry(), QRect(0, 0, 46, 36));
  led->SetGaloSize(0);
  EXPECT_EQ(led->Halo(), nullptr);
  led->SetGaloSize(5);
  led->SetGaloON(false);
  EXPECT_EQ(led->Halo(), nullptr);
  const QImage after = parent.grab().toImage();
  EXPECT_EQ(after.pixelColor(7, 18).red(), 0) << "the glow is gone with its widget";
}

}  // namespace
