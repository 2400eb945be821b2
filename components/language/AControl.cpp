/*
 * Reads and writes a control's text and hint by trying, in a fixed order, the shapes a widget can
 * take: a window's title, the tab text of a tab widget page, a combo box's text, an edit's plain
 * text, then whatever property textProperty names. An object that is not a widget, such as a menu
 * or an action, has no text here, and its hint goes through the menu helpers.
 */
#include "components/language/AControl.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextEdit>
#include <QWidget>

#include "components/language/ALanguagePrivate.h"
#include "components/language/detail/WidgetText.h"

using namespace alang;
using langtext::tabOwner;
using langtext::textProperty;

QString TAControl::Text() const {
  auto* w = qobject_cast<QWidget*>(control_);
  if (!w) return QString();
  // The window test comes first, so a form's caption is always its title, even when a later case
  // would also match.
  if (w->isWindow()) return w->windowTitle();
  int index = -1;
  // tabOwner gives the tab widget that shows this page and sets index to the page's tab.
  if (QTabWidget* tabs = tabOwner(w, index)) return tabs->tabText(index);
  if (qobject_cast<QComboBox*>(w)) return comboText(w);
  if (auto* t = qobject_cast<QTextEdit*>(w)) return t->toPlainText();
  if (auto* t = qobject_cast<QPlainTextEdit*>(w)) return t->toPlainText();
  const char* p = textProperty(w);
  return p ? w->property(p).toString() : QString();
}

void TAControl::SetText(const QString& text) const {
  auto* w = qobject_cast<QWidget*>(control_);
  if (!w) return;
  int index = -1;
  if (w->isWindow()) {
    w->setWindowTitle(text);
  } else if (QTabWidget* tabs = tabOwner(w, index)) {
    tabs->setTabText(index, text);
  } else if (qobject_cast<QComboBox*>(w)) {
    setComboText(w, text);
  } else if (auto* t = qobject_cast<QTextEdit*>(w)) {
    t->setPlainText(text);
  } else if (auto* t = qobject_cast<QPlainTextEdit*>(w)) {
    t->setPlainText(text);
  } else if (const char* p = textProperty(w)) {
    w->setProperty(p, text);
  }
}

QString TAControl::Hint() const {
  if (auto* w = qobject_cast<QWidget*>(control_)) return w->toolTip();
  return menuHint(control_);
}

void TAControl::SetHint(const QString& hint) const {
  if (auto* w = qobject_cast<QWidget*>(control_)) {
    // The hint is written as both the tooltip and the status tip, but Hint reads back only the
    // tooltip.
    w->setToolTip(hint);
    w->setStatusTip(hint);
  } else {
    setMenuHint(control_, hint);
  }
}
