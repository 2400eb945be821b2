#pragma once
// The keys that open a context menu: the Menu key, and Shift+F10 on keyboards without one.
// Either opens the menu of the control that has the focus, the one a right click on it
// opens (a list's, an edit's, or the window's where the control has none of its own), at
// the control's current row or text cursor. One filter for the whole program sees to it, so
// every list and window of the panel, and the dialogs Qt lends it, answer both keys alike.
// The window system turns the Menu key into a menu request on some platforms and not on
// others; where it does, the menu opened by it has the keyboard when the key itself arrives,
// and the key opens no second one.
#include <QObject>

class QKeyEvent;
class QWidget;

class TContextMenuKeys : public QObject {
  Q_OBJECT

 public:
  // Puts the keys in effect for every window of the program, for as long as the application
  // lives; a second call does nothing.
  static void Install();
  // Whether a key press asks for a context menu.
  static bool IsMenuKey(const QKeyEvent& key);
  // Asks a control for its context menu as the keyboard does.
  static void RequestMenu(QWidget* control);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit TContextMenuKeys(QObject* parent);
};
