#pragma once
// The server list's view, one widget for the panel's server list and the wizard's: the
// servers of the host file in report style (name, description, protocol, and in the panel's
// list also country and state), the protocol's picture beside the name, rows 0, 2, 4, ... on
// a colour of their own, and sorting by a clicked column without regard to case, the sort
// column's header showing the direction. A row keeps its protocol index and picture number
// beside its texts. Each program gives its own pictures (settings/Protocols.h numbers them).
#include <QCollator>
#include <QColor>
#include <QIcon>
#include <QList>
#include <QTreeWidget>
#include <functional>

#include "settings/HostFile.h"
#include "settings/gui/AlternateRowDelegate.h"

// A click on a column header: that column ascending, or the other direction when it is the
// sort column already.
void ClickSortColumn(int clicked, int& sortColumn, bool& descending);

// Sizes a list's first column, whose names are what a user picks by: as wide as the longest
// name, never more than half of the list, and never taking the room of the other columns
// but the stretching one; not below minimumWidth. Where the stretching column is not a
// stretched section (it keeps what it needs) and the list scrolls sideways all the same, the
// longest name shows whole. The stretching column takes what is left. Gives what the
// stretching column needs to show (its caption, and at least stretchNeeds).
int FitNameColumn(QTreeWidget* list, int stretchColumn, int stretchNeeds = 0,
                  int minimumWidth = 140);

class THostListView : public QTreeWidget {
  Q_OBJECT

 public:
  enum TColumn { hcName, hcDescription, hcProtocol, hcCountry, hcState };
  // What a row keeps beside its texts.
  static constexpr int ProtocolRole = Qt::UserRole;     // protocol index
  static constexpr int ImageRole = Qt::UserRole + 1;    // picture number
  static constexpr int CountryRole = Qt::UserRole + 2;  // the country as the host file has it

  // columns: how many of the columns above the list shows, from the name on.
  THostListView(QWidget* parent, int columns, QColor evenRowColour);

  // The pictures by number (THostImage); set before rows are added.
  QList<QIcon> Images;
  // The country column's text for a country of the host file (in the user's language); the
  // row keeps the file's own. None: as the file has it.
  std::function<QString(const QString& country)> CountryName;

  // ---- rows
  // Replaces the rows by the entries, added in one step with drawing suspended, then sorted
  // by the sort state.
  void SetEntries(const QList<THostFileEntry>& entries);
  QTreeWidgetItem* AddRow(const THostFileEntry& entry);
  void SetRow(QTreeWidgetItem* item, const THostFileEntry& entry);
  THostFileEntry Row(const QTreeWidgetItem* item) const;
  QList<QTreeWidgetItem*> Rows() const;
  QList<QTreeWidgetItem*> SelectedRows() const;
  void SetImage(QTreeWidgetItem* item, int image);
  // Shows every row's country anew by CountryName (after a change of language).
  void RetranslateCountries();
  static int ItemProtocol(const QTreeWidgetItem* item);
  static int ItemImage(const QTreeWidgetItem* item);
  QColor RowColour(int row) const;

  // ---- columns
  // Refits the name column by FitNameColumn; the list does this itself whenever its rows are
  // replaced or its room changes, and its owner after changing other columns or captions.
  void FitNameColumn();
  // Makes column the one that takes the room the others leave, as a stretched column does,
  // but never less than least nor its caption: a list narrower than that scrolls sideways
  // rather than squeeze the column to nothing.
  void SetFillColumn(int column, int least);

  // ---- sorting
  // The sort column (-1 or 0: by host name) and direction.
  int SortColumn = -1;
  bool SortDescending = false;
  // Sets the sort state without sorting and clears the header's pictures.
  void ResetSort(int column);
  // A click on a column header: that column ascending, or the other direction when it is
  // the sort column already; then sorted.
  void ColumnClick(int column);
  // <0, 0, >0 as the first row sorts before, with or after the second, by the sort state.
  int Compare(const QTreeWidgetItem* item1, const QTreeWidgetItem* item2) const;
  // Sorts by the sort state, keeping the selection and the current row; rows that compare
  // equal keep their order. Each row's collation key is made once, so a list of a hundred
  // thousand rows is not collated anew at each of its millions of comparisons.
  void Sort();
  // Shows the sort picture in the sort column's header, none in the others.
  void ShowSortImages();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  bool fitting_ = false;
  int fillColumn_ = -1;
  int fillLeast_ = 0;
  int columns_;
  TAlternateRowDelegate* rows_;
  QCollator collator_;
};
