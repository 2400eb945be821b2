#pragma once
// A plain panel, the tray clock preview's building block: its colour fills it, a border of
// BorderWidth pixels in that colour surrounds what lies inside, and the child that fills it is
// kept inside that border. An optional caption is drawn centred in the panel's font and
// FontColor; OnPaint draws instead of the panel when set.
#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>

class TKVPlainPanel : public QWidget {
  Q_OBJECT
 public:
  explicit TKVPlainPanel(QWidget* parent = nullptr);
  QColor Color = Qt::black;
  QColor FontColor = Qt::black;
  QString Caption;
  void SetBorderWidth(int width);
  int BorderWidth() const { return borderWidth_; }
  // The child kept inside the border.
  QWidget* ClientChild = nullptr;
  std::function<void(QPainter& canvas, const QRect& rect)> OnPaint;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeChild();
  int borderWidth_ = 0;
};
