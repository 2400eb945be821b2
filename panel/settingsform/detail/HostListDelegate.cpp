#include "panel/settingsform/detail/HostListDelegate.h"

#include <QBrush>
#include <QColor>

namespace settingsform {

namespace {

// Row colour of the even rows of the time-source list.
const QColor kEvenRowColor(228, 228, 228);

}  // namespace

void THostListDelegate::initStyleOption(QStyleOptionViewItem* option,
                                        const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  option->backgroundBrush = index.row() % 2 == 0 ? QBrush(kEvenRowColor) : option->palette.base();
}

}  // namespace settingsform
