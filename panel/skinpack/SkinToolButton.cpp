/*
 * A tool button where the skin draws only the frame and background; the button lays out and paints
 * its icon and caption itself. IconRect centres the row of icon, gap and caption in a content area
 * inset 4 by 2 pixels. CaptionRect starts just right of the icon and runs to the content edge.
 * paintEvent draws into both rectangles, so a change to one must keep them in step.
 */
#include "panel/skinpack/SkinToolButton.h"

#include <QStyle>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <algorithm>

#include "panel/skinpack/FocusFrame.h"

TbsSkinToolButton::TbsSkinToolButton(QWidget* parent) : QToolButton(parent) {
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
}

QRect TbsSkinToolButton::contentRect() const {
  // The skin's frame and padding stay clear; 4 pixels a side where it gives none.
  return rect().adjusted(4, 2, -4, -2);
}

QRect TbsSkinToolButton::IconRect() const {
  const QRect area = contentRect();
  const QSize picture = icon().isNull() ? QSize(0, 0) : iconSize();
  QString caption = text();
  // Drawn "&" markers take no width, so they are removed before the caption is measured.
  caption.remove(u'&');
  const int captionWidth = fontMetrics().horizontalAdvance(caption);
  // The gap is counted only when both icon and caption are present; a 16-pixel icon with a
  // 40-pixel caption gives 16+6+40=62.
  const int whole =
      picture.width() + (picture.width() && captionWidth ? kIconGap : 0) + captionWidth;
  // A 100-pixel area with a 62-pixel row starts at area.left()+19. A row wider than the area
  // starts at area.left(), and the caption is then elided.
  const int left = area.left() + std::max(0, (area.width() - whole) / 2);
  return QRect(QPoint(left, area.top() + (area.height() - picture.height()) / 2), picture);
}

QRect TbsSkinToolButton::CaptionRect() const {
  const QRect area = contentRect();
  const QRect picture = IconRect();
  // With no icon, the caption starts where the centred row begins.
  const int left = picture.width() ? picture.right() + 1 + kIconGap : picture.left();
  // The width clamps to 0 when the icon already reaches past the content edge.
  return QRect(left, area.top(), std::max(0, area.right() + 1 - left), area.height());
}

void TbsSkinToolButton::paintEvent(QPaintEvent*) {
  QStylePainter p(this);
  QStyleOptionToolButton option;
  initStyleOption(&option);
  // The frame and background as the skin draws them, without the style's own label: it
  // leaves next to no room between icon and caption.
  QStyleOptionToolButton frame = option;
  // Text and icon are cleared so that the style paints only the frame and background.
  frame.text.clear();
  frame.icon = QIcon();
  p.drawComplexControl(QStyle::CC_ToolButton, frame);
  const QRect iconRect = IconRect();
  if (iconRect.width()) {
    const QIcon::Mode mode = !isEnabled()                             ? QIcon::Disabled
                             : option.state & QStyle::State_MouseOver ? QIcon::Active
                                                                      : QIcon::Normal;
    icon().paint(&p, iconRect, Qt::AlignCenter, mode, isChecked() ? QIcon::On : QIcon::Off);
  }
  const QRect captionRect = CaptionRect();
  const QString caption =
      fontMetrics().elidedText(text(), Qt::ElideRight, captionRect.width(), Qt::TextShowMnemonic);
  style()->drawItemText(&p, captionRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                        palette(), isEnabled(), caption, QPalette::ButtonText);
  // 2 pixels in at the top left and 3 at the bottom right, because drawRect's 1-pixel pen reaches
  // one pixel past the right and bottom edges.
  if (hasFocus()) DrawFocusFrame(p, *this, rect().adjusted(2, 2, -3, -3));
}
