#pragma once
// A window used by keyboard alone, the way a person without a mouse uses it: the keys go to the
// focused control, Tab walks the focus round the window, and the mnemonics of the texts a
// window shows together lead to one control each.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QRadioButton>
#include <QSet>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace guikeys {

inline void pump(int ms = 20) {
  QElapsedTimer t;
  t.start();
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  } while (t.elapsed() < ms);
}

// Shows a window and makes it the active one, as a window manager does on a click. A window
// manager on a busy machine may take seconds over it; the wait ends as soon as it is done.
inline bool activate(QWidget* window) {
  window->show();
  window->raise();
  window->activateWindow();
  QApplication::setActiveWindow(window);
  const bool active = QTest::qWaitForWindowActive(window, 10000);
  pump();
  return active;
}

// A key pressed where the focus is (or on the active window when nothing has it).
inline void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* target = QApplication::focusWidget();
  if (!target) target = QApplication::activeWindow();
  if (target) QTest::keyClick(target, Qt::Key(key), modifiers);
  pump(5);
}

// A key as the window system delivers it: to the window that has the keyboard, through the
// checks of modal windows that a key sent straight to a widget skips. False when no window of
// the program has the keyboard.
inline bool systemKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWindow* target = QGuiApplication::focusWindow();
  if (!target) return false;
  QTest::keyClick(target, Qt::Key(key), modifiers);
  pump(5);
  return true;
}

// Waits until a window has the keyboard (a window manager gives it when it will).
inline bool waitForKeyboard(QWidget* window, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!window->windowHandle() || QGuiApplication::focusWindow() != window->windowHandle()) {
    if (t.elapsed() > ms) return false;
    pump(10);
  }
  return true;
}

// The controls of a window (or of a part of it) that take the focus by Tab and can be used
// now.
inline QList<QWidget*> tabStops(QWidget* window, QWidget* within = nullptr) {
  if (!within) within = window;
  QList<QWidget*> out;
  for (QWidget* w : within->findChildren<QWidget*>()) {
    if (w->window() != window || !w->isVisibleTo(window) || !w->isEnabled()) continue;
    if (!(w->focusPolicy() & Qt::TabFocus) || w->focusProxy()) continue;
    // A spin box or combo box's own line edit stands for its owner.
    if (w->objectName().startsWith(QLatin1String("qt_"))) continue;
    out << w;
  }
  return out;
}

// Presses Tab until the focus comes round; gives what it reached (with the widgets the
// focus stood in) and false when the focus never returned.
inline bool walkTab(QWidget* window, QSet<QWidget*>& reached) {
  QWidget* first = QApplication::focusWidget();
  if (QApplication::activeWindow() != window) {
    activate(window);
    if (first && first->window() == window) first->setFocus(Qt::OtherFocusReason);
  }
  if (!QApplication::focusWidget() || QApplication::focusWidget()->window() != window)
    press(Qt::Key_Tab);
  first = QApplication::focusWidget();
  if (!first || first->window() != window) return false;
  QWidget* last = first;
  const int limit = 3 * int(window->findChildren<QWidget*>().size()) + 10;
  for (int i = 0; i < limit; ++i) {
    // A program's own timers may bring another of its windows to the front meanwhile: the
    // user clicks back into this one.
    if (QApplication::activeWindow() != window) {
      activate(window);
      last->setFocus(Qt::OtherFocusReason);
    }
    press(Qt::Key_Tab);
    QWidget* f = QApplication::focusWidget();
    if (!f || f->window() != window) continue;
    last = f;
    for (QWidget* w = f; w && w != window; w = w->parentWidget()) reached.insert(w);
    if (f == first) return true;
  }
  return false;
}

// The controls of a window (or of a part of it) no key reaches: a radio button counts as
// reached when one of its group is (the arrow keys go on from there).
inline QStringList unreached(QWidget* window, const QSet<QWidget*>& reached,
                             QWidget* within = nullptr) {
  QStringList out;
  for (QWidget* w : tabStops(window, within)) {
    if (reached.contains(w)) continue;
    if (auto* radio = qobject_cast<QRadioButton*>(w)) {
      bool sibling = false;
      for (QWidget* r : reached)
        if (qobject_cast<QRadioButton*>(r) && r->parentWidget() == radio->parentWidget())
          sibling = true;
      if (sibling) continue;
    }
    out << window->objectName() + u'.' + w->objectName() + u' ' +
               QString::fromLatin1(w->metaObject()->className());
  }
  return out;
}

// The letter a text's mnemonic gives, upper case, or none.
inline QString mnemonic(const QString& text) {
  return QKeySequence::mnemonic(text).toString(QKeySequence::PortableText).toUpper();
}

// The mnemonics that lead to more than one item among texts, as "where: letter: a | b".
inline QStringList clashes(const QString& where, const QStringList& texts) {
  QMap<QString, QStringList> byKey;
  for (const QString& t : texts)
    if (!mnemonic(t).isEmpty()) byKey[mnemonic(t)] << t;
  QStringList out;
  for (auto it = byKey.cbegin(); it != byKey.cend(); ++it)
    if (it.value().size() > 1)
      out << where + QStringLiteral(": ") + it.key() + QStringLiteral(": ") +
                 it.value().join(QStringLiteral(" | "));
  return out;
}

inline QStringList menuTexts(const QMenu* menu) {
  QStringList texts;
  for (const QAction* a : menu->actions())
    if (!a->isSeparator() && !a->text().isEmpty()) texts << a->text();
  return texts;
}

// The texts of a dialog (or of a part of it) that carry a mnemonic there: buttons, group
// boxes, labels that lead to a control.
inline QStringList dialogTexts(QWidget* dialog, QWidget* within = nullptr) {
  if (!within) within = dialog;
  QStringList texts;
  for (QAbstractButton* b : within->findChildren<QAbstractButton*>())
    if (b->window() == dialog) texts << b->text();
  for (QGroupBox* g : within->findChildren<QGroupBox*>())
    if (g->window() == dialog) texts << g->title();
  for (QLabel* l : within->findChildren<QLabel*>())
    if (l->window() == dialog && l->buddy()) texts << l->text();
  return texts;
}

}  // namespace guikeys
