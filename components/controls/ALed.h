#pragma once
// A lamp control: a lit or unlit plastic body of one of six shapes, an optional gap ring and an
// inner and an outer bevelled border, turned by any angle, with an optional glow around it.
// The control takes the exact outline of the lamp as its mask and sizes itself from the body's
// size, its margins and its angle. The lamp is rendered into a 24-bit paint bitmap whenever a
// property that changes its look is set; painting only draws that bitmap. The glow is drawn by
// a companion widget on the parent, above the siblings, adding the lamp's colour to whatever
// the parent shows there.
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QPolygon>
#include <QRegion>
#include <QWidget>
#include <vector>

enum TALedClass { ialcRect, ialcRound, ialcRomb, ialcHalfCircle, ialcTriangle, ialcTrapezium };
enum TABorderLedStyle { iablsUp, iablsDown, iablsNone };
enum TAglSubstanceMode { iasmTile, iasmStretch };

using TAxyRealPoint = QPointF;
using TAxyPoly = std::vector<TAxyRealPoint>;
using TAglPoly = QPolygon;

// Unit functions.
QColor DarkenColor(const QColor& color);   // each channel -32, not below 0
QColor LightenColor(const QColor& color);  // each channel +32, not above 255
void DarkenBitmap(QImage& picture, int amount);
void LightenBitmap(QImage& picture, int amount);
// Directions from 135 to 315 degrees (tenths of a degree) are dark.
bool AngleIsDark(int angle);

class TALed : public QWidget {
  Q_OBJECT

 public:
  explicit TALed(QWidget* parent = nullptr);
  ~TALed() override;

  // Width and height follow the lamp; they can be set only at a right angle, where they set
  // the body's size.
  int GetWidth() const { return width(); }
  int GetHeight() const { return height(); }
  void SetWidth(int value);
  void SetHeight(int value);

  TALedClass LedClass() const { return ledClass_; }
  void SetLedClass(TALedClass value);
  int LedPlasticDepth() const { return plasticDepth_; }
  void SetLedPlasticDepth(int value);  // 1 to 10
  int Gap() const { return gap_; }
  void SetGap(int value);  // 0 or more
  QColor GapColor() const { return gapColor_; }
  void SetGapColor(const QColor& value);
  // Tenths of a degree, counter-clockwise; kept between -1799 and 1800.
  int Angle() const { return angle_; }
  void SetAngle(int value);
  TABorderLedStyle InnerBorderStyle() const { return innerStyle_; }
  void SetInnerBorderStyle(TABorderLedStyle value);
  TABorderLedStyle OuterBorderStyle() const { return outerStyle_; }
  void SetOuterBorderStyle(TABorderLedStyle value);
  int InnerBorderDepth() const { return innerDepth_; }
  void SetInnerBorderDepth(int value);
  int OuterBorderDepth() const { return outerDepth_; }
  void SetOuterBorderDepth(int value);
  QColor BorderColor() const { return borderColor_; }
  void SetBorderColor(const QColor& value);
  QColor LedPlasticColor() const { return plasticColor_; }
  void SetLedPlasticColor(const QColor& value);
  bool LedOn() const { return ledOn_; }
  void SetLedOn(bool value);
  int LedWidth() const { return ledWidth_; }
  void SetLedWidth(int value);
  int LedHeight() const { return ledHeight_; }
  void SetLedHeight(int value);
  TAglSubstanceMode LedPlasticSubsMode() const { return plasticMode_; }
  void SetLedPlasticSubsMode(TAglSubstanceMode value);
  TAglSubstanceMode BorderSubsMode() const { return borderMode_; }
  void SetBorderSubsMode(TAglSubstanceMode value);
  bool GaloON() const { return galoOn_; }
  void SetGaloON(bool value);
  int GaloSize() const { return galoSize_; }
  void SetGaloSize(int value);  // 0 to 49
  int GaloIntensity() const { return galoIntensity_; }
  void SetGaloIntensity(int value);  // 1 to 10

  // Pictures for the gap and borders and for the body instead of the plain colours; none or
  // an empty picture clears them.
  const QImage& BorderSubstance() const { return borderSubstance_; }
  void SetBorderSubstance(const QImage* picture);
  const QImage& LedPlasticSubstance() const { return plasticSubstance_; }
  void SetLedPlasticSubstance(const QImage* picture);

  // After the control was set up from stored values: the border picture's copies are made.
  void Loaded();

  // The geometry: the size from the lamp, and the four outlines with the mask.
  void DefineWidthHeight();
  void DefinePointArrays();
  // Renders the lamp into the paint bitmap.
  void GetPaintBitmap();

  int Margin() const;
  QSize ComputedSize() const { return QSize(computedWidth_, computedHeight_); }
  const TAxyPoly& BodyOutline() const { return realPolys_[0]; }
  const TAglPoly& IntOutline(int which) const { return intPolys_[which]; }  // 0 body .. 3 outer
  const QImage& PaintBitmap() const { return paint_; }
  const QImage& LightCopy() const { return light_; }
  const QImage& DarkCopy() const { return dark_; }
  // The glow's companion widget while the glow is shown, else none.
  QWidget* Halo() const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  bool rightAngle() const;
  void geometryChanged();  // DefineWidthHeight, GetPaintBitmap, repaint
  void lookChanged();      // GetPaintBitmap, repaint
  void makeCopies();
  void refreshHalo();
  void drawPicture(QImage& target, const QImage& picture, TAglSubstanceMode mode,
                   const QRegion& clip) const;

  int computedWidth_ = 24, computedHeight_ = 14;
  TALedClass ledClass_ = ialcRect;
  int plasticDepth_ = 5;
  int gap_ = 0;
  QColor gapColor_{128, 128, 128};
  int angle_ = 0;
  TABorderLedStyle innerStyle_ = iablsNone, outerStyle_ = iablsDown;
  int innerDepth_ = 0, outerDepth_ = 2;
  QColor borderColor_{128, 128, 128};
  QColor plasticColor_{255, 0, 0};
  bool ledOn_ = false;
  int ledWidth_ = 22, ledHeight_ = 12;
  TAglSubstanceMode plasticMode_ = iasmTile, borderMode_ = iasmTile;
  bool galoOn_ = false;
  int galoSize_ = 10, galoIntensity_ = 5;
  bool galoOff_ = false;  // the glow was switched off: cleared at the next paint

  QImage borderSubstance_, light_, dark_, plasticSubstance_, paint_;
  TAxyPoly realPolys_[4];
  TAglPoly intPolys_[4];
  bool defining_ = false;
  QPointer<QWidget> halo_;
};
