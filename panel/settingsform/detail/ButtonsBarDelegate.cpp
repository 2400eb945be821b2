/*
 * Every page-bar item gets the bar's grid size, less two pixels each way.
 */
#include "panel/settingsform/detail/ButtonsBarDelegate.h"

namespace settingsform {

QSize TButtonsBarDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return bar_->gridSize() - QSize(2, 2);
}

}  // namespace settingsform
