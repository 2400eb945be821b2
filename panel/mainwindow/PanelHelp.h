#pragma once
// The main window's help and keys: F1 opens the help page of the window or dialog in use,
// the Help menu's pages and web site, the About box, and the window's Ctrl keys.
#include <QPointer>
#include <QString>
#include <Qt>
#include <functional>

#include "panel/common/CheckedHook.h"

class QAction;
class QMenu;
class QUrl;
class QWidget;
class TKelvanePanelServiceControl;

// What the help and keys reach of their window.
struct TPanelHelpWindow {
  // The window's own, not copies: the dialogs come and go, and tests put their own ways out
  // in after the window is made.
  const QPointer<QWidget>& SettingsForm;
  const QPointer<QWidget>& HostForm;
  const TCheckedHook<QUrl>& OpenUrl;
  TKelvanePanelServiceControl* ServiceControl = nullptr;  // Ctrl+U and Ctrl+A
  // A text of the window's string table.
  std::function<QString(const char* key)> Text;
  // A message box on the window that does not wait in a loop of its own.
  std::function<void(const QString& text, const QString& caption, bool error)> ShowMessage;
  std::function<void()> OptionBtnClick;  // Ctrl+S
  std::function<void()> CloseBtnClick;   // Ctrl+M
  // The About box, when one answers the window's request for it.
  std::function<bool()> AboutBoxAvailable;
  std::function<void()> AboutBoxRequested;
  // What titles the boxes that say the help or the web site did not open.
  QMenu* HelpMenu = nullptr;
  QAction* HelpWebsiteItem = nullptr;
};

class TPanelHelp {
 public:
  // helpFile: the contents page of the help in the language in effect; empty for none.
  TPanelHelp(TPanelHelpWindow window, const QString& helpFile);

  // F1 (help) and the Ctrl keys of the main window; true when the key was taken.
  bool AppEventsShortCut(int key, Qt::KeyboardModifiers modifiers);
  // The help keyword F1 opens now.
  QString HelpKeyword() const;
  void AboutItemClick();
  void HelpTopicItemClick();
  void HelpSearchItemClick();
  void HelpWebsiteItemClick();

 private:
  void showHelp(const QString& keyword);

  const TPanelHelpWindow w_;
  const QString& helpFile_;
};
