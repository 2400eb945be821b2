/*
 * Colours each row by its index: even rows take the colour given here, odd rows the palette's
 * base.
 */
#include "settings/gui/AlternateRowDelegate.h"

TAlternateRowDelegate::TAlternateRowDelegate(QObject* parent, QColor evenRowColour)
    : QStyledItemDelegate(parent), even_(evenRowColour) {}

QColor TAlternateRowDelegate::RowColour(int row, const QPalette& palette) const {
  return row % 2 == 0 ? even_ : palette.color(QPalette::Base);
}

void TAlternateRowDelegate::initStyleOption(QStyleOptionViewItem* option,
                                            const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  // Set after the base call, so the row colour replaces any background the model gives.
  option->backgroundBrush = RowColour(index.row(), option->palette);
}
