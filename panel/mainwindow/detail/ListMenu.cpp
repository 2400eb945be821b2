// What the Language and Skin menus share.
#include "panel/mainwindow/detail/ListMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QFileInfo>
#include <QMenu>

#include "platform/core/paths.h"
#include "platform/files/files.h"

namespace kelvane::listmenu {

// Doubles each & first, then gives the mnemonic to the first letter or digit whose lower case is
// not yet in used, and adds it to used. Example: Deutsch, with d already used, becomes D&eutsch.
// With no character free, the text comes back with no mnemonic.
QString ItemText(const QString& name, QSet<QChar>& used) {
  QString text = name;
  text.replace(u'&', QStringLiteral("&&"));
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i].toLower();
    if (!c.isLetterOrNumber() || used.contains(c)) continue;
    // A character right after an & is passed over, so the inserted & never meets an escaped one.
    if (i > 0 && text[i - 1] == u'&') continue;
    used.insert(c);
    return text.left(i) + u'&' + text.mid(i);
  }
  return text;
}

void EmptyGroup(QActionGroup* group) {
  // The list is copied first, since removeAction changes the group's own list while it is being
  // walked.
  const QList<QAction*> items = group->actions();
  for (QAction* a : items) {
    group->removeAction(a);
    delete a;
  }
}

void CheckTag(QActionGroup* group, int tag) {
  for (QAction* a : group->actions()) a->setChecked(a->data().toInt() == tag);
}

QStringList FillChoiceMenu(const TPanelChoiceMenuWindow& menu, const QString& folder,
                           const QString& pattern,
                           const std::function<QString(const QString& base)>& nameOf,
                           const std::function<void(QAction* item)>& chosen) {
  QStringList offered;
  const QDir dir(FileBesideProgram(folder));
  const QStringList files = dir.entryList({pattern}, QDir::Files | QDir::Readable, QDir::Name);
  // With no matching file, the menu keeps its items and its None item as they were.
  if (files.isEmpty()) return offered;
  EmptyGroup(menu.Items);
  menu.NoneItem->setVisible(false);
  QSet<QChar> used;
  for (const QString& file : files) {
    const QString base = QFileInfo(file).completeBaseName();
    const QString name = base.isEmpty() ? QString() : nameOf(base);
    if (name.isEmpty()) continue;
    auto* item = new QAction(ItemText(name, used), menu.Menu);
    item->setCheckable(true);
    // Tags count offered files only, so a skipped file takes no number: tag n names offered[n -
    // 1].
    item->setData(int(offered.size()) + 1);
    menu.Items->addAction(item);
    menu.Menu->addAction(item);
    // The connection lives as long as the window, and the handler gets the item itself.
    QObject::connect(item, &QAction::triggered, menu.Window, [chosen, item] { chosen(item); });
    offered << base;
  }
  return offered;
}

bool PlainFileName(const QString& name) {
  // Rejects either kind of separator and a leading dot, which covers . and .. as well.
  return !name.isEmpty() && !name.contains(u'/') && !name.contains(u'\\') && !name.startsWith(u'.');
}

QString FileBesideProgram(const QString& relative) {
  return QString::fromStdString(
      platform::resolveCaseInsensitive(platform::programDir(), relative.toStdString()));
}

bool FileExists(const QString& path) {
  return platform::fileExists(path.toStdString());
}

}  // namespace kelvane::listmenu
