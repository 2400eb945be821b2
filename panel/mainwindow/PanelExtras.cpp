// The main window's Extras programs.
#include "panel/mainwindow/PanelExtras.h"

#include <QAction>
#include <QMenu>

#include "components/language/AStringTable.h"
#include "panel/common/PanelTexts.h"

namespace {

// Programs of the Extras menu, beside the panel.
const char* const kWorldClockProgram = "KVWorldClock";
const char* const kScheduleProgram = "KVSchedule";
const char* const kClientProgram = "KVClientMgr";

}  // namespace

// Pairs each item with its handler. The menu and tray items of one program share a handler; the
// client manager has no tray item.
TPanelExtras::TPanelExtras(TPanelExtrasWindow window) : w_(std::move(window)) {
  const struct {
    QAction* item;
    void (TPanelExtras::*handler)();
  } handlers[] = {{w_.ExtrasWorldClockItem, &TPanelExtras::ExtrasWorldClockItemClick},
                  {w_.TrayWorldClockPopup, &TPanelExtras::ExtrasWorldClockItemClick},
                  {w_.ExtrasScheduleItem, &TPanelExtras::ExtrasScheduleItemClick},
                  {w_.TraySchedulePopup, &TPanelExtras::ExtrasScheduleItemClick},
                  {w_.ExtrasClientItem, &TPanelExtras::ExtrasClientItemClick}};
  for (const auto& h : handlers)
    QObject::connect(h.item, &QAction::triggered, h.item,
                     [this, handler = h.handler] { (this->*handler)(); });
}

bool TPanelExtras::programPresent(const char* name) const {
  // An unset FindProgram counts as absent instead of calling an empty function.
  return w_.FindProgram && !w_.FindProgram(name).isEmpty();
}

void TPanelExtras::Show() {
  const bool worldClock = programPresent(kWorldClockProgram);
  const bool schedule = programPresent(kScheduleProgram);
  const bool client = programPresent(kClientProgram);
  w_.ExtrasWorldClockItem->setVisible(worldClock);
  w_.TrayWorldClockPopup->setVisible(worldClock);
  w_.ExtrasScheduleItem->setVisible(schedule);
  w_.TraySchedulePopup->setVisible(schedule);
  w_.ExtrasClientItem->setVisible(client);
  // Example: only the client manager present shows the Extras menu with its one item, and hides
  // both separators; the tray separator serves only the two programs the tray offers.
  w_.ExtrasMenu->menuAction()->setVisible(worldClock || schedule || client);
  w_.TrayExtrasSeparator->setVisible(worldClock || schedule);
  w_.ExtrasSeparator->setVisible(client && (worldClock || schedule));
}

void TPanelExtras::startSibling(const char* name, const QAction* item) {
  // The item was offered because the program was there; it may have gone since.
  const QString program = w_.FindProgram ? w_.FindProgram(name) : QString();
  // Only a program found and started returns quietly. Otherwise the box names the path found, or
  // the bare program name when the program is gone.
  if (!program.isEmpty() && w_.StartProgram(program)) return;
  w_.ShowMessage(FormatText(w_.Text("PROGRAM_FAILED"),
                            {program.isEmpty() ? QString::fromLatin1(name) : program}),
                 CommandTitle(item->text()), true);
}

void TPanelExtras::ExtrasWorldClockItemClick() {
  // The menu item titles the box even when the tray item was clicked.
  startSibling(kWorldClockProgram, w_.ExtrasWorldClockItem);
}

void TPanelExtras::ExtrasScheduleItemClick() {
  startSibling(kScheduleProgram, w_.ExtrasScheduleItem);
}

void TPanelExtras::ExtrasClientItemClick() {
  startSibling(kClientProgram, w_.ExtrasClientItem);
}
