#pragma once
// The main window's menus: the menu bar, the tray menu, the view menu and the window's own
// menu, made from tables of rows into the window's actions, which the window keeps in its
// members (where its parts and the tests find them) and ties to its commands.
#include <QAction>
#include <span>

class QMenu;
class TKelvanePanel;

class TKelvanePanelMenus {
 public:
  explicit TKelvanePanelMenus(TKelvanePanel& window) : w_(window) {}
  // Makes every menu of the window, whose images and controls exist already.
  void Create();

 private:
  // One row of a menu: an item, made as the row says and kept in member; or a separator (no
  // name), kept in member where it has one. Images are indices of ActiveImages, -1 for none.
  struct TMenuRow {
    QAction* TKelvanePanel::*member = nullptr;
    const char* name = nullptr;
    const char* caption = nullptr;
    const char* hint = nullptr;
    int image = -1;
    bool enabled = true;
    bool checkable = false;
  };
  // Adds the rows to menu in order.
  void addRows(QMenu* menu, std::span<const TMenuRow> rows);
  // The menus, one each.
  void createFileMenu();
  void createServiceMenu();
  void createViewMenu();
  void createExtrasMenu();
  void createHelpMenu();
  void createTrayMenu();
  void createViewPopup();
  void createSystemMenu();

  TKelvanePanel& w_;
};
