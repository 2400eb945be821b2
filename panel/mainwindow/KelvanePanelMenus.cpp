// The main window's menus, each a table of rows made into the window's actions: the menu
// bar (File, Service, View with its Language and Skin menus, Extras, Help), the tray menu, the
// view menu of the window and of the tray, and the window's own menu (Alt+Space).
#include "panel/mainwindow/KelvanePanelMenus.h"

#include <QAction>
#include <QActionGroup>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QToolButton>

#include "components/controls/ADigitalDisplay.h"
#include "panel/mainwindow/KelvanePanel.h"
#include "panel/mainwindow/PanelControls.h"
#include "panel/skinpack/SkinPack.h"

using namespace kelvane::panelcontrols;

namespace {

using W = TKelvanePanel;

// The menus' images by their place in ActiveImages.
struct Img {
  // Values start at 1. Rows that want no image carry -1 instead, which addRows turns into an empty
  // icon rather than a lookup.
  enum : int {
    Start = 1,
    Stop = 2,
    Options = 3,
    Minimize = 4,
    Exit = 5,
    Help = 6,
    About = 7,
    Update = 8,
    Sync = 9
  };
};

// Hints that more than one menu shows.
constexpr const char* kUpdateHint = "Requests date and time from server";
// The File menu's and the tray menu's Adjust System Clock rows both use this hint, so the two
// items describe the one command in the same words.
constexpr const char* kSyncHint = "Requests date and time from server and adjust system clock";
constexpr const char* kWorldClockHint = "Opens the World Time Clock";
constexpr const char* kScheduleHint = "Opens the Task Scheduler";
// The view switches, in the View menu and in the window's own menu alike.
constexpr const char* kMenuHint = "Shows or hides the main menu";
constexpr const char* kToolbarHint = "Shows or hides the toolbar";
constexpr const char* kStatusbarHint = "Shows or hides the statusbar";
constexpr const char* kLocalHint = "Shows or hides date and time of the local system";
constexpr const char* kServerHint = "Shows or hides server date and time of the last update";
constexpr const char* kDiffHint =
    "Shows or hides time difference between local clock and server of the last update";

}  // namespace

// Walks the rows in table order, so each menu's items appear exactly as listed. A row without a
// name becomes a separator. Any other row becomes an action made through makeAction, with its
// caption and hint read as UTF-8, its image looked up only when the index is 0 or more, and its
// enabled flag passed on. Example: the File row {&W::UpdateItem, ..., Img::Update, false} gives a
// disabled, non-checkable item with image 8, stored in UpdateItem.
void TKelvanePanelMenus::addRows(QMenu* menu, std::span<const TMenuRow> rows) {
  for (const TMenuRow& r : rows) {
    QAction* a = nullptr;
    if (!r.name) {
      a = menu->addSeparator();
    } else {
      a = makeAction(menu, r.name, QString::fromUtf8(r.caption),
                     r.hint ? QString::fromUtf8(r.hint) : QString(),
                     r.image >= 0 ? w_.ActiveImages.value(r.image) : QIcon(), r.enabled);
      // Checkable is set on the finished action, since makeAction is not given that flag here;
      // without it the view switches would show no check mark.
      a->setCheckable(r.checkable);
      menu->addAction(a);
    }
    // Separators are stored too when their row names a member: {&W::ExtrasSeparator} keeps its
    // separator in the window, while a bare {} row leaves only the separator in the menu.
    if (r.member) w_.*r.member = a;
  }
}

