#pragma once
// The picture beside the notification window's texts (KVPanelPopupForm.h), on its panel's colour.
#include <QColor>
#include <QPixmap>
#include <QWidget>

class TPopupImage : public QWidget {
  Q_OBJECT

 public:
  explicit TPopupImage(QWidget* parent = nullptr);
  QPixmap Picture;
  QColor Color;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
