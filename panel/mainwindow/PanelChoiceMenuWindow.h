#pragma once
// What a menu of one choice stored with the settings (the Language menu, the Skin menu)
// reaches of its window: the menu and its items, and the settings that keep the choice.
#include <functional>

class QAction;
class QActionGroup;
class QMenu;
class QObject;
class TAKelvaneSettings;

struct TPanelChoiceMenuWindow {
  QObject* Window = nullptr;  // the items' handlers live as long as it
  QMenu* Menu = nullptr;
  QActionGroup* Items = nullptr;  // the items of the list, Tag (data) 1, 2, ...
  QAction* NoneItem = nullptr;    // says that nothing was found to choose from
  // The window's own: the choice is stored with the settings the window loaded.
  TAKelvaneSettings& Settings;
  // A save that failed is shown with what went wrong.
  std::function<void(const char* what)> ReportSaveError;
};