// The order of the create calls matters: createViewPopup inserts into the tray menu before its
// Exit item, so createTrayMenu must run first. The connections below read members that only these
// create calls fill.
void TKelvanePanelMenus::Create() {
  w_.MainMenuBar = new QMenuBar(&w_);
  w_.MainMenuBar->setObjectName(QStringLiteral("MainMenuBar"));
  // Keeps the bar inside the window instead of handing it to a platform-wide menu bar, so it stays
  // part of the window's own layout and skin.
  w_.MainMenuBar->setNativeMenuBar(false);
  SetSkinDataName(w_.MainMenuBar, "mainmenubar");
  createFileMenu();
  createServiceMenu();
  createViewMenu();
  createExtrasMenu();
  createHelpMenu();
  createTrayMenu();
  createViewPopup();
  createSystemMenu();

  // The menu bar's Exit, the tray menu's Exit and the window menu's Close all end in the same
  // handler.
  QObject::connect(w_.ExitItem, &QAction::triggered, &w_, &TKelvanePanel::ExitItemClick);
  QObject::connect(w_.TrayExitPopup, &QAction::triggered, &w_, &TKelvanePanel::ExitItemClick);
  QObject::connect(w_.ClosePopup, &QAction::triggered, &w_, &TKelvanePanel::ExitItemClick);
  QObject::connect(w_.TrayOpenPopup, &QAction::triggered, &w_, &TKelvanePanel::TrayOpenPopupClick);
  QObject::connect(w_.MinimizePopup, &QAction::triggered, &w_, &TKelvanePanel::MinimizePopupClick);

  // Both groups are exclusive: among the actions a group holds, checking one unchecks the rest.
  w_.LanguageItems = new QActionGroup(&w_);
  w_.LanguageItems->setExclusive(true);
  w_.SkinItems = new QActionGroup(&w_);
  w_.SkinItems->setExclusive(true);
  // The built-in skin is one of the Skin menu's choices too, and shows the radio mark the
  // skin files' group gives them (and the Language menu its languages): a group of its own
  // gives it that mark, while the Skin menu keeps the one choice checked across both.
  auto* builtInSkin = new QActionGroup(&w_);
  builtInSkin->setExclusive(true);
  // SkinDefaultItem exists only after createViewMenu, which Create has already run above.
  builtInSkin->addAction(w_.SkinDefaultItem);
}

void TKelvanePanelMenus::createFileMenu() {
  w_.FileMenu = makeMenu(w_.MainMenuBar, "FileMenu", QStringLiteral("&File"),
                         QStringLiteral("Contains general application commands"));
  // Rows read as member, name, caption, hint, image, enabled, checkable, and omitted fields take
  // TMenuRow's defaults. Update and Adjust System Clock start disabled, and the two {} rows are
  // the separators around Settings.
  static constexpr TMenuRow kFileRows[] = {
      {&W::UpdateItem, "UpdateItem", "&Update now!", kUpdateHint, Img::Update, false},
      {&W::SyncItem, "SyncItem", "&Adjust System Clock", kSyncHint, Img::Sync, false},
      {},
      {&W::OptionItem, "OptionItem", "&Settings", "Opens the settings dialog", Img::Options},
      {},
      {&W::ExitItem, "ExitItem", "E&xit", "Exits Kelvane", Img::Exit},
  };
  addRows(w_.FileMenu, kFileRows);
  w_.MainMenuBar->addMenu(w_.FileMenu);
}

void TKelvanePanelMenus::createServiceMenu() {
  w_.ServiceMenu = makeMenu(w_.MainMenuBar, "ServiceMenu", QStringLiteral("&Service"),
                            QStringLiteral("Contains commands to start and stop the service"));
  // Both rows pass false for enabled, so Start and Stop begin greyed out.
  static constexpr TMenuRow kServiceRows[] = {
      {&W::ServiceStartItem, "ServiceStartItem", "&Start Service", "Starts the time service",
       Img::Start, false},
      {&W::ServiceStopItem, "ServiceStopItem", "St&op Service", "Stops the time service", Img::Stop,
       false},
  };
  addRows(w_.ServiceMenu, kServiceRows);
  w_.MainMenuBar->addMenu(w_.ServiceMenu);
}

// The View menu with its Language and Skin menus.
void TKelvanePanelMenus::createViewMenu() {
  w_.ViewMenu = makeMenu(w_.MainMenuBar, "ViewMenu", QStringLiteral("&View"),
                         QStringLiteral("Contains commands to set the appearance"));
  w_.LanguageMenu = makeMenu(w_.ViewMenu, "LanguageMenu", QStringLiteral("&Language"),
                             QStringLiteral("Select your preferred language"));
  // The Language menu begins with a single disabled placeholder row that has no hint and no image.
  static constexpr TMenuRow kLanguageRows[] = {
      {&W::LanguageNoneItem, "LanguageNoneItem", "- No Language Profiles available -", nullptr, -1,
       false},
  };
  addRows(w_.LanguageMenu, kLanguageRows);
  w_.SkinMenu = makeMenu(w_.ViewMenu, "SkinMenu", QStringLiteral("S&kin"),
                         QStringLiteral("Select a panel skin"));
  // The skin the program comes with stays one choice away, whatever file was chosen since.
  static constexpr TMenuRow kSkinRows[] = {
      {&W::SkinDefaultItem, "SkinDefaultItem", "&Standard", "Select the panel's own skin", -1, true,
       true},
      {},
      {&W::SkinNoneItem, "SkinNoneItem", "- No Skins available -", nullptr, -1, false},
  };
  addRows(w_.SkinMenu, kSkinRows);
  w_.ViewMenu->addMenu(w_.LanguageMenu);
  w_.ViewMenu->addMenu(w_.SkinMenu);
  // This separator splits the Language and Skin submenus from the view switches that follow.
  w_.ViewMenu->addSeparator();
  // Every view switch is enabled, checkable and without an image. createViewPopup repeats the same
  // captions and hints, but as separate actions in separate members.
  static constexpr TMenuRow kViewRows[] = {
      {&W::ViewMenuItem, "ViewMenuItem", "&Menu", kMenuHint, -1, true, true},
      {&W::ViewToolbarItem, "ViewToolbarItem", "&Toolbar", kToolbarHint, -1, true, true},
      {&W::ViewStatusbarItem, "ViewStatusbarItem", "Status&bar", kStatusbarHint, -1, true, true},
      {},
      {&W::ViewLocalItem, "ViewLocalItem", "L&ocal Date and Time", kLocalHint, -1, true, true},
      {&W::ViewServerItem, "ViewServerItem", "&Server Date and Time", kServerHint, -1, true, true},
      {&W::ViewDiffItem, "ViewDiffItem", "Time &Difference", kDiffHint, -1, true, true},
  };
  addRows(w_.ViewMenu, kViewRows);
  w_.MainMenuBar->addMenu(w_.ViewMenu);
}

