#pragma once
#include <QColor>
#include <QPalette>
#include <QStyledItemDelegate>

// Paints rows 0, 2, 4, ... of a list on one colour and the others on the window's base
// colour; any list of the programs may use it.
class TAlternateRowDelegate : public QStyledItemDelegate {
 public:
  TAlternateRowDelegate(QObject* parent, QColor evenRowColour);
  // The background of a row, as drawn.
  QColor RowColour(int row, const QPalette& palette) const;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

 private:
  QColor even_;
};
