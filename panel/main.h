#pragma once
// The panel's main window: the clocks, the service commands and the settings, with a tray
// icon. One panel runs per user session: a second start hands its wish (show the window,
// maybe open the tray-clock settings) to the first through the window class "TKelvanePanel"
// and ends. Closing the window only hides it in the tray; Exit, or the session ending, ends
// the program and keeps the window's position for the next start.
#include <QColor>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "platform/datetime.h"
#include "platform/winmsg.h"
#include "settings/data.h"

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QTimer;
class QToolButton;
class QFrame;
class TADigitalDisplay;
class TAStringTable;
class TASimpleLanguage;
class TbsSkinData;
class TbsSkinPanel;
class TbsTrayIcon;

// HKCU key of the window's position ("Left", "Top").
inline constexpr const char* WindowKey = "Software\\KelvaneSync\\Window";
// The window class other programs look the panel up by.
inline constexpr const char* PanelWindowClass = "TKelvanePanel";
// The single-instance mutex.
inline constexpr const char* PanelMutexName = "$$$KelvaneCfg";

struct TPanelArguments {
  bool StartInTray = false;     // "-tray": the window is not shown at start
  bool OpenTrayConfig = false;  // "-trayconfig": open the tray-clock settings at start
};

class TKelvanePanel : public QWidget {
  Q_OBJECT

 public:
  explicit TKelvanePanel(QWidget* owner = nullptr);
  ~TKelvanePanel() override;

  // Each argument after the program's name, lower-cased, compared as a whole.
  static TPanelArguments ParseArguments(const QStringList& arguments);
  // Where the window goes: a stored coordinate at or below 0, or at or beyond the screen's
  // extent, centres the window on that axis.
  static QPoint WindowPosition(int left, int top, QSize screen, QSize window);
  // Sends WM_ACTIVATEPANEL with lParam to every window of the panel's class.
  static void EnumPanelWindows(intptr_t lParam);

  // Start-up. False when another panel runs: it has been asked to show itself and this
  // program is to end without showing anything.
  bool FormCreate(const QStringList& arguments);

  // The window's message map: what other programs send to the window class.
  intptr_t Dispatch(const platform::winmsg::Message& message);
  void WMActivatePanel(intptr_t lParam);
  intptr_t WMQueryEnd();

  // Handlers.
  void StartTimerTimer();
  void CloseBtnClick();
  void ExitItemClick();
  void TrayOpenPopupClick();
  void MinimizePopupClick();
  void AppEventsMinimize();
  // Whether the window may close now; otherwise it is hidden in the tray instead.
  bool FormCloseQuery();

  // Own members.
  TAKelvaneClockStatus ClockStatus;
  QStringList LanguageIds;
  QStringList SkinNames;
  platform::TDateTime LastSyncTime = 0;
  QColor DimColour;
  std::unique_ptr<platform::winmsg::NamedMutex> InstanceMutex;
  bool NoSyncWarned = false;
  bool ExitRequested = false;
  bool ServiceRunning = false;
  bool ErrorBlink = false;
  bool Approximating = false;
  bool StartInTray = false;
  bool OpenTrayConfig = false;
  TAKelvaneSettings Settings;

  // The settings dialog, once it exists; the tray-clock page is not requested while it shows.
  QPointer<QWidget> SettingsForm;

  // Controls, from top to bottom.
  QMenuBar* MainMenuBar = nullptr;
  QWidget* ToolBar = nullptr;
  QToolButton* UpdateBtn = nullptr;
  QFrame* ToolBevel1 = nullptr;
  QToolButton* ServiceStartBtn = nullptr;
  QToolButton* ServiceStopBtn = nullptr;
  QFrame* ToolBevel2 = nullptr;
  QToolButton* OptionBtn = nullptr;
  QWidget* MainPanel = nullptr;
  TbsSkinPanel* LocalPanel = nullptr;
  TADigitalDisplay* LocalDayDisplay = nullptr;
  TADigitalDisplay* LocalDateDisplay = nullptr;
  TADigitalDisplay* LocalTimeDisplay = nullptr;
  QLabel* LocalDaylightLabel = nullptr;
  QLabel* LocalSyncLabel = nullptr;
  QToolButton* LocalHideBtn = nullptr;
  TbsSkinPanel* ServerPanel = nullptr;
  TADigitalDisplay* ServerDayDisplay = nullptr;
  TADigitalDisplay* ServerDateDisplay = nullptr;
  TADigitalDisplay* ServerTimeDisplay = nullptr;
  QLabel* ServerActiveLabel = nullptr;
  QLabel* ServerErrorLabel = nullptr;
  QToolButton* ServerHideBtn = nullptr;
  TbsSkinPanel* DiffPanel = nullptr;
  TADigitalDisplay* DiffSyncDisplay = nullptr;
  TADigitalDisplay* DiffDisplay = nullptr;
  TADigitalDisplay* DiffUnitDisplay = nullptr;
  QLabel* DiffSyncLabel = nullptr;
  QLabel* DiffApproxLabel = nullptr;
  QLabel* DiffMinLabel = nullptr;
  QLabel* DiffMaxLabel = nullptr;
  QToolButton* DiffHideBtn = nullptr;
  QWidget* StatusPanel = nullptr;
  QLabel* StatusPanel1 = nullptr;
  QLabel* StatusPanel2 = nullptr;

