#pragma once
// A view of a plain control through which its text and hint are read and written: a form's
// caption, a label's or button's caption, a group box's title, a tab page's tab text, the
// content of an edit box.
#include <QObject>
#include <QString>

class TAControl {
 public:
  explicit TAControl(QObject* control) : control_(control) {}
  QObject* Control() const { return control_; }
  QString Text() const;
  void SetText(const QString& text) const;
  QString Hint() const;
  void SetHint(const QString& hint) const;

 private:
  QObject* control_;
};
