#pragma once
// A pair of small up/down buttons that step a number, as a control of its own; the spin edit
// carries one at its right edge.
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "components/controls/ATimerSpeedButton.h"

class TASpinButton : public QWidget {
  Q_OBJECT

 public:
  using TNotifyEvent = std::function<void(QObject* Sender)>;

  explicit TASpinButton(QWidget* parent = nullptr);

  TATimerSpeedButton* UpButton() const { return up_; }
  TATimerSpeedButton* DownButton() const { return down_; }
  TATimerSpeedButton* FocusedButton() const { return focused_; }
  QWidget* FocusControl() const { return focusControl_; }
  void SetFocusControl(QWidget* control) { focusControl_ = control; }
  // None restores the built-in glyph (a filled triangle of 9 x 6 pixels).
  QPixmap UpGlyph() const { return up_->icon().pixmap(upGlyph_.size()); }
  void SetUpGlyph(const QPixmap* glyph);
  QPixmap DownGlyph() const { return down_->icon().pixmap(downGlyph_.size()); }
  void SetDownGlyph(const QPixmap* glyph);
  // Tab order membership, as the class library's TabStop.
  bool TabStop() const { return focusPolicy() != Qt::NoFocus; }
  void SetTabStop(bool on) { setFocusPolicy(on ? Qt::StrongFocus : Qt::NoFocus); }

  TNotifyEvent OnUpClick;
  TNotifyEvent OnDownClick;

  // Lays the buttons out (the width at least 15) and takes the resulting size.
  void AdjustSize();
  // Moves and sizes the control and lays its buttons out at once, shown or not.
  void SetBounds(int x, int y, int w, int h);

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void setFocusBtn(TATimerSpeedButton* button);
  void buttonClick(TATimerSpeedButton* button);

  TATimerSpeedButton* up_;
  TATimerSpeedButton* down_;
  TATimerSpeedButton* focused_;
  QPointer<QWidget> focusControl_;
  QPixmap upGlyph_, downGlyph_;
};
