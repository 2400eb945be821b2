#pragma once
// A colour swatch of the settings dialog: shows its colour behind its caption and reports
// clicks, and Space or Enter where it has the focus, so that a page can open a colour
// dialog on it by mouse or by keyboard.
#include <QColor>
#include <QLabel>

class TKVColorPanel : public QLabel {
  Q_OBJECT
 public:
  explicit TKVColorPanel(QWidget* parent = nullptr);
  QColor Color() const { return color_; }
  void SetColor(const QColor& color);

 signals:
  void Clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QColor color_ = Qt::black;
};
