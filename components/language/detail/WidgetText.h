#pragma once
// Where a control's caption lives, for the two kinds of language files: the tab text of a
// page, or the first writable text property the control has.
#include <QMetaProperty>
#include <QStackedWidget>
#include <QTabWidget>
#include <QWidget>

namespace langtext {

// A page of a tab widget: its caption is the tab's text.
inline QTabWidget* tabOwner(QWidget* w, int& index) {
  auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget());
  if (!stack) return nullptr;
  auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget());
  if (!tabs) return nullptr;
  index = tabs->indexOf(w);
  return index >= 0 ? tabs : nullptr;
}

inline const char* textProperty(QWidget* w) {
  for (const char* p : {"caption", "title", "text"}) {
    const int i = w->metaObject()->indexOfProperty(p);
    if (i >= 0 && w->metaObject()->property(i).isWritable()) return p;
  }
  return nullptr;
}

}  // namespace langtext
