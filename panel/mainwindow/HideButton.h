#pragma once
// A hide button that shows the focus: the skin's frame of it takes no notice of focus, and a
// frame inside twelve pixels is too small to be seen, so the focused button is drawn in
// reverse, its cross in the colour of its ground on a ground of the cross's colour.
#include <QToolButton>

class THideButton : public QToolButton {
 public:
  using QToolButton::QToolButton;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
