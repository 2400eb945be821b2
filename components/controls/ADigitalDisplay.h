#pragma once
// Segment digits: a label that draws its caption like a clock or instrument display, every
// character a set of filled shapes in one colour, never a font, so it looks the same on every
// machine and in every skin. Digits, a few signs and the letters A to Z are known; anything
// else leaves an empty cell.
#include <QColor>
#include <QLabel>
#include <QString>
#include <cstdint>

class QPainter;

enum TADigitStyle { dsRectangle = 0, dsRound = 1, dsPolygon = 2 };

// A rectangle as the drawing routines take it: right and bottom lie just outside.
struct TDigitRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  friend bool operator==(const TDigitRect&, const TDigitRect&) = default;
};

class TADigitalDisplay : public QLabel {
  Q_OBJECT

 public:
  // Segments per character.
  static constexpr int SegmentCount = 21;

  explicit TADigitalDisplay(QWidget* owner = nullptr);
  ~TADigitalDisplay() override;

  // ---- properties (getter Name(), setter SetName(v)); a setter given the value the property
  // already has does nothing, any other value repaints the control.
  TADigitStyle DigitStyle() const { return digitStyle_; }
  void SetDigitStyle(TADigitStyle value);
  QColor DigitColor() const { return digitColor_; }
  void SetDigitColor(const QColor& value);
  int DigitHeight() const { return digitHeight_; }
  void SetDigitHeight(int value);
  int DigitWidth() const { return digitWidth_; }
  void SetDigitWidth(int value);
  int DigitSpacing() const { return digitSpacing_; }
  void SetDigitSpace(int value);
  int DigitWeight() const { return digitWeight_; }
  void SetDigitWeight(int value);
  int DigitCornerSize() const { return digitCornerSize_; }
  void SetDigitCorner(int value);
  QColor GridColor() const { return gridColor_; }
  void SetGridColor(const QColor& value);
  int GridSize() const { return gridSize_; }
  void SetGridSize(int value);
  bool ShowGrid() const { return showGrid_; }
  void SetShowGrid(bool value);
  bool UpArrow() const { return upArrow_; }
  void SetUpArrow(bool value);
  bool DownArrow() const { return downArrow_; }
  void SetDownArrow(bool value);
  // The background, drawn unless Transparent.
  QColor Color() const { return color_; }
  void SetColor(const QColor& value);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool value);
  // The text shown (the label's text).
  QString Caption() const { return text(); }
  void SetCaption(const QString& value) { setText(value); }

  int DisplayWidth() const { return CalcDisplayWidth(); }
  int DisplayHeight() const { return digitHeight_; }

  // Width of the whole drawing: every cell with its spacing, the arrow cell when an arrow is
  // on, less the spacing after the last cell.
  int CalcDisplayWidth() const;
  // The segment mask of a character (bit i: segment i); a to z count as A to Z; 0 for a
  // character without segments.
  static uint32_t FindScheme(QChar character);
  // The text with every mark the cells cannot draw (the "/" or "," of a date format, say)
  // replaced by "-", so that separators never show as gaps; letters, digits, blanks and the
  // marks the cells have stay as they are.
  static QString DrawableText(const QString& text);
  // The box of one segment of the cell whose top-left corner is (x, y).
  TDigitRect SegmentRect(int segment, int x, int y) const;

  // Draws the control onto canvas, which covers the client area.
  void Paint(QPainter& canvas);
  // Lays out and draws arrows and characters within r.
  void PaintDisplay(QPainter& canvas, const TDigitRect& r);
  void PaintGrid(QPainter& canvas, const TDigitRect& r);
  // Draws one character; returns the width it took, its cell and the spacing after it.
  int PaintDigit(QPainter& canvas, QChar character, int x, int y);
  // Draws one segment in the current style.
  void PaintDigitRect(QPainter& canvas, const TDigitRect& r, int segment);
  // Draws the arrows that are on; returns the arrow cell's width and spacing.
  int PaintArrows(QPainter& canvas, int x, int y);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  template <typename T>
  void change(T& field, const T& value);

  TADigitStyle digitStyle_ = dsRectangle;
  QColor digitColor_ = Qt::black;
  int digitHeight_ = 30;
  int digitWidth_ = 16;
  int digitSpacing_ = 6;
  int digitWeight_ = 3;
  int digitCornerSize_ = 2;
  QColor gridColor_ = Qt::black;
  int gridSize_ = 3;
  bool showGrid_ = false;
  bool upArrow_ = false;
  bool downArrow_ = false;
  QColor color_ = QColor(242, 226, 172);
  bool transparent_ = false;
};
