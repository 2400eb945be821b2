/*
 * A group box whose look comes from a named skin element. Its client area and text colour are read
 * back from the style in effect.
 */
#include "panel/skinpack/SkinPanel.h"

#include <QStyle>
#include <QStyleOptionGroupBox>

#include "panel/skinpack/SkinData.h"

TbsSkinPanel::TbsSkinPanel(const QString& caption, const char* skinElement, QWidget* parent)
    : QGroupBox(caption, parent) {
  SetSkinDataName(this, skinElement);
}

QRect TbsSkinPanel::GetSkinClientRect() const {
  // Polishing first makes the style sheet's padding and caption count in the rectangle.
  ensurePolished();
  QStyleOptionGroupBox opt;
  initStyleOption(&opt);
  return style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxContents, this);
}

QColor TbsSkinPanel::SkinTextColor() const {
  ensurePolished();
  return palette().color(QPalette::WindowText);
}
