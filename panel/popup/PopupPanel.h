#pragma once
// A part of the notification window (KVPanelPopupForm.h): a plain area of one colour. It paints
// itself, so that no skin's style sheet reaches the window.
#include <QColor>
#include <QWidget>

class TPopupPanel : public QWidget {
  Q_OBJECT

 public:
  explicit TPopupPanel(QWidget* parent = nullptr);
  QColor Color;
  int BorderWidth = 0;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
