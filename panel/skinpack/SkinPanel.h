#pragma once
// A panel with a caption drawn in the skin's look.
#include <QColor>
#include <QGroupBox>
#include <QRect>
#include <QString>

class TbsSkinPanel : public QGroupBox {
  Q_OBJECT
 public:
  TbsSkinPanel(const QString& caption, const char* skinElement, QWidget* parent);
  // The area inside the skin's frame and caption where child controls go.
  QRect GetSkinClientRect() const;
  // The text colour the skin in effect gives this panel.
  QColor SkinTextColor() const;
};
