/*
 * Shows host entries as QTreeWidget rows: SetRow writes an entry's texts and, under user roles,
 * its protocol index, picture number and untranslated country, and Row reads an entry back from
 * them. Header clicks go to ColumnClick, which updates SortColumn and SortDescending and has Sort
 * reorder the rows by case-folded collation keys. The free FitNameColumn sizes the name column
 * whenever the rows are replaced or the widget or its viewport is resized.
 */
#include "settings/gui/HostListView.h"

#include <QHeaderView>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <algorithm>
#include <utility>
#include <vector>

#include "settings/Protocols.h"

THostListView::THostListView(QWidget* parent, int columns, QColor evenRowColour)
    : QTreeWidget(parent), columns_(columns) {
  setColumnCount(columns);
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setItemsExpandable(false);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The view's own sorting is off; Sort reorders the rows itself, and header clicks only reach
  // ColumnClick.
  setSortingEnabled(false);
  setAllColumnsShowFocus(true);
  rows_ = new TAlternateRowDelegate(this, evenRowColour);
  setItemDelegate(rows_);
  header()->setSectionsClickable(true);
  // The direction shows as a picture in the header item (ShowSortImages), not as Qt's indicator.
  header()->setSortIndicatorShown(false);
  header()->setStretchLastSection(false);
  header()->setSectionsMovable(false);
  collator_.setCaseSensitivity(Qt::CaseInsensitive);
  connect(header(), &QHeaderView::sectionClicked, this, [this](int c) { ColumnClick(c); });
}

QColor THostListView::RowColour(int row) const {
  return rows_->RowColour(row, palette());
}

// ---- rows

int THostListView::ItemProtocol(const QTreeWidgetItem* item) {
  return item->data(0, ProtocolRole).toInt();
}

int THostListView::ItemImage(const QTreeWidgetItem* item) {
  return item->data(0, ImageRole).toInt();
}

void THostListView::SetImage(QTreeWidgetItem* item, int image) {
  item->setData(0, ImageRole, image);
  item->setIcon(0, Images.value(image));
}

void THostListView::SetRow(QTreeWidgetItem* item, const THostFileEntry& e) {
  const bool known = ValidProtocolIndex(e.ProtocolIndex);
  // An index outside the protocol table leaves the protocol text empty and sets picture -1, for
  // which Images.value gives an empty icon.
  const QString fields[] = {
      e.Host, e.Description,
      known ? QString::fromLatin1(KelvaneProtocols[e.ProtocolIndex].Text) : QString(),
      CountryName ? CountryName(e.Country) : e.Country, e.State};
  // fields holds all five columns in TColumn order; columns_ decides how many are shown, so it is
  // at most five.
  for (int c = 0; c < columns_; ++c) item->setText(c, fields[c]);
  // Kept as the file has it, since the column may show CountryName's translation; Row and
  // RetranslateCountries read it from here.
  item->setData(0, CountryRole, e.Country);
  // A description too long for its column ends in "…"; the tooltip shows it whole.
  item->setToolTip(hcDescription, e.Description);
  item->setData(0, ProtocolRole, e.ProtocolIndex);
  SetImage(item, known ? KelvaneProtocols[e.ProtocolIndex].Image : -1);
}

void THostListView::RetranslateCountries() {
  if (columns_ <= hcCountry) return;
  for (QTreeWidgetItem* row : Rows()) {
    const QString country = row->data(0, CountryRole).toString();
    row->setText(hcCountry, CountryName ? CountryName(country) : country);
  }
}

QTreeWidgetItem* THostListView::AddRow(const THostFileEntry& entry) {
  auto* item = new QTreeWidgetItem(this);
  SetRow(item, entry);
  return item;
}

THostFileEntry THostListView::Row(const QTreeWidgetItem* item) const {
  THostFileEntry e;
  e.Host = item->text(hcName);
  e.Description = item->text(hcDescription);
  e.ProtocolIndex = ItemProtocol(item);
  // A list of fewer than five columns gives back an empty country and state.
  if (columns_ > hcState) {
    e.Country = item->data(0, CountryRole).toString();
    e.State = item->text(hcState);
  }
  return e;
}

