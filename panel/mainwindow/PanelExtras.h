#pragma once
// The main window's Extras: the world clock, the schedule and the client manager, offered in
// the Extras menu (the first two in the tray's menu too) where they are installed beside the
// panel, and started from there.
#include <QString>
#include <functional>

#include "panel/common/CheckedHook.h"

class QAction;
class QMenu;

// What the Extras reach of their window: the items that offer the programs.
struct TPanelExtrasWindow {
  QMenu* ExtrasMenu = nullptr;
  QAction* ExtrasWorldClockItem = nullptr;
  QAction* ExtrasScheduleItem = nullptr;
  QAction* ExtrasSeparator = nullptr;
  QAction* ExtrasClientItem = nullptr;
  QAction* TrayExtrasSeparator = nullptr;
  QAction* TrayWorldClockPopup = nullptr;
  QAction* TraySchedulePopup = nullptr;
  // The window's own, not copies: tests put their own in after the window is made.
  // Where a program of the Extras is, empty when it is not there; and how one is started.
  const std::function<QString(const char* name)>& FindProgram;
  const TCheckedHook<QString>& StartProgram;
  // A text of the window's string table.
  std::function<QString(const char* key)> Text;
  // A message box on the window that does not wait in a loop of its own.
  std::function<void(const QString& text, const QString& caption, bool error)> ShowMessage;
};

class TPanelExtras {
 public:
  // Connects the items to the programs they start.
  explicit TPanelExtras(TPanelExtrasWindow window);

  // Offers the programs that are there, and only those.
  void Show();
  // Each starts its program; one that is gone since, or does not start, is said in a box
  // titled with the menu item.
  void ExtrasWorldClockItemClick();
  void ExtrasScheduleItemClick();
  void ExtrasClientItemClick();

 private:
  bool programPresent(const char* name) const;
  // Starts the program; one that does not start is said in a box titled with item's caption.
  void startSibling(const char* name, const QAction* item);

  const TPanelExtrasWindow w_;
};