  // Not visible.
  QTimer* LocalTimer = nullptr;
  QTimer* StartTimer = nullptr;
  QTimer* ServerTimer = nullptr;
  TAStringTable* StringTable = nullptr;
  TASimpleLanguage* Language = nullptr;
  TbsSkinData* SkinData = nullptr;
  TbsTrayIcon* TrayIcon = nullptr;
  QList<QIcon> ActiveImages;  // tool bar and menus; the disabled look comes from the icon
  QList<QIcon> TrayImages;

  // Main menu.
  QMenu* FileMenu = nullptr;
  QAction* UpdateItem = nullptr;
  QAction* SyncItem = nullptr;
  QAction* OptionItem = nullptr;
  QAction* ExitItem = nullptr;
  QMenu* ServiceMenu = nullptr;
  QAction* ServiceStartItem = nullptr;
  QAction* ServiceStopItem = nullptr;
  QMenu* ViewMenu = nullptr;
  QMenu* LanguageMenu = nullptr;
  QAction* LanguageNoneItem = nullptr;
  QMenu* SkinMenu = nullptr;
  QAction* SkinNoneItem = nullptr;
  QAction* ViewMenuItem = nullptr;
  QAction* ViewToolbarItem = nullptr;
  QAction* ViewStatusbarItem = nullptr;
  QAction* ViewLocalItem = nullptr;
  QAction* ViewServerItem = nullptr;
  QAction* ViewDiffItem = nullptr;
  QMenu* ExtrasMenu = nullptr;
  QAction* ExtrasWorldClockItem = nullptr;
  QAction* ExtrasScheduleItem = nullptr;
  QAction* ExtrasSeparator = nullptr;
  QAction* ExtrasClientItem = nullptr;
  QMenu* HelpMenu = nullptr;
  QAction* HelpTopicItem = nullptr;
  QAction* HelpSearchItem = nullptr;
  QAction* HelpWebsiteItem = nullptr;
  QAction* AboutItem = nullptr;

  // Tray menu.
  QMenu* TrayPopup = nullptr;
  QAction* TrayOpenPopup = nullptr;
  QAction* TrayExtrasSeparator = nullptr;
  QAction* TrayWorldClockPopup = nullptr;
  QAction* TraySchedulePopup = nullptr;
  QAction* TrayServiceStartPopup = nullptr;
  QAction* TrayServiceStopPopup = nullptr;
  QAction* TrayUpdatePopup = nullptr;
  QAction* TraySyncPopup = nullptr;
  QAction* TrayExitPopup = nullptr;

  // Context menu of the displays, the tool bar and the status bar.
  QMenu* ViewPopup = nullptr;
  QAction* ViewMenuPopup = nullptr;
  QAction* ViewToolbarPopup = nullptr;
  QAction* ViewStatusbarPopup = nullptr;
  QAction* ViewLocalPopup = nullptr;
  QAction* ViewServerPopup = nullptr;
  QAction* ViewDiffPopup = nullptr;

  // The window's system menu (Alt+Space).
  QMenu* SystemPopup = nullptr;
  QAction* MinimizePopup = nullptr;
  QAction* ClosePopup = nullptr;

 signals:
  // The settings dialog is to open on the page of this index (1: Tray Clock).
  void SettingsDialogRequested(int pageIndex);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void createImages();
  void createControls();
  void createMenus();
  void placeControls();
  void showExtras();
  void showStartError(const char* text);
  void readPosition();
  void writePosition();
  void hideInTray();

  std::unique_ptr<platform::winmsg::WindowEndpoint> endpoint_;
};
