/*
 * Declares the delegate that hands the drawing of layout-list entries to a
 * TKVSettingsTrayClockPage.
 */
#pragma once
#include <QStyledItemDelegate>

class TKVSettingsTrayClockPage;

namespace settingsform {

// Entries of the layout list, drawn by the page.
class TSkinListDelegate : public QStyledItemDelegate {
 public:
  // The page does the drawing, and the QObject parent owns the delegate.
  TSkinListDelegate(TKVSettingsTrayClockPage* page, QObject* parent)
      : QStyledItemDelegate(parent), page_(page) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override;

 private:
  // Not owned; paint calls it for every visible row.
  TKVSettingsTrayClockPage* page_;
};

}  // namespace settingsform
