#pragma once
// The main window's Language menu: the languages found beside the program, each named in its
// own tongue, and the choice of one: its texts and Qt's own, its help pages, and the choice
// stored with the settings.
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "panel/mainwindow/PanelChoiceMenuWindow.h"
#include "platform/core/localtext.h"

class QAction;
class QMenuBar;
class TASimpleLanguage;

// What the Language menu reaches of its window.
struct TPanelLanguageMenuWindow {
  TPanelChoiceMenuWindow Choice;    // the items of Ids
  QMenuBar* MainMenuBar = nullptr;  // shown again with the captions translated
  TASimpleLanguage* Language = nullptr;
};

class TPanelLanguageMenu {
 public:
  // retranslate shows again what the window took from its string table; relayout places the
  // window's parts again, whose captions have other widths in another language.
  TPanelLanguageMenu(TPanelLanguageMenuWindow window, std::function<void()> retranslate,
                     std::function<void()> relayout);

  void LoadLanguageList();
  // The language of id, or of the index into Ids where index is not -1, shown and stored
  // (the user's choice).
  void SetLanguage(const QString& id, int index);
  // The stored language shown at the start, nothing stored: one without its language file
  // shows the English one, with a note that says so.
  void ShowStored(const QString& id, std::vector<platform::LocalText>& notes);
  void LanguageItemClick(QAction* item);

  QStringList Ids;
  // The help file of the language in effect (its contents page); empty when none was found.
  QString HelpFile;

 private:
  // Shows the language of id, or English where its file is not there; the language shown.
  QString Apply(const QString& id);

  const TPanelLanguageMenuWindow w_;
  const std::function<void()> retranslate_;
  const std::function<void()> relayout_;
};
