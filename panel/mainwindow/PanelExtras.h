#pragma once
// The main window's Extras: the world clock, the schedule and the client manager, offered in
// the Extras menu (the first two in the tray's menu too) where they are installed beside the
// panel, and started from there.
#include <QString>
#include <functional>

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
  // The window's own, not a copy: tests put their own in after the window is made.
  const std::function<bool(const QString& program)>& StartProgram;
};

class TPanelExtras {
 public:
  // Connects the items to the programs they start.
  explicit TPanelExtras(TPanelExtrasWindow window);

  // Offers the programs that are there, and only those.
  void Show();
  void ExtrasWorldClockItemClick();
  void ExtrasScheduleItemClick();
  void ExtrasClientItemClick();

 private:
  void startSibling(const char* name);

  const TPanelExtrasWindow w_;
};