void TKelvanePanelMenus::createExtrasMenu() {
  w_.ExtrasMenu = makeMenu(w_.MainMenuBar, "ExtrasMenu", QStringLiteral("E&xtras"),
                           QStringLiteral("Contains additional applications"));
  // Unlike a {} row, the separator between the two tools and the Thin Client Manager is kept, in
  // ExtrasSeparator.
  static constexpr TMenuRow kExtrasRows[] = {
      {&W::ExtrasWorldClockItem, "ExtrasWorldClockItem", "&World Time Clock", kWorldClockHint},
      {&W::ExtrasScheduleItem, "ExtrasScheduleItem", "&Task Scheduler", kScheduleHint},
      {&W::ExtrasSeparator},
      {&W::ExtrasClientItem, "ExtrasClientItem", "Thin &Client Manager",
       "Opens the Thin Client Manager"},
  };
  addRows(w_.ExtrasMenu, kExtrasRows);
  w_.MainMenuBar->addMenu(w_.ExtrasMenu);
}

void TKelvanePanelMenus::createHelpMenu() {
  w_.HelpMenu = makeMenu(w_.MainMenuBar, "HelpMenu", QStringLiteral("&Help"),
                         QStringLiteral("Contains commands for online help"));
  // Only Help Contents and About carry images; the search and web site rows take the default -1.
  static constexpr TMenuRow kHelpRows[] = {
      {&W::HelpTopicItem, "HelpTopicItem", "Help &Contents", "Opens the help contents page",
       Img::Help},
      {&W::HelpSearchItem, "HelpSearchItem", "&Search for Help on...",
       "Opens the help search page"},
      {},
      {&W::HelpWebsiteItem, "HelpWebsiteItem", "Kelvane on the &Web", "Opens the Kelvane web site"},
      {},
      {&W::AboutItem, "AboutItem", "&About...", "Shows information about the software", Img::About},
  };
  addRows(w_.HelpMenu, kHelpRows);
  w_.MainMenuBar->addMenu(w_.HelpMenu);
}

void TKelvanePanelMenus::createTrayMenu() {
  // The tray menu is parented to the window with an empty title, because it never sits in the menu
  // bar.
  w_.TrayPopup = makeMenu(&w_, "TrayPopup", QString());
  static constexpr TMenuRow kTrayRows[] = {
      {&W::TrayOpenPopup, "TrayOpenPopup", "&Open"},
      {&W::TrayExtrasSeparator},
      {&W::TrayWorldClockPopup, "TrayWorldClockPopup", "&World Time Clock", kWorldClockHint},
      {&W::TraySchedulePopup, "TraySchedulePopup", "&Task Scheduler", kScheduleHint},
      {},
      {&W::TrayServiceStartPopup, "TrayServiceStartPopup", "Sta&rt Service",
       "Starts the time service", Img::Start, false},
      {&W::TrayServiceStopPopup, "TrayServiceStopPopup", "Sto&p Service", "Stops the time service",
       Img::Stop, false},
      {},
      {&W::TrayUpdatePopup, "TrayUpdatePopup", "&Update Now", kUpdateHint, Img::Update, false},
      {&W::TraySyncPopup, "TraySyncPopup", "&Adjust System Clock", kSyncHint, Img::Sync, false},
      {},
      {&W::TrayExitPopup, "TrayExitPopup", "E&xit", "Exits Kelvane", Img::Exit},
  };
  addRows(w_.TrayPopup, kTrayRows);
  // Makes Open the menu's default action, which QMenu often draws in bold.
  w_.TrayPopup->setDefaultAction(w_.TrayOpenPopup);
}

