#pragma once
// A text of the notification window (KVPanelPopupForm.h), drawn in its own font and colour as plain
// text, broken into lines the way TKVPanelPopupForm::BreakLines says when WordWrap is on.
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QStringList>

class TPopupLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TPopupLabel(QWidget* parent = nullptr);
  QFont Font;
  QColor FontColor = Qt::black;
  QColor Color = Qt::white;
  bool WordWrap = false;
  // The lines as they are drawn.
  QStringList Lines() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
