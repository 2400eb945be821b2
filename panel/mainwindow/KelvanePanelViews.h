#pragma once
// The main window's views and menus: which panels and bars show and where they go, the status
// bar's texts and hints, the Language and Skin menus and the colours that follow a skin, help,
// the keyboard shortcuts and the Extras programs. Each concern is a part of its own that
// reaches only what its record gives it; this class makes the parts, ties them to each other
// and hands them to the window, which calls the part a command concerns.
#include "panel/mainwindow/PanelCommandStates.h"
#include "panel/mainwindow/PanelExtras.h"
#include "panel/mainwindow/PanelHelp.h"
#include "panel/mainwindow/PanelLanguageMenu.h"
#include "panel/mainwindow/PanelLayout.h"
#include "panel/mainwindow/PanelSkinColours.h"
#include "panel/mainwindow/PanelSkinMenu.h"
#include "panel/mainwindow/PanelStatusBar.h"
#include "panel/mainwindow/PanelViewOptions.h"

class TKelvanePanelDisplay;
class TKelvanePanelServiceControl;

// What each part of the views reaches of the window, and the window's other parts, which
// show their texts again in a new language. The window fills it in once its controls exist.
struct TKelvanePanelViewsWindow {
  TPanelStatusBarWindow StatusBar;
  TPanelLayoutWindow Layout;
  TPanelCommandStatesWindow Commands;
  TPanelViewOptionsWindow ViewOptions;
  TPanelLanguageMenuWindow LanguageMenu;
  TPanelSkinMenuWindow SkinMenu;
  TPanelSkinColoursWindow SkinColours;
  TPanelHelpWindow Help;
  TPanelExtrasWindow Extras;
  TKelvanePanelDisplay* Display = nullptr;
  TKelvanePanelServiceControl* ServiceControl = nullptr;
};

class TKelvanePanelViews {
 public:
  explicit TKelvanePanelViews(TKelvanePanelViewsWindow window);

  // The parts the window shows and the commands it offers now.
  void UpdateView();

  // The parts the window calls. The command states and the skin's colours follow the others
  // and are not called from outside.
  TPanelStatusBar& StatusBar() { return statusBar_; }
  TPanelLayout& Layout() { return layout_; }
  TPanelViewOptions& ViewOptions() { return viewOptions_; }
  TPanelLanguageMenu& LanguageMenu() { return languageMenu_; }
  TPanelSkinMenu& SkinMenu() { return skinMenu_; }
  TPanelHelp& Help() { return help_; }
  TPanelExtras& Extras() { return extras_; }

 private:
  // Shows again, in the language now loaded, every text that was taken from the string table
  // when it was shown.
  void retranslateShownTexts();

  TKelvanePanelDisplay* const display_;
  TKelvanePanelServiceControl* const serviceControl_;
  TPanelStatusBar statusBar_;
  TPanelLayout layout_;
  TPanelCommandStates commands_;
  TPanelViewOptions viewOptions_;
  TPanelSkinColours skinColours_;
  TPanelSkinMenu skinMenu_;
  TPanelLanguageMenu languageMenu_;
  TPanelHelp help_;
  TPanelExtras extras_;
};
