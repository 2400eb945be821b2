#pragma once
#include <QStyledItemDelegate>

namespace settingsform {

// Rows of the time-source list: the even ones on light grey.
class THostListDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

}  // namespace settingsform
