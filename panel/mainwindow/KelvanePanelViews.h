#pragma once
// The main window's views and menus: which panels and bars show and where they go, the
// Language and Skin menus, the status-bar texts and hints, help, the keyboard shortcuts and
// the Extras programs.
#include <QList>
#include <QString>
#include <QStringList>
#include <Qt>

class QAction;
class QLabel;
class QWidget;
class TKelvanePanel;
class TbsSkinPanel;

class TKelvanePanelViews {
 public:
  explicit TKelvanePanelViews(TKelvanePanel& window);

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
  void ExtrasWorldClockItemClick();
  void ExtrasScheduleItemClick();
  void ExtrasClientItemClick();
  // A tooltip that shows text as it is: Qt takes a tooltip that looks like markup for rich
  // text, so such a text (a host name or error text from outside) is escaped.
  static QString PlainToolTip(const QString& text);
  // A status-bar panel shows text; key names the string-table text it came from (nullptr
  // for a text from outside), so a language change can show it again in the new language.
  void SetStatusText(QLabel* panel, const char* key, const QString& text);

  QStringList LanguageIds;
  QStringList SkinNames;
  // The help file of the language in effect (its contents page); empty when none was found.
  QString HelpFile;

 private:
  // Shows again, in the language now loaded, every text that was taken from the string table
  // when it was shown.
  void RetranslateShownTexts();
  // A view option changed: stores it without undoing what another program saved since.
  void saveViewChange();
  void toggleView(int flag, QWidget* control);
  void showHelp(const QString& keyword);
  void startSibling(const char* name);
  void placeDisplayPanel(TbsSkinPanel* panel);
  // The status bar's height: the designed one, or what the longest hint needs across it.
  int statusBarHeight() const;
  // The two panels of the status bar, or the first across it while a hint shows.
  void placeStatusPanels();
  // A status text as a panel shows it: two blanks off its frame.
  static QString hintText(const QString& text);
  // After a skin change: layout, digit and label colours, and the Skin menu's check marks.
  void skinChanged(int index);
  QList<QLabel*> statusLabels() const;

  TKelvanePanel& w_;
  const char* status2Key_ = nullptr;  // the string-table text StatusPanel2 shows, if any
  bool hintShown_ = false;            // StatusPanel1 shows a hint across the bar
  bool progressUnderHint_ = false;    // the stop's progress was hidden for the hint
  int statusHeight_ = 21;             // the status bar's height in the language loaded
};
