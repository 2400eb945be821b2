#pragma once
// A flat button that repeats its click while it is held down: after RepeatDelay, then every
// RepeatInterval, and once more on release.
#include <QToolButton>

class QTimer;

class TATimerSpeedButton : public QToolButton {
  Q_OBJECT

 public:
  explicit TATimerSpeedButton(QWidget* parent = nullptr);

  bool FocusRect = false;     // draw a focus rectangle
  bool TimeBtnState = false;  // repeat the click while held
  int RepeatDelay = 2500;     // ms before the first repeated click
  int RepeatInterval = 1000;  // ms between repeated clicks
  QTimer* RepeatTimer() const { return timer_; }

  // Fires the button's click.
  void Click();

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void timerExpired();
  QTimer* timer_ = nullptr;
};