// The view menu of the window, and of the tray menu.
void TKelvanePanelMenus::createViewPopup() {
  w_.ViewPopup = makeMenu(&w_, "ViewPopup", QString());
  static constexpr TMenuRow kViewPopupRows[] = {
      {&W::ViewMenuPopup, "ViewMenuPopup", "&Menu", kMenuHint, -1, true, true},
      {&W::ViewToolbarPopup, "ViewToolbarPopup", "&Toolbar", kToolbarHint, -1, true, true},
      {&W::ViewStatusbarPopup, "ViewStatusbarPopup", "Status&bar", kStatusbarHint, -1, true, true},
      {},
      {&W::ViewLocalPopup, "ViewLocalPopup", "&Local Date and Time", kLocalHint, -1, true, true},
      {&W::ViewServerPopup, "ViewServerPopup", "&Server Date and Time", kServerHint, -1, true,
       true},
      {&W::ViewDiffPopup, "ViewDiffPopup", "Time &Difference", kDiffHint, -1, true, true},
  };
  addRows(w_.ViewPopup, kViewPopupRows);
  // The view items in the tray menu as well: with every bar and panel hidden, the window has
  // nothing left to click on.
  w_.TrayViewPopup = makeMenu(w_.TrayPopup, "TrayViewPopup", QStringLiteral("&View"),
                              QStringLiteral("Contains commands to set the appearance"));
  // The tray's View submenu holds the very same actions as ViewPopup, separator included. A switch
  // checked in one therefore shows as checked in the other.
  w_.TrayViewPopup->addActions(w_.ViewPopup->actions());
  // Worked order: the tray table ends with Sync, a separator, then Exit. Inserting the submenu and
  // then a separator before Exit gives Sync, separator, View, separator, Exit.
  w_.TrayPopup->insertMenu(w_.TrayExitPopup, w_.TrayViewPopup);
  w_.TrayPopup->insertSeparator(w_.TrayExitPopup);
  // The view menu opens over the displays, the tool bar with its buttons and the status bar,
  // and over the window itself.
  QList<QWidget*> viewTargets = {w_.LocalDayDisplay,  w_.LocalDateDisplay,  w_.LocalTimeDisplay,
                                 w_.ServerDayDisplay, w_.ServerDateDisplay, w_.ServerTimeDisplay,
                                 w_.DiffSyncDisplay,  w_.DiffDisplay,       w_.DiffUnitDisplay,
                                 w_.ToolBar,          w_.UpdateBtn,         w_.ServiceStartBtn,
                                 w_.ServiceStopBtn,   w_.OptionBtn,         w_.StatusPanel,
                                 w_.StatusPanel1,     w_.StatusPanel2,      &w_};
  for (QWidget* w : viewTargets) {
    // CustomContextMenu makes a right click emit customContextMenuRequested with the position in
    // that widget's coordinates, and mapToGlobal turns it into the screen point that popup needs.
    // Every widget in the list must already exist.
    w->setContextMenuPolicy(Qt::CustomContextMenu);
    // The window is each connection's context, so the connections are dropped when the window is
    // destroyed. Each lambda keeps its own widget to map the position from.
    QObject::connect(
        w, &QWidget::customContextMenuRequested, &w_,
        [window = &w_, w](const QPoint& pos) { window->ViewPopup->popup(w->mapToGlobal(pos)); });
  }
}

// The window's own menu (Alt+Space).
void TKelvanePanelMenus::createSystemMenu() {
  // Like the tray menu, the window menu has no title and never sits in the menu bar.
  w_.SystemPopup = makeMenu(&w_, "SystemPopup", QString());
  static constexpr TMenuRow kSystemRows[] = {
      {&W::MinimizePopup, "MinimizePopup", "&Minimize", "Minimizes Window to system Tray",
       Img::Minimize},
      {},
      {&W::ClosePopup, "ClosePopup", "&Close", "Closes Kelvane", Img::Exit},
  };
  addRows(w_.SystemPopup, kSystemRows);
  // The shortcut belongs to the window, so Alt+Space acts while the window is active. It opens the
  // menu at the window's top-left corner, the window's origin mapped to screen coordinates.
  auto* systemKey = new QShortcut(QKeySequence(QStringLiteral("Alt+Space")), &w_);
  QObject::connect(systemKey, &QShortcut::activated, &w_, [window = &w_] {
    window->SystemPopup->popup(window->mapToGlobal(QPoint(0, 0)));
  });
}
