#pragma once
// The main window's views and menus, as one face for the window: which panels and bars show
// and where they go, the status bar's texts and hints, the Language and Skin menus and the
// colours that follow a skin, help, the keyboard shortcuts and the Extras programs. Each
// concern is a part of its own that reaches only what its record gives it; this class makes
// the parts, ties them to each other and hands the window's calls on.
#include <QString>
#include <QStringList>
#include <Qt>

#include "panel/mainwindow/PanelCommandStates.h"
#include "panel/mainwindow/PanelExtras.h"
#include "panel/mainwindow/PanelHelp.h"
#include "panel/mainwindow/PanelLanguageMenu.h"
#include "panel/mainwindow/PanelLayout.h"
#include "panel/mainwindow/PanelSkinColours.h"
#include "panel/mainwindow/PanelSkinMenu.h"
#include "panel/mainwindow/PanelStatusBar.h"
#include "panel/mainwindow/PanelViewOptions.h"

class QAction;
class QLabel;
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
  void UpdateLayout();
  void ShowHint(const QString& hint);
  void LocalHideBtnClick();
  void ServerHideBtnClick();
  void DiffHideBtnClick();
  void ViewLocalItemClick();
  void ViewServerItemClick();
  void ViewDiffItemClick();
  void ViewMenuItemClick();
  void ViewToolbarItemClick();
  void ViewStatusbarItemClick();
  void LoadLanguageList();
  void SetLanguage(const QString& id, int index);
  void LanguageItemClick(QAction* item);
  void LoadSkinList();
  void SetSkin(const QString& name, int index);
  void ViewSkinItemClick(QAction* item);
  // Puts the built-in skin in effect and stores it as the choice (an empty skin name).
  void ViewDefaultSkinItemClick();
  // F1 (help) and the Ctrl keys of the main window; true when the key was taken.
  bool AppEventsShortCut(int key, Qt::KeyboardModifiers modifiers);
  // The help keyword F1 opens now.
  QString HelpKeyword() const;
  void AboutItemClick();
  void HelpTopicItemClick();
  void HelpSearchItemClick();
  void HelpWebsiteItemClick();
  // Offers the Extras programs that are there.
  void ShowExtras();
  void ExtrasWorldClockItemClick();
  void ExtrasScheduleItemClick();
  void ExtrasClientItemClick();
  // A status-bar panel shows text; key names the string-table text it came from (nullptr
  // for a text from outside), so a language change can show it again in the new language.
  void SetStatusText(QLabel* panel, const char* key, const QString& text);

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

 public:
  // The languages and skins offered, in the order of their menus, and the help file of the
  // language in effect (its contents page; empty when none was found).
  const QStringList& LanguageIds = languageMenu_.Ids;
  const QStringList& SkinNames = skinMenu_.Names;
  QString& HelpFile = languageMenu_.HelpFile;
};
