#pragma once
// What the Language and Skin menus share: a list of files beside the program as one-of-many
// items, each reachable by a letter of its own, and the names such a list may hold.
#include <QChar>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

#include "panel/mainwindow/PanelChoiceMenuWindow.h"

class QActionGroup;

namespace kelvane::listmenu {

// A name of a list menu as a menu item: the first of its letters that no item before it
// uses becomes its mnemonic, so the keyboard reaches each; an "&" of the name itself is
// shown as one.
QString ItemText(const QString& name, QSet<QChar>& used);
// Removes and deletes the group's items.
void EmptyGroup(QActionGroup* group);
// Checks the item of the tag (its data), and no other.
void CheckTag(QActionGroup* group, int tag);
// Offers the files of a folder beside the program that match a pattern, in the order of their
// names, as the menu's items in place of those it had, Tag (data) 1, 2, ...; a folder without
// one leaves the menu as it is. nameOf names the item of a file's base name (empty: the file
// is not offered); chosen is called with the item clicked. The offered base names, in order.
QStringList FillChoiceMenu(const TPanelChoiceMenuWindow& menu, const QString& folder,
                           const QString& pattern,
                           const std::function<QString(const QString& base)>& nameOf,
                           const std::function<void(QAction* item)>& chosen);

// A name taken from a file name or the registry that is to name a file of a folder of
// ours: nothing that leaves the folder.
bool PlainFileName(const QString& name);
// A file below the program's folder, found without regard to case.
QString FileBesideProgram(const QString& relative);
bool FileExists(const QString& path);

}  // namespace kelvane::listmenu