QList<QTreeWidgetItem*> THostListView::Rows() const {
  QList<QTreeWidgetItem*> rows;
  for (int i = 0; i < topLevelItemCount(); ++i) rows.append(topLevelItem(i));
  return rows;
}

QList<QTreeWidgetItem*> THostListView::SelectedRows() const {
  QList<QTreeWidgetItem*> rows;
  for (QTreeWidgetItem* row : Rows())
    if (row->isSelected()) rows.append(row);
  return rows;
}

void THostListView::SetEntries(const QList<THostFileEntry>& entries) {
  // Drawing and the view's signals are held off while the rows are rebuilt, so no half-built list
  // is painted or reported.
  setUpdatesEnabled(false);
  {
    const QSignalBlocker block(this);
    clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(entries.size());
    for (const THostFileEntry& e : entries) {
      auto* row = new QTreeWidgetItem;
      SetRow(row, e);
      rows.append(row);
    }
    // Added in one step rather than row by row.
    addTopLevelItems(rows);
  }
  Sort();
  FitNameColumn();
  setUpdatesEnabled(true);
}

// ---- columns

int FitNameColumn(QTreeWidget* list, int stretchColumn, int stretchNeeds, int minimumWidth) {
  const int view = list->viewport()->width();
  int others = 0;
  for (int c = 1; c < list->columnCount(); ++c)
    if (c != stretchColumn && !list->isColumnHidden(c)) others += list->columnWidth(c);
  if (stretchColumn > 0 && stretchColumn < list->columnCount()) {
    // The stretching column's caption, with room for the sort picture beside it.
    const QStyle* style = list->style();
    stretchNeeds = std::max(stretchNeeds, list->header()->fontMetrics().horizontalAdvance(
                                              list->headerItem()->text(stretchColumn)) +
                                              3 * style->pixelMetric(QStyle::PM_HeaderMargin) +
                                              style->pixelMetric(QStyle::PM_SmallIconSize) + 8);
  }
  // The names come first up to half of the list: a name cut short cannot be told from
  // another, a description cut short shows whole as the row's tooltip. Only the columns of
  // fixed width keep their room.
  const int half = std::min(view / 2, view - others - list->header()->minimumSectionSize());
  const QFontMetrics fm = list->fontMetrics();
  int longest = 0;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    longest = std::max(longest, fm.horizontalAdvance(list->topLevelItem(i)->text(0)));
  longest += list->iconSize().width() + list->indentation() + 16;
  const int header = list->header()->sectionSizeHint(0);
  const int whole = std::max(longest, header);
  // Continuing: a longest name of 420 is cut to 300; one of 100 is raised to minimumWidth, 140 by
  // default.
  int width = std::max(std::min(whole, half), minimumWidth);
  // Where the stretching column keeps what it needs (it is not squeezed as a stretched
  // section is) and the row does not fit beside a name of that width, the list scrolls
  // sideways anyway: the half keeps nothing in view then, and the name shows whole.
  const bool keepsNeeds = stretchColumn > 0 && stretchColumn < list->columnCount() &&
                          list->header()->sectionResizeMode(stretchColumn) != QHeaderView::Stretch;
  // Continuing: others 250, stretchNeeds 200 and width 300 come to 750, more than 600, so the name
  // widens to the whole 420.
  if (keepsNeeds && others + stretchNeeds + width > view) width = std::max(width, whole);
  list->setColumnWidth(0, width);
  return stretchNeeds;
}

void THostListView::FitNameColumn() {
  // setColumnWidth can bring or remove a scroll bar, resizing the viewport and calling back here
  // through viewportEvent; fitting_ stops that re-entry.
  if (fitting_) return;
  fitting_ = true;
  if (fillColumn_ > 0) {
    const int needs = ::FitNameColumn(this, fillColumn_, fillLeast_);
    int others = 0;
    for (int c = 0; c < columnCount(); ++c)
      if (c != fillColumn_ && !isColumnHidden(c)) others += columnWidth(c);
    // Example: a viewport of 700 with other columns at 500 and needs of 150 gives the fill column
    // 200; at 600 it gives 150 and the list scrolls sideways.
    setColumnWidth(fillColumn_, std::max(needs, viewport()->width() - others));
  } else {
    int stretch = -1;
    // Without a fill column, the last column in Stretch mode is the one the free function leaves
    // room for; -1 when there is none.
    for (int c = 1; c < columnCount(); ++c)
      if (header()->sectionResizeMode(c) == QHeaderView::Stretch) stretch = c;
    ::FitNameColumn(this, stretch);
  }
  fitting_ = false;
}

