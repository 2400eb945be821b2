#pragma once
#include <QListView>
#include <QStyledItemDelegate>

namespace settingsform {

// Items of the page bar: all as wide as the bar, the picture above the centred caption.
class TButtonsBarDelegate : public QStyledItemDelegate {
 public:
  TButtonsBarDelegate(QListView* bar) : QStyledItemDelegate(bar), bar_(bar) {}
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override;

 private:
  QListView* bar_;
};

}  // namespace settingsform
