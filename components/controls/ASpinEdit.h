#pragma once
// A one-line edit for a number with a fixed count of decimals, limits and a step, stepped by
// the arrow keys or by a pair of small up/down buttons at its right edge (TASpinButton).
#include <QLineEdit>

#include "components/controls/ASpinButton.h"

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
