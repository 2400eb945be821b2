#pragma once
// The main window's Skin menu: the built-in skin and the skins found beside the program, each
// named in the window's language, and the choice of one, stored with the settings.
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "panel/mainwindow/PanelChoiceMenuWindow.h"
#include "platform/core/localtext.h"

class QAction;
class TAStringTable;
class TbsSkinData;

// What the Skin menu reaches of its window.
struct TPanelSkinMenuWindow {
  TPanelChoiceMenuWindow Choice;       // the items of Names
  QAction* SkinDefaultItem = nullptr;  // the built-in skin
  TbsSkinData* SkinData = nullptr;
  const TAStringTable* StringTable = nullptr;  // the skins' names in the window's language
};

class TPanelSkinMenu {
 public:
  // Connects the built-in skin's item; skinApplied: the window follows a skin put in effect
  // (its layout and colours).
  TPanelSkinMenu(TPanelSkinMenuWindow window, std::function<void()> skinApplied);

  void LoadSkinList();
  // The skin of name, or of the index into Names where index is not -1, put in effect and
  // stored (the user's choice); a skin that cannot be put in effect changes nothing.
  void SetSkin(const QString& name, int index);
  // The stored skin shown at the start, nothing stored: one whose file is not there leaves
  // the built-in look, with a note that says so.
  void ShowStored(const QString& name, std::vector<platform::LocalText>& notes);
  void ViewSkinItemClick(QAction* item);
  // Puts the built-in skin in effect and stores it as the choice (an empty skin name).
  void ViewDefaultSkinItemClick();
  // Names the skins' items in the language now loaded; the skins' files are named in English.
  void NameItems();

  QStringList Names;

 private:
  // Puts the skin of the index into Names in effect; false when it could not be.
  bool Apply(int index);
  // After a skin change: the window follows, and the menu's check marks.
  void skinChanged(int index);

  const TPanelSkinMenuWindow w_;
  const std::function<void()> skinApplied_;
};
