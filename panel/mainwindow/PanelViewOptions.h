#pragma once
// Which parts of the main window show: the View menu's and the displays' context menu's
// items, the displays' hide buttons, and the view stored with the settings. The last part
// shown cannot be hidden: a window with nothing shown has no height and no way back.
#include <functional>

class QAction;
class QToolButton;
class QWidget;
class TAKelvaneSettings;

// A part of the window the user can hide: the control, its View menu item, its item of the
// context menu, and its hide button (the display panels only).
struct TPanelViewPart {
  QWidget* Control = nullptr;
  QAction* Item = nullptr;
  QAction* Popup = nullptr;
  QToolButton* HideBtn = nullptr;
};

// What the view options reach of their window: the six parts, in the order of the View
// menu, and the settings the view is stored with.
struct TPanelViewOptionsWindow {
  TPanelViewPart Menu;
  TPanelViewPart Toolbar;
  TPanelViewPart Statusbar;
  TPanelViewPart Local;
  TPanelViewPart Server;
  TPanelViewPart Diff;
  // The window's own: the view is a part of the settings the window loaded.
  TAKelvaneSettings& Settings;
  // A save that failed is shown with what went wrong.
  std::function<void(const char* what)> ReportSaveError;
};

class TPanelViewOptions {
 public:
  // Connects the items and hide buttons; viewChanged: the rest of the window follows a part
  // shown or hidden.
  TPanelViewOptions(TPanelViewOptionsWindow window, std::function<void()> viewChanged);

  // Shows the parts the settings say, with the menus' check marks.
  void Update();
  void LocalHideBtnClick();
  void ServerHideBtnClick();
  void DiffHideBtnClick();
  void ViewLocalItemClick();
  void ViewServerItemClick();
  void ViewDiffItemClick();
  void ViewMenuItemClick();
  void ViewToolbarItemClick();
  void ViewStatusbarItemClick();

 private:
  // A view option changed: stores it without undoing what another program saved since.
  void saveViewChange();
  void toggleView(int flag, QWidget* control);
  void hide(int flag);

  const TPanelViewOptionsWindow w_;
  const std::function<void()> viewChanged_;
};
