/*
 * Builds the controls the server list dialogs share and works on the rows of their tree lists.
 * Each maker gives its control an object name through named, a skin role through SetSkinDataName
 * and the settings both dialogs rely on. The server list gets its row colour through
 * THostListView's constructor and the test list through a delegate, both from the same colour.
 * rowsOf and selectedRows read only top-level rows, the only rows these lists hold. sortRows takes
 * all rows out, orders them by a caller's comparison and puts them back, so a list can be sorted
 * by rules its view does not know.
 */
#include "panel/serverlist/HostFormControls.h"

#include <QAction>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <algorithm>

#include "panel/skinpack/SkinData.h"
#include "settings/gui/HostListView.h"

namespace kelvane::hostformcontrols {

namespace {

// Every other row of both lists.
const QColor kEvenRowColour(228, 228, 228);

}  // namespace

THostListView* makeList(QWidget* parent, const char* name, const QStringList& columns,
                        const QList<QIcon>& images) {
  // The view's column count is taken from the number of captions, so the columns and their headers
  // agree.
  auto* list = named(new THostListView(parent, int(columns.size()), kEvenRowColour), name);
  SetSkinDataName(list, "listview");
  list->Images = images;
  list->setHeaderLabels(columns);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // With a custom policy the list emits customContextMenuRequested instead of showing a menu
  // itself; the dialog connects that signal to its own popup.
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  return list;
}

QTreeWidget* makeTestList(QWidget* parent, const QStringList& columns) {
  auto* list = named(new QTreeWidget(parent), "TestList");
  SetSkinDataName(list, "listview");
  list->setColumnCount(int(columns.size()));
  list->setHeaderLabels(columns);
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setItemsExpandable(false);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setSortingEnabled(false);
  list->setAllColumnsShowFocus(true);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  // The delegate is handed the colour the server list's view is given, so both lists draw their
  // rows alike.
  list->setItemDelegate(new TAlternateRowDelegate(list, kEvenRowColour));
  // Sections are clickable but show no sort indicator, and the view's own sorting is off: a click
  // only emits sectionClicked, and the form reorders the rows and draws its own arrow pictures.
  list->header()->setSectionsClickable(true);
  list->header()->setSortIndicatorShown(false);
  list->header()->setStretchLastSection(false);
  list->header()->setSectionsMovable(false);
  return list;
}

QPushButton* makeButton(QWidget* parent, const char* name, const char* caption) {
  auto* b = named(new QPushButton(QString::fromLatin1(caption), parent), name);
  SetSkinDataName(b, "button");
  // A button that is not auto-default does not become the dialog's default when it takes focus, so
  // Enter never presses whichever button was last tabbed to.
  b->setAutoDefault(false);
  return b;
}

QAction* makeItem(QMenu* menu, const char* name, const char* caption) {
  auto* a = named(new QAction(QString::fromLatin1(caption), menu), name);
  menu->addAction(a);
  return a;
}

QList<QTreeWidgetItem*> rowsOf(const QTreeWidget* list) {
  QList<QTreeWidgetItem*> rows;
  for (int i = 0; i < list->topLevelItemCount(); ++i) rows.append(list->topLevelItem(i));
  return rows;
}

QList<QTreeWidgetItem*> selectedRows(const QTreeWidget* list) {
  QList<QTreeWidgetItem*> rows;
  for (QTreeWidgetItem* row : rowsOf(list))
    if (row->isSelected()) rows.append(row);
  return rows;
}

void sortRows(QTreeWidget* list,
              const std::function<int(const QTreeWidgetItem*, const QTreeWidgetItem*)>& cmp) {
  // Taking the rows out and putting them back would emit itemSelectionChanged and run the dialog's
  // handlers against a half-empty list.
  const QSignalBlocker block(list);
  const QList<QTreeWidgetItem*> selected = selectedRows(list);
  QTreeWidgetItem* current = list->currentItem();
  // takeChildren removes the rows without deleting them, and the selection and current row go with
  // them; both were saved beforehand as item pointers, which stay valid because the items survive.
  QList<QTreeWidgetItem*> rows = list->invisibleRootItem()->takeChildren();
  // stable_sort needs a less-than, so cmp's three-way answer becomes "< 0"; rows for which cmp
  // gives 0, e.g. two tests of the same protocol, keep their order.
  std::stable_sort(
      rows.begin(), rows.end(),
      [&cmp](const QTreeWidgetItem* a, const QTreeWidgetItem* b) { return cmp(a, b) < 0; });
  list->addTopLevelItems(rows);
  // NoUpdate makes the row current without touching the selection, which is restored next.
  if (current) list->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
  for (QTreeWidgetItem* row : selected) row->setSelected(true);
}

void deleteRows(const QList<QTreeWidgetItem*>& rows) {
  // Deleting a QTreeWidgetItem takes it out of its tree widget, so rows of either list need no
  // separate removal.
  for (QTreeWidgetItem* row : rows) delete row;
}

}  // namespace kelvane::hostformcontrols