void THostListView::SetFillColumn(int column, int least) {
  fillColumn_ = column;
  fillLeast_ = least;
  // Interactive rather than Stretch, so the header never squeezes the column; FitNameColumn sets
  // its width instead.
  header()->setSectionResizeMode(column, QHeaderView::Interactive);
  FitNameColumn();
}

void THostListView::resizeEvent(QResizeEvent* event) {
  QTreeWidget::resizeEvent(event);
  FitNameColumn();
}

bool THostListView::viewportEvent(QEvent* event) {
  // The viewport also changes without the list: a scroll bar comes or goes.
  if (event->type() == QEvent::Resize) FitNameColumn();
  return QTreeWidget::viewportEvent(event);
}

// ---- sorting

void THostListView::ResetSort(int column) {
  SortColumn = column;
  SortDescending = false;
  for (int i = 0; i < columnCount(); ++i) headerItem()->setIcon(i, QIcon());
}

void THostListView::ShowSortImages() {
  for (int i = 0; i < columnCount(); ++i)
    headerItem()->setIcon(i, i == SortColumn
                                 ? Images.value(SortDescending ? hiSortDescending : hiSortAscending)
                                 : QIcon());
}

void ClickSortColumn(int clicked, int& sortColumn, bool& descending) {
  // Example: with column 2 ascending, a click on 2 turns it descending, another on 2 turns it
  // back, and a click on 3 gives 3 ascending.
  descending = clicked == sortColumn && !descending;
  sortColumn = clicked;
}

void THostListView::ColumnClick(int column) {
  ClickSortColumn(column, SortColumn, SortDescending);
  ShowSortImages();
  Sort();
}

int THostListView::Compare(const QTreeWidgetItem* item1, const QTreeWidgetItem* item2) const {
  if (SortDescending) std::swap(item1, item2);
  const int column = SortColumn <= 0 ? hcName : SortColumn;
  return collator_.compare(item1->text(column), item2->text(column));
}

void THostListView::Sort() {
  const int column = SortColumn <= 0 ? hcName : SortColumn;
  const QSignalBlocker block(this);
  // takeChildren drops the rows from the view and with them the selection and the current row, so
  // both are saved first and set again after.
  const QList<QTreeWidgetItem*> selected = SelectedRows();
  QTreeWidgetItem* current = currentItem();
  const QList<QTreeWidgetItem*> rows = invisibleRootItem()->takeChildren();
  std::vector<std::pair<QCollatorSortKey, QTreeWidgetItem*>> keyed;
  keyed.reserve(std::size_t(rows.size()));
  // Folded first: a sort key does not follow the collator's case rule everywhere (without
  // ICU it orders "ALPHA" before "Beta" before "alpha"), and the order must be Compare's.
  for (QTreeWidgetItem* row : rows)
    keyed.emplace_back(collator_.sortKey(row->text(column).toCaseFolded()), row);
  const bool descending = SortDescending;
  // Descending compares the keys the other way round rather than reversing the result, so rows
  // with equal keys keep their earlier order in both directions.
  std::stable_sort(keyed.begin(), keyed.end(), [descending](const auto& a, const auto& b) {
    return descending ? b.first.compare(a.first) < 0 : a.first.compare(b.first) < 0;
  });
  QList<QTreeWidgetItem*> sorted;
  sorted.reserve(rows.size());
  for (const auto& k : keyed) sorted.append(k.second);
  addTopLevelItems(sorted);
  // NoUpdate makes the row current without touching the selection, which the next line restores.
  if (current) setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
  for (QTreeWidgetItem* row : selected) row->setSelected(true);
}
