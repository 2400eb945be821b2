/*
 * Lets the tray-clock page draw each entry of the layout list. The delegate paints the selection
 * highlight itself. It then moves the painter's origin to the item's top left and clips to the
 * item, so the page draws in the item's own coordinates. Height is fixed at kButtonsBarItemHeight,
 * and width follows the view.
 */
#include "panel/settingsform/detail/SkinListDelegate.h"

#include <QPainter>
#include <QStyle>

#include "panel/settingsform/KVSettingsTrayClockPage.h"
#include "panel/settingsform/SettingsFormControls.h"

namespace settingsform {

void TSkinListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  const bool selected = option.state & QStyle::State_Selected;
  painter->save();
  if (selected) painter->fillRect(option.rect, option.palette.highlight());
  painter->translate(option.rect.topLeft());
  painter->setClipRect(QRect(QPoint(0, 0), option.rect.size()));
  page_->TraySkinListDrawItem(*painter, index.row(), option.rect.width(), option.rect.height(),
                              selected);
  painter->restore();
}

QSize TSkinListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return QSize(option.rect.width(), kButtonsBarItemHeight);
}

}  // namespace settingsform
