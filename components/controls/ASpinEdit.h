#pragma once
// A one-line edit for a number with a fixed count of decimals, limits and a step, stepped by
// the arrow keys or by a pair of small up/down buttons at its right edge (TASpinEdit); that
// pair of buttons as a control of its own (TASpinButton); and a flat button that repeats its
// click while it is held down (TATimerSpeedButton): after RepeatDelay, then every
// RepeatInterval, and once more on release.
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QToolButton>
#include <QWidget>
#include <functional>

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

class TASpinEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit TASpinEdit(QWidget* parent = nullptr);

  // The text read as a number in the locale's notation; a text that is no number is replaced
  // by MinValue, which is returned.
  double Value();
  // Shows the limited value with Digits decimals.
  void SetValue(double value);
  double CheckValue(double value) const;

  double MinValue = 0;
  double MaxValue = 0;  // equal to MinValue: no limits
  double Increment = 1;
  int Digits = 2;
  bool EditorEnabled = true;
  bool AutoSelect = true;
  bool ReadOnly() const { return isReadOnly(); }
  void SetReadOnly(bool on) { setReadOnly(on); }

  TASpinButton* Button() const { return button_; }
  virtual bool IsValidChar(QChar key) const;
  virtual void UpClick(QObject* Sender);
  virtual void DownClick(QObject* Sender);
  // Height below which a resize is raised.
  int MinHeight() const;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  QString format(double value) const;
  TASpinButton* button_;
};
