// What the Language and Skin menus share.
#include "panel/mainwindow/detail/ListMenu.h"

#include <QAction>
#include <QActionGroup>

#include "platform/files.h"
#include "platform/paths.h"

namespace kelvane::listmenu {

QString ItemText(const QString& name, QSet<QChar>& used) {
  QString text = name;
  text.replace(u'&', QStringLiteral("&&"));
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i].toLower();
    if (!c.isLetterOrNumber() || used.contains(c)) continue;
    if (i > 0 && text[i - 1] == u'&') continue;
    used.insert(c);
    return text.left(i) + u'&' + text.mid(i);
  }
  return text;
}

void EmptyGroup(QActionGroup* group) {
  const QList<QAction*> items = group->actions();
  for (QAction* a : items) {
    group->removeAction(a);
    delete a;
  }
}

void CheckTag(QActionGroup* group, int tag) {
  for (QAction* a : group->actions()) a->setChecked(a->data().toInt() == tag);
}

bool PlainFileName(const QString& name) {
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
