#pragma once
// The server list dialogs' controls as designed, and the row work its two lists share: the
// server list and the test list with their alternate row colour, buttons and menu items that
// carry the object names the tests and the skins find them by, and rows read, sorted and
// deleted whatever list they stand in.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "settings/gui/NamedObject.h"

class QAction;
class QIcon;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class THostListView;

namespace kelvane::hostformcontrols {

// The server list: its shared view, several rows selectable, a popup menu of its own.
THostListView* makeList(QWidget* parent, const char* name, const QStringList& columns,
                        const QList<QIcon>& images);
// The test list: rows drawn as the server list's, sorted by rules of its own.
QTreeWidget* makeTestList(QWidget* parent, const QStringList& columns);
QPushButton* makeButton(QWidget* parent, const char* name, const char* caption);
QAction* makeItem(QMenu* menu, const char* name, const char* caption);

QList<QTreeWidgetItem*> rowsOf(const QTreeWidget* list);
QList<QTreeWidgetItem*> selectedRows(const QTreeWidget* list);
// Sorts a list by cmp, keeping its selection and current row; rows that compare equal keep
// their order.
void sortRows(QTreeWidget* list,
              const std::function<int(const QTreeWidgetItem*, const QTreeWidgetItem*)>& cmp);
void deleteRows(const QList<QTreeWidgetItem*>& rows);

}  // namespace kelvane::hostformcontrols
